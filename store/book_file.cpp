#include "store/book_file.h"

#include "store/book_format.h"
#include "store/book_text.h"
#include "store/book_writer.h"
#include "store/file_bytes.h"
#include "store/io_error.h"
#include "store/posix_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace navoki {

using posix::UniqueFd;

namespace {

void requireName(const std::string& path)
{
    if (path.empty())
        throw IoError(kInvalidName);
}

// Cuts a book into its first `maxLines` lines and the bytes after them, piece
// by piece as it is read, so that a large book is held once: the lines in
// their strings, everything after them in one block.
class BookReader {
public:
    explicit BookReader(LoadedBook& out, std::size_t maxLines, off_t expectedSize)
        : out_(out), maxLines_(maxLines), expectedSize_(expectedSize)
    {
    }

    void feed(std::string_view piece)
    {
        consumed_ += piece.size();
        if (!inTail_) {
            const std::size_t used = cutter_.cut(piece, [this](std::string_view line) {
                out_.lines.emplace_back(line);
                return out_.lines.size() < maxLines_;
            });
            piece.remove_prefix(used);
            if (cutter_.ended()) {
                startTail(piece.size());
                keepCtrlZ(piece);
                return;
            }
            if (out_.lines.size() < maxLines_)
                return;
            startTail(piece.size());
        }
        piece.remove_prefix(cutter_.lineEndLeftIn(piece));
        keep(piece);
    }

    void finish()
    {
        if (!inTail_)
            cutter_.finish([this](std::string_view line) {
                out_.lines.emplace_back(line);
                return true;
            });
        if (!ctrlZSeen_)
            out_.keptLinesSize = out_.kept.size();
    }

private:
    void startTail(std::size_t restOfPiece)
    {
        inTail_ = true;
        // Room for the listed lines as well, so that a sort can put them in
        // front of the rest without copying it.
        std::size_t listed = 0;
        for (const std::string& line : out_.lines)
            listed += line.size() + 2;
        const off_t left = expectedSize_ - static_cast<off_t>(consumed_) + static_cast<off_t>(restOfPiece) +
                           static_cast<off_t>(listed);
        if (left > static_cast<off_t>(listed)) {
            out_.kept.reserve(static_cast<std::size_t>(left));
            posix::prefault(out_.kept.data(), static_cast<std::size_t>(left), posix::PageUse::Sequential);
        }
    }

    void keepCtrlZ(std::string_view from)
    {
        ctrlZSeen_ = true;
        out_.keptLinesSize = out_.kept.size();
        out_.kept.append(from);
    }

    void keep(std::string_view piece)
    {
        if (!ctrlZSeen_) {
            if (const std::size_t z = piece.find(kCtrlZ); z != std::string_view::npos) {
                out_.kept.append(piece.substr(0, z));
                keepCtrlZ(piece.substr(z));
                return;
            }
        }
        out_.kept.append(piece);
    }

    LoadedBook& out_;
    std::size_t maxLines_;
    off_t expectedSize_;
    std::size_t consumed_ = 0;
    LineCutter cutter_;
    bool inTail_ = false;
    bool ctrlZSeen_ = false;
};

}  // namespace

LoadedBook readBook(const std::string& path)
{
    requireName(path);
    BookLock lock(path, BookLock::Kind::Shared);
    struct stat st;
    UniqueFd fd(posix::openRegular(path, O_RDONLY, st));
    if (fd.get() < 0)
        throwIoError(errno, path);
    LoadedBook book;
    book.identity = FileIdentity::of(st);
    const bool hashed = book.identity.needsBytes();
    posix::StreamHash hash;
    reportingOutOfMemory([&] {
        book.lines.reserve(kMaxEntries);
        BookReader reader(book, kMaxEntries, st.st_size);
        readPieces(
            fd.get(), path,
            [&](std::string_view piece) {
                if (hashed)
                    hash.add(piece);
                reader.feed(piece);
            },
            st.st_size);
        reader.finish();
    });
    posix::closeChecked(fd, path);
    book.identity.hashed = hashed;
    book.identity.hash = hash.value();
    return book;
}

