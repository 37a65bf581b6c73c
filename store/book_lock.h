#pragma once

#include "store/io_error.h"
#include "store/posix_io.h"

#include <string>
#include <sys/stat.h>

namespace navoki {

// The wait for a book's lock ended: another program (a writer, or anyone who
// can read the book and holds a shared lock on it) is using the book. The
// text names the book and says so, with the error number kept after it.
class BookInUseError : public IoError {
public:
    explicit BookInUseError(const std::string& path);
};

// An advisory lock that every Navoki process takes around its work on a book:
// shared while it reads, exclusive for an append or a read-modify-write. It
// is taken on the book file itself (the target of a symbolic link), so it
// holds between any two processes that may open the book, whoever owns its
// folder and whichever of its hard links they come through. A writer that
// replaces the book by a rename holds the lock of the old file until the
// rename is done; whoever gets that lock next finds the name on another file
// and moves on to that one's lock.
//
// Each lock is an open file of its own, and two of them conflict even in one
// process: a process never locks a book again while it holds its lock.
class BookLock {
public:
    enum class Kind { Shared, Exclusive };

    // Waits briefly for a lock that another writer holds, then gives up with
    // the sharing-violation error (32). A book that may not be read (or is
    // not a regular file) gets the IoError its operation would get, at once;
    // a book that does not exist takes no lock (see bookMissing).
    BookLock(const std::string& bookPath, Kind kind);

    BookLock(BookLock&&) = default;
    BookLock& operator=(BookLock&&) = default;

    // There was no book to lock: whoever makes it must do so in one step that
    // fails when another process made it first (createBook).
    bool bookMissing() const { return missing_; }

private:
    posix::UniqueFd fd_;
    bool missing_ = false;
};

// Locks `fd`, a temporary file (status `st`) that this process has just made
// at `path`, for as long as it stays open, so that other writers' cleanups
// (takeAbandoned) leave it alone. False when such a cleanup took the file in
// the moment before the lock: it is being removed, so make another.
bool lockNewTemporary(int fd, const std::string& path, const struct stat& st);

// Whether the temporary file open at `fd` (status `st`) was left by a writer
// that is gone: nobody holds its lock, which this process then holds. On a
// file system without locks, only a file older than any live write is.
bool takeAbandoned(int fd, const struct stat& st);

}  // namespace navoki
