#include "bookmarks/history_commands.h"

#include "bookmarks/command_support.h"
#include "platform/change_text.h"
#include "platform/command_line.h"
#include "state/book_session.h"
#include "store/book_history.h"
#include "store/book_writer.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace navoki {

namespace {

// Every text the two commands print, in one place.
const QString kNothingShown = QStringLiteral("履歴を表示できませんでした");
const QString kNothingRestored = QStringLiteral("何も復元しませんでした");
const QString kHeader = QStringLiteral("%1 の履歴 (新しい順。番号、日時、その版の内容を置き換えた変更、行数)");
const QString kVersionRow = QStringLiteral("%1  %2  %3  %4 行");
const QString kNoHistory = QStringLiteral("%1 の履歴はありません");
const QString kNoSuchVersion = QStringLiteral("履歴に %1 番の版はありません");
const QString kRestored = QStringLiteral("%1 番の版 (%2) を復元しました。復元の前の内容は 1 番の版になりました");
const QString kGone = QStringLiteral("ﾌｧｲﾙが見つかりません (Navoki --restore で履歴の版から作り直せます)");
const QString kRemade = QStringLiteral("%1 番の版 (%2) からｱﾄﾞﾚｽ帳を作り直しました");

// A version's time as the user's clock shows it.
QString timeText(std::time_t kept)
{
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(kept)).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Reads the book whole, then tells of its recovery copies and keeps them.
void openBook(BookSession& session, const std::string& book, QTextStream& err)
{
    onFile(book, [&] { session.open(book); });
    keepRecoveryCopies(session, book, err);
}

std::vector<Version> versionsOf(const std::string& book)
{
    return onFile(book, [&] { return BookHistory(book).versions(); });
}

// A book that is gone (deleted, or taken away by a sync) keeps its history:
// its versions, when it has any, are listed, and one of them can make it again.
std::vector<Version> versionsOfGoneBook(const std::string& book)
{
    struct stat st;
    if (::stat(book.c_str(), &st) == 0 || errno != ENOENT)
        return {};
    return versionsOf(book);
}

const Version* versionNumbered(const std::vector<Version>& versions, int number)
{
    const auto found =
        std::find_if(versions.begin(), versions.end(), [&](const Version& v) { return v.number == number; });
    return found == versions.end() ? nullptr : &*found;
}

void listVersions(const std::string& book, const std::vector<Version>& versions, QTextStream& out)
{
    out << kHeader.arg(terminalText(book)) << Qt::endl;
    // Titles in the changes come from the book: shown escaped, and filled
    // in by one arg() so that a "%4" in one stays as it is.
    for (const Version& v : versions)
        out << kVersionRow.arg(QStringLiteral("%1").arg(v.number, 3), timeText(v.kept),
                               terminalText(changeText(v.change)), QString::number(v.lines))
            << Qt::endl;
}

int listHistory(const std::string& book, QTextStream& out, QTextStream& err)
{
    if (const std::vector<Version> left = versionsOfGoneBook(book); !left.empty()) {
        listVersions(book, left, out);
        err << QStringLiteral("Navoki: %1: %2").arg(terminalText(book), kGone) << Qt::endl;
        return 0;
    }
    BookSession session;
    openBook(session, book, err);
    const std::vector<Version> versions = versionsOf(book);
    if (versions.empty()) {
        out << kNoHistory.arg(terminalText(book)) << Qt::endl;
        return 0;
    }
    listVersions(book, versions, out);
    return 0;
}

// Makes a book that is gone again from one of its versions; false when it
// has none of that number, or when another program made the book meanwhile:
// then it is restored as any book is.
bool remakeGoneBook(const std::string& book, int number, QTextStream& out)
{
    const std::vector<Version> left = versionsOfGoneBook(book);
    const Version* version = versionNumbered(left, number);
    if (!version) {
        if (!left.empty())
            failOn(book, kNoSuchVersion.arg(number));
        return false;
    }
    const std::string content = onFile(book, [&] { return BookHistory(book).contentOf(*version); });
    if (!onFile(book, [&] { return createBook(book, FileText{content, nullptr, {}, nullptr}); }))
        return false;
    out << kRemade.arg(number).arg(timeText(version->kept)) << Qt::endl;
    return true;
}

int restoreVersion(const std::string& book, int number, QTextStream& out, QTextStream& err)
{
    if (remakeGoneBook(book, number, out))
        return 0;
    BookSession session;
    openBook(session, book, err);
    const std::vector<Version> versions = versionsOf(book);
    const Version* found = versionNumbered(versions, number);
    if (!found)
        failOn(book, kNoSuchVersion.arg(number));
    try {
        onFile(book, [&] { session.restore(number); });
    } catch (const BookWrittenError&) {
        // Restored; only reading the book back failed.
    }
    out << kRestored.arg(number).arg(timeText(found->kept)) << Qt::endl;
    return 0;
}

}  // namespace

int runHistory(const std::string& bookPath, QTextStream& out, QTextStream& err)
{
    return guarded(err, kNothingShown, [&] { return listHistory(bookPath, out, err); });
}

int runRestore(const std::string& bookPath, int number, QTextStream& out, QTextStream& err)
{
    return guarded(err, kNothingRestored, [&] { return restoreVersion(bookPath, number, out, err); });
}

}  // namespace navoki