namespace {

// The hash of the regular file at `path`, read under the caller's lock.
std::uint64_t hashOfFile(const std::string& path)
{
    struct stat st;
    UniqueFd fd(posix::openRegular(path, O_RDONLY, st));
    if (fd.get() < 0)
        throwIoError(errno, path);
    posix::StreamHash hash;
    readPieces(
        fd.get(), path, [&](std::string_view piece) { hash.add(piece); }, st.st_size);
    return hash.value();
}

// Where the first Ctrl-Z of the open file stands, or -1.
off_t firstCtrlZ(int fd, off_t size, const std::string& path)
{
    std::string buffer(std::clamp(static_cast<std::size_t>(size), std::size_t{1}, kReadChunk), '\0');
    for (off_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(buffer.size())));
        const ssize_t n = posix::preadFull(fd, buffer.data(), want, at);
        if (n < 0)
            throwIoError(errno, path);
        if (n == 0)
            break;
        if (const void* z = std::memchr(buffer.data(), kCtrlZ, static_cast<std::size_t>(n)))
            return at + (static_cast<const char*>(z) - buffer.data());
        at += n;
    }
    return -1;
}

// What must stand between a file's last bytes and an appended first line so
// that neither joins the other: a line end when the file does not end with
// one, or an LF that keeps a lone CR from pairing with the line's own LF.
std::string_view joinBetween(std::string_view before, std::string_view firstLine)
{
    if (before.empty())
        return {};
    const char last = before.back();
    const bool endsWithLineEnd = last == kCarriageReturn || (last == kLineFeed && before.size() >= 2 &&
                                                             before[before.size() - 2] == kCarriageReturn);
    if (!endsWithLineEnd)
        return "\r\n";
    if (last == kCarriageReturn && firstLine.starts_with(kLineFeed))
        return "\n";
    return {};
}

}  // namespace

AppendedText appendedText(std::string_view content, std::string_view firstLine)
{
    AppendedText text{content, {}, {}};
    // Old editors ended files with Ctrl-Z. One in the last 128 bytes is cut
    // off; an earlier one would hide the new lines from every reader, so they
    // go just before it, and everything after it is kept.
    if (const std::size_t z = content.find(kCtrlZ); z != std::string_view::npos) {
        text.before = content.substr(0, z);
        if (content.size() - z > 128)
            text.after = content.substr(z);
    }
    text.join = joinBetween(text.before, firstLine);
    return text;
}

FileIdentity identityOfWritten(const std::string& path, const FileText& text)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throwIoError(errno, path);
    FileIdentity identity = FileIdentity::of(st);
    identity.hashed = identity.needsBytes();
    if (identity.hashed) {
        // The same bytes the writer wrote, in the same order.
        posix::StreamHash hash;
        hash.add(text.head);
        const auto line = [&](std::string_view bytes) {
            hash.add(bytes);
            hash.add("\r\n");
        };
        if (text.lines)
            for (const std::string& l : *text.lines)
                line(l);
        if (text.views)
            for (const std::string_view l : *text.views)
                line(l);
        hash.add(text.rest);
        identity.hash = hash.value();
    }
    return identity;
}

void AppendEntryLine(const std::string& path, std::string_view line)
{
    appendEntryLines(path, {std::string(line)});
}

namespace {

void appendLines(const std::string& path, const std::vector<std::string>& lines, int fd, const struct stat& st,
                 OldContentKeeper& keeper)
{
    off_t size = st.st_size;

    // A Ctrl-Z before the last 128 bytes: the lines go just before it, by a
    // rewrite that keeps everything after it.
    const off_t z = firstCtrlZ(fd, size, path);
    if (z >= 0 && z < size - 128) {
        std::string content(static_cast<std::size_t>(size), '\0');
        if (posix::preadFull(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()))
            throwIoError(errno ? errno : EIO, path);
        const AppendedText appended = appendedText(content, lines.front());
        const std::string head = std::string(appended.before) + std::string(appended.join);
        replaceBook(path, FileText{head, &lines, appended.after, nullptr}, keeper);
        return;
    }
    keeper.keepBeforeAppend(fd, st);
    // Until the write, the book is as it was: what stops the append here
    // takes back the content just kept, as a failed write does below.
    const auto untouched = [&](int err) {
        keeper.discard();
        throwIoError(err, path);
    };
    // A Ctrl-Z in the last 128 bytes: the new lines are written over it, and
    // only once they are whole is the rest of it cut off.
    const off_t at = z >= 0 ? z : size;
    std::string cut;
    if (z >= 0) {
        cut.resize(static_cast<std::size_t>(size - z));
        if (posix::preadFull(fd, cut.data(), cut.size(), z) != static_cast<ssize_t>(cut.size()))
            untouched(errno ? errno : EIO);
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0)
            untouched(errno);
    }

