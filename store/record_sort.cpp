#include "store/record_sort.h"

#include "store/book_format.h"
#include "store/file_bytes.h"
#include "store/posix_io.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace navoki {

namespace {

// Record starts are clamped this far outside the loaded bytes; a window
// (start offset and width each below 2^31) from there sees only zeros, and
// the clamp keeps every position sum far from overflow.
constexpr std::int64_t kFar = std::int64_t{1} << 34;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// Ranges this small are finished with a comparison sort.
constexpr std::int64_t kSmallRun = 32;

// Bytes from `p` on until p moves into or out of positions 1..n.
std::int64_t untilBoundary(std::int64_t p, std::int64_t n)
{
    if (p < 1)
        return 1 - p;
    if (p <= n)
        return n - p + 1;
    return kNever;
}

bool anyNonZero(const unsigned char* p, std::int64_t len)
{
    return std::find_if(p, p + len, [](unsigned char b) { return b != 0; }) != p + len;
}

// Compares `len` bytes from positions pa and pb of the n bytes at `data`
// (position 1 at data[0]) as unsigned values; positions outside 1..n read as
// zero.
int compareSpan(const unsigned char* data, std::int64_t n, std::int64_t pa, std::int64_t pb, std::int64_t len)
{
    while (len > 0) {
        const std::int64_t ra = untilBoundary(pa, n);
        const std::int64_t rb = untilBoundary(pb, n);
        const bool aIn = pa >= 1 && pa <= n;
        const bool bIn = pb >= 1 && pb <= n;
        if (!aIn && !bIn && ra == kNever && rb == kNever)
            return 0;  // both past the end: zeros from here on
        const std::int64_t run = std::min({len, ra, rb});
        if (aIn && bIn) {
            if (int c = std::memcmp(data + pa - 1, data + pb - 1, static_cast<std::size_t>(run)))
                return c;
        } else if (aIn) {
            if (anyNonZero(data + pa - 1, run))
                return 1;
        } else if (bIn) {
            if (anyNonZero(data + pb - 1, run))
                return -1;
        }
        pa += run;
        pb += run;
        len -= run;
    }
    return 0;
}

std::int64_t clampStart(std::int64_t start, std::int64_t n)
{
    return std::clamp(start, -kFar, n + kFar);
}

std::int64_t magnitude(int length)
{
    return length < 0 ? -static_cast<std::int64_t>(length) : length;
}

template <typename T>
std::size_t usableSlots(const std::vector<T>& table)
{
    return table.empty() ? 0 : table.size() - 1;
}

const unsigned char* bytesOf(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::uint64_t loadBigEndian(const unsigned char* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::little)
        x = __builtin_bswap64(x);
    return x;
}

int parseInt(const std::string& text)
{
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The key windows of one record, laid end to end, with the bytes of
// descending keys complemented: comparing these joined keys byte by byte
// gives the same answer as walking the keys one by one.
class JoinedKey {
public:
    explicit JoinedKey(const RecordSortEngine& engine) : data_(bytesOf(engine.SortBuffer)), n_(engine.loadedBytes())
    {
        for (int q = 1; q <= engine.SortKeyCount; ++q) {
            const int length = engine.SortKeyLength[static_cast<std::size_t>(q)];
            segments_.push_back(
                {engine.SortKeyStart[static_cast<std::size_t>(q)], magnitude(length), width_, length < 0});
            width_ += magnitude(length);
        }
    }

    std::int64_t width() const { return width_; }
    std::int64_t loaded() const { return n_; }

    // How to fetch the 8 bytes at joined offset v: straight from the buffer
    // when they lie in one key window.
    struct Chunk {
        std::int64_t v;
        bool oneWindow;
        std::int64_t offset;  // from the record's first byte
        std::uint64_t flip;
    };

    Chunk chunkAt(std::int64_t v) const
    {
        const Segment& s = segmentAt(v);
        if (v + 8 <= s.joinedBegin + s.width)
            return {v, true, s.keyStart + (v - s.joinedBegin), s.descending ? ~std::uint64_t{0} : 0};
        return {v, false, 0, 0};
    }

    // The 8 bytes at the chunk's offset as a big-endian number; bytes past
    // the joined key's end read as zero.
    std::uint64_t load(std::int64_t start, const Chunk& c) const
    {
        if (c.oneWindow) {
            const std::int64_t p = start + c.offset;
            if (p >= 1 && p + 8 <= n_ + 1)
                return loadBigEndian(data_ + p - 1) ^ c.flip;
        }
        std::uint64_t x = 0;
        for (std::int64_t i = 0; i < 8; ++i)
            x = (x << 8) | byteAt(start, c.v + i);
        return x;
    }

    // Asks for the cache line of a later load ahead of time.
    void prefetch(std::int64_t start, const Chunk& c) const
    {
        const std::int64_t p = start + c.offset;
        if (c.oneWindow && p >= 1 && p <= n_)
            __builtin_prefetch(data_ + p - 1);
    }

    // Compares two records' joined keys from joined offset v on.
    int compareFrom(std::int64_t startA, std::int64_t startB, std::int64_t v) const
    {
        for (const Segment& s : segments_) {
            if (s.joinedBegin + s.width <= v)
                continue;
            const std::int64_t from = std::max<std::int64_t>(v - s.joinedBegin, 0);
            const std::int64_t at = s.keyStart + from;
            if (int c = compareSpan(data_, n_, startA + at, startB + at, s.width - from))
                return s.descending ? -c : c;
        }
        return 0;
    }

private:
    struct Segment {
        std::int64_t keyStart;
        std::int64_t width;
        std::int64_t joinedBegin;
        bool descending;
    };

    const Segment& segmentAt(std::int64_t v) const
    {
        auto it = std::upper_bound(segments_.begin(), segments_.end(), v,
                                   [](std::int64_t x, const Segment& s) { return x < s.joinedBegin; });
        return *(it - 1);
    }

    unsigned char byteAt(std::int64_t start, std::int64_t v) const
    {
        if (v >= width_)
            return 0;
        const Segment& s = segmentAt(v);
        const std::int64_t p = start + s.keyStart + (v - s.joinedBegin);
        const unsigned char b = p >= 1 && p <= n_ ? data_[p - 1] : 0;
        return s.descending ? static_cast<unsigned char>(~b) : b;
    }

    const unsigned char* data_;
    std::int64_t n_;
    std::vector<Segment> segments_;
    std::int64_t width_ = 0;
};

// Orders items by their joined keys, ties by record number, with a
// most-significant-byte-first radix sort: each range is split in place by its
// first byte that is not common to all its items, 8 key bytes being fetched
// at a time. Ranges that end up with equal keys are put in record order.
template <typename Item>
class RadixSorter {
public:
    struct Range {
        std::int64_t lo;
        std::int64_t hi;
        std::int64_t depth;  // joined bytes before this are equal in the whole range
    };

    RadixSorter(const JoinedKey& key, std::vector<Item>& items) : key_(key), items_(items) {}

    void run() { run({{0, static_cast<std::int64_t>(items_.size()), 0}}); }

    // Sorts the given disjoint ranges of the items.
    void run(std::vector<Range> ranges)
    {
        stack_ = std::move(ranges);
        while (!stack_.empty()) {
            Range r = stack_.back();
            stack_.pop_back();
            split(r);
        }
    }

    // Splits the whole range until no range left to sort holds more than
    // `limit` items (or the largest cannot be split further), and returns
    // the ranges left, unsorted; the rest is already in its place.
    std::vector<Range> splitDownTo(std::int64_t limit)
    {
        stack_ = {{0, static_cast<std::int64_t>(items_.size()), 0}};
        for (int rounds = 0; rounds < 64 && !stack_.empty(); ++rounds) {
            auto largest = std::max_element(stack_.begin(), stack_.end(),
                                            [](const Range& a, const Range& b) { return a.hi - a.lo < b.hi - b.lo; });
            if (largest->hi - largest->lo <= limit)
                break;
            const Range r = *largest;
            stack_.erase(largest);
            split(r);
        }
        return std::move(stack_);
    }

private:
    static unsigned digit(const Item& it, int shift) { return static_cast<unsigned>(it.key >> shift) & 0xFF; }

    void loadKeys(const Range& r)
    {
        const JoinedKey::Chunk c = key_.chunkAt(r.depth);
        Item* const base = items_.data();
        constexpr std::int64_t kAhead = 32;
        for (std::int64_t i = r.lo; i < r.hi; ++i) {
            if (i + kAhead < r.hi)
                key_.prefetch(static_cast<std::int64_t>(base[i + kAhead].start), c);
            base[i].key = key_.load(static_cast<std::int64_t>(base[i].start), c);
        }
    }

    void split(Range r)
    {
        Item* const base = items_.data();
        for (;;) {
            if (r.depth >= key_.width()) {
                std::sort(base + r.lo, base + r.hi, [](const Item& a, const Item& b) { return a.record < b.record; });
                return;
            }
            if (r.depth % 8 == 0)
                loadKeys(r);
            if (r.hi - r.lo <= kSmallRun) {
                finishSmall(r);
                return;
            }
            const std::int64_t chunkBegin = r.depth - r.depth % 8;
            const std::uint64_t first = base[r.lo].key;
            std::uint64_t diff = 0;
            for (std::int64_t i = r.lo + 1; i < r.hi; ++i)
                diff |= base[i].key ^ first;
            if (diff == 0) {
                r.depth = chunkBegin + 8;
                continue;
            }
            const int common = std::countl_zero(diff) / 8;
            r.depth = chunkBegin + common;
            distribute(r, 56 - 8 * common);
            return;
        }
    }

    // Moves every item into the bucket of its byte at r.depth by following
    // the cycles of the permutation.
    void distribute(const Range& r, int shift)
    {
        Item* const base = items_.data();
        std::array<std::int64_t, 257> begin{};
        for (std::int64_t i = r.lo; i < r.hi; ++i)
            ++begin[digit(base[i], shift) + 1];
        begin[0] = r.lo;
        for (std::size_t b = 1; b < begin.size(); ++b)
            begin[b] += begin[b - 1];
        std::array<std::int64_t, 256> next;
        std::copy(begin.begin(), begin.end() - 1, next.begin());
        for (unsigned b = 0; b < 256; ++b) {
            while (next[b] < begin[b + 1]) {
                Item moving = base[next[b]];
                unsigned d = digit(moving, shift);
                while (d != b) {
                    std::swap(moving, base[next[d]++]);
                    d = digit(moving, shift);
                }
                base[next[b]++] = moving;
            }
        }
        for (std::size_t b = 0; b < 256; ++b) {
            if (begin[b + 1] - begin[b] > 1)
                stack_.push_back({begin[b], begin[b + 1], r.depth + 1});
        }
    }

    // The keys hold the chunk at r.depth; earlier chunks are equal.
    void finishSmall(const Range& r)
    {
        const std::int64_t next = r.depth - r.depth % 8 + 8;
        const bool more = next < key_.width();
        std::sort(items_.begin() + r.lo, items_.begin() + r.hi, [&](const Item& a, const Item& b) {
            if (a.key != b.key)
                return a.key < b.key;
            if (more) {
                if (int c =
                        key_.compareFrom(static_cast<std::int64_t>(a.start), static_cast<std::int64_t>(b.start), next))
                    return c < 0;
            }
            return a.record < b.record;
        });
    }

    const JoinedKey& key_;
    std::vector<Item>& items_;
    std::vector<Range> stack_;
};

// Sorts the items on both cores: the largest ranges are split first, then
// the ranges left are shared out by size between two threads, which sort
// disjoint parts of the items. Small tables are sorted on this thread.
template <typename Item>
void sortInParallel(const JoinedKey& key, std::vector<Item>& items)
{
    using Sorter = RadixSorter<Item>;
    constexpr std::size_t kParallelFrom = 1 << 16;
    if (items.size() < kParallelFrom || std::thread::hardware_concurrency() < 2) {
        Sorter(key, items).run();
        return;
    }
    std::vector<typename Sorter::Range> ranges =
        Sorter(key, items).splitDownTo(static_cast<std::int64_t>(items.size() / 3));
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.hi - a.lo > b.hi - b.lo; });
    std::vector<typename Sorter::Range> mine, theirs;
    std::int64_t myItems = 0, theirItems = 0;
    for (const auto& r : ranges) {
        if (myItems <= theirItems) {
            mine.push_back(r);
            myItems += r.hi - r.lo;
        } else {
            theirs.push_back(r);
            theirItems += r.hi - r.lo;
        }
    }
    std::exception_ptr failed;
    std::thread helper([&] {
        try {
            Sorter(key, items).run(std::move(theirs));
        } catch (...) {
            failed = std::current_exception();
        }
    });
    try {
        Sorter(key, items).run(std::move(mine));
    } catch (...) {
        helper.join();
        throw;
    }
    helper.join();
    if (failed)
        std::rethrow_exception(failed);
}

