#include "bookmarks/commands.h"

#include "bookmarks/bookmark_file.h"
#include "bookmarks/entry_text.h"
#include "platform/command_line.h"
#include "platform/sjis.h"
#include "store/book_file.h"
#include "store/book_text.h"
#include "store/entry_line.h"
#include "store/file_bytes.h"
#include "store/io_error.h"
#include "store/posix_io.h"

#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace navoki {

namespace {

// Every text the two commands print, in one place.
const QString kNothingImported = QStringLiteral("何も取り込みませんでした");
const QString kNothingExported = QStringLiteral("何も書き出しませんでした");
const QString kImported = QStringLiteral("%1 件を取り込み、%2 件を飛ばしました");
const QString kExported = QStringLiteral("%1 件を書き出し、%2 件を飛ばしました");
const QString kSkipped = QStringLiteral("%1 行目: %2 を飛ばしました (%3)");
const QString kInBook = QStringLiteral("ｱﾄﾞﾚｽ帳にあるｱﾄﾞﾚｽです");
const QString kTwiceInFile = QStringLiteral("このﾌｧｲﾙで2度目のｱﾄﾞﾚｽです");
const QString kEmpty = QStringLiteral("ﾌｧｲﾙが空です");
const QString kBinary = QStringLiteral("ﾊﾞｲﾅﾘ ﾌｧｲﾙです (HTML ではありません)");
const QString kNotBookmarks = QStringLiteral("ブックマークのﾌｧｲﾙではありません (<DL> も <A> もありません)");
const QString kSameFile = QStringLiteral("読むﾌｧｲﾙと書くﾌｧｲﾙが同じです");

// An address or a title in a message shows this many characters at most.
constexpr qsizetype kShownCharacters = 256;

constexpr int kFailed = 1;
constexpr int kOutOfMemory = 8;

// Why a command stops, and the file it stopped at (none for running out of
// memory or an error of no one file).
struct Failure {
    std::string path;
    QString reason;
    int exitCode = kFailed;
    bool hasPath = false;
};

Failure failureOf(const IoError& e)
{
    return {{}, QString::fromStdString(e.terminalText()), e.number() == kNotEnoughMemory ? kOutOfMemory : kFailed};
}

[[noreturn]] void fail(const std::string& path, const QString& reason)
{
    throw Failure{path, reason, kFailed, true};
}

// Runs a step on one file: its IoError names that file.
template <typename Step>
decltype(auto) onFile(const std::string& path, Step&& step)
{
    try {
        return step();
    } catch (const IoError& e) {
        Failure failure = failureOf(e);
        failure.path = path;
        failure.hasPath = true;
        throw failure;
    }
}

// The guard of the terminal commands, as the windows' handlers have theirs:
// whatever goes wrong becomes one message and an exit code.
int guarded(QTextStream& err, const QString& nothingDone, const std::function<int()>& command)
{
    Failure failure;
    try {
        return command();
    } catch (const Failure& f) {
        failure = f;
    } catch (const IoError& e) {
        failure = failureOf(e);
    } catch (const std::bad_alloc&) {
        failure = failureOf(IoError(kNotEnoughMemory));
    } catch (const std::exception& e) {
        failure.reason = terminalText(QString::fromUtf8(e.what()));
    } catch (...) {
        failure.reason = QString::fromStdString(IoError::textFor(0));
    }
    err << "Navoki: ";
    if (failure.hasPath)
        err << terminalText(failure.path) << ": ";
    err << failure.reason << " (" << nothingDone << ")" << Qt::endl;
    return failure.exitCode;
}

bool sameFile(const struct stat& a, dev_t device, ino_t inode)
{
    return a.st_dev == device && a.st_ino == inode;
}

// Calls `use` with every line of a book read by readBook, past the 100th
// too, each as a view: the lines past the 100th are cut where they lie.
template <typename Use>
void forEachLineOf(const LoadedBook& book, Use&& use)
{
    for (const std::string& line : book.lines)
        use(std::string_view(line));
    forEachLine(std::string_view(book.kept).substr(0, book.keptLinesSize), use);
}

// The addresses an import must not take again: those the book holds and
// those taken from the file so far. Each is kept once; the table holds only
// their numbers, found by a hash.
class AddressSet {
public:
    enum class Found { No, InBook, Taken };

    void addFromBook(std::string_view address)
    {
        if (find(address) != Found::No)
            return;
        book_.append(address);
        bookEnds_.push_back(book_.size());
        insert(static_cast<std::uint32_t>(bookEnds_.size() - 1), address);
    }

    // Takes the URL part of `lines[index]` unless it is there already.
    Found take(const std::vector<std::string>& lines, std::size_t index)
    {
        lines_ = &lines;
        const std::string_view address = urlOf(lines[index]);
        const Found found = find(address);
        if (found == Found::No)
            insert(static_cast<std::uint32_t>(bookEnds_.size() + index), address);
        return found;
    }

