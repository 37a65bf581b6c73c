// The sort engine on arbitrary work files: the input is the work file.
//
// ReadRecord, GetSortKey, Sortting and GetSortData must give the records of
// the file (each up to and including its line feed, cut at the first
// Ctrl-Z), stably ordered by their 100-byte windows, with positions past the
// loaded bytes reading as zero, each less its last two bytes. The same
// loaded file is then sorted again under key tables taken from the input
// (several keys, descending ones, shifted starts), and a second, shorter
// work file is sorted by the same engine to show that nothing of the first
// one leaks into it.

#include "fuzz_support.h"
#include "store/record_sort.h"

#include <cstddef>
#include <cstdint>

using namespace navoki;
using fuzz_support::scratch;

namespace {

struct Key {
    int length;  // > 0 ascending, < 0 descending
    int start;
};

struct Reference {
    std::string loaded;
    std::vector<std::int64_t> starts;  // 1-based positions, records 1..n at [0..n)

    explicit Reference(std::string_view file)
    {
        loaded = std::string(file.substr(0, std::min(file.find('\x1a'), file.size())));
        std::size_t from = 0;
        for (std::size_t lf; (lf = loaded.find('\n', from)) != std::string::npos; from = lf + 1)
            starts.push_back(static_cast<std::int64_t>(from) + 1);
    }

    unsigned char byteAt(std::int64_t pos) const
    {
        return pos >= 1 && pos <= static_cast<std::int64_t>(loaded.size())
                   ? static_cast<unsigned char>(loaded[static_cast<std::size_t>(pos - 1)])
                   : 0;
    }

    // -1, 0 or 1: record a against record b under the keys.
    int compare(std::int64_t a, std::int64_t b, const std::vector<Key>& keys) const
    {
        for (const Key& k : keys) {
            const std::int64_t width = k.length < 0 ? -static_cast<std::int64_t>(k.length) : k.length;
            for (std::int64_t i = 0; i < width; ++i) {
                const unsigned char x = byteAt(starts[a - 1] + k.start + i);
                const unsigned char y = byteAt(starts[b - 1] + k.start + i);
                if (x != y)
                    return (x < y) == (k.length > 0) ? -1 : 1;
            }
        }
        return 0;
    }

