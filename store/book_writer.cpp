#include "store/book_writer.h"

#include "store/book_lock.h"
#include "store/history_names.h"
#include "store/io_error.h"
#include "store/posix_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <new>
#include <pwd.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace navoki {

using posix::copyBytes;
using posix::forEachEntry;
using posix::UniqueFd;

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr const char* kTempMark = ".navoki-";
constexpr const char* kRecoverySuffix = ".navoki-recovery";
// A recovery copy being written; renamed to its listed name once whole.
constexpr const char* kPartialSuffix = ".navoki-partial";

// Gathers the pieces of a text into one buffer, so that many short lines
// become few writes; long pieces are written straight from where they are.
class TextWriter {
public:
    explicit TextWriter(int fd) : fd_(fd), buffer_(new char[kChunk]) {}

    // The piece, then CR LF when `lineEnd`; 0 or the errno of a failing write.
    int put(std::string_view piece, bool lineEnd)
    {
        const std::size_t need = piece.size() + (lineEnd ? 2 : 0);
        if (used_ + need > kChunk) {
            if (int err = flush())
                return err;
            if (need > kChunk / 2) {
                if (int err = posix::writeAll(fd_, piece))
                    return err;
                return lineEnd ? posix::writeAll(fd_, "\r\n") : 0;
            }
        }
        if (!piece.empty())
            std::memcpy(buffer_.get() + used_, piece.data(), piece.size());
        used_ += piece.size();
        if (lineEnd) {
            buffer_[used_++] = '\r';
            buffer_[used_++] = '\n';
        }
        return 0;
    }

    int flush()
    {
        const int err = posix::writeAll(fd_, std::string_view(buffer_.get(), used_));
        used_ = 0;
        return err;
    }

private:
    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

// Writes the text; 0 or the errno of the failing write.
int writeTextBuffered(int fd, const FileText& text)
{
    TextWriter out(fd);
    if (int err = out.put(text.head, false))
        return err;
    if (text.lines) {
        for (const std::string& line : *text.lines)
            if (int err = out.put(line, true))
                return err;
    }
    if (text.views) {
        // Sorted lines lie all over their buffer: ask for each a few lines
        // before it is copied.
        const std::vector<std::string_view>& views = *text.views;
        constexpr std::size_t kAhead = 16;
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (i + kAhead < views.size())
                __builtin_prefetch(views[i + kAhead].data());
            if (int err = out.put(views[i], true))
                return err;
        }
    }
    if (int err = out.put(text.rest, false))
        return err;
    return out.flush();
}

