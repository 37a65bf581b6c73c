/*
 * Carries out the editor's two-step row commands, delete and move: a start button turns a mode on,
 * clicks in the list pick rows, and an exec button asks for confirmation and hands the row numbers
 * to the book session. The modes and the move's row numbers live in EditorState, while each pick
 * also keeps the bytes of its line, so that a row whose content has changed since the click is
 * noticed. Both exec handlers drop stale picks first, then write through runWrite, which turns the
 * session's two book errors into messages. Delete and move modes are independent and can be on
 * together.
 */
#include "editor/NavokiSubU.h"

#include "platform/guard.h"
#include "platform/paths.h"
#include "platform/sjis.h"
#include "store/book_file.h"
#include "store/entry_line.h"
#include "ui_TForm2.h"

#include <exception>

namespace navoki {

namespace {

const QString kChooseModeFirst =
    QStringLiteral("先に、「削除」なら「①削除開始」ﾎﾞﾀﾝを、「並び替え」なら「①並び替え開始」ﾎﾞﾀﾝをｸﾘｯｸして下さい！");
const QString kPickRowToDelete = QStringLiteral("削除したい行をﾏｳｽでｸﾘｯｸして下さい！");
const QString kPickEntryRow = QStringLiteral("ｱﾄﾞﾚｽの入っている行をｸﾘｯｸして下さい！");
const QString kConfirmUpdate = QStringLiteral("更新しますか？");
const QString kChangedElsewhere =
    QStringLiteral("ｱﾄﾞﾚｽ帳が他のﾌﾟﾛｸﾞﾗﾑで変更されていたので、読み込み直しました。もう一度操作して下さい！");

QString savedMessage(const std::string& bookFileName)
{
    return QStringLiteral("更新データを ") + pathText(bookFileName) + QStringLiteral(" に保存しました！");
}

// A picked row is shown by its title field: the first 24 bytes.
QString pickCaption(const std::string& row)
{
    return sjis::decode(SplitEntryLine(row).title);
}

}  // namespace

void TForm2::connectDeleteMove()
{
    connectGuarded(ui_->SpButtonDeleteStart, &QToolButton::clicked, this, desktop_,
                   [this] { SpButtonDeleteStartClick(); });
    connectGuarded(ui_->SpButtonDeleteCancel, &QToolButton::clicked, this, desktop_,
                   [this] { SpButtonDeleteCancelClick(); });
    connectGuarded(ui_->SpButtonDeleteExec, &QToolButton::clicked, this, desktop_,
                   [this] { SpButtonDeleteExecClick(); });
    connectGuarded(ui_->SpButtonMoveStart, &QToolButton::clicked, this, desktop_, [this] { SpButtonMoveStartClick(); });
    connectGuarded(ui_->SpButtonMoveCancel, &QToolButton::clicked, this, desktop_,
                   [this] { SpButtonMoveCancelClick(); });
    connectGuarded(ui_->SpButtonMoveExec, &QToolButton::clicked, this, desktop_, [this] { SpButtonMoveExecClick(); });
    // A ListBox1 of another widget class gets no click handler here, and rows could then not be
    // picked.
    if (auto* list = qobject_cast<RowListWidget*>(ui_->ListBox1))
        connect(list, &RowListWidget::mouseDown, this,
                [this](Qt::MouseButton button) { runGuarded(desktop_, this, [&] { ListBox1MouseDown(button); }); });
}

void TForm2::ListBox1MouseDown(Qt::MouseButton)
{
    // Every mouse button counts the same.
    EditorState& e = state_.editor;
    if (!e.DeleteMode && !e.MoveMode) {
        desktop_.beep();
        desktop_.message(this, kChooseModeFirst);
        return;
    }
    // Reached with move mode on, delete mode off and both waits over, for example after source and
    // target have been clicked.
    if (!e.DeleteMode && !e.MoveWaitSource && !e.MoveWaitTarget)
        return;  // a finished or complete move pick takes no more rows

    // Only an entry row may be picked: the rewrites take their lines from the
    // first EntryCount rows and would otherwise drop a line nobody chose.
    const int row = rows_.selectedIndex();
    // With an EntryCount of 7, rows 0 to 6 pass and row 7, a filler row, is refused. The last test
    // keeps the read below within the list.
    if (row < 0 || row >= state_.session.book().EntryCount || row >= rows_.count()) {
        desktop_.beep();
        desktop_.message(this, kPickEntryRow);
        return;
    }
    // The whole line is kept, not just the caption, so two entries with the same title but
    // different URLs remain distinguishable.
    const std::string bytes = rows_.read(row);
    const QString caption = pickCaption(bytes);

    // In delete mode each further click replaces the pick. There is no return here: with both
    // modes on, the same click also serves the move.
    if (e.DeleteMode) {
        ui_->SpButtonDeleteExec->setEnabled(true);
        ui_->SpButtonDeleteCancel->setEnabled(true);
        ui_->LabelDelFName->setText(caption);
        deletePick_ = {row, bytes};
    }
    // The else keeps one click from filling both picks. After a start, clicking row 5 and then row
    // 2 gives source 5 and target 2, and only the second click enables the exec button.
    if (e.MoveWaitSource) {
        e.MoveSourceRow = row;
        ui_->LabelMove1->setText(caption);
        e.MoveWaitSource = false;
        e.MoveWaitTarget = true;
        moveSourcePick_ = {row, bytes};
    } else if (e.MoveWaitTarget) {
        e.MoveTargetRow = row;
        ui_->LabelMove2->setText(caption);
        e.MoveWaitSource = false;
        e.MoveWaitTarget = false;
        ui_->SpButtonMoveExec->setEnabled(true);
        moveTargetPick_ = {row, bytes};
    }
}

void TForm2::SpButtonDeleteStartClick()
{
    // The exec button is left alone here; a pick enables it.
    state_.editor.DeleteMode = true;
    setDeleteCaptionEnabled(true);
}

void TForm2::SpButtonDeleteCancelClick()
{
    // Also called by dropStalePicks and runWrite, so it has to work when no delete is under way.
    state_.editor.DeleteMode = false;
    ui_->SpButtonDeleteExec->setEnabled(false);
    ui_->SpButtonDeleteCancel->setEnabled(false);
    setDeleteCaptionEnabled(false);
    ui_->LabelDelFName->clear();
    deletePick_ = {};
}

void TForm2::SpButtonDeleteExecClick()
{
    dropStalePicks();
    EditorState& e = state_.editor;
    if (!e.DeleteMode || deletePick_.row < 0) {
        desktop_.message(this, kPickRowToDelete);
        return;
    }
    if (!desktop_.confirm(this, kConfirmUpdate)) {
        ui_->SpButtonDeleteExec->setEnabled(false);
        setDeleteCaptionEnabled(false);
        ui_->LabelDelFName->clear();
        e.DeleteMode = false;
        deletePick_ = {};
        return;
    }

    // The row the label shows and the user confirmed, wherever the
    // selection has gone since.
    const int row = deletePick_.row;
    if (!runWrite([&] { state_.session.deleteRow(row); }, [this] { tellSavedToBook(); }))
        return;
    deletePick_ = {};
    tellSavedToBook();
    ui_->SpButtonDeleteExec->setEnabled(false);
    ui_->SpButtonDeleteCancel->setEnabled(false);
    setDeleteCaptionEnabled(false);
    ui_->LabelDelFName->clear();
    e.DeleteMode = false;
}

void TForm2::SpButtonMoveStartClick()
{
    EditorState& e = state_.editor;
    e.MoveMode = true;
    e.MoveWaitSource = true;
    e.MoveWaitTarget = false;
    ui_->SpButtonMoveCancel->setEnabled(true);
    setMoveCaptionsEnabled(true);
    ui_->LabelMove1->clear();
    ui_->LabelMove2->clear();
    // 0 is also a valid row, so these values cannot show whether a pick was made; the row of -1 in
    // the emptied picks does.
    e.MoveSourceRow = 0;
    e.MoveTargetRow = 0;
    moveSourcePick_ = {};
    moveTargetPick_ = {};
}

void TForm2::SpButtonMoveCancelClick()
{
    EditorState& e = state_.editor;
    e.MoveMode = e.MoveWaitSource = e.MoveWaitTarget = false;
    e.MoveSourceRow = e.MoveTargetRow = 0;
    ui_->LabelMove1->clear();
    ui_->LabelMove2->clear();
    ui_->SpButtonMoveCancel->setEnabled(false);
    ui_->SpButtonMoveExec->setEnabled(false);
    setMoveCaptionsEnabled(false);
    moveSourcePick_ = {};
    moveTargetPick_ = {};
}

void TForm2::SpButtonMoveExecClick()
{
    dropStalePicks();
    EditorState& e = state_.editor;
    if (!e.MoveMode)
        return;  // cancelled, possibly just now because a pick went stale
    // Only picks made since the last start count; without both of them the
    // button does what it does before any pick: nothing, with the beep of
    // every other click that is not taken.
    if (moveSourcePick_.row < 0 || moveTargetPick_.row < 0) {
        desktop_.beep();
        return;
    }

    ui_->SpButtonMoveCancel->setEnabled(false);
    ui_->SpButtonMoveExec->setEnabled(false);
    if (!desktop_.confirm(this, kConfirmUpdate)) {
        ui_->LabelMove1->clear();
        ui_->LabelMove2->clear();
        e.MoveMode = e.MoveWaitSource = e.MoveWaitTarget = false;
        e.MoveSourceRow = e.MoveTargetRow = 0;
        setMoveCaptionsEnabled(false);
        moveSourcePick_ = {};
        moveTargetPick_ = {};
        return;
    }

    // The rows are copied and the picks emptied before the write. Otherwise the refill after the
    // move would find other lines in the picked rows, and dropStalePicks would cancel the move as
    // stale.
    const int from = e.MoveSourceRow;
    const int to = e.MoveTargetRow;
    e.MoveWaitSource = e.MoveWaitTarget = false;
    moveSourcePick_ = {};
    moveTargetPick_ = {};
    if (!runWrite([&] { state_.session.moveRow(from, to); }, [this] { tellSavedToBook(); }))
        return;
    tellSavedToBook();
    ui_->LabelMove1->clear();
    ui_->LabelMove2->clear();
    setMoveCaptionsEnabled(false);
}

bool TForm2::pickIsCurrent(const Pick& pick) const
{
    // The bounds come first so that only an existing row is read. If row 3 was picked and row 1
    // has since been deleted, row 3 holds the former row 4 and the pick is stale, unless both
    // lines are identical.
    return pick.row >= 0 && pick.row < state_.session.book().EntryCount && pick.row < rows_.count() &&
           rows_.read(pick.row) == pick.bytes;
}

void TForm2::dropStalePicks()
{
    if (deletePick_.row >= 0 && !pickIsCurrent(deletePick_))
        SpButtonDeleteCancelClick();
    // One stale pick cancels the whole move, since the remaining one is no use alone.
    if ((moveSourcePick_.row >= 0 && !pickIsCurrent(moveSourcePick_)) ||
        (moveTargetPick_.row >= 0 && !pickIsCurrent(moveTargetPick_)))
        SpButtonMoveCancelClick();
}

void TForm2::tellSavedToBook()
{
    desktop_.beep();
    desktop_.message(this, savedMessage(state_.session.book().BookFileName));
}

bool TForm2::runWrite(const std::function<void()>& flow, const std::function<void()>& saved)
{
    // Other exceptions pass through to the caller. A nested cause is rethrown after the message,
    // so false is returned only when the caught error carries none; either way the caller's
    // success steps are skipped.
    try {
        flow();
        return true;
    } catch (const BookChangedError& changed) {
        // Both windows show the book as it is now by the time the user reads
        // why; if it could not be read again, its own error follows.
        SpButtonDeleteCancelClick();
        // Both modes end before the message appears, because their picks refer to rows of the book
        // as it was before it was read again.
        SpButtonMoveCancelClick();
        desktop_.beep();
        desktop_.message(this, kChangedElsewhere);
        std::rethrow_if_nested(changed);
    } catch (const BookWrittenError& written) {
        saved();
        std::rethrow_if_nested(written);
    }
    return false;
}

}  // namespace navoki