    Found find(std::string_view address) const
    {
        if (slots_.empty())
            return Found::No;
        for (std::size_t i = std::hash<std::string_view>()(address) & mask();; i = (i + 1) & mask()) {
            if (slots_[i] == 0)
                return Found::No;
            const std::uint32_t id = slots_[i] - 1;
            if (addressOf(id) == address)
                return id < bookEnds_.size() ? Found::InBook : Found::Taken;
        }
    }

private:
    static std::string_view urlOf(const std::string& line) { return std::string_view(line).substr(kUrlStartByte - 1); }

    std::size_t mask() const { return slots_.size() - 1; }

    std::string_view addressOf(std::uint32_t id) const
    {
        if (id < bookEnds_.size()) {
            const std::size_t from = id == 0 ? 0 : bookEnds_[id - 1];
            return std::string_view(book_).substr(from, bookEnds_[id] - from);
        }
        return urlOf((*lines_)[id - bookEnds_.size()]);
    }

    void insert(std::uint32_t id, std::string_view address)
    {
        if (2 * (count_ + 1) > slots_.size())
            grow();
        std::size_t i = std::hash<std::string_view>()(address) & mask();
        while (slots_[i] != 0)
            i = (i + 1) & mask();
        slots_[i] = id + 1;
        ++count_;
    }

    void grow()
    {
        std::vector<std::uint32_t> old(std::max<std::size_t>(64, slots_.size() * 2), 0);
        old.swap(slots_);
        for (const std::uint32_t slot : old) {
            if (slot == 0)
                continue;
            std::size_t i = std::hash<std::string_view>()(addressOf(slot - 1)) & mask();
            while (slots_[i] != 0)
                i = (i + 1) & mask();
            slots_[i] = slot;
        }
    }

    std::string book_;
    std::vector<std::size_t> bookEnds_;
    const std::vector<std::string>* lines_ = nullptr;
    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

// The addresses of every entry line of the book. A book that does not exist
// yet holds none.
void readBookAddresses(const std::string& book, AddressSet& addresses)
{
    LoadedBook loaded;
    try {
        loaded = readBook(book);
    } catch (const IoError& e) {
        if (e.number() == kFileNotFound)
            return;
        throw;
    }
    forEachLineOf(loaded, [&](std::string_view line) {
        const SplitLine parts = SplitEntryLine(line);
        if (!parts.url.empty())
            addresses.addFromBook(storedAddress(parts.url));
    });
}

QString shortened(const QString& text)
{
    return text.size() <= kShownCharacters ? text : text.left(kShownCharacters) + QChar(0x2026);
}

// What a skipped bookmark is known by in a message: its address, or its title.
QString shownAs(const Bookmark& b)
{
    const QString href = b.href.trimmed();
    return terminalText(shortened(href.isEmpty() ? QLatin1Char('"') + b.title + QLatin1Char('"') : href));
}

// The entry lines an import appends, built one bookmark at a time.
class Import {
public:
    Import(AddressSet& addresses, QTextStream* verbose) : addresses_(addresses), verbose_(verbose) {}

    void take(const Bookmark& b)
    {
        const BookAddress address = bookAddress(b.href);
        if (!address.refusal.isEmpty())
            return skip(b, terminalText(address.refusal));
        if (addresses_.find(address.url) == AddressSet::Found::InBook)
            return skip(b, kInBook);
        std::string title = bookTitle(b.title);
        if (title.empty())
            title = bookTitle(address.name);
        padTitleField(title);
        lines_.push_back(BuildEntryLine(title, address.url));
        if (addresses_.take(lines_, lines_.size() - 1) != AddressSet::Found::No) {
            lines_.pop_back();
            skip(b, kTwiceInFile);
        }
    }

    const std::vector<std::string>& lines() const { return lines_; }
    int skipped() const { return skipped_; }

private:
    void skip(const Bookmark& b, const QString& reason)
    {
        ++skipped_;
        if (verbose_)
            *verbose_ << kSkipped.arg(b.line).arg(shownAs(b), reason) << Qt::endl;
    }

