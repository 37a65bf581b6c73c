/*
 * Wraps the system calls that the store's file work is built on, so that interrupted calls,
 * partial transfers and links are dealt with in one place. Copying and hashing both read through
 * forEachChunk, which takes its data from preadFull and leaves the source's position alone.
 * Failures come back as errno values, as -1 or an empty result, or as an IoError from closeChecked
 * and resolveLinks. StreamHash carries an unfinished word from one add to the next, and prefault
 * only gives the kernel hints about memory.
 */
#include "store/posix_io.h"

#include "store/io_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <unistd.h>

namespace navoki::posix {

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

void closeChecked(UniqueFd& fd, const std::string& path)
{
    // The descriptor is released before the result is known, so the destructor cannot close the
    // same number again after a failure, when it may already belong to another file.
    if (::close(fd.release()) != 0)
        throwIoError(errno, path);
}

int openRegular(const std::string& path, int flags, struct stat& st, mode_t mode)
{
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    int err = 0;
    // The type is checked on the open descriptor, not on the path, so the file checked is the file
    // returned even if the name changes meanwhile.
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EACCES;
    else if (!(flags & O_NONBLOCK)) {
        // O_NONBLOCK was only needed for the open itself; it stays set if the caller asked for it.
        const int current = ::fcntl(fd, F_GETFL);
        if (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0)
            err = errno;
    }
    if (err) {
        ::close(fd);
        // close() may change errno, so the saved value is put back after it.
        errno = err;
        return -1;
    }
    return fd;
}

int writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write may take only part of the data: if 4 of 10 bytes went out, the next turn sends
        // the other 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int pwriteAll(int fd, std::string_view data, off_t offset)
{
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        // The offset moves with the data, or the rest would overwrite the part just written.
        offset += n;
    }
    return 0;
}

ssize_t preadFull(int fd, char* buffer, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // End of file is not an error: a count below `size` means that the file ended there. A
        // read error, however, discards the count even if earlier turns got bytes.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int copyBytes(int from, int to, off_t size)
{
    return forEachChunk(from, size, [to](std::string_view chunk) { return writeAll(to, chunk); });
}

std::optional<std::uint64_t> hashOfFirst(int fd, off_t size)
{
    StreamHash hash;
    // A read error or a file shorter than `size` gives no hash at all, never the hash of a part.
    if (forEachChunk(fd, size, [&](std::string_view chunk) {
            hash.add(chunk);
            return 0;
        }) != 0)
        return {};
    return hash.value();
}

std::string folderOf(const std::string& path)
{
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    return dir.empty() ? std::string(".") : dir.string();
}

std::string fileNameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

void syncFolderOf(const std::string& path)
{
    UniqueFd fd(::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

std::string resolveLinks(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::path p(path);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        // A name that does not exist is returned as it is, so a link to a file not yet created
        // resolves to that file's path. Only the last part of the path is resolved; links among
        // its folders stay in the result.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p.string();
        // The kernel's rule for links in shared folders (fs.protected_symlinks),
        // kept also where it is switched off: in a sticky folder that anyone
        // may write to, only a link of the user's own or of the folder's owner
        // is followed, so that no other user can send a write elsewhere.
        struct stat folder;
        const std::string parent = folderOf(p.string());
        if (::stat(parent.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
            st.st_uid != ::geteuid() && st.st_uid != folder.st_uid)
            throw IoError(kAccessDenied, p.string() + " は共有ﾌｫﾙﾀﾞに他のﾕｰｻﾞｰが置いたﾘﾝｸなので、たどりません", EACCES);
        std::error_code ec;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec)
            throwIoError(ec.value(), path);
        // A relative target counts from the folder that holds the link: /a/b pointing to c becomes
        // /a/c.
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    throwIoError(ELOOP, path);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    // Inode numbers are unique only within one device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL is how a file system without this flag answers; any other error is final.
    if (errno != EINVAL)
        return errno;
    // link() refuses an existing name in one step, so no other process can slip a file in between.
    // The content briefly has both names.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    struct stat st;
    // lstat also sees a link whose target is missing, which the plain rename would otherwise
    // replace.
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void restoreModified(int fd, const struct stat& before)
{
    // The access time is left out, so only the modification time is set back.
    const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ::futimens(fd, times);
}

namespace {

constexpr std::uint64_t kMul1 = 0xFF51AFD7ED558CCDull;
constexpr std::uint64_t kMul2 = 0xC4CEB9FE1A85EC53ull;

std::uint64_t rotl(std::uint64_t x, int r)
{
    // `r` must be 1 to 63, since shifting a 64-bit value by 64 is undefined.
    return (x << r) | (x >> (64 - r));
}

}  // namespace

void StreamHash::mix(std::uint64_t word)
{
    // The rotation and multiplication come after the word is mixed in, so the order of the words
    // affects the result.
    h_ = rotl(h_ ^ (word * kMul1), 29) * kMul2;
}

void StreamHash::add(std::string_view bytes)
{
    total_ += bytes.size();
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    // A word begun by an earlier call is filled up first, which keeps word boundaries independent
    // of how the stream is cut. After 3 bytes, a call with 10 uses 5 to complete the word and
    // leaves 5 pending.
    while (n > 0 && pendingBytes_ != 0) {
        pending_ |= std::uint64_t(static_cast<unsigned char>(*p)) << (8 * pendingBytes_);
        ++p;
        --n;
        if (++pendingBytes_ == 8) {
            mix(pending_);
            pending_ = 0;
            pendingBytes_ = 0;
        }
    }
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        // memcpy is used because `p` need not be aligned for a 64-bit read.
        std::memcpy(&word, p, 8);
        mix(word);
    }
    for (; n > 0; ++p, --n)
        pending_ |= std::uint64_t(static_cast<unsigned char>(*p)) << (8 * pendingBytes_++);
}

std::uint64_t StreamHash::value() const
{
    // The total length separates streams that differ only in trailing zero bytes, whose pending
    // words are equal. The state is not changed, so more bytes can be added afterwards.
    std::uint64_t h = h_ ^ (pending_ * kMul2) ^ total_;
    h ^= h >> 33;
    h *= kMul1;
    h ^= h >> 33;
    return h;
}

void prefault(const void* data, std::size_t bytes, PageUse use)
{
    constexpr std::size_t kWorthIt = 4 << 20;
    if (bytes < kWorthIt)
        return;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so the start is rounded up and the end down, leaving
    // only pages wholly inside the buffer. With 4096-byte pages, a buffer at 4100 begins at 8192.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end <= begin)
        return;
    void* const at = reinterpret_cast<void*>(begin);
#ifdef MADV_HUGEPAGE
    // Large pages make random access cheaper too, but finding room for them
    // can cost more than a buffer that is only written once in order saves.
    if (use == PageUse::RandomAccess)
        ::madvise(at, end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    ::madvise(at, end - begin, MADV_POPULATE_WRITE);
#endif
}

timespec now()
{
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

}  // namespace navoki::posix