// Sorts the records at places 1..count of `order` into `items`; false when
// a start or record number does not fit the item's index type.
template <typename Index>
bool sortRecords(const JoinedKey& key, const std::vector<std::int64_t>& order, const std::vector<std::int64_t>& starts,
                 std::size_t count, std::vector<detail::SortItem<Index>>& items)
{
    posix::resizeLarge(items, count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t r = order[i + 1];
        const std::int64_t s = clampStart(starts[static_cast<std::size_t>(r)], key.loaded());
        if (std::cmp_less(s, std::numeric_limits<Index>::min()) ||
            std::cmp_greater(s, std::numeric_limits<Index>::max()) ||
            std::cmp_greater(r, std::numeric_limits<Index>::max()))
            return false;
        items[i] = {0, static_cast<Index>(s), static_cast<Index>(r)};
    }
    sortInParallel(key, items);
    return true;
}

}  // namespace

RecordSortEngine::RecordSortEngine() : RecordStart(1, 0), RecordOrder(1, 0), SortKeyLength(1, 0), SortKeyStart(1, 0) {}

void RecordSortEngine::offerWorkFile(const std::string& workPath, std::string bytes, const FileIdentity& written)
{
    offeredPath_ = workPath;
    offeredBytes_ = std::move(bytes);
    offeredIdentity_ = written;
}

