#include "store/book_file.h"

#include "store/book_format.h"
#include "store/io_error.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace navoki {

namespace {

// Closes its descriptor on every way out; close() errors are checked by the
// callers that care through release().
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

void requireName(const std::string& path)
{
    if (path.empty())
        throw IoError(kInvalidName);
}

void closeChecked(UniqueFd& fd, const std::string& path)
{
    if (::close(fd.release()) != 0)
        throwIoError(errno, path);
}

// Writes all of `data`; returns 0 or the errno of the failing write.
int writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Writes each line and CR LF through a 64 KiB buffer, so a large book is
// never copied whole; returns 0 or the errno of the failing write.
int writeLines(int fd, const std::vector<std::string>& lines)
{
    constexpr std::size_t kChunk = 64 * 1024;
    std::string buffer;
    buffer.reserve(kChunk);
    for (const auto& line : lines) {
        if (buffer.size() + line.size() + 2 > kChunk && !buffer.empty()) {
            if (int err = writeAll(fd, buffer))
                return err;
            buffer.clear();
        }
        if (line.size() + 2 > kChunk) {
            if (int err = writeAll(fd, line))
                return err;
            buffer += "\r\n";
            continue;
        }
        buffer += line;
        buffer += "\r\n";
    }
    return buffer.empty() ? 0 : writeAll(fd, buffer);
}

// Follows symbolic links so that a linked book is replaced at its target.
std::string resolveLinks(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::path p(path);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p.string();
        std::error_code ec;
        fs::path target = fs::read_symlink(p, ec);
        if (ec)
            throwIoError(ec.value(), path);
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    throwIoError(ELOOP, path);
}

mode_t newFileMode()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void syncFolderOf(const std::string& path)
{
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// Truncates and writes in place: for special files, and for books in a
// folder where no new file may be made.
void rewriteInPlace(const std::string& path, const std::vector<std::string>& lines)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        throwIoError(errno, path);
    if (int err = writeLines(fd.get(), lines))
        throwIoError(err, path);
    closeChecked(fd, path);
}

}  // namespace

const std::vector<std::string>& BookState::linesPastLoadedOf(const std::string& path) const
{
    static const std::vector<std::string> none;
    return path == linesPastLoadedBook ? linesPastLoaded : none;
}

std::vector<std::string> composeRewrite(const BookState& book, std::vector<std::string> listed)
{
    const auto& tail = book.linesPastLoadedOf(book.BookFileName);
    listed.reserve(listed.size() + tail.size());
    listed.insert(listed.end(), tail.begin(), tail.end());
    return listed;
}

void InitArray(BookState& state)
{
    for (auto& slot : state.EntryLines)
        slot.clear();
}

void GetDirectory(BookState& state)
{
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    state.StartDir = ec ? std::string() : dir.string();
}

void splitBookText(std::string_view data, std::vector<std::string>& head, std::size_t maxLines,
                   std::vector<std::string>* tail)
{
    if (auto z = data.find(kCtrlZ); z != std::string_view::npos)
        data = data.substr(0, z);
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (head.size() >= maxLines && !tail)
            break;
        std::size_t cr = data.find('\r', pos);
        std::size_t end = cr == std::string_view::npos ? data.size() : cr;
        auto& dest = head.size() < maxLines ? head : *tail;
        dest.emplace_back(data.substr(pos, end - pos));
        pos = end + 1;
        if (cr != std::string_view::npos && pos < data.size() && data[pos] == '\n')
            ++pos;
    }
}

