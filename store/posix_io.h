#pragma once

// Small POSIX helpers shared by the store's file operations. Every function
// that fails returns the errno value or throws the IoError for it.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace navoki::posix {

// Closes its descriptor on every way out; callers that must see a failing
// close() use closeChecked().
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_;
};

// Closes `fd` and throws the IoError for `path` when that fails.
void closeChecked(UniqueFd& fd, const std::string& path);

// Opens `path` without ever blocking on it (a FIFO or a terminal would block
// an ordinary open forever) and without making a terminal ours, then accepts
// only a regular file: anything else is closed again and reported as EACCES.
// `flags` are open(2) flags; O_NONBLOCK is cleared again before returning.
// Returns -1 with errno set on failure; `st` receives the file's status.
int openRegular(const std::string& path, int flags, struct stat& st, mode_t mode = 0666);

// Writes all of `data` at the descriptor's position; 0 or the errno of the
// failing write.
int writeAll(int fd, std::string_view data);

// Writes all of `data` at `offset`; 0 or the errno of the failing write.
int pwriteAll(int fd, std::string_view data, off_t offset);

// Reads up to `size` bytes at `offset`, retrying short reads; the count, or
// -1 with errno set.
ssize_t preadFull(int fd, char* buffer, std::size_t size, off_t offset);

inline constexpr std::size_t kChunkBytes = 1 << 20;

// Reads the first `size` bytes of `fd` a chunk at a time and hands each to
// `use`, which returns 0 or an errno that stops the reading. 0, that errno,
// the errno of a failing read, or EIO when the file is shorter.
template <typename Use>
int forEachChunk(int fd, off_t size, Use&& use)
{
    std::string buffer(static_cast<std::size_t>(std::min<off_t>(size, static_cast<off_t>(kChunkBytes))), '\0');
    for (off_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(buffer.size())));
        const ssize_t n = preadFull(fd, buffer.data(), want, at);
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;  // the file became shorter under us
        if (int err = use(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return err;
        at += n;
    }
    return 0;
}

// Copies the first `size` bytes of `from` to `to` at its position. 0 or an
// errno.
int copyBytes(int from, int to, off_t size);

// The hash (StreamHash) of the first `size` bytes of `fd`; nothing when they
// cannot be read.
std::optional<std::uint64_t> hashOfFirst(int fd, off_t size);

// Writes the file `name` of `folder` (open as `dir`) whole: `fill(fd)`, which
// returns 0 or an errno, writes a new file named `partialPrefix` and six
// random characters, which is synced and then renamed to `name`. 0 or an
// errno, with nothing left.
template <typename Fill>
int writeWholeAt(int dir, const std::string& folder, std::string_view partialPrefix, const std::string& name,
                 Fill&& fill)
{
    std::string partial = folder + "/" + std::string(partialPrefix) + "XXXXXX";
    UniqueFd fd(::mkostemp(partial.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    int err = fill(fd.get());
    if (!err && ::fsync(fd.get()) != 0)
        err = errno;
    if (!err && ::close(fd.release()) != 0)
        err = errno;
    if (!err && ::renameat(AT_FDCWD, partial.c_str(), dir, name.c_str()) != 0)
        err = errno;
    if (err)
        ::unlink(partial.c_str());
    return err;
}

// Calls `use` with the descriptor of `folder` and the name of each of its
// entries; a folder that cannot be read has none.
template <typename Use>
void forEachEntry(const std::string& folder, Use&& use)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get()))
        use(::dirfd(dir.get()), entry->d_name);
}

// fsync of the folder that holds `path`, so that a rename or a new name in it
// survives a crash. Failures are ignored: the data itself is already synced.
void syncFolderOf(const std::string& path);

// The folder part of `path` ("." when it has none).
std::string folderOf(const std::string& path);

// The file-name part of `path`.
std::string fileNameOf(const std::string& path);

// Follows symbolic links (up to 40) so that a linked file is worked on at its
// target. Throws IoError.
std::string resolveLinks(const std::string& path);

// Whether two statuses are of one file (device and inode).
bool sameFile(const struct stat& a, const struct stat& b);

// Renames `from` to `to` only while nothing is named `to`; 0, EEXIST when
// something is, or the errno of the failure. Where the file system has no
// such rename, a hard link does the same; where it has neither, a check
// right before a plain rename.
int renameNoReplace(const std::string& from, const std::string& to);

// Gives the open file back the modification time of `before`, once its
// bytes are back as they were, so that it still looks unchanged to whoever
// read it before. Only its owner (or root) may; for anyone else the time
// stays as it is.
void restoreModified(int fd, const struct stat& before);

// A quick 64-bit hash of a byte stream, the same however the stream is cut
// into pieces.
class StreamHash {
public:
    void add(std::string_view bytes);
    std::uint64_t value() const;

private:
    void mix(std::uint64_t word);

    std::uint64_t h_ = 0x9E3779B97F4A7C15ull;
    std::uint64_t pending_ = 0;
    unsigned pendingBytes_ = 0;
    std::uint64_t total_ = 0;
};

// The current time of the real-time clock.
timespec now();

// How a big buffer will be used.
enum class PageUse { Sequential, RandomAccess };

// Maps in all the memory behind a big buffer that is about to be filled, in
// one call: on a virtual machine, faulting in a book's worth of 4 KiB pages
// one by one can cost more than all the work done on them. Tables that are
// read all over are asked to sit on large pages too. Hints only; nothing
// fails.
void prefault(const void* data, std::size_t bytes, PageUse use);

// Makes room for `n` elements in the table `v`, mapped in at once, then
// gives it exactly `n`.
template <typename Vector>
void resizeLarge(Vector& v, std::size_t n)
{
    v.reserve(n);
    prefault(v.data(), n * sizeof(typename Vector::value_type), PageUse::RandomAccess);
    v.resize(n);
}

}  // namespace navoki::posix
