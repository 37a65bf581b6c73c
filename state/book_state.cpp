/*
 * Loading fills a separate LoadedBook first and commitLoad then moves it into the state, tagged
 * with its path; the kept-byte accessors and composeRewrite compare that tag before handing out
 * bytes.
 */
#include "state/book_state.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace navoki {

std::string_view BookState::keptLinesOf(const std::string& path) const
{
    if (path != loadedBook)
        return {};
    return std::string_view(keptBytes).substr(0, keptLinesSize);
}

std::string_view BookState::keptEndOf(const std::string& path) const
{
    if (path != loadedBook)
        return {};
    // substr throws when its start lies past the end, so the start is capped; the length in
    // keptLinesOf needs no cap.
    return std::string_view(keptBytes).substr(std::min(keptLinesSize, keptBytes.size()));
}

void InitArray(BookState& state)
{
    for (auto& slot : state.EntryLines)
        slot.clear();
}

void GetDirectory(BookState& state)
{
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    state.StartDir = ec ? std::string() : dir.string();
}

void commitLoad(BookState& state, const std::string& path, LoadedBook&& loaded)
{
    // No bounds check: `loaded` must hold at most kMaxEntries lines, as readBook ensures.
    for (std::size_t i = 0; i < loaded.lines.size(); ++i)
        state.EntryLines[i] = std::move(loaded.lines[i]);
    state.EntryCount = static_cast<int>(loaded.lines.size());
    state.keptBytes = std::move(loaded.kept);
    state.keptLinesSize = loaded.keptLinesSize;
    state.loadedIdentity = loaded.identity;
    state.loadedBook = path;
}

void LoadEntries(BookState& state)
{
    LoadedBook loaded = readBook(state.BookFileName);
    commitLoad(state, state.BookFileName, std::move(loaded));
}

BookText composeRewrite(const BookState& book, std::vector<std::string> listed)
{
    const bool keptIsThisBook = book.loadedBook == book.BookFileName;
    // `rest` only views keptBytes, so write the result before the state is loaded again or
    // destroyed.
    return BookText{std::move(listed), keptIsThisBook ? std::string_view(book.keptBytes) : std::string_view()};
}

}  // namespace navoki
