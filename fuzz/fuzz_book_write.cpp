// Rewriting and appending: the input gives the old content of a book (or no
// book at all), a list of lines to rewrite it with, and one line to append.
//
// The rewrite writes each line and CR LF and nothing else, leaves no
// temporary file, and reading the book back gives the lines again when none
// of them holds a CR or a Ctrl-Z. The append keeps the old bytes (less a
// Ctrl-Z cut in the last 128 bytes), ends an unfinished last line, and adds
// exactly one line.

#include "fuzz_support.h"
#include "state/book_state.h"
#include "store/book_file.h"
#include "store/book_text.h"
#include "tests/support/book_writes.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <limits>

using namespace navoki;
using fuzz_support::scratch;

namespace {

bool plainLine(std::string_view line)
{
    return line.find('\r') == std::string_view::npos && line.find('\x1a') == std::string_view::npos;
}

std::vector<std::string> loadAll(const std::string& path)
{
    BookState state;
    state.BookFileName = path;
    LoadEntries(state);
    std::vector<std::string> lines(state.EntryLines.begin(), state.EntryLines.begin() + state.EntryCount);
    splitBookText(state.keptLinesOf(path), lines, std::numeric_limits<std::size_t>::max());
    return lines;
}

// The bytes an append must leave, by the writing rules and the store's
// choices: a first Ctrl-Z in the last 128 bytes is cut off, an earlier one
// and all after it stay behind the new line; a last line that has no line
// end is ended, then come the line and CR LF.
std::string expectedAppend(std::string old, std::string_view line)
{
    std::string after;
    if (const std::size_t z = old.find('\x1a'); z != std::string::npos) {
        if (z + 128 < old.size())
            after = old.substr(z);
        old.resize(z);
    }
    const bool ended =
        old.empty() || old.back() == '\r' || (old.size() >= 2 && old[old.size() - 2] == '\r' && old.back() == '\n');
    if (!ended)
        old += "\r\n";
    else if (!old.empty() && old.back() == '\r' && line.starts_with('\n'))
        old += '\n';  // a lone CR must not take the line's first byte as its LF
    old += line;
    old += "\r\n";
    return old + after;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider in(bytes, size);
    scratch().clear();
    const std::string path = scratch().file("book.txt");
    const std::vector<std::string> onlyBook{"book.txt"};

    const bool exists = in.ConsumeBool();
    if (exists)
        fuzz_support::writeFile(path, in.ConsumeRandomLengthString(512));
    const std::string appended = in.ConsumeRandomLengthString(128);
    std::vector<std::string> lines;
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 130);
    for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i)
        lines.push_back(in.ConsumeRandomLengthString(40));

    // Append onto the old content (or a missing file).
    const std::string old = exists ? fuzz_support::readFile(path) : std::string();
    const std::vector<std::string> oldLines = fuzz_support::referenceLines(old);
    AppendEntryLine(path, appended);
    const std::string afterAppend = fuzz_support::readFile(path);
    FUZZ_CHECK(afterAppend == expectedAppend(old, appended));
    FUZZ_CHECK(scratch().names() == onlyBook);
    // Exactly one more line, unless the content stopped at a Ctrl-Z that the
    // append does not look at (before the last 128 bytes).
    const std::size_t from = old.size() > 128 ? old.size() - 128 : 0;
    if (plainLine(appended) && old.substr(0, from).find('\x1a') == std::string::npos) {
        std::vector<std::string> want = oldLines;
        want.push_back(appended);
        FUZZ_CHECK(loadAll(path) == want);
    }

    // Rewrite with the lines.
    testing_support::RewriteBook(path, lines);
    FUZZ_CHECK(fuzz_support::readFile(path) == fuzz_support::joinWithCrLf(lines));
    FUZZ_CHECK(scratch().names() == onlyBook);
    if (std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return plainLine(l); }))
        FUZZ_CHECK(loadAll(path) == lines);

    // An append after a rewrite always adds one line at the end.
    if (plainLine(appended) &&
        std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return plainLine(l); })) {
        AppendEntryLine(path, appended);
        std::vector<std::string> want = lines;
        want.push_back(appended);
        FUZZ_CHECK(fuzz_support::readFile(path) == fuzz_support::joinWithCrLf(want));
        FUZZ_CHECK(loadAll(path) == want);
    }
    return 0;
}
