#pragma once

#include "find/book_lines.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace navoki::find {

// Bytes in one block of the C allocator's, grown and at last trimmed with
// realloc, which moves a large block by remapping its pages, not by copying.
class FoldedBytes {
public:
    FoldedBytes() = default;
    FoldedBytes(FoldedBytes&& other) noexcept;
    FoldedBytes& operator=(FoldedBytes&& other) noexcept;
    FoldedBytes(const FoldedBytes&) = delete;
    FoldedBytes& operator=(const FoldedBytes&) = delete;
    ~FoldedBytes();

    // Room for at least `more` bytes after the end; throws std::bad_alloc.
    char* roomFor(std::size_t more);
    void grow(std::size_t by) { size_ += by; }
    void trim();

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

private:
    void reallocate(std::size_t capacity);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// What a search compares for every line of a book: its title (the title
// field without the blanks that pad it) and its URL, folded (see foldText),
// each followed by kNoMatch. Built once per book; searching only reads it.
class BookIndex {
public:
    BookIndex() = default;
    explicit BookIndex(const BookLines& lines);

    std::size_t size() const { return starts_.size() - 1; }

    // The folded bytes of lines [first, last), which lie end to end.
    std::string_view text(std::size_t first, std::size_t last) const
    {
        return std::string_view(text_.data() + starts_[first], starts_[last] - starts_[first]);
    }
    // Where line `line` starts in the folded bytes (size() for the end).
    std::size_t start(std::size_t line) const { return starts_[line]; }

    // Asks the processor to fetch where line `line` starts, or its text.
    void prefetchStart(std::size_t line) const { __builtin_prefetch(&starts_[line]); }
    void prefetchText(std::size_t line) const { __builtin_prefetch(text_.data() + starts_[line]); }

    // The bytes the index takes.
    std::size_t memoryBytes() const;

private:
    FoldedBytes text_;
    std::vector<std::size_t> starts_{0};
};

// The lines (numbered from 0) that hold a query in their title or URL, in
// book order. A search runs in slices, bounded by lines and by bytes, so that
// a window can keep answering between them. When the query grows (its folded
// text holds the one of the last complete search), only the lines that
// search found are searched.
//
// The search looks for the query's least common byte and compares the query
// at each place it finds. Where those places cost more comparisons than the
// text they cover is long (a long query over text that nearly matches it
// everywhere), it goes on with the next least common byte, which the text
// may hold far less often; after a few such bytes, the rest of the search
// goes through the text once, with the query's table of borders
// (Knuth-Morris-Pratt). The comparisons of a search stay within a few times
// the bytes searched plus a few times the query's length.
class BookSearch {
public:
    explicit BookSearch(std::shared_ptr<const BookIndex> index);

    // Starts a search for `query`, dropping one not complete.
    void setQuery(const QString& query);

    // Goes on with the search for about `lines` more lines, and about `bytes`
    // more bytes of their folded text (at least one line); true once it is
    // complete.
    bool advance(std::size_t lines, std::size_t bytes = kAnyBytes);
    static constexpr std::size_t kAnyBytes = static_cast<std::size_t>(-1);
    bool complete() const { return !pending_; }

    // What the last complete search found.
    const std::vector<std::size_t>& results() const { return results_; }

    // Bytes of the query compared with bytes of the book since the query was
    // set: the cost of the search, whatever the machine.
    std::size_t comparisons() const { return comparisons_; }
    // Whether the search of this query has gone over to the linear scan.
    bool linear() const { return linear_; }

private:
    void searchLines(std::size_t first, std::size_t last);
    const char* find(const char* from, const char* end);
    const char* findAnchored(const char* from, const char* end);
    const char* findLinear(const char* from, const char* end);

    std::shared_ptr<const BookIndex> index_;
    std::string resultsQuery_;  // folded; empty before the first search
    std::vector<std::size_t> results_;

    bool pending_ = false;
    std::string query_;  // folded
    static constexpr std::size_t kMostAnchors = 4;
    std::vector<std::size_t> anchors_;  // places in query_ of the bytes looked for first, least common first
    std::size_t anchorTry_ = 0;         // the one of anchors_ in use
    std::size_t anchor_ = 0;            // its place in query_
    std::vector<std::size_t> within_;   // the lines to search; all when empty
    bool withinAll_ = true;
    std::size_t next_ = 0;  // the next line, or the next of within_
    std::vector<std::size_t> found_;

    std::size_t comparisons_ = 0;
    std::size_t allowance_ = 0;         // comparisons the anchored search may still make
    bool linear_ = false;               // the rest of this search is linear
    std::vector<std::size_t> borders_;  // border of each prefix of query_, made when first needed
};

}  // namespace navoki::find
