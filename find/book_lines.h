#pragma once

#include "state/book_state.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace navoki::find {

// Every line of a book up to its first Ctrl-Z, as bytes: a copy the find
// window keeps, so that nothing it shows or confirms depends on the session
// keeping its own copy in the same shape meanwhile.
class BookLines {
public:
    BookLines() = default;

    // `listed` are the lines a load listed (the first 100 at most) and
    // `keptLines` the bytes of the lines after them (BookState::keptLinesOf).
    BookLines(std::span<const std::string> listed, std::string_view keptLines);
    // The same, taking the bytes over instead of copying them.
    BookLines(std::vector<std::string> listed, std::string keptLines);

    // The current book of `book`.
    static BookLines of(const BookState& book);

    std::size_t size() const { return listed_.size() + kept_.size(); }
    std::string_view operator[](std::size_t line) const
    {
        if (line < listed_.size())
            return listed_[line];
        const Span& s = kept_[line - listed_.size()];
        return std::string_view(keptBytes_).substr(s.start, s.end - s.start);
    }

    // The bytes of all lines together, without their line ends.
    std::size_t bytes() const { return bytes_; }

    // The bytes this copy takes.
    std::size_t memoryBytes() const;

private:
    void cutKeptLines();

    struct Span {
        std::size_t start, end;
    };

    std::vector<std::string> listed_;
    std::string keptBytes_;   // as in the file, line ends and all
    std::vector<Span> kept_;  // where each line of keptBytes_ lies
    std::size_t bytes_ = 0;
};

}  // namespace navoki::find
