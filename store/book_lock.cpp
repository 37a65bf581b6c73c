#include "store/book_lock.h"

#include "store/io_error.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace navoki {

namespace {

// How long a command waits for another writer before it reports the book as
// in use: long enough for a save or a small rewrite to finish.
constexpr auto kPatience = std::chrono::seconds(3);
constexpr auto kPoll = std::chrono::milliseconds(20);

}  // namespace

BookLock::BookLock(const std::string& bookPath, Kind kind)
{
    const std::string folder = posix::folderOf(posix::resolveLinks(bookPath));
    fd_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd_.get() < 0) {
        // A missing folder is reported by the operation itself; a folder that
        // may not be read (but searched) cannot take a lock, and then nothing
        // else of ours can either, so the work goes on unlocked.
        return;
    }
    const int operation = (kind == Kind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        if (::flock(fd_.get(), operation) == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            // A file system without flock: there is nothing to take.
            fd_.reset();
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw IoError(kSharingViolation);
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace navoki
