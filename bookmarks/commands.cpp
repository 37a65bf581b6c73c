#include "bookmarks/commands.h"

#include "bookmarks/bookmark_file.h"
#include "bookmarks/browser_import.h"
#include "bookmarks/command_support.h"
#include "bookmarks/entry_text.h"
#include "bookmarks/progress.h"
#include "platform/command_line.h"
#include "platform/sjis.h"
#include "store/book_file.h"
#include "store/book_text.h"
#include "store/entry_line.h"
#include "store/io_error.h"
#include "store/posix_io.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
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
const QString kSkippedInStore = QStringLiteral("%1 件目: %2 を飛ばしました (%3)");
const QString kInBook = QStringLiteral("ｱﾄﾞﾚｽ帳にあるｱﾄﾞﾚｽです");
const QString kTwiceInFile = QStringLiteral("このﾌｧｲﾙで2度目のｱﾄﾞﾚｽです");
const QString kEmpty = QStringLiteral("ﾌｧｲﾙが空です");
const QString kBinary = QStringLiteral("ﾊﾞｲﾅﾘ ﾌｧｲﾙです (HTML ではありません)");
const QString kNotBookmarks = QStringLiteral("ブックマークのﾌｧｲﾙではありません (<DL> も <A> もありません)");
const QString kSameFile = QStringLiteral("読むﾌｧｲﾙと書くﾌｧｲﾙが同じです");
const QString kImporting = QStringLiteral("取り込み中");
const QString kExporting = QStringLiteral("書き出し中");

// An address or a title in a message shows this many characters at most.
constexpr qsizetype kShownCharacters = 256;

bool sameFile(const struct stat& a, dev_t device, ino_t inode)
{
    return a.st_dev == device && a.st_ino == inode;
}

// The addresses of an import's lines, each kept once; the table holds only
// the lines' numbers, found by a hash.
class AddressSet {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Takes the URL part of `lines[index]` unless it is there already;
    // whether it was taken.
    bool take(const std::vector<std::string>& lines, std::size_t index)
    {
        lines_ = &lines;
        const std::string_view address = urlOf(lines[index]);
        if (find(address) != kNone)
            return false;
        insert(static_cast<std::uint32_t>(index), address);
        return true;
    }

    // The number of the line that holds `address`; kNone for none.
    std::size_t find(std::string_view address) const
    {
        if (slots_.empty())
            return kNone;
        for (std::size_t i = std::hash<std::string_view>()(address) & mask();; i = (i + 1) & mask()) {
            if (slots_[i] == 0)
                return kNone;
            if (urlOf((*lines_)[slots_[i] - 1]) == address)
                return slots_[i] - 1;
        }
    }

private:
    static std::string_view urlOf(const std::string& line) { return std::string_view(line).substr(kUrlStartByte - 1); }

    std::size_t mask() const { return slots_.size() - 1; }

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
            std::size_t i = std::hash<std::string_view>()(urlOf((*lines_)[slot - 1])) & mask();
            while (slots_[i] != 0)
                i = (i + 1) & mask();
            slots_[i] = slot;
        }
    }

    const std::vector<std::string>* lines_ = nullptr;
    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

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

// What one reading of a bookmarks file offers an import: an entry line for
// each bookmark whose address may be imported, each address once, and how
// many bookmarks it skipped for their address or a repeat.
struct Offer {
    std::vector<std::string> lines;
    AddressSet addresses;
    int skipped = 0;
    // Kept with -v: for each bookmark whose address may be imported, in the
    // file's order, whether it repeated an earlier one.
    std::vector<bool> repeats;
};

std::unique_ptr<Offer> readOffer(int fd, const std::string& from, bool listing, TerminalProgress* progress = nullptr)
{
    auto offer = std::make_unique<Offer>();
    std::uint64_t bytes = 0;
    const auto take = [&](const Bookmark& b) {
        if (progress)
            progress->update(bytes, offer->lines.size());
        const BookAddress address = bookAddress(b.href);
        if (!address.refusal.isEmpty()) {
            ++offer->skipped;
            return;
        }
        std::string title = bookTitle(b.title);
        if (title.empty())
            title = bookTitle(address.name);
        padTitleField(title);
        offer->lines.push_back(BuildEntryLine(title, address.url));
        const bool repeat = !offer->addresses.take(offer->lines, offer->lines.size() - 1);
        if (repeat) {
            offer->lines.pop_back();
            ++offer->skipped;
        }
        if (listing)
            offer->repeats.push_back(repeat);
    };
    const auto read = [&](std::uint64_t n) { bytes = n; };
    switch (onFile(from, [&] { return readAnyBookmarkFile(fd, from, take, read); })) {
    case BookmarkProblem::None: break;
    case BookmarkProblem::Empty: failOn(from, kEmpty);
    case BookmarkProblem::Binary: failOn(from, kBinary);
    case BookmarkProblem::NotBookmarks: failOn(from, kNotBookmarks);
    }
    return offer;
}

