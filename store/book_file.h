#pragma once

#include "store/book_format.h"
#include "store/book_lock.h"
#include "store/book_writer.h"
#include "store/file_identity.h"

#include <array>
#include <cstring>
#include <stdexcept>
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

// A book read from its file: at most the first 100 lines, the bytes after
// them, and the file's identity.
struct LoadedBook {
    std::vector<std::string> lines;
    std::string kept;
    std::size_t keptLinesSize = 0;
    FileIdentity identity;
};

// Empties slots 0 to 99; EntryCount is left as it is.
void InitArray(BookState& state);

// StartDir := the process's current directory.
void GetDirectory(BookState& state);

// Reads the book at `path` under a shared BookLock. Only a regular file is
// read (anything else is refused with the access-denied error, without ever
// waiting on it). Throws IoError; running out of memory is the error 8.
LoadedBook readBook(const std::string& path);

// Makes `loaded`, read from `path`, the state's current book: its lines go
// into slots 0 to n-1 and EntryCount, the rest beside them.
void commitLoad(BookState& state, const std::string& path, LoadedBook&& loaded);

// Reads at most the first 100 lines of BookFileName into EntryLines and sets
// EntryCount (and keeps the rest aside). Throws IoError; the state is then
// unchanged.
void LoadEntries(BookState& state);

// Appends `line` and CR LF to `path`, creating the file if needed, under the
// book's exclusive lock. A Ctrl-Z in the last 128 bytes is cut off first,
// and a last line without a line end gets one, so the new line never joins
// it. When the first Ctrl-Z stands earlier, the line is put just before it
// (everything after it kept) by a safe rewrite, so that it reads back. On a
// failed write the file is put back to its length before the append.
void AppendEntryLine(const std::string& path, std::string_view line);

// Appends several lines at once, by the same rules and with one sync: all of
// them are saved, or none.
void appendEntryLines(const std::string& path, const std::vector<std::string>& lines);

// What a rewrite of a book writes: `lines`, each followed by CR LF, then
// `rest` as it stands.
struct BookText {
    std::vector<std::string> lines;
    std::string_view rest;
};

// Everything a rewrite of the current book writes when `listed` are the
// lines the windows list for it: those lines, then every byte after the
// 100th line that loading kept (the lines past the 100th, then the bytes
// from the first Ctrl-Z on). Delete and move build their rewrite here, and
// the sort (WholeBookSort) writes the same kept bytes, so that nothing the
// windows do not show is lost.
BookText composeRewrite(const BookState& book, std::vector<std::string> listed);

// The book is no longer what was loaded: another program (or another Navoki)
// has changed, replaced or removed it.
class BookChangedError : public std::runtime_error {
public:
    BookChangedError();
};

// One rewrite of the current book. Taking it locks the book for writing and
// checks that the file is still the one loaded (BookChangedError if not;
// IoError(32) while another writer holds the lock); the lock is held until
// the object is gone.
class BookRewrite {
public:
    explicit BookRewrite(BookState& book);

    // Writes `text` recoverably (see replaceBook). The state's table then no
    // longer describes the file: reload it before the next rewrite.
    void write(const BookText& text);
    void write(const FileText& text);

private:
    BookState& book_;
    BookLock lock_;
};

// Replaces the content of `path` by `lines`, each followed by CR LF, under
// the book's exclusive lock; see replaceBook for how a failure or a crash
// leaves the book. A book reached through a symbolic link is replaced at its
// target.
void RewriteBook(const std::string& path, const std::vector<std::string>& lines);

// Writes the sort's work file: `lines`, each followed by CR LF, in a new
// file of this process (mode 0600) renamed over `path`, never synced.
void writeWorkFile(const std::string& path, const std::vector<std::string>& lines);

// The whole content of the regular file `path`. Throws IoError.
std::string readFileBytes(const std::string& path);

// Where the line that starts at `pos` of `text` ends and where the next one
// starts: CR LF or a lone CR ends a line, a lone LF is an ordinary byte. The
// last line may have no line end. `text` holds no Ctrl-Z.
struct LineCut {
    std::size_t end;
    std::size_t next;
};
inline LineCut cutLineAt(std::string_view text, std::size_t pos)
{
    const void* cr = std::memchr(text.data() + pos, kCarriageReturn, text.size() - pos);
    if (!cr)
        return {text.size(), text.size()};
    const auto end = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
    const bool crLf = end + 1 < text.size() && text[end + 1] == kLineFeed;
    return {end, end + (crLf ? 2 : 1)};
}

// Cuts file content into lines: CR LF or a lone CR ends a line, a lone LF is
// an ordinary byte, the first Ctrl-Z ends the file. At most `maxLines` lines
// go into `head`; the rest, if `tail` is given, into `*tail`.
void splitBookText(std::string_view data, std::vector<std::string>& head, std::size_t maxLines,
                   std::vector<std::string>* tail = nullptr);

}  // namespace navoki