std::string readFileBytes(const std::string& path)
{
    requireName(path);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throwIoError(errno, path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        throwIoError(errno, path);
    std::string data;
    if (S_ISREG(st.st_mode))
        data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwIoError(errno, path);
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    closeChecked(fd, path);
    return data;
}

void LoadEntries(BookState& state)
{
    std::string data = readFileBytes(state.BookFileName);
    std::vector<std::string> head;
    std::vector<std::string> tail;
    head.reserve(kMaxEntries);
    splitBookText(data, head, kMaxEntries, &tail);
    for (std::size_t i = 0; i < head.size(); ++i)
        state.EntryLines[i] = std::move(head[i]);
    state.linesPastLoaded = std::move(tail);
    state.linesPastLoadedBook = state.BookFileName;
    state.EntryCount = static_cast<int>(head.size());
}

void AppendEntryLine(const std::string& path, std::string_view line)
{
    appendEntryLines(path, {std::string(line)});
}

void appendEntryLines(const std::string& path, const std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    requireName(path);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        throwIoError(errno, path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        throwIoError(errno, path);
    if (S_ISDIR(st.st_mode))
        throwIoError(EISDIR, path);

    // Old editors ended files with Ctrl-Z; cut at the first one in the last
    // 128 bytes so the new line is not hidden behind it.
    off_t size = S_ISREG(st.st_mode) ? st.st_size : 0;
    char last[128];
    off_t lookFrom = size > 128 ? size - 128 : 0;
    std::size_t looked = static_cast<std::size_t>(size - lookFrom);
    if (looked > 0) {
        ssize_t n = ::pread(fd.get(), last, looked, lookFrom);
        if (n != static_cast<ssize_t>(looked))
            throwIoError(n < 0 ? errno : EIO, path);
        for (std::size_t i = 0; i < looked; ++i) {
            if (last[i] == kCtrlZ) {
                size = lookFrom + static_cast<off_t>(i);
                if (::ftruncate(fd.get(), size) != 0)
                    throwIoError(errno, path);
                break;
            }
        }
    }

    // A line end is a CR, or CR LF; a lone LF is part of the line.
    char tail[2] = {0, 0};
    const off_t tailFrom = size >= 2 ? size - 2 : 0;
    const std::size_t tailBytes = static_cast<std::size_t>(size - tailFrom);
    if (tailBytes > 0 && ::pread(fd.get(), tail, tailBytes, tailFrom) != static_cast<ssize_t>(tailBytes))
        throwIoError(errno ? errno : EIO, path);
    const char lastByte = tail[tailBytes - (tailBytes > 0 ? 1 : 0)];
    const bool endsWithLineEnd = lastByte == '\r' || (tailBytes == 2 && tail[0] == '\r' && lastByte == '\n');
    std::string data;
    if (tailBytes > 0 && !endsWithLineEnd)
        data += "\r\n";
    else if (lastByte == '\r' && lines.front().starts_with('\n'))
        data += '\n';  // else the lone CR and the line's first byte would read as one line end
    for (const auto& line : lines) {
        data += line;
        data += "\r\n";
    }

    if (S_ISREG(st.st_mode) && ::lseek(fd.get(), size, SEEK_SET) < 0)
        throwIoError(errno, path);
    int err = writeAll(fd.get(), data);
    if (!err && S_ISREG(st.st_mode) && ::fsync(fd.get()) != 0)
        err = errno;
    if (err) {
        // Never leave half a line behind.
        if (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), size) == 0)
            ::fsync(fd.get());
        throwIoError(err, path);
    }
    // After fsync the line is on disk; a failing close cannot lose it, and
    // reporting one would have the user save the line a second time.
    if (S_ISREG(st.st_mode))
        ::close(fd.release());
    else
        closeChecked(fd, path);
}

namespace {

// How replaceFile treats a symbolic link at its path.
enum class AtLink {
    ReplaceTarget,  // a linked book is rewritten at its target; the link stays
    ReplaceLink,    // the link itself is replaced by a regular file
};

void replaceFile(const std::string& path, const std::vector<std::string>& lines, AtLink atLink, bool durable)
{
    requireName(path);
    const std::string target = atLink == AtLink::ReplaceTarget ? resolveLinks(path) : path;

    // Opening the book for writing (without truncating it) tells whether the
    // user may change it at all; the rename below would not.
    mode_t mode = newFileMode();
    struct stat st {};
    bool exists = false;
    {
        // O_NOFOLLOW: a link that is to be replaced is never opened through.
        UniqueFd probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        if (probe.get() < 0 && errno == ELOOP && atLink == AtLink::ReplaceLink) {
            errno = ENOENT;
        } else if (probe.get() >= 0) {
            if (::fstat(probe.get(), &st) != 0)
                throwIoError(errno, target);
            exists = true;
        } else if (errno != ENOENT) {
            throwIoError(errno, target);
        }
    }
    if (exists && !S_ISREG(st.st_mode)) {
        rewriteInPlace(target, lines);
        return;
    }
    if (exists)
        mode = st.st_mode & 07777;

    std::filesystem::path tp(target);
    std::string tmpl = (tp.parent_path() / ("." + tp.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        if (exists && (errno == EACCES || errno == EPERM)) {
            rewriteInPlace(target, lines);
            return;
        }
        throwIoError(errno, target);
    }
    const std::string tmp(name.data());

    int err = 0;
    if (::fchmod(fd.get(), mode) != 0)
        err = errno;
    if (exists)
        (void)!::fchown(fd.get(), st.st_uid, st.st_gid);  // best effort, as root only
    if (!err)
        err = writeLines(fd.get(), lines);
    if (!err && durable && ::fsync(fd.get()) != 0)
        err = errno;
    if (!err && ::close(fd.release()) != 0)
        err = errno;
    if (!err && ::rename(tmp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        throwIoError(err, target);
    }
    if (durable)
        syncFolderOf(target);
}

}  // namespace

void RewriteBook(const std::string& path, const std::vector<std::string>& lines)
{
    replaceFile(path, lines, AtLink::ReplaceTarget, true);
}

void writeWorkFile(const std::string& path, const std::vector<std::string>& lines)
{
    replaceFile(path, lines, AtLink::ReplaceLink, false);
}

}  // namespace navoki