// A write that cannot get its buffer fails like any other, so that the
// in-place path still puts the old content back.
int writeText(int fd, const FileText& text)
{
    try {
        return writeTextBuffered(fd, text);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

std::string makeTemplate(const std::string& folder, const std::string& name)
{
    return folder + "/." + name + kTempMark + "XXXXXX";
}

// Six random characters for a temporary file's name.
void randomSuffix(char* at)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        const auto mixed = static_cast<std::uint64_t>(posix::now().tv_nsec) ^ (std::uint64_t(::getpid()) << 30);
        std::memcpy(bytes, &mixed, sizeof bytes);
    }
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        at[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
}

// A new, empty file named from `pattern` (the six characters before its last
// `suffixLength` ones replaced), with `mode` as open(2) gives it (umask, a
// default ACL of the folder), locked for as long as it stays open (see
// lockNewTemporary); -1 with errno set on failure.
int makeTemporary(std::string& pattern, mode_t mode, std::size_t suffixLength = 0)
{
    char* const name = pattern.data() + pattern.size() - suffixLength - 6;
    for (int tries = 0; tries < 100; ++tries) {
        randomSuffix(name);
        UniqueFd fd(::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.get() < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) {
            const int err = errno;
            fd.reset();
            ::unlink(pattern.c_str());
            errno = err;
            return -1;
        }
        if (lockNewTemporary(fd.get(), pattern, st))
            return fd.release();
    }
    errno = EEXIST;
    return -1;
}

// Removes the temporary files of `name` in `folder` that writers killed
// before their rename left behind, whatever their age: those of ours that no
// live writer holds.
void removeStaleTemporaries(const std::string& folder, const std::string& name)
{
    const std::string prefix = "." + name + kTempMark;
    forEachEntry(folder, [&](int dir, const char* entryName) {
        const std::string_view view(entryName);
        if (view.size() != prefix.size() + 6 || !view.starts_with(prefix))
            return;
        struct stat st;
        if (::fstatat(dir, entryName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            return;
        // Locking needs an open file: for reading, or writing when only that
        // is allowed.
        UniqueFd fd(::openat(dir, entryName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0)
            fd.reset(::openat(dir, entryName, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        struct stat opened;
        if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !posix::sameFile(opened, st) ||
            !takeAbandoned(fd.get(), opened))
            return;
        // Its writer may have renamed it into place just before the lock.
        struct stat named;
        if (::fstatat(dir, entryName, &named, AT_SYMLINK_NOFOLLOW) == 0 && posix::sameFile(named, opened))
            ::unlinkat(dir, entryName, 0);
    });
}

bool inGroup(gid_t gid)
{
    if (gid == ::getegid())
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    return false;
}

// The names of the extended attributes of `fd`, each ended by a NUL; false
// with errno set on failure.
bool attributeNames(int fd, std::string& names)
{
    const ssize_t listSize = ::flistxattr(fd, nullptr, 0);
    if (listSize < 0)
        return false;
    names.assign(static_cast<std::size_t>(listSize), '\0');
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got < 0)
        return false;
    names.resize(static_cast<std::size_t>(got));
    return true;
}

std::vector<std::string_view> splitNames(const std::string& names)
{
    std::vector<std::string_view> out;
    for (std::size_t pos = 0; pos < names.size();) {
        const std::string_view name(names.c_str() + pos);
        out.push_back(name);
        pos += name.size() + 1;
    }
    return out;
}

// Gives `to` exactly the extended attributes (the ACLs among them) of
// `from`: each is copied, and one that only `to` has is removed (a new file
// takes an ACL from its folder's default ACL, which the book may not have);
// false when that cannot be done.
bool copyAttributes(int from, int to)
{
    std::string names;
    if (!attributeNames(from, names))
        return errno == ENOTSUP;
    const std::vector<std::string_view> fromNames = splitNames(names);
    std::string value;
    for (const std::string_view name : fromNames) {
        const ssize_t size = ::fgetxattr(from, name.data(), nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(from, name.data(), value.data(), value.size());
        if (got < 0)
            return false;
        if (::fsetxattr(to, name.data(), value.data(), static_cast<std::size_t>(got), 0) != 0)
            return false;
    }
    std::string ownNames;
    if (!attributeNames(to, ownNames))
        return false;
    for (const std::string_view name : splitNames(ownNames)) {
        if (std::find(fromNames.begin(), fromNames.end(), name) == fromNames.end() &&
            ::fremovexattr(to, name.data()) != 0)
            return false;
    }
    return true;
}

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::string recoveryPrefix(const std::string& bookPath)
{
    return stateKeyOf(bookPath) + ".";
}

// Removes the partial recovery copies of the book with `prefix` that killed
// writers left; the caller holds the book's lock, so none is being written.
void removePartialCopies(const std::string& folder, const std::string& prefix)
{
    const std::size_t length = prefix.size() + 6 + std::char_traits<char>::length(kPartialSuffix);
    forEachEntry(folder, [&](int dir, const char* entryName) {
        const std::string_view name(entryName);
        if (name.size() == length && name.starts_with(prefix) && name.ends_with(kPartialSuffix))
            ::unlinkat(dir, entryName, 0);
    });
}

// A synced copy of the book's `size` bytes in the recovery folder; its path.
// It is written under a partial name and renamed once whole, so that a copy
// that recoveryCopiesOf lists always holds the whole old content.
std::string writeRecoveryCopy(int book, off_t size, const std::string& bookPath)
{
    const std::string folder = recoveryFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throwIoError(ec.value(), folder);
    ::chmod(folder.c_str(), 0700);
    const std::string prefix = recoveryPrefix(bookPath);
    removePartialCopies(folder, prefix);
    std::string partial = folder + "/" + prefix + "XXXXXX" + kPartialSuffix;
    UniqueFd copy(makeTemporary(partial, 0600, std::char_traits<char>::length(kPartialSuffix)));
    if (copy.get() < 0)
        throwIoError(errno, folder);
    const std::string name =
        partial.substr(0, partial.size() - std::char_traits<char>::length(kPartialSuffix)) + kRecoverySuffix;
    int err = copyBytes(book, copy.get(), size);
    if (!err && ::fsync(copy.get()) != 0)
        err = errno;
    if (!err && ::close(copy.release()) != 0)
        err = errno;
    // Never over an older copy that may still be needed.
    if (!err)
        err = posix::renameNoReplace(partial, name);
    if (err) {
        ::unlink(partial.c_str());
        throwIoError(err, bookPath);
    }
    posix::syncFolderOf(name);
    return name;
}

// Puts the copy's bytes back into the book, and its modification time, so
// that the book's next rewrite does not take it for changed elsewhere; true
// when the book is whole again.
bool restoreFromCopy(int book, const std::string& copyPath, const struct stat& old)
{
    UniqueFd copy(::open(copyPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (copy.get() < 0 || ::lseek(book, 0, SEEK_SET) != 0)
        return false;
    if (copyBytes(copy.get(), book, old.st_size) != 0 || ::ftruncate(book, old.st_size) != 0)
        return false;
    posix::restoreModified(book, old);
    return ::fsync(book) == 0;
}

// Writes the book in place, with a copy of the old content to fall back on,
// which the keeper may keep before the book is touched.
void rewriteInPlace(int book, const struct stat& old, const FileText& text, const std::string& path,
                    OldContentKeeper& keeper)
{
    const std::string copy = writeRecoveryCopy(book, old.st_size, path);
    try {
        keeper.keepFromCopy(copy);
    } catch (...) {
        ::unlink(copy.c_str());
        throw;
    }
    int err = 0;
    if (::lseek(book, 0, SEEK_SET) != 0 || ::ftruncate(book, 0) != 0)
        err = errno;
    if (!err)
        err = writeText(book, text);
    if (!err && ::fsync(book) != 0)
        err = errno;
    if (err) {
        if (restoreFromCopy(book, copy, old)) {
            ::unlink(copy.c_str());
            keeper.discard();  // the book holds that content again
        }
        throwIoError(err, path);
    }
    ::unlink(copy.c_str());
    posix::syncFolderOf(copy);
}

}  // namespace

nlink_t OldContentKeeper::release(int, const struct stat&)
{
    return 0;
}

void OldContentKeeper::keepReplaced(const std::string&, int, const struct stat&) {}

void OldContentKeeper::keepFromCopy(const std::string&) {}

void OldContentKeeper::keepBeforeAppend(int, const struct stat&) {}

bool OldContentKeeper::discard()
{
    return true;
}

std::string stateKeyOf(const std::string& bookPath)
{
    // Recovery copies keep the names they always had, so that copies left
    // before are still found and told of.
    return legacyHistoryKeyOf(realBookPath(bookPath));
}

std::string recoveryFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string base = state && *state == '/' ? std::string(state) : homeFolder() + "/.local/state";
    return base + "/navoki";
}

std::vector<std::string> recoveryCopiesOf(const std::string& path)
{
    std::vector<std::string> found;
    const std::string folder = recoveryFolder();
    const std::string prefix = recoveryPrefix(posix::resolveLinks(path));
    forEachEntry(folder, [&](int, const char* entryName) {
        const std::string_view name(entryName);
        if (name.starts_with(prefix) && name.ends_with(kRecoverySuffix))
            found.push_back(folder + "/" + std::string(name));
    });
    std::sort(found.begin(), found.end());
    return found;
}

bool createBook(const std::string& path, const FileText& text)
{
    if (path.empty())
        throw IoError(kInvalidName);
    const std::string target = posix::resolveLinks(path);
    const std::string folder = posix::folderOf(target);
    const std::string name = posix::fileNameOf(target);
    removeStaleTemporaries(folder, name);
    std::string temp = makeTemplate(folder, name);
    // Made as open(2) would make the book itself.
    UniqueFd fd(makeTemporary(temp, 0666));
    if (fd.get() < 0)
        throwIoError(errno, target);
    int err = writeText(fd.get(), text);
    if (!err && ::fsync(fd.get()) != 0)
        err = errno;
    if (!err)
        err = posix::renameNoReplace(temp, target);
    if (err)
        ::unlink(temp.c_str());
    // Closed only now: its lock kept other writers' cleanups away until it had
    // its name. Its bytes are synced, so a failing close loses nothing.
    fd.reset();
    if (err == EEXIST)
        return false;
    if (err)
        throwIoError(err, target);
    posix::syncFolderOf(target);
    return true;
}

void replaceBook(const std::string& path, const FileText& text)
{
    OldContentKeeper nothing;
    replaceBook(path, text, nothing);
}

void replaceFile(const std::string& path, const FileText& text)
{
    replaceBook(path, text);
}

void replaceBook(const std::string& path, const FileText& text, OldContentKeeper& keeper)
{
    if (path.empty())
        throw IoError(kInvalidName);
    const std::string target = posix::resolveLinks(path);
    const std::string folder = posix::folderOf(target);
    const std::string name = posix::fileNameOf(target);

    // Opening the book for writing tells whether the user may change it at
    // all (a rename alone would not), and refuses anything but a file.
    struct stat st {};
    UniqueFd book(posix::openRegular(target, O_RDWR | O_NOFOLLOW, st));
    if (book.get() < 0) {
        if (errno != ENOENT)
            throwIoError(errno == ELOOP ? EACCES : errno, target);
        // No lock guards a book that is not there yet: one made by another
        // writer meanwhile is theirs.
        if (!createBook(target, text))
            throw IoError(kSharingViolation);
        return;
    }
    // The keeper's own links to the book must not send it in place.
    const nlink_t ownLinks = keeper.release(book.get(), st);
    if (::fstat(book.get(), &st) != 0)
        throwIoError(errno, target);

    const bool ownerRestorable = ::geteuid() == 0 || (st.st_uid == ::geteuid() && inGroup(st.st_gid));
    if (st.st_nlink > 1 + ownLinks || !ownerRestorable)
        return rewriteInPlace(book.get(), st, text, target, keeper);

    removeStaleTemporaries(folder, name);
    std::string temp = makeTemplate(folder, name);
    UniqueFd fd(makeTemporary(temp, 0600));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS)
            return rewriteInPlace(book.get(), st, text, target, keeper);
        throwIoError(err, target);
    }

    // The new file takes everything of the old one a rename would lose; what
    // cannot be carried over sends the write down the in-place path.
    bool carried = true;
    int err = 0;
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0)
        err = errno;
    if (!err) {
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd.get(), st.st_uid, st.st_gid) != 0)
            carried = false;
        else if (!copyAttributes(book.get(), fd.get()))
            carried = false;
    }
    if (!err && !carried) {
        ::unlink(temp.c_str());
        return rewriteInPlace(book.get(), st, text, target, keeper);
    }

    if (!err)
        err = writeText(fd.get(), text);
    if (!err && ::fsync(fd.get()) != 0)
        err = errno;
    // The new content is whole: the old file is kept before it stops being the book.
    if (!err) {
        try {
            keeper.keepReplaced(target, book.get(), st);
        } catch (...) {
            ::unlink(temp.c_str());
            throw;
        }
    }
    if (!err && ::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        // A book that is a mount point or sits in a sticky folder of another
        // owner cannot be replaced by a rename, but may be written. What was
        // kept may be the book's own file, which a write in place would change.
        if (err == EBUSY || err == EXDEV || err == EPERM || err == EACCES) {
            ::unlink(temp.c_str());
            if (!keeper.discard())
                throwIoError(err, target);
            return rewriteInPlace(book.get(), st, text, target, keeper);
        }
        keeper.discard();
    }
    if (err)
        ::unlink(temp.c_str());
    // Closed only now, as in createBook.
    fd.reset();
    if (err)
        throwIoError(err, target);
    posix::syncFolderOf(target);
}

