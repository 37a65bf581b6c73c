// Splitting and building entry lines: the input is cut into a title and a
// URL, and the whole input is also split as a line of its own.

#include "fuzz_support.h"
#include "store/entry_line.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

using namespace navoki;

namespace {

// Split by the fixed positions: bytes 1-24 and 26 to the end.
void checkSplit(std::string_view line)
{
    const SplitLine parts = SplitEntryLine(line);
    FUZZ_CHECK(parts.title == line.substr(0, std::min<std::size_t>(24, line.size())));
    FUZZ_CHECK(parts.url == (line.size() >= 26 ? line.substr(25) : std::string_view()));
    // Byte 25 is the only byte in neither part.
    if (line.size() >= 25)
        FUZZ_CHECK(parts.title.size() + 1 + parts.url.size() == line.size());
    else
        FUZZ_CHECK(parts.title == line && parts.url.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    checkSplit(std::string_view(reinterpret_cast<const char*>(bytes), size));

    FuzzedDataProvider in(bytes, size);
    const std::string title = in.ConsumeRandomLengthString(64);
    const std::string url = in.ConsumeRemainingBytesAsString();

    std::string padded = title;
    padTitleField(padded);
    if (title.size() < kTitleFieldBytes) {
        FUZZ_CHECK(padded.size() == kTitleFieldBytes);
        FUZZ_CHECK(padded.compare(0, title.size(), title) == 0);
        FUZZ_CHECK(padded.find_first_not_of(' ', title.size()) == std::string::npos);
    } else {
        FUZZ_CHECK(padded == title);  // never cut
    }
    std::string again = padded;
    padTitleField(again);
    FUZZ_CHECK(again == padded);

    const std::string line = BuildEntryLine(padded, url);
    FUZZ_CHECK(line == padded + " " + url);
    checkSplit(line);

    const SplitLine parts = SplitEntryLine(line);
    if (padded.size() == kTitleFieldBytes) {
        FUZZ_CHECK(parts.title == padded);
        FUZZ_CHECK(parts.url == url);
    } else {
        // A title over 24 bytes: its bytes from the 26th on, the blank and
        // the URL make the URL part.
        FUZZ_CHECK(parts.title == padded.substr(0, kTitleFieldBytes));
        FUZZ_CHECK(parts.url == padded.substr(25) + " " + url);
    }
    return 0;
}