    char last[2] = {0, 0};
    const off_t lastFrom = at >= 2 ? at - 2 : 0;
    const auto lastBytes = static_cast<std::size_t>(at - lastFrom);
    if (lastBytes > 0 && posix::preadFull(fd, last, lastBytes, lastFrom) != static_cast<ssize_t>(lastBytes))
        untouched(errno ? errno : EIO);
    std::string data(joinBetween(std::string_view(last, lastBytes), lines.front()));
    for (const auto& line : lines) {
        data += line;
        data += "\r\n";
    }

    // Without a Ctrl-Z, O_APPEND puts the bytes at the end whatever another
    // program did.
    int err = z >= 0 ? posix::pwriteAll(fd, data, at) : posix::writeAll(fd, data);
    if (!err && ::ftruncate(fd, at + static_cast<off_t>(data.size())) != 0)
        err = errno;
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (err) {
        // Never leave part of a line behind: the book gets back its bytes
        // (those cut at a Ctrl-Z too) and its modification time, so that it
        // is exactly as it was and is not taken for a book changed elsewhere.
        if (posix::pwriteAll(fd, cut, at) == 0 && ::ftruncate(fd, size) == 0) {
            posix::restoreModified(fd, st);
            if (::fsync(fd) == 0)
                keeper.discard();  // the book holds the kept content again
        }
        throwIoError(err, path);
    }
}

void appendLines(const std::string& path, const std::vector<std::string>& lines, OldContentKeeper& keeper)
{
    BookLock lock(path, BookLock::Kind::Exclusive);
    // A new book appears whole or not at all; when another writer made it
    // first, the lines go after theirs.
    while (lock.bookMissing()) {
        if (createBook(path, FileText{{}, &lines, {}, nullptr}))
            return;
        lock = BookLock(path, BookLock::Kind::Exclusive);
    }
    struct stat st;
    UniqueFd fd(posix::openRegular(path, O_RDWR | O_APPEND, st));
    if (fd.get() < 0)
        throwIoError(errno, path);
    // The keeper's own links to the book are not part of it.
    if (keeper.release(fd.get(), st) && ::fstat(fd.get(), &st) != 0)
        throwIoError(errno, path);
    appendLines(path, lines, fd.get(), st, keeper);
    // After fsync the lines are on disk; a failing close cannot lose them,
    // and reporting one would have the user save them a second time.
    ::close(fd.release());
}

}  // namespace

void appendEntryLines(const std::string& path, const std::vector<std::string>& lines)
{
    OldContentKeeper nothing;
    appendEntryLines(path, lines, nothing);
}

void appendEntryLines(const std::string& path, const std::vector<std::string>& lines, OldContentKeeper& keeper)
{
    requireName(path);
    if (lines.empty())
        return;
    // A large book with an early Ctrl-Z is read whole; without the memory
    // for it nothing is written.
    reportingOutOfMemory([&] { appendLines(path, lines, keeper); });
}

BookChangedError::BookChangedError() : std::runtime_error("the book was changed by another program") {}

namespace {

BookLock lockForWriting(const std::string& path)
{
    requireName(path);
    return BookLock(path, BookLock::Kind::Exclusive);
}

}  // namespace

CheckedRewrite::CheckedRewrite(const std::string& path, const FileIdentity& loaded)
    : path_(path), lock_(lockForWriting(path))
{
    if (!loaded.known)
        throw BookChangedError();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            throw BookChangedError();
        throwIoError(errno, path);
    }
    if (!loaded.sameStatus(st))
        throw BookChangedError();
    if (loaded.needsBytes() && (!loaded.hashed || hashOfFile(path) != loaded.hash))
        throw BookChangedError();
}

void CheckedRewrite::write(const FileText& text)
{
    replaceBook(path_, text);
}

void CheckedRewrite::write(const FileText& text, OldContentKeeper& keeper)
{
    replaceBook(path_, text, keeper);
}

}  // namespace navoki
