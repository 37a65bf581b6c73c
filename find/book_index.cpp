#include "find/book_index.h"

#include "find/text_fold.h"
#include "store/entry_line.h"
#include "store/posix_io.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace navoki::find {

FoldedBytes::FoldedBytes(FoldedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{
}

FoldedBytes& FoldedBytes::operator=(FoldedBytes&& other) noexcept
{
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

FoldedBytes::~FoldedBytes()
{
    std::free(data_);
}

void FoldedBytes::reallocate(std::size_t capacity)
{
    void* moved = std::realloc(data_, std::max<std::size_t>(capacity, 1));
    if (!moved)
        throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
    capacity_ = capacity;
}

char* FoldedBytes::roomFor(std::size_t more)
{
    if (capacity_ - size_ < more)
        reallocate(std::max(size_ + more, capacity_ + capacity_ / 2));
    return data_ + size_;
}

void FoldedBytes::trim()
{
    if (capacity_ != size_)
        reallocate(size_);
}

namespace {

// The title field without the blanks that pad it.
std::string_view titleOf(std::string_view line)
{
    std::string_view title = line.substr(0, kTitleFieldBytes);
    while (!title.empty() && title.back() == ' ')
        title.remove_suffix(1);
    return title;
}

std::string_view urlOf(std::string_view line)
{
    return line.size() >= kUrlStartByte ? line.substr(kUrlStartByte - 1) : std::string_view();
}

}  // namespace

BookIndex::BookIndex(const BookLines& lines)
{
    const std::size_t perByte = maxFoldedPerByte();
    // Every search reads the index all over: on large pages it costs fewer
    // misses of the address cache, and on a virtual machine it is mapped in
    // several times faster.
    starts_.reserve(lines.size() + 1);
    posix::prefault(starts_.data(), starts_.capacity() * sizeof(std::size_t), posix::PageUse::RandomAccess);
    // Most of a book is ASCII, which folds to as many bytes; the rest grows.
    const std::size_t likely = lines.bytes() + 2 * lines.size();
    posix::prefault(text_.roomFor(likely + likely / 4), likely, posix::PageUse::RandomAccess);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::string_view title = titleOf(line);
        const std::string_view url = urlOf(line);
        char* const start = text_.roomFor((title.size() + url.size()) * perByte + 2 + kFoldSlack);
        char* out = foldShiftJis(title, start);
        *out++ = kNoMatch;
        out = foldShiftJis(url, out);
        *out++ = kNoMatch;
        text_.grow(static_cast<std::size_t>(out - start));
        starts_.push_back(text_.size());
    }
    text_.trim();
}

std::size_t BookIndex::memoryBytes() const
{
    return text_.capacity() + starts_.capacity() * sizeof(std::size_t);
}

namespace {

// How common a byte is in folded book text, roughly (higher is more
// common): the first bytes of kana and kanji in UTF-8, the letters, digits
// and marks of URLs.
constexpr std::array<std::uint8_t, 256> kCommonness = [] {
    std::array<std::uint8_t, 256> c{};
    for (int b = 0x80; b < 0xC0; ++b)
        c[b] = 120;
    for (int b = 0xE4; b <= 0xE9; ++b)
        c[b] = 200;
    c[0xE3] = 250;
    for (int b = '0'; b <= '9'; ++b)
        c[b] = 150;
    const char* const byFrequency = "etaoinsrhlcdmupwgybfkvjxzq";
    for (int i = 0; byFrequency[i]; ++i)
        c[static_cast<unsigned char>(byFrequency[i])] = static_cast<std::uint8_t>(240 - 7 * i);
    for (const char mark : {'.', '/'})
        c[static_cast<unsigned char>(mark)] = 200;
    c[' '] = 180;
    c[':'] = 150;
    return c;
}();

}  // namespace

BookSearch::BookSearch(std::shared_ptr<const BookIndex> index) : index_(std::move(index)) {}

void BookSearch::setQuery(const QString& query)
{
    std::string folded = foldQuery(query);
    found_.clear();
    pending_ = false;
    if (folded.empty()) {
        resultsQuery_.clear();
        results_.clear();
        return;
    }
    // A query that holds the last one matches only lines that one matched;
    // when those are most of the book, reading it straight through is faster.
    withinAll_ = resultsQuery_.empty() || folded.find(resultsQuery_) == std::string::npos ||
                 results_.size() > index_->size() / 2;
    if (withinAll_)
        within_.clear();
    else
        within_ = results_;
    query_ = std::move(folded);
    // The query's distinct bytes, each at its last place, least common first
    // (of equally common ones, the later).
    std::array<std::size_t, 256> lastAt;
    lastAt.fill(std::string::npos);
    for (std::size_t i = 0; i < query_.size(); ++i)
        lastAt[static_cast<unsigned char>(query_[i])] = i;
    anchors_.clear();
    for (const std::size_t at : lastAt)
        if (at != std::string::npos)
            anchors_.push_back(at);
    const auto commonness = [this](std::size_t at) { return kCommonness[static_cast<unsigned char>(query_[at])]; };
    std::sort(anchors_.begin(), anchors_.end(), [&](std::size_t a, std::size_t b) {
        return commonness(a) != commonness(b) ? commonness(a) < commonness(b) : a > b;
    });
    if (anchors_.size() > kMostAnchors)
        anchors_.resize(kMostAnchors);
    anchorTry_ = 0;
    anchor_ = anchors_.front();
    next_ = 0;
    pending_ = true;
    comparisons_ = 0;
    // A query longer than the text is compared at no place at all; the
    // allowance starts at the query's length, so that one place near the
    // start of a short book is always compared in full.
    allowance_ = 2 * query_.size();
    linear_ = false;
    borders_.clear();
}

// Where query_ first stands in [from, end), or null: memchr for its least
// common byte, then a comparison of the whole from its start. Once those
// comparisons outrun the allowance the text searched gives them, the search
// goes on from there with the next least common byte (the text may lack
// it), and after the last one it is linear.
const char* BookSearch::find(const char* from, const char* end)
{
    const std::size_t n = query_.size();
    if (static_cast<std::size_t>(end - from) < n)
        return nullptr;
    if (linear_)
        return findLinear(from, end);
    return findAnchored(from, end);
}

const char* BookSearch::findAnchored(const char* from, const char* end)
{
    const std::size_t n = query_.size();
    const char anchor = query_[anchor_];
    const char* const lastAnchor = end - (n - anchor_);
    for (const char* a = from + anchor_; a <= lastAnchor; ++a) {
        a = static_cast<const char*>(std::memchr(a, anchor, static_cast<std::size_t>(lastAnchor - a) + 1));
        if (!a)
            return nullptr;
        const char* const start = a - anchor_;
        std::size_t same = 0;
        while (same < n && start[same] == query_[same])
            ++same;
        comparisons_ += std::min(same + 1, n);
        if (same == n)
            return start;
        if (comparisons_ > allowance_) {
            if (++anchorTry_ < anchors_.size()) {
                anchor_ = anchors_[anchorTry_];
                allowance_ = comparisons_ + 2 * n;
                return find(start + 1, end);
            }
            linear_ = true;
            return findLinear(start + 1, end);
        }
    }
    return nullptr;
}

// The same in one pass over [from, end): at most two comparisons a byte.
const char* BookSearch::findLinear(const char* from, const char* end)
{
    const std::size_t n = query_.size();
    if (borders_.empty()) {
        // borders_[i]: the length of the longest proper prefix of
        // query_[0, i] that is also its suffix.
        borders_.assign(n, 0);
        for (std::size_t i = 1, k = 0; i < n; ++i) {
            while (k > 0 && query_[i] != query_[k])
                k = borders_[k - 1];
            if (query_[i] == query_[k])
                ++k;
            borders_[i] = k;
        }
    }
    std::size_t matched = 0;
    for (const char* p = from; p < end; ++p) {
        while (matched > 0 && *p != query_[matched]) {
            ++comparisons_;
            matched = borders_[matched - 1];
        }
        ++comparisons_;
        if (*p == query_[matched] && ++matched == n)
            return p + 1 - n;
    }
    return nullptr;
}

void BookSearch::searchLines(std::size_t first, std::size_t last)
{
    const BookIndex& index = *index_;
    const std::string_view text = index.text(first, last);
    // Comparing at the anchor's places may cost twice the text searched.
    allowance_ += 2 * text.size();
    const std::size_t base = index.start(first);
    std::size_t line = first;
    std::size_t at = 0;
    while (at < text.size()) {
        const char* const hit = find(text.data() + at, text.data() + text.size());
        if (!hit)
            return;
        const std::size_t offset = base + static_cast<std::size_t>(hit - text.data());
        while (index.start(line + 1) <= offset)
            ++line;
        found_.push_back(line);
        // The rest of this line need not be looked at.
        ++line;
        at = index.start(line) - base;
    }
}

bool BookSearch::advance(std::size_t lines, std::size_t bytes)
{
    if (!pending_)
        return true;
    const BookIndex& index = *index_;
    lines = std::max<std::size_t>(lines, 1);
    if (withinAll_) {
        std::size_t last = std::min(index.size(), next_ + lines);
        // No more lines than `bytes` of text hold, but at least one.
        if (bytes != kAnyBytes && index.start(last) - index.start(next_) > bytes) {
            std::size_t lo = next_ + 1, hi = last;
            while (lo < hi) {
                const std::size_t mid = lo + (hi - lo + 1) / 2;
                if (index.start(mid) - index.start(next_) <= bytes)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            last = lo;
        }
        searchLines(next_, last);
        next_ = last;
        pending_ = last < index.size();
    } else {
        const std::size_t last = std::min(within_.size(), next_ + lines);
        // Lines next to each other are searched as one piece of text. The
        // lines lie far apart: their places, then their text, are fetched
        // ahead of the search.
        constexpr std::size_t kStartsAhead = 32, kTextAhead = 16;
        std::size_t searched = 0;
        std::size_t i = next_;
        while (i < last && (i == next_ || searched < bytes)) {
            if (i + kStartsAhead < within_.size())
                index.prefetchStart(within_[i + kStartsAhead]);
            if (i + kTextAhead < within_.size())
                index.prefetchText(within_[i + kTextAhead]);
            std::size_t j = i + 1;
            while (j < last && within_[j] == within_[j - 1] + 1 &&
                   index.start(within_[j] + 1) - index.start(within_[i]) <= bytes - std::min(bytes, searched))
                ++j;
            searchLines(within_[i], within_[j - 1] + 1);
            searched += index.start(within_[j - 1] + 1) - index.start(within_[i]);
            i = j;
        }
        next_ = i;
        pending_ = i < within_.size();
    }
    if (!pending_) {
        resultsQuery_ = query_;
        results_.swap(found_);
        found_.clear();
    }
    return !pending_;
}

}  // namespace navoki::find
