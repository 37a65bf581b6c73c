#include "find/book_lines.h"

#include "store/book_text.h"
#include "store/posix_io.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace navoki::find {

BookLines::BookLines(std::span<const std::string> listed, std::string_view keptLines)
    : listed_(listed.begin(), listed.end())
{
    for (const std::string& line : listed_)
        bytes_ += line.size();
    // The window reads lines all over; large pages are also mapped in
    // several times faster on a virtual machine.
    keptBytes_.reserve(keptLines.size());
    posix::prefault(keptBytes_.data(), keptLines.size(), posix::PageUse::RandomAccess);
    keptBytes_.assign(keptLines);
    cutKeptLines();
}

BookLines::BookLines(std::vector<std::string> listed, std::string keptLines)
    : listed_(std::move(listed)), keptBytes_(std::move(keptLines))
{
    for (const std::string& line : listed_)
        bytes_ += line.size();
    cutKeptLines();
}

void BookLines::cutKeptLines()
{
    // Most books' lines are longer than this; a vector that grows costs less
    // than counting them first.
    kept_.reserve(keptBytes_.size() / 48 + 16);
    posix::prefault(kept_.data(), kept_.capacity() * sizeof(Span), posix::PageUse::RandomAccess);
    // The kept bytes are cut in one piece, so every line is a view into them.
    forEachLine(keptBytes_, [&](std::string_view line) {
        const auto start = static_cast<std::size_t>(line.data() - keptBytes_.data());
        kept_.push_back({start, start + line.size()});
        bytes_ += line.size();
    });
}

BookLines BookLines::of(const BookState& book)
{
    const auto count = static_cast<std::size_t>(std::max(book.EntryCount, 0));
    return BookLines(std::span(book.EntryLines.data(), std::min(count, book.EntryLines.size())),
                     book.keptLinesOf(book.BookFileName));
}

std::size_t BookLines::memoryBytes() const
{
    std::size_t listed = listed_.capacity() * sizeof(std::string);
    for (const std::string& line : listed_)
        listed += line.capacity();
    return listed + keptBytes_.capacity() + kept_.capacity() * sizeof(Span);
}

}  // namespace navoki::find