FileIdentity writeWorkFile(const std::string& path, const FileText& text)
{
    if (path.empty())
        throw IoError(kInvalidName);
    const std::string folder = posix::folderOf(path);
    const std::string name = posix::fileNameOf(path);
    removeStaleTemporaries(folder, name);
    std::string temp = makeTemplate(folder, name);
    UniqueFd fd(makeTemporary(temp, 0600));
    if (fd.get() < 0)
        throwIoError(errno, path);
    int err = writeText(fd.get(), text);
    struct stat written {};
    if (!err && ::fstat(fd.get(), &written) != 0)
        err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err)
        ::unlink(temp.c_str());
    // Closed only once it has its name: until then its lock keeps the
    // cleanups of other sorts away.
    if (::close(fd.release()) != 0 && !err)
        err = errno;
    struct stat there;
    if ((err == EPERM || err == EACCES) && ::lstat(path.c_str(), &there) == 0 && there.st_uid != ::geteuid())
        throw IoError(kAccessDenied,
                      "作業ﾌｧｲﾙ " + name + " をﾌｫﾙﾀﾞ " + folder +
                          " に書けません。他のﾕｰｻﾞｰの同じ名前のﾌｧｲﾙがあって置き換えられないためです。"
                          "そのﾌｧｲﾙを取り除くか、別のﾌｫﾙﾀﾞで Navoki を起動して下さい",
                      err);
    if (err)
        throwIoError(err, path);
    return FileIdentity::of(written);
}

}  // namespace navoki