    std::vector<std::int64_t> order(const std::vector<Key>& keys) const
    {
        std::vector<std::int64_t> out(starts.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::int64_t>(i) + 1;
        std::stable_sort(out.begin(), out.end(),
                         [&](std::int64_t a, std::int64_t b) { return compare(a, b, keys) < 0; });
        return out;
    }

    std::string rebuilt(std::int64_t r) const
    {
        const auto s = static_cast<std::size_t>(starts[r - 1] - 1);
        const std::size_t run = loaded.find('\n', s) - s + 1;
        return run < 2 ? std::string() : loaded.substr(s, run - 2);
    }
};

void checkOrder(const RecordSortEngine& engine, const Reference& ref, const std::vector<Key>& keys)
{
    const std::vector<std::int64_t> want = ref.order(keys);
    FUZZ_CHECK(engine.RecordCount == static_cast<std::int64_t>(want.size()));
    for (std::size_t p = 0; p < want.size(); ++p)
        FUZZ_CHECK(engine.RecordOrder[p + 1] == want[p]);
}

void checkSortedLines(const RecordSortEngine& engine, const Reference& ref)
{
    const std::vector<std::int64_t> want = ref.order({{100, 0}});
    FUZZ_CHECK(engine.SortedLines.size() >= want.size());
    std::vector<std::string> got(engine.SortedLines.begin(),
                                 engine.SortedLines.begin() + static_cast<std::ptrdiff_t>(want.size()));
    std::vector<std::string> expected;
    for (std::int64_t r : want)
        expected.push_back(ref.rebuilt(r));
    FUZZ_CHECK(got == expected);
    // The same multiset as the records in file order.
    std::vector<std::string> inFileOrder;
    for (std::size_t r = 1; r <= ref.starts.size(); ++r)
        inFileOrder.push_back(ref.rebuilt(static_cast<std::int64_t>(r)));
    std::sort(got.begin(), got.end());
    std::sort(inFileOrder.begin(), inFileOrder.end());
    FUZZ_CHECK(got == inFileOrder);
}

// The sort command's four steps on `file`.
void sortCommand(RecordSortEngine& engine, std::string_view file)
{
    const std::string work = scratch().file("URLTemp.TXT");
    fuzz_support::writeFile(work, file);
    engine.ReadRecord(work);
    engine.GetSortKey();
    FUZZ_CHECK(engine.SortKeyCount == 1 && engine.SortKeyLength[1] == 100 && engine.SortKeyStart[1] == 0);
    engine.Sortting();
    engine.GetSortData();

    const Reference ref(file);
    FUZZ_CHECK(engine.loadedBytes() == static_cast<std::int64_t>(ref.loaded.size()));
    for (std::size_t k = 0; k < ref.starts.size(); ++k)
        FUZZ_CHECK(engine.RecordStart[k + 1] == ref.starts[k]);
    checkOrder(engine, ref, {{100, 0}});
    checkSortedLines(engine, ref);
}

// Key tables from the first bytes of the input: 1 to 4 keys, each a signed
// width up to 40 (never 0) and a start from -8 to 23.
std::vector<Key> keysFrom(std::string_view data)
{
    std::vector<Key> keys;
    if (data.empty())
        return keys;
    const std::size_t count = 1 + static_cast<unsigned char>(data[0]) % 4;
    for (std::size_t q = 0; q < count; ++q) {
        const std::size_t at = 1 + 2 * q;
        const unsigned char w = at < data.size() ? static_cast<unsigned char>(data[at]) : 7;
        const unsigned char s = at + 1 < data.size() ? static_cast<unsigned char>(data[at + 1]) : 0;
        const int width = 1 + w % 40;
        keys.push_back({(w & 0x80) ? -width : width, static_cast<int>(s % 32) - 8});
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);

    RecordSortEngine engine;
    sortCommand(engine, data);

    // When every record ends with CR LF, the rebuilt lines are the lines of
    // the file, and sorting them again gives the same lines.
    const std::vector<std::string> once(engine.SortedLines.begin(), engine.SortedLines.begin() + engine.RecordCount);
    const Reference ref(data);
    bool crLfLines = true;
    for (std::size_t r = 1; r <= ref.starts.size(); ++r) {
        const std::size_t end = ref.loaded.find('\n', static_cast<std::size_t>(ref.starts[r - 1] - 1));
        crLfLines =
            crLfLines && end >= 1 && ref.loaded[end - 1] == '\r' && end >= static_cast<std::size_t>(ref.starts[r - 1]);
    }
    if (crLfLines) {
        std::string file;
        for (const auto& l : once)
            file += l + "\r\n";
        RecordSortEngine again;
        sortCommand(again, file);
        FUZZ_CHECK(std::equal(once.begin(), once.end(), again.SortedLines.begin()));
    }

    // Other key tables over the same loaded bytes, from record-number order.
    const std::vector<Key> keys = keysFrom(data);
    if (!keys.empty()) {
        engine.SortKeyCount = static_cast<int>(keys.size());
        engine.SortKeyLength.assign(keys.size() + 1, 0);
        engine.SortKeyStart.assign(keys.size() + 1, 0);
        for (std::size_t q = 0; q < keys.size(); ++q) {
            engine.SortKeyLength[q + 1] = keys[q].length;
            engine.SortKeyStart[q + 1] = keys[q].start;
        }
        for (std::int64_t p = 1; p <= engine.RecordCount; ++p)
            engine.RecordOrder[static_cast<std::size_t>(p)] = p;
        engine.Sortting();
        checkOrder(engine, ref, keys);
    }

    // A shorter work file after this one, in the same engine.
    sortCommand(engine, data.substr(0, data.size() / 2));
    return 0;
}