    AddressSet& addresses_;
    QTextStream* verbose_;
    std::vector<std::string> lines_;
    int skipped_ = 0;
};

int importBookmarks(const std::string& from, const std::string& to, bool verbose, QTextStream& out)
{
    // Opened before it is looked at, and never waited on: a FIFO swapped in
    // would keep the command waiting for ever.
    struct stat st {};
    posix::UniqueFd input(onFile(from, [&] {
        const int fd = posix::openRegular(from, O_RDONLY, st);
        if (fd < 0)
            throwIoError(errno, from);
        return fd;
    }));
    if (struct stat book{}; ::stat(to.c_str(), &book) == 0 && sameFile(book, st.st_dev, st.st_ino))
        fail(to, kSameFile);

    AddressSet addresses;
    onFile(to, [&] { readBookAddresses(to, addresses); });
    Import import(addresses, verbose ? &out : nullptr);
    const BookmarkProblem problem =
        onFile(from, [&] { return readBookmarkFile(input.get(), from, [&](const Bookmark& b) { import.take(b); }); });
    switch (problem) {
    case BookmarkProblem::None: break;
    case BookmarkProblem::Empty: fail(from, kEmpty);
    case BookmarkProblem::Binary: fail(from, kBinary);
    case BookmarkProblem::NotBookmarks: fail(from, kNotBookmarks);
    }

    // The one write of the book: all of the lines reach it, or none.
    onFile(to, [&] { appendEntryLines(to, import.lines()); });
    out << kImported.arg(import.lines().size()).arg(import.skipped()) << Qt::endl;
    return 0;
}

// Where an export goes: a regular file (or none yet) is replaced whole; a
// FIFO, a terminal or standard output is written as a stream and never
// replaced; anything else (a folder, a block device) is refused.
struct Output {
    int fd = -1;  // the stream to write; -1 to replace the file
    posix::UniqueFd owned;
    bool standardOutput = false;
};

Output outputFor(const std::string& path, const FileIdentity& book)
{
    Output output;
    struct stat st {};
    struct stat standard {};
    const bool hasStandard = ::fstat(STDOUT_FILENO, &standard) == 0;
    if (path == "-") {
        if (hasStandard && sameFile(standard, book.device, book.inode))
            fail(path, kSameFile);
        output.fd = STDOUT_FILENO;
        output.standardOutput = true;
        return output;
    }
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throwIoError(errno, path);
        return output;
    }
    if (sameFile(st, book.device, book.inode))
        fail(path, kSameFile);
    if (hasStandard && sameFile(standard, st.st_dev, st.st_ino)) {
        // /dev/stdout, or the file standard output goes to: written as the
        // shell opened it.
        output.fd = STDOUT_FILENO;
        output.standardOutput = true;
        return output;
    }
    if (S_ISREG(st.st_mode))
        return output;
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        throw IoError(kAccessDenied, EACCES);
    output.owned = posix::UniqueFd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (output.owned.get() < 0)
        throwIoError(errno, path);
    // Whatever was swapped in before the open is looked at again.
    if (::fstat(output.owned.get(), &st) != 0)
        throwIoError(errno, path);
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        throw IoError(kAccessDenied, EACCES);
    output.fd = output.owned.get();
    return output;
}

// The folder an export puts the lines in is named after the book: its name
// without ".txt", read as UTF-8, or as Shift-JIS as a name from Windows is.
QString folderName(const std::string& book)
{
    std::string name = posix::fileNameOf(book);
    if (name.size() >= 4 && QByteArray::fromStdString(name.substr(name.size() - 4)).toLower() == ".txt")
        name.resize(name.size() - 4);
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(QByteArrayView(name.data(), static_cast<qsizetype>(name.size())));
    return utf8.hasError() ? sjis::decode(name) : text;
}

int exportBook(const std::string& book, const std::string& to, QTextStream& out, QTextStream& err)
{
    const LoadedBook loaded = onFile(book, [&] { return readBook(book); });
    std::vector<Bookmark> bookmarks;
    int skipped = 0;
    forEachLineOf(loaded, [&](std::string_view line) {
        // Shorter lines hold no URL.
        if (line.size() < kUrlStartByte) {
            ++skipped;
            return;
        }
        const SplitLine parts = SplitEntryLine(line);
        bookmarks.push_back({exportedTitle(parts.title), exportedUrl(parts.url)});
    });

    const QByteArray html = bookmarkFileText(folderName(book), bookmarks);
    const std::string_view bytes(html.constData(), static_cast<std::size_t>(html.size()));

    Output output = onFile(to, [&] { return outputFor(to, loaded.identity); });
    if (output.fd < 0) {
        // A temporary file in the same folder, synced and renamed over the
        // old one when complete.
        onFile(to, [&] { replaceFile(to, FileText{bytes, nullptr, {}, nullptr}); });
    } else {
        // A reader that goes away is an error to report, not a signal that
        // ends the program.
        std::signal(SIGPIPE, SIG_IGN);
        out.flush();
        std::fflush(stdout);
        onFile(to, [&] {
            if (const int err = posix::writeAll(output.fd, bytes))
                throwIoError(err, to);
        });
    }
    // The summary stays out of the bookmarks written to standard output.
    (output.standardOutput ? err : out) << kExported.arg(bookmarks.size()).arg(skipped) << Qt::endl;
    return 0;
}

}  // namespace

int runImport(const std::string& bookmarksPath, const std::string& bookPath, bool verbose, QTextStream& out,
              QTextStream& err)
{
    return guarded(err, kNothingImported, [&] { return importBookmarks(bookmarksPath, bookPath, verbose, out); });
}

int runExport(const std::string& bookPath, const std::string& bookmarksPath, QTextStream& out, QTextStream& err)
{
    return guarded(err, kNothingExported, [&] { return exportBook(bookPath, bookmarksPath, out, err); });
}

}  // namespace navoki
