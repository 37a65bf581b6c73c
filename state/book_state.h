#pragma once

#include "store/book_file.h"
#include "store/file_identity.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace navoki {

// The current address book as both windows see it. Slots from EntryCount on
// may still hold lines of an earlier load; nothing reads them.
struct BookState {
    std::array<std::string, kMaxEntries> EntryLines;
    int EntryCount = 0;        // 0 to 100
    std::string BookFileName;  // full path; empty until a book is opened or saved
    std::string StartDir;      // the current directory at start-up

    // What the last completed load knows of the book it came from
    // (`loadedBook`) beyond the listed lines: every byte after the 100th
    // line's end, as it stands in the file (the lines past the 100th, then
    // the bytes from the first Ctrl-Z on), and the file's identity, which a
    // rewrite checks before it replaces the book.
    std::string loadedBook;
    std::string keptBytes;
    std::size_t keptLinesSize = 0;  // keptBytes[0, keptLinesSize) are the lines past the 100th
    FileIdentity loadedIdentity;

    // The lines past the 100th of `path`, and the bytes from its first
    // Ctrl-Z on, as the last load found them; empty for another file.
    std::string_view keptLinesOf(const std::string& path) const;
    std::string_view keptEndOf(const std::string& path) const;
};

// Empties slots 0 to 99; EntryCount is left as it is.
void InitArray(BookState& state);

// StartDir := the process's current directory.
void GetDirectory(BookState& state);

// Makes `loaded`, read from `path`, the state's current book: its lines go
// into slots 0 to n-1 and EntryCount, the rest beside them.
void commitLoad(BookState& state, const std::string& path, LoadedBook&& loaded);

// Reads at most the first 100 lines of BookFileName into EntryLines and sets
// EntryCount (and keeps the rest aside). Throws IoError; the state is then
// unchanged.
void LoadEntries(BookState& state);

// What a rewrite of a book writes: `lines`, each followed by CR LF, then
// `rest` as it stands.
struct BookText {
    std::vector<std::string> lines;
    std::string_view rest;
};

// Everything a rewrite of the current book writes when `listed` are the
// lines the windows list for it: those lines, then every byte after the
// 100th line that loading kept (the lines past the 100th, then the bytes
// from the first Ctrl-Z on), so that nothing the windows do not show is lost.
BookText composeRewrite(const BookState& book, std::vector<std::string> listed);

}  // namespace navoki
