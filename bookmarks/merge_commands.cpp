/*
 * Lists a book's conflict copies, or merges them into it one after another. `listCopies` finds the
 * copies and prints a row for each. `mergeCopies` plans each copy against `content`, shows the
 * plan, then either carries the planned bytes on (dry run) or applies the merge and reads the book
 * again, so a later copy is planned on the result of the earlier ones. `runConflicts` and
 * `runMerge` wrap these in `guarded`, which gives the exit code.
 */
#include "bookmarks/merge_commands.h"

#include "bookmarks/command_support.h"
#include "merge/conflict_names.h"
#include "merge/copy_merge.h"
#include "platform/command_line.h"
#include "platform/sjis.h"
#include "state/book_session.h"
#include "store/file_bytes.h"

#include <QDateTime>

#include <sys/stat.h>

namespace navoki {

namespace {

// Every text the two commands print, in one place.
const QString kNothingListed = QStringLiteral("競合コピーを表示できませんでした");
// Worded as "from this copy on" because copies are merged one at a time: when the third fails, the
// first two are already in the book.
const QString kNothingMerged = QStringLiteral("この競合コピーから後は統合していません");
const QString kNoCopies = QStringLiteral("%1 の競合コピーはありません");
const QString kCopiesHeader = QStringLiteral("%1 の競合コピー (古い順。同期ソフト、名前の日付、ﾌｧｲﾙ)");
const QString kCopyRow = QStringLiteral("%1  %2  %3");
// %3 takes the verb ending and the note on the base together, so the line reads 統合します (…) in a
// real run and 統合すると (…) in a dry one.
const QString kPlanHeader = QStringLiteral("%1 を %2 に統合%3:");
const QString kWithBase = QStringLiteral(" (基準は履歴の %1 の版)");
const QString kWithoutBase = QStringLiteral(" (基準の版がないため、行を削除せずに追加だけします)");
const QString kComing = QStringLiteral("  + %1");
const QString kGoing = QStringLiteral("  - %1");
const QString kMoved = QStringLiteral("  ~ %1");
const QString kConflict = QStringLiteral("  ! 競合 (両方の行を残します):");
const QString kConflictBook = QStringLiteral("      ｱﾄﾞﾚｽ帳: %1");
const QString kConflictCopy = QStringLiteral("      競合コピー: %1");
const QString kNoChange = QStringLiteral("  (変更はありません)");
// %1 is the number of lines in the book and %2 the number that would go: 50 and 12 read "50 行のうち
// 12 行".
const QString kGuard =
    QStringLiteral("この統合でｱﾄﾞﾚｽ帳の %1 行のうち %2 行がなくなります。統合するには --force を指定して下さい");
const QString kCopyIsBook = QStringLiteral("ｱﾄﾞﾚｽ帳そのものは競合コピーとして統合できません");
const QString kCopyChanged = QStringLiteral("統合の準備の後で競合コピーが変わりました。もう一度実行して下さい");
const QString kCopyMoved = QStringLiteral("  競合コピーは履歴 (Navoki --history) に移しました");
const QString kCopyStayed = QStringLiteral("  競合コピーは残っています。もう一度統合して下さい");
const QString kSummary =
    QStringLiteral("%1 個の競合コピーを統合しました: 追加 %2 行、削除 %3 行、移動 %4 行、競合 %5 か所");
// Takes the same five figures in the same order as `kSummary`, since one chain of `arg` calls
// fills whichever of the two is chosen.
const QString kDrySummary = QStringLiteral(
    "%1 個の競合コピーを統合すると: 追加 %2 行、削除 %3 行、移動 %4 行、競合 %5 か所 (何も書き込んでいません)");

// Whether `copy` is the book's own file (the same name, or another link to
// it): merged, it would be moved into the history.
bool isTheBook(const std::string& book, const std::string& copy)
{
    // Device and inode are compared, not the paths, so a symbolic link, a hard link or another
    // spelling of the path is recognised too. When either file cannot be looked up the answer is
    // no, and the error is left to the reading that follows.
    struct stat b, c;
    return ::stat(book.c_str(), &b) == 0 && ::stat(copy.c_str(), &c) == 0 && b.st_dev == c.st_dev &&
           b.st_ino == c.st_ino;
}

QString toolName(SyncTool tool)
{
    switch (tool) {
    case SyncTool::Syncthing: return QStringLiteral("Syncthing");
    case SyncTool::Nextcloud: return QStringLiteral("Nextcloud");
    case SyncTool::OwnCloud: return QStringLiteral("ownCloud");
    case SyncTool::Dropbox: return QStringLiteral("Dropbox");
    }
    // Reached only by a value that is none of the enumerators; the row is then printed with an
    // empty tool name.
    return {};
}

// A line of a book, as the terminal may show it.
QString lineText(std::string_view line)
{
    // The bytes are decoded from Shift_JIS before `terminalText` sees them, as it has to work on
    // characters: the second byte of a Shift_JIS character can look like an ASCII one.
    return terminalText(sjis::decodeShown(line));
}

QString timeText(std::time_t when)
{
    // Formatted in UTC, so the time zone of the machine does not shift what is listed. The time of
    // the base version in `showPlan` is local time instead.
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(when), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

int listCopies(const std::string& book, QTextStream& out)
{
    // The book must be there to have copies.
    onFile(book, [&] { return readFileBytes(book).size(); });
    const std::vector<ConflictCopy> copies = findConflictCopies(book);
    if (copies.empty()) {
        // Having no copies is an ordinary answer and not a failure: it goes to `out` and the
        // result is 0.
        out << kNoCopies.arg(terminalText(book)) << Qt::endl;
        return 0;
    }
    out << kCopiesHeader.arg(terminalText(book)) << Qt::endl;
    for (const ConflictCopy& copy : copies)
        out << kCopyRow.arg(toolName(copy.tool), timeText(copy.when), terminalText(copy.path)) << Qt::endl;
    return 0;
}

// Sums for the closing summary. `conflicts` counts places, not lines: one conflict with three
// lines on each side adds 1.
struct Totals {
    int copies = 0;
    std::size_t coming = 0, going = 0, moved = 0, conflicts = 0;

    void add(const MergePlan& plan)
    {
        ++copies;
        coming += plan.coming.size();
        going += plan.going.size();
        moved += plan.moved.size();
        conflicts += plan.conflicts.size();
    }
};

void showPlan(const CopyMerge& merge, bool dryRun, QTextStream& out)
{
    // Without a base version there is nothing to tell a line deleted on one side from a line added
    // on the other, so the header says that lines are only added.
    const QString base =
        merge.base ? kWithBase.arg(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(merge.base->version.kept))
                                       .toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                   : kWithoutBase;
    out << kPlanHeader.arg(terminalText(merge.copy), terminalText(merge.book),
                           (dryRun ? QStringLiteral("すると") : QStringLiteral("します")) + base)
        << Qt::endl;
    const MergePlan& plan = merge.plan;
    if (!plan.changes())
        out << kNoChange << Qt::endl;
    for (const std::string& line : plan.coming)
        out << kComing.arg(lineText(line)) << Qt::endl;
    for (const std::string& line : plan.going)
        out << kGoing.arg(lineText(line)) << Qt::endl;
    for (const std::string& line : plan.moved)
        out << kMoved.arg(lineText(line)) << Qt::endl;
    // Both sides of a conflict are listed in full, the book's lines first. A side without lines
    // prints nothing below the heading.
    for (const MergeConflict& conflict : plan.conflicts) {
        out << kConflict << Qt::endl;
        for (const std::string& line : conflict.book)
            out << kConflictBook.arg(lineText(line)) << Qt::endl;
        for (const std::string& line : conflict.copy)
            out << kConflictCopy.arg(lineText(line)) << Qt::endl;
    }
}

int mergeCopies(const std::string& book, std::vector<std::string> copies, bool dryRun, bool force, QTextStream& out,
                QTextStream& err)
{
    BookSession session;
    // The session reads the book only when it has recovery copies to keep,
    // and once a merge is written.
    std::string content = onFile(book, [&] { return readFileBytes(book); });
    keepRecoveryCopies(session, book, err);
    // An empty list stands for every copy found. The paths are collected before the first merge,
    // so copies that leave the folder during the loop do not disturb it.
    if (copies.empty()) {
        for (const ConflictCopy& copy : findConflictCopies(book))
            copies.push_back(copy.path);
        if (copies.empty()) {
            out << kNoCopies.arg(terminalText(book)) << Qt::endl;
            return 0;
        }
    }
    Totals totals;
    for (const std::string& copy : copies) {
        // Checked as each copy's turn comes, before it is planned. `failOn` must not return, here
        // and below: the code after it relies on the check having passed.
        if (isTheBook(book, copy))
            failOn(copy, kCopyIsBook);
        // Planned against `content`, which is the book as the copies before this one leave it. An
        // error in here is reported under the copy's name.
        const CopyMerge planned = onFile(copy, [&] { return planMerge(book, content, copy); });
        // Shown before the guard is tested, so that a user who is told to add --force has already
        // seen which lines would go.
        showPlan(planned, dryRun, out);
        if (!force && mergeNeedsForce(planned.plan)) {
            const QString guard = kGuard.arg(planned.plan.bookLines).arg(planned.plan.going.size());
            // A real run stops here with nothing of this copy written. A dry run prints the same
            // sentence, indented under the plan, and goes on to the next copy.
            if (!dryRun)
                failOn(book, guard);
            out << QStringLiteral("  ") << guard << Qt::endl;
        }
        if (dryRun) {
            // Stands in for writing the book: the second copy is planned against the result of the
            // first, as in a real run, and the totals add up the same way.
            content = planned.plan.bytes;
            totals.add(planned.plan);
            continue;
        }
        // Declared outside the `try` because the handler fills in only the plan; the checks below
        // then see the outcome and `copyKept` that a fresh `MergeResult` has.
        MergeResult result;
        try {
            result = onFile(book, [&] { return applyMerge(session, planned, force); });
        } catch (const BookWrittenError&) {
            // Merged; only reading the book back failed. The copy stays, to
            // be merged again, which then changes nothing.
            result.plan = planned.plan;
        }
        // The plan was made from an earlier reading of the copy, so `applyMerge` can still refuse
        // it here. The command ends, and merges already made stay.
        if (result.outcome == MergeResult::Outcome::CopyChanged)
            failOn(copy, kCopyChanged);
        // The guard can also stop the merge while it is applied. The figures come from
        // `result.plan`, the plan `applyMerge` reports, and not from the one shown above.
        if (result.outcome == MergeResult::Outcome::Guarded)
            failOn(book, kGuard.arg(result.plan.bookLines).arg(result.plan.going.size()));
        out << (result.copyKept ? kCopyMoved : kCopyStayed) << Qt::endl;
        totals.add(result.plan);
        // Read from the disk and not taken from the plan, so the next copy is planned against what
        // the book really holds now. A failure here ends the command, though this merge is done.
        content = onFile(book, [&] { return readFileBytes(book); });
    }
    out << (dryRun ? kDrySummary : kSummary)
               .arg(totals.copies)
               .arg(totals.coming)
               .arg(totals.going)
               .arg(totals.moved)
               .arg(totals.conflicts)
        << Qt::endl;
    return 0;
}

}  // namespace

int runConflicts(const std::string& bookPath, QTextStream& out, QTextStream& err)
{
    return guarded(err, kNothingListed, [&] { return listCopies(bookPath, out); });
}

// `mergeCopies` takes the list by value, since it fills it itself when no copies are named.
int runMerge(const std::string& bookPath, const std::vector<std::string>& copies, bool dryRun, bool force,
             QTextStream& out, QTextStream& err)
{
    return guarded(err, kNothingMerged, [&] { return mergeCopies(bookPath, copies, dryRun, force, out, err); });
}

}  // namespace navoki
