#include "store/book_file.h"

#include "store/book_format.h"
#include "store/book_writer.h"
#include "store/io_error.h"
#include "store/posix_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace navoki {

using posix::UniqueFd;

namespace {

constexpr std::size_t kReadChunk = 1 << 20;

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
        if (pendingCr_) {
            pendingCr_ = false;
            if (!piece.empty() && piece.front() == kLineFeed)
                piece.remove_prefix(1);  // the LF of a CR LF cut by the piece
        }
        while (!piece.empty() && !inTail_) {
            std::size_t stop = piece.find_first_of(kStops);
            if (stop == std::string_view::npos) {
                current_.append(piece);
                return;
            }
            current_.append(piece.substr(0, stop));
            if (piece[stop] == kCtrlZ) {
                // The bytes before it on its line form the last line.
                endLineAtEof();
                startTail(piece.size() - stop);
                keepCtrlZ(piece.substr(stop));
                return;
            }
            pushLine();
            piece.remove_prefix(stop + 1);
            if (piece.empty())
                pendingCr_ = true;
            else if (piece.front() == kLineFeed)
                piece.remove_prefix(1);
            if (out_.lines.size() == maxLines_)
                startTail(piece.size());
        }
        if (inTail_)
            keep(piece);
    }

    void finish()
    {
        if (!inTail_)
            endLineAtEof();
        if (!ctrlZSeen_)
            out_.keptLinesSize = out_.kept.size();
    }

private:
    static constexpr char kStops[] = {kCarriageReturn, kCtrlZ, '\0'};

    void pushLine()
    {
        out_.lines.push_back(std::move(current_));
        current_.clear();
    }

    // A line end just before the end of the file makes no empty line.
    void endLineAtEof()
    {
        if (!current_.empty())
            pushLine();
    }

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
    std::string current_;
    bool pendingCr_ = false;
    bool inTail_ = false;
    bool ctrlZSeen_ = false;
};

// Runs `work`; a book too large for memory is reported as error 8 before
// anything of it is written.
template <typename Work>
decltype(auto) reportingOutOfMemory(Work&& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw IoError(kNotEnoughMemory);
    } catch (const std::length_error&) {
        throw IoError(kNotEnoughMemory);
    }
}