// The offered lines whose address the book's `content` does not hold, in the
// file's order; `inBook` tells, for each offered line, whether it did.
std::vector<std::string> linesNotIn(std::string_view content, Offer& offer, std::vector<bool>& inBook)
{
    inBook.assign(offer.lines.size(), false);
    forEachLine(content, [&](std::string_view line) {
        const SplitLine parts = SplitEntryLine(line);
        if (parts.url.empty())
            return;
        if (const std::size_t at = offer.addresses.find(storedAddress(parts.url)); at != AddressSet::kNone)
            inBook[at] = true;
    });
    std::vector<std::string> lines = std::move(offer.lines);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (inBook[i])
            continue;
        if (kept != i)
            lines[kept] = std::move(lines[i]);
        ++kept;
    }
    lines.resize(kept);
    return lines;
}

// Names every bookmark the import skipped, and why, in the file's order: a
// second reading of the file, which decides as the first did, told which of
// the offered lines the book held. It only informs: a failure ends the list.
void listSkipped(int fd, const std::string& from, const std::vector<bool>& repeats, const std::vector<bool>& inBook,
                 QTextStream& out)
{
    std::size_t offered = 0;
    std::size_t line = 0;
    const auto say = [&](const Bookmark& b, const QString& reason) {
        out << (b.inStore ? kSkippedInStore : kSkipped).arg(b.line).arg(shownAs(b), reason) << Qt::endl;
    };
    try {
        readAnyBookmarkFile(fd, from, [&](const Bookmark& b) {
            const BookAddress address = bookAddress(b.href);
            if (!address.refusal.isEmpty())
                return say(b, terminalText(address.refusal));
            // A file changed since the first reading gets no more reasons.
            if (offered >= repeats.size())
                return;
            if (repeats[offered++])
                return say(b, kTwiceInFile);
            if (line < inBook.size() && inBook[line++])
                say(b, kInBook);
        });
    } catch (const IoError&) {
    } catch (const CommandFailure&) {
    } catch (const std::bad_alloc&) {
    }
}

int importBookmarks(const std::string& source, const std::string& to, bool verbose, QTextStream& out, QTextStream& err,
                    BookSession& session)
{
    const std::string from = bookmarkSourcePath(source);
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
        failOn(to, kSameFile);

    // The bookmarks are read before the book is locked, so that the lock is
    // held only while the book is read, chosen from and written.
    TerminalProgress progress(kImporting);
    std::unique_ptr<Offer> offer = readOffer(input.get(), from, verbose, &progress);
    std::vector<bool> repeats;
    std::vector<bool> inBook;
    int skipped = 0;
    std::size_t handed = 0;
    const auto choose = [&](std::string_view content) {
        // Chosen again after another writer made the book first: the lines
        // went to the first choice, so the file is read again.
        if (!offer)
            offer = readOffer(input.get(), from, verbose, &progress);
        std::vector<std::string> lines = linesNotIn(content, *offer, inBook);
        skipped = offer->skipped + static_cast<int>(std::count(inBook.begin(), inBook.end(), true));
        repeats = std::move(offer->repeats);
        offer.reset();
        handed = lines.size();
        return lines;
    };
    std::size_t added = 0;
    try {
        added = onFile(to, [&] { return session.importLines(to, choose); });
    } catch (const BookWrittenError&) {
        // The lines are in the book; only reading it back failed.
        added = handed;
    }
    progress.finish();
    if (verbose)
        listSkipped(input.get(), from, repeats, inBook, out);
    out << kImported.arg(added).arg(skipped) << Qt::endl;
    keepRecoveryCopies(session, to, err);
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
            failOn(path, kSameFile);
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
        failOn(path, kSameFile);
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
    TerminalProgress progress(kExporting);
    BookSession session;
    onFile(book, [&] { session.open(book); });
    keepRecoveryCopies(session, book, err);
    std::vector<Bookmark> bookmarks;
    int skipped = 0;
    std::uint64_t gone = 0;
    forEachBookLine(session.book(), [&](std::string_view line) {
        gone += line.size() + 2;
        progress.update(gone, bookmarks.size());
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

    Output output = onFile(to, [&] { return outputFor(to, session.book().loadedIdentity); });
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
    progress.finish();
    // The summary stays out of the bookmarks written to standard output.
    (output.standardOutput ? err : out) << kExported.arg(bookmarks.size()).arg(skipped) << Qt::endl;
    return 0;
}

}  // namespace

int runImport(const std::string& bookmarksPath, const std::string& bookPath, bool verbose, QTextStream& out,
              QTextStream& err)
{
    BookSession session;
    return runImport(bookmarksPath, bookPath, verbose, out, err, session);
}

int runImport(const std::string& bookmarksPath, const std::string& bookPath, bool verbose, QTextStream& out,
              QTextStream& err, BookSession& session)
{
    return guarded(err, kNothingImported,
                   [&] { return importBookmarks(bookmarksPath, bookPath, verbose, out, err, session); });
}

int runExport(const std::string& bookPath, const std::string& bookmarksPath, QTextStream& out, QTextStream& err)
{
    return guarded(err, kNothingExported, [&] { return exportBook(bookPath, bookmarksPath, out, err); });
}

}  // namespace navoki
