/*
 * Offers to merge a book's conflict copies into it, one copy after another. For each copy a merge
 * is planned from the files as they are now, shown to the user, and applied through the session
 * only if accepted. The window itself writes nothing: it displays the plan and hands back whether
 * it was accepted and whether a large loss of lines was confirmed. The showing step is passed in
 * as a function, so the merge loop does not depend on the window.
 */
#include "launcher/conflict_window.h"

#include "merge/conflict_names.h"
#include "platform/desktop.h"
#include "platform/forms.h"
#include "platform/guard.h"
#include "platform/paths.h"
#include "platform/sjis.h"
#include "state/book_session.h"
#include "store/file_bytes.h"
#include "ui_ConflictWindow.h"

#include <QDateTime>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>

namespace navoki {

namespace {

const QString kCopy = QStringLiteral("競合コピー: %1");
const QString kBase = QStringLiteral("基準: 履歴の %1 の版");
const QString kNoBase = QStringLiteral("基準: 履歴に基準の版がないため、行を削除せずに追加だけします");
const QString kComing = QStringLiteral("ｺﾋﾟｰから加わる行 (%1 行)");
const QString kGoing = QStringLiteral("なくなる行 (%1 行)");
const QString kMoved = QStringLiteral("移動する行 (%1 行)");
const QString kConflicts = QStringLiteral("競合 (%1 か所、両方の行を残します)");
const QString kWarning = QStringLiteral("注意: この統合でｱﾄﾞﾚｽ帳の %1 行のうち %2 行がなくなります。");
const QString kAgain = QStringLiteral("この統合でｱﾄﾞﾚｽ帳の %1 行のうち %2 行がなくなります。本当に統合しますか?");
const QString kFound =
    QStringLiteral("このｱﾄﾞﾚｽ帳には、同期ソフトが作った競合コピーがあります:\n%1\n今、ｱﾄﾞﾚｽ帳に統合しますか?");
const QString kCopyChanged = QStringLiteral("表示している間に競合コピーが変わりました。もう一度読み直して表示します");
const QString kGuardAgain =
    QStringLiteral("表示している間にｱﾄﾞﾚｽ帳が変わり、多くの行がなくなる統合になりました。もう一度表示します");
const QString kMovedRow = QStringLiteral("(移動) %1");
const QString kBookRow = QStringLiteral("ｱﾄﾞﾚｽ帳: %1");
const QString kCopyRow = QStringLiteral("ｺﾋﾟｰ:     %1");

// The shown text is decoded and may carry a prefix, so each item also keeps the line's original
// bytes as its data.
void fill(QListWidget* list, const std::vector<std::string>& lines, const QString& format = QStringLiteral("%1"))
{
    for (const std::string& line : lines) {
        auto* item = new QListWidgetItem(format.arg(sjis::decodeShown(line)), list);
        item->setData(Qt::UserRole, QByteArray::fromStdString(line));
    }
}

}  // namespace

ConflictWindow::ConflictWindow(Desktop& desktop, const CopyMerge& merge, QWidget* parent)
    : QDialog(parent), desktop_(desktop), ui_(std::make_unique<Ui::ConflictWindow>())
{
    ui_->setupUi(this);
    const MergePlan& plan = merge.plan;
    ui_->LabelCopy->setText(kCopy.arg(pathText(merge.copy)));
    ui_->LabelBase->setText(merge.base
                                ? kBase.arg(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(merge.base->version.kept))
                                                .toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                                : kNoBase);
    ui_->LabelComing->setText(kComing.arg(plan.coming.size()));
    fill(ui_->ListComing, plan.coming);
    QString going = kGoing.arg(plan.going.size());
    // Moved lines share the list with the vanishing ones, marked by their own prefix. Two
    // vanishing lines and one moved give the heading "なくなる行 (2 行)、移動する行 (1 行)".
    if (!plan.moved.empty())
        going += QStringLiteral("、") + kMoved.arg(plan.moved.size());
    ui_->LabelGoing->setText(going);
    fill(ui_->ListGoing, plan.going);
    fill(ui_->ListGoing, plan.moved, kMovedRow);
    ui_->LabelConflicts->setText(kConflicts.arg(plan.conflicts.size()));
    for (const MergeConflict& conflict : plan.conflicts) {
        fill(ui_->ListConflicts, conflict.book, kBookRow);
        fill(ui_->ListConflicts, conflict.copy, kCopyRow);
    }
    // The counts are kept as members because mergeClicked needs them for its question after the
    // constructor's plan reference has gone out of scope.
    bookLines_ = plan.bookLines;
    going_ = plan.going.size();
    guarded_ = mergeNeedsForce(plan);
    ui_->LabelWarning->setText(guarded_ ? kWarning.arg(bookLines_).arg(going_) : QString());
    ui_->LabelWarning->setVisible(guarded_);
    connectGuarded(ui_->ButtonMerge, &QPushButton::clicked, this, desktop_, [this] { mergeClicked(); });
    connect(ui_->ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Cancel is the default button, so merging has to be chosen.
    ui_->ButtonCancel->setDefault(true);
}

ConflictWindow::~ConflictWindow() = default;

void ConflictWindow::mergeClicked()
{
    if (guarded_) {
        // Refusing the second question leaves the window open with the plan still shown. forced_
        // becomes true only after this confirmation; a merge below the guard's threshold is
        // accepted with it still false.
        if (!desktop_.confirm(this, kAgain.arg(bookLines_).arg(going_)))
            return;
        forced_ = true;
    }
    accept();
}

ShowMerge conflictWindowShow(QWidget* parent, Desktop& desktop)
{
    // The returned function keeps the parent pointer and a reference to the desktop, so both must
    // outlive it.
    return [parent, &desktop](const CopyMerge& merge, bool& forced) {
        ConflictWindow window(desktop, merge, parent);
        const bool accepted = window.exec() == QDialog::Accepted;
        forced = window.forced();
        return accepted;
    };
}

int offerConflictMerge(QWidget* parent, Desktop& desktop, BookSession& session, const std::string& book,
                       const ShowMerge& show)
{
    const std::vector<ConflictCopy> copies = findConflictCopies(book);
    if (copies.empty())
        return 0;
    QStringList names;
    for (const ConflictCopy& copy : copies)
        names << QFileInfo(pathText(copy.path)).fileName();
    // One question covers all the copies; declining it leaves every one of them unmerged.
    if (!desktop.confirm(parent, kFound.arg(names.join(QLatin1Char('\n')))))
        return 0;
    int merged = 0;
    for (const ConflictCopy& copy : copies) {
        for (;;) {
            // The book is read again in each round, so a second copy is planned against the book
            // with the first already merged, and a retry sees the files as they have become.
            const CopyMerge planned = planMerge(book, readFileBytes(book), copy.path);
            // The flag starts false in each round: a confirmation counts only for the plan it was
            // given for.
            bool forced = false;
            // Cancelling ends the whole offer, not just this copy. With three copies, merging the
            // first and cancelling the second returns 1, and the third is not shown.
            if (!show(planned, forced))
                return merged;
            const MergeResult result = applyMerge(session, planned, forced);
            if (result.outcome == MergeResult::Outcome::Merged) {
                ++merged;
                break;
            }
            // The merge was not carried out, so the reason is given and the loop plans and shows
            // the same copy again, until it is merged or the user cancels.
            desktop.message(parent, result.outcome == MergeResult::Outcome::CopyChanged ? kCopyChanged : kGuardAgain);
        }
    }
    return merged;
}

}  // namespace navoki