// Reads the open file to its end, a chunk at a time, handing each to `use`.
template <typename Use>
void readPieces(int fd, const std::string& path, Use&& use)
{
    std::string buffer(kReadChunk, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwIoError(errno, path);
        }
        if (n == 0)
            return;
        use(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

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
        readPieces(fd.get(), path, [&](std::string_view piece) {
            if (hashed)
                hash.add(piece);
            reader.feed(piece);
        });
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
    readPieces(fd.get(), path, [&](std::string_view piece) { hash.add(piece); });
    return hash.value();
}

// Where the first Ctrl-Z of the open file stands, or -1.
off_t firstCtrlZ(int fd, off_t size, const std::string& path)
{
    std::string buffer(kReadChunk, '\0');
    for (off_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(size - at, static_cast<off_t>(kReadChunk)));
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

std::string_view BookState::keptLinesOf(const std::string& path) const
{
    if (path != loadedBook)
        return {};
    return std::string_view(keptBytes).substr(0, keptLinesSize);
}

std::string_view BookState::keptEndOf(const std::string& path) const
{
    if (path != loadedBook)
        return {};
    return std::string_view(keptBytes).substr(std::min(keptLinesSize, keptBytes.size()));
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
        std::size_t cr = data.find(kCarriageReturn, pos);
        std::size_t end = cr == std::string_view::npos ? data.size() : cr;
        auto& dest = head.size() < maxLines ? head : *tail;
        dest.emplace_back(data.substr(pos, end - pos));
        pos = end + 1;
        if (cr != std::string_view::npos && pos < data.size() && data[pos] == kLineFeed)
            ++pos;
    }
}

std::string readFileBytes(const std::string& path)
{
    requireName(path);
    struct stat st;
    UniqueFd fd(posix::openRegular(path, O_RDONLY, st));
    if (fd.get() < 0)
        throwIoError(errno, path);
    std::string data;
    reportingOutOfMemory([&] {
        data.reserve(static_cast<std::size_t>(st.st_size));
        posix::prefault(data.data(), static_cast<std::size_t>(st.st_size), posix::PageUse::Sequential);
        readPieces(fd.get(), path, [&](std::string_view piece) { data.append(piece); });
    });
    posix::closeChecked(fd, path);
    return data;
}

void commitLoad(BookState& state, const std::string& path, LoadedBook&& loaded)
{
    for (std::size_t i = 0; i < loaded.lines.size(); ++i)
        state.EntryLines[i] = std::move(loaded.lines[i]);
    state.EntryCount = static_cast<int>(loaded.lines.size());
    state.keptBytes = std::move(loaded.kept);
    state.keptLinesSize = loaded.keptLinesSize;
    state.loadedIdentity = loaded.identity;
    state.loadedBook = path;
}

void LoadEntries(BookState& state)
{
    LoadedBook loaded = readBook(state.BookFileName);
    commitLoad(state, state.BookFileName, std::move(loaded));
}

void AppendEntryLine(const std::string& path, std::string_view line)
{
    appendEntryLines(path, {std::string(line)});
}

namespace {

void appendLines(const std::string& path, const std::vector<std::string>& lines)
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
    off_t size = st.st_size;

    // Old editors ended files with Ctrl-Z. One in the last 128 bytes is cut
    // off; an earlier one would hide the new lines from every reader, so they
    // go just before it, by a rewrite that keeps everything after it.
    const off_t z = firstCtrlZ(fd.get(), size, path);
    if (z >= 0 && z < size - 128) {
        std::string before(static_cast<std::size_t>(z), '\0');
        std::string after(static_cast<std::size_t>(size - z), '\0');
        if (posix::preadFull(fd.get(), before.data(), before.size(), 0) != static_cast<ssize_t>(before.size()) ||
            posix::preadFull(fd.get(), after.data(), after.size(), z) != static_cast<ssize_t>(after.size()))
            throwIoError(errno ? errno : EIO, path);
        fd.reset();
        before += joinBetween(before, lines.front());
        replaceBook(path, FileText{before, &lines, after, nullptr});
        return;
    }
    if (z >= 0) {
        if (::ftruncate(fd.get(), z) != 0)
            throwIoError(errno, path);
        size = z;
    }

    char last[2] = {0, 0};
    const off_t lastFrom = size >= 2 ? size - 2 : 0;
    const auto lastBytes = static_cast<std::size_t>(size - lastFrom);
    if (lastBytes > 0 && posix::preadFull(fd.get(), last, lastBytes, lastFrom) != static_cast<ssize_t>(lastBytes))
        throwIoError(errno ? errno : EIO, path);
    std::string data(joinBetween(std::string_view(last, lastBytes), lines.front()));
    for (const auto& line : lines) {
        data += line;
        data += "\r\n";
    }

    // O_APPEND puts the bytes at the end whatever another program did.
    int err = posix::writeAll(fd.get(), data);
    if (!err && ::fsync(fd.get()) != 0)
        err = errno;
    if (err) {
        // Never leave part of a line behind, nor a book that looks changed.
        if (::ftruncate(fd.get(), size) == 0) {
            if (size == st.st_size)
                posix::restoreModified(fd.get(), st);
            ::fsync(fd.get());
        }
        throwIoError(err, path);
    }
    // After fsync the lines are on disk; a failing close cannot lose them,
    // and reporting one would have the user save them a second time.
    ::close(fd.release());
}

}  // namespace

void appendEntryLines(const std::string& path, const std::vector<std::string>& lines)
{
    requireName(path);
    if (lines.empty())
        return;
    // A large book with an early Ctrl-Z is read whole; without the memory
    // for it nothing is written.
    reportingOutOfMemory([&] { appendLines(path, lines); });
}

BookText composeRewrite(const BookState& book, std::vector<std::string> listed)
{
    const bool keptIsThisBook = book.loadedBook == book.BookFileName;
    return BookText{std::move(listed), keptIsThisBook ? std::string_view(book.keptBytes) : std::string_view()};
}

BookChangedError::BookChangedError() : std::runtime_error("the book was changed by another program") {}

namespace {

BookLock lockForWriting(const std::string& path)
{
    requireName(path);
    return BookLock(path, BookLock::Kind::Exclusive);
}

}  // namespace

BookRewrite::BookRewrite(BookState& book) : book_(book), lock_(lockForWriting(book.BookFileName))
{
    const FileIdentity& id = book.loadedIdentity;
    if (!id.known || book.loadedBook != book.BookFileName)
        throw BookChangedError();
    struct stat st;
    if (::stat(book.BookFileName.c_str(), &st) != 0) {
        if (errno == ENOENT)
            throw BookChangedError();
        throwIoError(errno, book.BookFileName);
    }
    if (!id.sameStatus(st))
        throw BookChangedError();
    if (id.needsBytes() && (!id.hashed || hashOfFile(book.BookFileName) != id.hash))
        throw BookChangedError();
}

void BookRewrite::write(const BookText& text)
{
    write(FileText{{}, &text.lines, text.rest});
}

void BookRewrite::write(const FileText& text)
{
    replaceBook(book_.BookFileName, text);
    book_.loadedIdentity.known = false;
}

void RewriteBook(const std::string& path, const std::vector<std::string>& lines)
{
    requireName(path);
    BookLock lock(path, BookLock::Kind::Exclusive);
    replaceBook(path, FileText{{}, &lines, {}, nullptr});
}

void writeWorkFile(const std::string& path, const std::vector<std::string>& lines)
{
    writeWorkFile(path, FileText{{}, &lines, {}, nullptr});
}

}  // namespace navoki