void RecordSortEngine::ReadRecord(const std::string& workPath)
{
    tookOffered_ = false;
    struct stat st;
    if (!offeredPath_.empty() && offeredPath_ == workPath && ::stat(workPath.c_str(), &st) == 0 &&
        offeredIdentity_.sameStatus(st)) {
        SortedLines.clear();
        SortBuffer = std::move(offeredBytes_);
        tookOffered_ = true;
    } else {
        std::string bytes = readFileBytes(workPath);
        SortedLines.clear();
        SortBuffer = std::move(bytes);
    }
    offeredPath_.clear();
    offeredBytes_ = std::string();
    if (auto z = SortBuffer.find(kCtrlZ); z != std::string::npos)
        SortBuffer.resize(z);
    loadRecords();
}

void RecordSortEngine::loadRecords()
{
    // memchr finds the line feeds many bytes at a time.
    std::int64_t count = 0;
    for (const char *p = SortBuffer.data(), *end = p + SortBuffer.size();
         (p = static_cast<const char*>(std::memchr(p, kLineFeed, static_cast<std::size_t>(end - p)))); ++p)
        ++count;
    RecordCount = count;
    posix::resizeLarge(RecordStart, static_cast<std::size_t>(count) + 1);
    posix::resizeLarge(RecordOrder, static_cast<std::size_t>(count) + 1);
    const unsigned char* const begin = bytesOf(SortBuffer);
    const unsigned char* const end = begin + SortBuffer.size();
    const unsigned char* next = begin;
    for (std::size_t k = 1; k <= static_cast<std::size_t>(count); ++k) {
        const auto* lf =
            static_cast<const unsigned char*>(std::memchr(next, kLineFeed, static_cast<std::size_t>(end - next)));
        RecordStart[k] = next - begin + 1;
        RecordOrder[k] = static_cast<std::int64_t>(k);
        next = lf + 1;
    }
}

