#include "store/book_sort.h"

#include "store/book_format.h"
#include "store/book_text.h"
#include "store/io_error.h"
#include "store/posix_io.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace navoki {

namespace {

// How many lines `text` holds when every one of them ends with CR LF, so
// that it has the work file's shape already; nullopt otherwise.
std::optional<std::size_t> linesIfCrLf(std::string_view text)
{
    if (!text.empty() && !text.ends_with("\r\n"))
        return std::nullopt;
    std::size_t crs = 0;
    for (std::size_t at = 0;;) {
        const void* cr = std::memchr(text.data() + at, kCarriageReturn, text.size() - at);
        if (!cr)
            return crs;
        at = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data()) + 1;
        if (at >= text.size() || text[at] != kLineFeed)
            return std::nullopt;
        ++crs;
    }
}

// Appends the lines of `text` (it holds no Ctrl-Z) to `out`, each followed
// by CR LF; returns how many there were.
std::size_t appendLines(std::string_view text, std::string& out)
{
    return forEachLine(text, [&](std::string_view line) {
        out.append(line);
        out += "\r\n";
    });
}

}  // namespace

WholeBookSort::WholeBookSort(std::span<const std::string> listed, std::string&& keptLines, std::string_view rest,
                             RecordSortEngine& engine, const std::string& workPath)
    : engine_(engine), rest_(rest)
{
    std::string kept = std::move(keptLines);
    std::string head;
    for (const std::string& line : listed) {
        head += line;
        head += "\r\n";
    }
    std::string bytes;
    if (const std::optional<std::size_t> count = linesIfCrLf(kept)) {
        lines_ = listed.size() + *count;
        if (kept.capacity() >= kept.size() + head.size()) {
            kept.insert(0, head);
            bytes = std::move(kept);
        } else {
            bytes.reserve(head.size() + kept.size());
            posix::prefault(bytes.data(), bytes.capacity(), posix::PageUse::Sequential);
            bytes = head;
            bytes += kept;
        }
    } else {
        bytes.reserve(head.size() + kept.size() + 2);
        posix::prefault(bytes.data(), bytes.capacity(), posix::PageUse::Sequential);
        bytes = head;
        lines_ = listed.size() + appendLines(kept, bytes);
    }
    kept = std::string();
    const FileIdentity written = writeWorkFile(workPath, FileText{bytes, nullptr, {}, nullptr});
    engine_.offerWorkFile(workPath, std::move(bytes), written);
}

FileText WholeBookSort::sorted()
{
    if (!engine_.tookOfferedBytes())
        throw IoError(kSharingViolation);
    const std::vector<std::string_view>* lines = &engine_.SortedLines;
    if (static_cast<std::size_t>(engine_.RecordCount) != lines_) {
        // Lines holding line feeds of their own arrive in pieces. Every line
        // starts a record, and a record's key window runs on over the rest
        // of its line, so the lines are in order as their first records are.
        // A line ends at its CR, the only CR in the buffer's line.
        const std::string_view buffer(engine_.SortBuffer);
        std::vector<char> startsLine(static_cast<std::size_t>(engine_.RecordCount) + 1, 0);
        for (std::size_t k = 1, at = 0; k < startsLine.size() && at < buffer.size(); ++k) {
            const auto start = static_cast<std::size_t>(engine_.RecordStart[k] - 1);
            if (start == at) {
                startsLine[k] = 1;
                at = buffer.find(kCarriageReturn, at) + 2;
            }
        }
        std::vector<std::string_view> sorted;
        sorted.reserve(lines_);
        posix::prefault(sorted.data(), lines_ * sizeof(std::string_view), posix::PageUse::RandomAccess);
        for (std::int64_t p = 1; p <= engine_.RecordCount; ++p) {
            const auto r = static_cast<std::size_t>(engine_.RecordOrder[static_cast<std::size_t>(p)]);
            if (!startsLine[r])
                continue;
            const auto start = static_cast<std::size_t>(engine_.RecordStart[r] - 1);
            sorted.push_back(buffer.substr(start, buffer.find(kCarriageReturn, start) - start));
        }
        engine_.SortedLines = std::move(sorted);
    }
    // Every record is one line unless some line holds a line feed of its
    // own: then the engine's table now holds the whole lines.
    if (lines->size() != lines_)
        throw std::logic_error("the sort lost or gained lines");
    return FileText{{}, nullptr, rest_, lines};
}

}  // namespace navoki
