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

// Where files cannot be locked, a temporary file this old (seconds) is no
// live writer's any more.
constexpr time_t kUnlockableAge = 600;

}  // namespace

BookLock::BookLock(const std::string& bookPath, Kind kind)
{
    // Every reading and writing of a book takes its lock first: a link that
    // another user planted in a shared folder is refused here, named.
    posix::resolveLinks(bookPath);
    const int operation = (kind == Kind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        // Opened for reading: a user who may not read the book has no
        // operation on it that could go through (error 5 at once), and a
        // FIFO is never waited on.
        struct stat st;
        fd_.reset(posix::openRegular(bookPath, O_RDONLY | O_NONBLOCK, st));
        if (fd_.get() < 0) {
            if (errno != ENOENT)
                throwIoError(errno, bookPath);
            missing_ = true;
            return;
        }
        while (::flock(fd_.get(), operation) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                // A file system without flock: there is nothing to take.
                fd_.reset();
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                throw BookInUseError(bookPath);
            std::this_thread::sleep_for(kPoll);
        }
        // After a rename that replaced the book, this lock is on a file that
        // nobody reads any more.
        struct stat named;
        if (::stat(bookPath.c_str(), &named) == 0 && posix::sameFile(named, st))
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            throw BookInUseError(bookPath);
    }
}

BookInUseError::BookInUseError(const std::string& path)
    : IoError(kSharingViolation,
              path + " は他のﾌﾟﾛｸﾞﾗﾑが使用中です。そのﾌﾟﾛｸﾞﾗﾑが終わってからやり直して下さい (I/O ｴﾗｰ (32))")
{
}

bool lockNewTemporary(int fd, const std::string& path, const struct stat& st)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno != EWOULDBLOCK;
    struct stat named;
    return ::lstat(path.c_str(), &named) == 0 && posix::sameFile(named, st);
}

bool takeAbandoned(int fd, const struct stat& st)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    return errno != EWOULDBLOCK && st.st_mtim.tv_sec < posix::now().tv_sec - kUnlockableAge;
}

}  // namespace navoki
