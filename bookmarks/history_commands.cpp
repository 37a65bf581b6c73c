#include "bookmarks/history_commands.h"

#include "bookmarks/command_support.h"
#include "platform/change_text.h"
#include "platform/command_line.h"
#include "state/book_session.h"
#include "store/book_history.h"

#include <QDateTime>

#include <algorithm>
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

int listHistory(const std::string& book, QTextStream& out, QTextStream& err)
{
    BookSession session;
    openBook(session, book, err);
    const std::vector<Version> versions = versionsOf(book);
    if (versions.empty()) {
        out << kNoHistory.arg(terminalText(book)) << Qt::endl;
        return 0;
    }
    out << kHeader.arg(terminalText(book)) << Qt::endl;
    // Titles in the changes come from the book: shown escaped, and filled
    // in by one arg() so that a "%4" in one stays as it is.
    for (const Version& v : versions)
        out << kVersionRow.arg(QStringLiteral("%1").arg(v.number, 3), timeText(v.kept),
                               terminalText(changeText(v.change)), QString::number(v.lines))
            << Qt::endl;
    return 0;
}

int restoreVersion(const std::string& book, int number, QTextStream& out, QTextStream& err)
{
    BookSession session;
    openBook(session, book, err);
    const std::vector<Version> versions = versionsOf(book);
    const auto found =
        std::find_if(versions.begin(), versions.end(), [&](const Version& v) { return v.number == number; });
    if (found == versions.end())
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