void RecordSortEngine::GetSortKey()
{
    SortKeyCount = 1;
    SortKeyLengthText = "100";
    SortKeyStartText = "1";
    if (SortKeyLength.size() < 2)
        SortKeyLength.resize(2);
    if (SortKeyStart.size() < 2)
        SortKeyStart.resize(2);
    SortKeyLength[1] = parseInt(SortKeyLengthText);
    SortKeyStart[1] = parseInt(SortKeyStartText) - 1;
}

void RecordSortEngine::checkKeys() const
{
    if (SortKeyCount < 1)
        throw std::invalid_argument("sort key count below 1");
    const auto count = static_cast<std::size_t>(SortKeyCount);
    if (count >= SortKeyLength.size() || count >= SortKeyStart.size())
        throw std::out_of_range("sort key count beyond the key tables");
    for (std::size_t q = 1; q <= count; ++q) {
        if (SortKeyLength[q] == 0)
            throw std::invalid_argument("sort key of length 0");
    }
}

void RecordSortEngine::checkRecords() const
{
    if (RecordCount < 0 || static_cast<std::uint64_t>(RecordCount) >= RecordOrder.size())
        throw std::out_of_range("record count beyond the order table");
    for (std::size_t p = 1; p <= static_cast<std::size_t>(RecordCount); ++p) {
        const std::int64_t r = RecordOrder[p];
        if (r < 1 || static_cast<std::uint64_t>(r) >= RecordStart.size())
            throw std::out_of_range("record number beyond the start table");
    }
}

