#include "bookmarks/history_commands.h"

#include "bookmarks/command_support.h"
#include "platform/change_text.h"
#include "platform/command_line.h"
#include "platform/sjis.h"
#include "state/book_session.h"
#include "store/book_history.h"
#include "store/book_text.h"
#include "store/book_writer.h"
#include "store/file_bytes.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace navoki {

namespace {

// Every text the two commands print, in one place.
const QString kNothingShown = QStringLiteral("履歴を表示できませんでした");
const QString kNothingRestored = QStringLiteral("何も復元しませんでした");
const QString kHeader = QStringLiteral("%1 の履歴 (新しい順)");
const QString kColumns = QStringLiteral("番号  日時                   行数  この版の内容を置き換えた変更");
const QString kVersionRow = QStringLiteral("%1  %2  %3  %4");
const QString kSameAsBook = QStringLiteral(" (今のｱﾄﾞﾚｽ帳と同じ内容)");
const QString kLastState = QStringLiteral("なし (ﾌｧｲﾙがなくなる前の最後の内容)");
const QString kNoHistory = QStringLiteral("%1 の履歴はありません");
const QString kNoSuchVersion = QStringLiteral("履歴に %1 番の版はありません");
const QString kRestored = QStringLiteral("%1 番の版 (%2) を復元しました。復元の前の内容は 1 番の版になりました");
const QString kGone = QStringLiteral("ﾌｧｲﾙが見つかりません (Navoki --restore で履歴の版から作り直せます)");
const QString kRemade = QStringLiteral("%1 番の版 (%2) からｱﾄﾞﾚｽ帳を作り直しました");
const QString kOnlyInVersion = QStringLiteral("%1 番の版 (%2) にだけある行: %3 行");
const QString kOnlyInBook = QStringLiteral("今のｱﾄﾞﾚｽ帳にだけある行: %1 行");
const QString kNoDifference = QStringLiteral("%1 番の版は今のｱﾄﾞﾚｽ帳と同じ内容です");

// A version's time as the user's clock shows it, to the second.
QString timeText(std::time_t kept)
{
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(kept)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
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

bool bookIsGone(const std::string& book)
{
    struct stat st;
    return ::stat(book.c_str(), &st) != 0 && errno == ENOENT;
}

// A book that is gone (deleted, or taken away by a sync) keeps its history:
// its versions, its last state first, when it has any, are listed, and one of
// them can make it again.
std::vector<Version> versionsOfGoneBook(const std::string& book)
{
    if (!bookIsGone(book))
        return {};
    return onFile(book, [&] { return BookHistory(book).versionsWithCurrent(); });
}

const Version* versionNumbered(const std::vector<Version>& versions, int number)
{
    const auto found =
        std::find_if(versions.begin(), versions.end(), [&](const Version& v) { return v.number == number; });
    return found == versions.end() ? nullptr : &*found;
}

// Whether `version` holds exactly the bytes `content` of the book, whose file
// has status `st`.
bool sameAsBook(const BookHistory& history, const Version& version, const struct stat& st, const std::string& content)
{
    if (version.device == static_cast<std::uint64_t>(st.st_dev) &&
        version.inode == static_cast<std::uint64_t>(st.st_ino))
        return true;
    if (version.size != content.size())
        return false;
    try {
        return history.contentOf(version) == content;
    } catch (const IoError&) {
        return false;
    }
}

void listVersions(const std::string& book, const std::vector<Version>& versions, QTextStream& out)
{
    const BookHistory history(book);
    struct stat st;
    std::string content;
    bool bookThere = false;
    if (::stat(book.c_str(), &st) == 0) {
        try {
            content = readFileBytes(book);
            bookThere = true;
        } catch (const IoError&) {
        }
    }
    out << kHeader.arg(terminalText(book)) << Qt::endl << kColumns << Qt::endl;
    // Titles in the changes come from the book: shown escaped, and filled
    // in by one arg() so that a "%4" in one stays as it is.
    for (const Version& v : versions) {
        QString change = v.change.kind == ChangeKind::Current ? kLastState : terminalText(changeText(v.change));
        if (bookThere && sameAsBook(history, v, st, content))
            change += kSameAsBook;
        out << kVersionRow.arg(QStringLiteral("%1").arg(v.number, 4), timeText(v.kept),
                               QStringLiteral("%1").arg(v.lines, 4), change)
            << Qt::endl;
    }
}

// The lines of `text` that `other` does not have, as many times as they are
// more often in `text`, in their order.
std::vector<std::string_view> linesNotIn(std::string_view text, std::string_view other)
{
    std::unordered_map<std::string_view, std::size_t> counts;
    forEachLine(other, [&](std::string_view line) { ++counts[line]; });
    std::vector<std::string_view> only;
    forEachLine(text, [&](std::string_view line) {
        const auto found = counts.find(line);
        if (found != counts.end() && found->second > 0)
            --found->second;
        else
            only.push_back(line);
    });
    return only;
}

void printLines(const std::vector<std::string_view>& lines, QChar mark, QTextStream& out)
{
    for (const std::string_view line : lines)
        out << mark << QStringLiteral(" ") << terminalText(sjis::decode(line)) << Qt::endl;
}

// How version `number` differs from the book as it stands.
int showDifference(const std::string& book, int number, QTextStream& out, QTextStream& err)
{
    const bool gone = bookIsGone(book);
    BookSession session;
    if (!gone)
        openBook(session, book, err);
    const std::vector<Version> versions = gone ? versionsOfGoneBook(book) : versionsOf(book);
    const Version* version = versionNumbered(versions, number);
    if (!version)
        failOn(book, kNoSuchVersion.arg(number));
    const std::string kept = onFile(book, [&] { return BookHistory(book).contentOf(*version); });
    const std::string now = gone ? std::string() : onFile(book, [&] { return readFileBytes(book); });
    const std::vector<std::string_view> onlyKept = linesNotIn(kept, now);
    const std::vector<std::string_view> onlyNow = linesNotIn(now, kept);
    if (onlyKept.empty() && onlyNow.empty()) {
        out << kNoDifference.arg(number) << Qt::endl;
        return 0;
    }
    out << kOnlyInVersion.arg(number).arg(timeText(version->kept)).arg(onlyKept.size()) << Qt::endl;
    printLines(onlyKept, QLatin1Char('-'), out);
    out << kOnlyInBook.arg(onlyNow.size()) << Qt::endl;
    printLines(onlyNow, QLatin1Char('+'), out);
    if (gone)
        err << QStringLiteral("Navoki: %1: %2").arg(terminalText(book), kGone) << Qt::endl;
    return 0;
}

int listHistory(const std::string& book, int number, QTextStream& out, QTextStream& err)
{
    if (number > 0)
        return showDifference(book, number, out, err);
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

// Makes a book that is gone again from one of its versions, through the
// session, as any change; false when it has none of that number, or when
// another program made the book meanwhile: then it is restored as any book is.
bool remakeGoneBook(const std::string& book, int number, QTextStream& out)
{
    const std::vector<Version> left = versionsOfGoneBook(book);
    const Version* version = versionNumbered(left, number);
    if (!version) {
        if (!left.empty())
            failOn(book, kNoSuchVersion.arg(number));
        return false;
    }
    BookSession session;
    try {
        if (!onFile(book, [&] { return session.remake(book, number); }))
            return false;
    } catch (const BookWrittenError&) {
        // Made again; only reading the book back failed.
    }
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

int runHistory(const std::string& bookPath, int number, QTextStream& out, QTextStream& err)
{
    return guarded(err, kNothingShown, [&] { return listHistory(bookPath, number, out, err); });
}

int runRestore(const std::string& bookPath, int number, QTextStream& out, QTextStream& err)
{
    return guarded(err, kNothingRestored, [&] { return restoreVersion(bookPath, number, out, err); });
}

}  // namespace navoki
