#pragma once

#include "store/posix_io.h"

#include <string>

namespace navoki {

// An advisory lock that every Navoki process takes around its work on a book:
// shared while it reads, exclusive for an append or a read-modify-write. It
// is taken on the folder that holds the book (after following symbolic
// links), so it holds across the rename that replaces the book, and between
// any two processes that can read that folder.
class BookLock {
public:
    enum class Kind { Shared, Exclusive };

    // Waits briefly for a lock that another writer holds, then gives up with
    // the sharing-violation error (32).
    BookLock(const std::string& bookPath, Kind kind);

    BookLock(BookLock&&) = default;
    BookLock& operator=(BookLock&&) = default;

private:
    posix::UniqueFd fd_;
};

}  // namespace navoki
