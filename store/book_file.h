#pragma once

#include "store/book_lock.h"
#include "store/book_writer.h"
#include "store/file_identity.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace navoki {

// How many lines of a book the windows list.
inline constexpr int kMaxEntries = 100;

// A book read from its file: at most its first 100 lines, the bytes after
// them as they stand in the file (the lines past the 100th, then the bytes
// from the first Ctrl-Z on), and the file's identity, which a rewrite checks
// before it replaces the book.
struct LoadedBook {
    std::vector<std::string> lines;
    std::string kept;
    std::size_t keptLinesSize = 0;  // kept[0, keptLinesSize) are the lines past the 100th
    FileIdentity identity;
};

// Reads the book at `path` under a shared BookLock. Only a regular file is
// read (anything else is refused with the access-denied error, without ever
// waiting on it). Throws IoError; running out of memory is the error 8.
LoadedBook readBook(const std::string& path);

// Appends `line` and CR LF to `path`, creating the file if needed, under the
// book's exclusive lock. A Ctrl-Z in the last 128 bytes is cut off first,
// and a last line without a line end gets one, so the new line never joins
// it. When the first Ctrl-Z stands earlier, the line is put just before it
// (everything after it kept) by a safe rewrite, so that it reads back. On a
// failed write the file is put back to its length before the append.
void AppendEntryLine(const std::string& path, std::string_view line);

// Appends several lines at once, by the same rules and with one sync: all of
// them are saved, or none. With a `keeper`, the book's content before them is
// kept first (see OldContentKeeper); a book the lines make is new and keeps
// nothing.
void appendEntryLines(const std::string& path, const std::vector<std::string>& lines);
void appendEntryLines(const std::string& path, const std::vector<std::string>& lines, OldContentKeeper& keeper);

// Where lines appended to a book's whole `content` go, by the append's
// rules: after `before` and `join` (a line end when the book's last line has
// none), then `after`. A Ctrl-Z in the last 128 bytes is cut off with what
// follows it; an earlier one stays, with everything after it, behind the
// new lines, so that every reader finds them.
struct AppendedText {
    std::string_view before;
    std::string_view join;
    std::string_view after;
};
AppendedText appendedText(std::string_view content, std::string_view firstLine);

// What identifies the book at `path` right after `text` was written to it:
// its status, and the hash of `text` where the status alone could miss a
// change (see FileIdentity::needsBytes), without reading the book back.
FileIdentity identityOfWritten(const std::string& path, const FileText& text);

// The book is no longer what was loaded: another program (or another Navoki)
// has changed, replaced or removed it.
class BookChangedError : public std::runtime_error {
public:
    BookChangedError();
};

// One rewrite of the book at `path`, which was loaded as `loaded`. Taking it
// locks the book for writing and checks that the file is still the one
// loaded (BookChangedError if not; IoError(32) while another writer holds
// the lock); the lock is held until the object is gone.
class CheckedRewrite {
public:
    CheckedRewrite(const std::string& path, const FileIdentity& loaded);

    // Writes `text` recoverably (see replaceBook), the old content kept by
    // `keeper` first.
    void write(const FileText& text);
    void write(const FileText& text, OldContentKeeper& keeper);

private:
    std::string path_;
    BookLock lock_;
};

}  // namespace navoki
