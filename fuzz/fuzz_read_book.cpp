// Reading a book: the input is the content of a book file.
//
// splitBookText must account for every byte before the first Ctrl-Z exactly
// once, as a byte of one line or of one line end; put at most 100 lines in
// the head; and give, head and tail together, the lines that the reading
// rules give. LoadEntries on the same bytes in a file must agree with it.

#include "fuzz_support.h"
#include "state/book_state.h"
#include "store/book_file.h"
#include "store/book_text.h"
#include "store/file_bytes.h"

#include <cstddef>
#include <cstdint>
#include <limits>

using namespace navoki;
using fuzz_support::scratch;

namespace {

// Walks the content along the lines and checks that each line stands at the
// current position, followed by a line end (or the end of the content for
// the last line), and that the walk ends exactly at the first Ctrl-Z.
void checkCoverage(std::string_view data, const std::vector<std::string>& lines)
{
    const std::size_t end = std::min(data.find('\x1a'), data.size());
    std::size_t pos = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        FUZZ_CHECK(line.find('\r') == std::string::npos);
        FUZZ_CHECK(line.find('\x1a') == std::string::npos);
        FUZZ_CHECK(pos + line.size() <= end);
        FUZZ_CHECK(data.compare(pos, line.size(), line) == 0);
        pos += line.size();
        if (pos == end) {
            FUZZ_CHECK(i + 1 == lines.size());  // a last line without a line end
            FUZZ_CHECK(!line.empty());          // never an empty line after a line end
            break;
        }
        FUZZ_CHECK(data[pos] == '\r');
        ++pos;
        if (pos < end && data[pos] == '\n')
            ++pos;
    }
    FUZZ_CHECK(pos == end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);

    std::vector<std::string> head;
    std::vector<std::string> tail;
    splitBookText(data, head, kMaxEntries, &tail);
    FUZZ_CHECK(head.size() <= static_cast<std::size_t>(kMaxEntries));
    FUZZ_CHECK(tail.empty() || head.size() == static_cast<std::size_t>(kMaxEntries));

    std::vector<std::string> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    checkCoverage(data, all);
    FUZZ_CHECK(all == fuzz_support::referenceLines(data));

    // Without a tail, the same head and nothing more.
    std::vector<std::string> headOnly;
    splitBookText(data, headOnly, kMaxEntries);
    FUZZ_CHECK(headOnly == head);

    // A small bound cuts at the same places.
    std::vector<std::string> small;
    std::vector<std::string> smallTail;
    splitBookText(data, small, 3, &smallTail);
    small.insert(small.end(), smallTail.begin(), smallTail.end());
    FUZZ_CHECK(small == all);

    // The same bytes as a file, through LoadEntries; slots from EntryCount on
    // keep what an earlier load left, so they are filled with a marker first.
    static BookState state;
    const std::string path = scratch().file("book.txt");
    fuzz_support::writeFile(path, data);
    state.BookFileName = path;
    for (auto& slot : state.EntryLines)
        slot = "\x01marker";
    LoadEntries(state);
    FUZZ_CHECK(state.EntryCount == static_cast<int>(head.size()));
    for (std::size_t i = 0; i < state.EntryLines.size(); ++i)
        FUZZ_CHECK(i < head.size() ? state.EntryLines[i] == head[i] : state.EntryLines[i] == "\x01marker");
    // Everything after the listed lines is kept as it stands in the file:
    // the lines past them, then the bytes from the first Ctrl-Z on.
    std::vector<std::string> keptLines;
    splitBookText(state.keptLinesOf(path), keptLines, std::numeric_limits<std::size_t>::max());
    FUZZ_CHECK(keptLines == tail);
    FUZZ_CHECK(std::string_view(data).ends_with(state.keptBytes));
    const std::size_t z = data.find('\x1a');
    FUZZ_CHECK(state.keptEndOf(path) ==
               (z == std::string::npos ? std::string_view() : std::string_view(data).substr(z)));
    FUZZ_CHECK(state.keptLinesOf(path + "x").empty());
    FUZZ_CHECK(readFileBytes(path) == data);
    return 0;
}
