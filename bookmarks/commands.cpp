#include "bookmarks/commands.h"

#include "bookmarks/bookmark_file.h"
#include "bookmarks/entry_text.h"
#include "platform/paths.h"
#include "store/book_file.h"
#include "store/book_text.h"
#include "store/entry_line.h"
#include "store/file_bytes.h"
#include "store/io_error.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace navoki {

namespace {

QString ioErrorText(const IoError& e)
{
    return QString::fromUtf8(e.what());
}

// Every line of the book, past the 100th line too.
std::vector<std::string> allLinesOf(const std::string& book)
{
    std::vector<std::string> lines;
    splitBookText(readFileBytes(book), lines, std::numeric_limits<std::size_t>::max());
    return lines;
}

// The URL of every entry line of the book. A book that does not exist yet
// holds none.
std::unordered_set<std::string> addressesIn(const std::string& book)
{
    std::unordered_set<std::string> addresses;
    std::vector<std::string> lines;
    try {
        lines = allLinesOf(book);
    } catch (const IoError& e) {
        if (e.number() == kFileNotFound)
            return addresses;
        throw;
    }
    for (const std::string& line : lines) {
        const SplitLine parts = SplitEntryLine(line);
        if (!parts.url.empty())
            addresses.insert(storedAddress(parts.url));
    }
    return addresses;
}

// What a skipped bookmark is known by in a message: its address, or its title.
QString shownAs(const Bookmark& b)
{
    return b.href.trimmed().isEmpty() ? QLatin1Char('"') + b.title.simplified() + QLatin1Char('"') : b.href.trimmed();
}

}  // namespace

int runImport(const QString& bookmarksPath, const QString& bookPath, bool verbose, QTextStream& out, QTextStream& err)
{
    // A FIFO or a device would keep the command waiting for ever.
    if (const QFileInfo info(bookmarksPath); info.exists() && !info.isFile()) {
        err << bookmarksPath << ": not a regular file; nothing imported" << Qt::endl;
        return 1;
    }
    QFile input(bookmarksPath);
    const QByteArray bytes = input.open(QIODevice::ReadOnly) ? input.readAll() : QByteArray();
    if (input.error() != QFileDevice::NoError) {
        err << bookmarksPath << ": " << input.errorString() << "; nothing imported" << Qt::endl;
        return 1;
    }
    const BookmarkFile file =
        readBookmarkFile(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!file.problem.isEmpty()) {
        err << bookmarksPath << ": " << file.problem << "; nothing imported" << Qt::endl;
        return 1;
    }

    const std::string book = pathBytes(bookPath);
    std::unordered_set<std::string> inBook;
    try {
        inBook = addressesIn(book);
    } catch (const IoError& e) {
        err << bookPath << ": " << ioErrorText(e) << "; nothing imported" << Qt::endl;
        return 1;
    }

    std::vector<std::string> lines;
    std::unordered_set<std::string> added;
    int skipped = 0;
    for (const Bookmark& b : file.bookmarks) {
        const BookAddress address = bookAddress(b.href);
        QString reason = address.refusal;
        if (reason.isEmpty() && inBook.count(address.url))
            reason = QStringLiteral("already in the book");
        else if (reason.isEmpty() && !added.insert(address.url).second)
            reason = QStringLiteral("already imported from this file");
        if (!reason.isEmpty()) {
            ++skipped;
            if (verbose) {
                if (b.line > 0)
                    out << "line " << b.line << ": ";
                out << "skipped " << shownAs(b) << ": " << reason << Qt::endl;
            }
            continue;
        }
        std::string title = bookTitle(b.title);
        if (title.empty())
            title = bookTitle(address.name);
        padTitleField(title);
        lines.push_back(BuildEntryLine(title, address.url));
    }

    // One write and one sync: all of the lines reach the book, or none.
    try {
        appendEntryLines(book, lines);
    } catch (const IoError& e) {
        err << bookPath << ": " << ioErrorText(e) << "; nothing imported" << Qt::endl;
        return 1;
    }
    out << lines.size() << " imported, " << skipped << " skipped" << Qt::endl;
    return 0;
}

int runExport(const QString& bookPath, const QString& bookmarksPath, QTextStream& out, QTextStream& err)
{
    std::vector<std::string> lines;
    try {
        lines = allLinesOf(pathBytes(bookPath));
    } catch (const IoError& e) {
        err << bookPath << ": " << ioErrorText(e) << "; nothing exported" << Qt::endl;
        return 1;
    }

    std::vector<Bookmark> bookmarks;
    bookmarks.reserve(lines.size());
    int skipped = 0;
    for (const std::string& line : lines) {
        // Shorter lines hold no URL.
        if (line.size() < kUrlStartByte) {
            ++skipped;
            continue;
        }
        const SplitLine parts = SplitEntryLine(line);
        bookmarks.push_back({exportedTitle(parts.title), exportedUrl(parts.url)});
    }

    QString folder = QFileInfo(bookPath).fileName();
    if (folder.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
        folder.chop(4);

    // A temporary file in the same folder, synced and renamed over the old
    // one when complete.
    const QByteArray html = bookmarkFileText(folder, bookmarks);
    QSaveFile output(bookmarksPath);
    if (!output.open(QIODevice::WriteOnly) || output.write(html) != html.size() || !output.commit()) {
        err << bookmarksPath << ": " << output.errorString() << "; nothing exported" << Qt::endl;
        return 1;
    }
    out << bookmarks.size() << " exported, " << skipped << " skipped" << Qt::endl;
    return 0;
}

}  // namespace navoki
