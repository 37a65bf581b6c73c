#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace navoki {

inline constexpr int kMaxEntries = 100;

// The current address book as both windows see it. Slots from EntryCount on
// may still hold lines of an earlier load; nothing reads them.
struct BookState {
    std::array<std::string, kMaxEntries> EntryLines;
    int EntryCount = 0;        // 0 to 100
    std::string BookFileName;  // full path; empty until a book is opened or saved
    std::string StartDir;      // the current directory at start-up

    // The lines after the 100th of the last completed load, and the book they
    // came from. Rewrites of that book put them back after the listed lines,
    // so a long book never loses its tail.
    std::vector<std::string> linesPastLoaded;
    std::string linesPastLoadedBook;

    // The lines to write after the listed ones when rewriting `path`.
    const std::vector<std::string>& linesPastLoadedOf(const std::string& path) const;
};

// Empties slots 0 to 99; EntryCount is left as it is.
void InitArray(BookState& state);

// StartDir := the process's current directory.
void GetDirectory(BookState& state);

// Reads at most the first 100 lines of BookFileName into EntryLines and sets
// EntryCount (and keeps the rest aside). Throws IoError; EntryCount then keeps
// its previous value.
void LoadEntries(BookState& state);

// Appends `line` and CR LF to `path`, creating the file if needed. A Ctrl-Z
// near the end is cut off first, and a last line without a line end gets one,
// so the new line never joins it. On a failed write the file is put back to
// its length before the append.
void AppendEntryLine(const std::string& path, std::string_view line);

// Appends several lines at once, by the same rules and with one sync: all of
// them are saved, or none.
void appendEntryLines(const std::string& path, const std::vector<std::string>& lines);

// Everything a rewrite of the current book writes when `listed` are the
// lines the windows list for it: those lines, then the lines past the 100th
// that loading kept aside. Delete, move and sort all build their rewrite
// here, so that nothing the windows do not show is lost.
std::vector<std::string> composeRewrite(const BookState& book, std::vector<std::string> listed);

// Replaces the content of `path` by `lines`, each followed by CR LF. The new
// content goes to a temporary file in the same folder that is synced and
// renamed over the book only when complete, so a failure leaves the book as
// it was. A book reached through a symbolic link is replaced at its target.
void RewriteBook(const std::string& path, const std::vector<std::string>& lines);

// Writes a short-lived work file the same way, without syncing it to disk. A
// symbolic link planted at `path` is replaced, never written through.
void writeWorkFile(const std::string& path, const std::vector<std::string>& lines);

// The whole content of `path`. Throws IoError.
std::string readFileBytes(const std::string& path);

// Cuts file content into lines: CR LF or a lone CR ends a line, a lone LF is
// an ordinary byte, the first Ctrl-Z ends the file. At most `maxLines` lines
// go into `head`; the rest, if `tail` is given, into `*tail`.
void splitBookText(std::string_view data, std::vector<std::string>& head, std::size_t maxLines,
                   std::vector<std::string>* tail = nullptr);

}  // namespace navoki