bool RecordSortEngine::sortsBefore(std::int64_t a, std::int64_t b) const
{
    const std::int64_t n = loadedBytes();
    const std::int64_t startA = clampStart(RecordStart.at(static_cast<std::size_t>(a)), n);
    const std::int64_t startB = clampStart(RecordStart.at(static_cast<std::size_t>(b)), n);
    const std::size_t keys = std::min(
        {static_cast<std::size_t>(std::max(SortKeyCount, 0)), usableSlots(SortKeyLength), usableSlots(SortKeyStart)});
    for (std::size_t q = 1; q <= keys; ++q) {
        const int length = SortKeyLength[q];
        const std::int64_t offset = SortKeyStart[q];
        if (int c = compareSpan(bytesOf(SortBuffer), n, startA + offset, startB + offset, magnitude(length)))
            return length > 0 ? c < 0 : c > 0;
    }
    return a < b;
}

void RecordSortEngine::Sortting()
{
    checkKeys();
    checkRecords();
    const auto count = static_cast<std::size_t>(RecordCount);
    if (count < 2)
        return;

    const JoinedKey key(*this);
    if (sortRecords(key, RecordOrder, RecordStart, count, narrowItems_)) {
        for (std::size_t i = 0; i < count; ++i)
            RecordOrder[i + 1] = narrowItems_[i].record;
    } else {
        sortRecords(key, RecordOrder, RecordStart, count, wideItems_);
        for (std::size_t i = 0; i < count; ++i)
            RecordOrder[i + 1] = wideItems_[i].record;
    }
}

void RecordSortEngine::GetSortData()
{
    checkRecords();
    const auto count = static_cast<std::size_t>(RecordCount);
    posix::resizeLarge(SortedLines, count);
    const std::int64_t n = loadedBytes();
    const unsigned char* const data = bytesOf(SortBuffer);
    // The records are visited in sorted order, all over the buffer: their
    // table entries and their bytes are asked for well before they are read.
    constexpr std::size_t kAheadStart = 32, kAheadBytes = 16;
    const auto startAt = [&](std::size_t p) -> std::int64_t {
        const auto r = static_cast<std::size_t>(RecordOrder[p]);
        return r < RecordStart.size() ? RecordStart[r] : 0;
    };
    for (std::size_t p = 1; p <= count; ++p) {
        if (p + kAheadStart <= count)
            __builtin_prefetch(&RecordStart[static_cast<std::size_t>(RecordOrder[p + kAheadStart])]);
        if (p + kAheadBytes <= count) {
            const std::int64_t ahead = startAt(p + kAheadBytes);
            if (ahead >= 1 && ahead <= n)
                __builtin_prefetch(data + ahead - 1);
        }
        const std::int64_t start = RecordStart[static_cast<std::size_t>(RecordOrder[p])];
        std::string_view& slot = SortedLines[p - 1];
        if (start < 1 || start > n) {
            slot = {};
            continue;
        }
        // A start set by hand may have no line feed after it; the run then
        // ends with the loaded bytes.
        const auto rest = static_cast<std::size_t>(n - start + 1);
        const void* lf = std::memchr(data + start - 1, kLineFeed, rest);
        const std::size_t run =
            lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - (data + start - 1)) + 1 : rest;
        slot = run < 2 ? std::string_view()
                       : std::string_view(SortBuffer).substr(static_cast<std::size_t>(start - 1), run - 2);
    }
}

void RecordSortEngine::run(const std::string& workPath)
{
    ReadRecord(workPath);
    GetSortKey();
    Sortting();
    GetSortData();
}

}  // namespace navoki
