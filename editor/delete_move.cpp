#include "editor/NavokiSubU.h"

#include "platform/guard.h"
#include "platform/paths.h"
#include "platform/sjis.h"
#include "store/book_file.h"
#include "store/entry_line.h"
#include "store/io_error.h"
#include "ui_TForm2.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace navoki {

namespace {

const QString kChooseModeFirst =
    QStringLiteral("先に、「削除」なら「①削除開始」ﾎﾞﾀﾝを、「並び替え」なら「①並び替え開始」ﾎﾞﾀﾝをｸﾘｯｸして下さい！");
const QString kPickRowToDelete = QStringLiteral("削除したい行をﾏｳｽでｸﾘｯｸして下さい！");
const QString kPickEntryRow = QStringLiteral("ｱﾄﾞﾚｽの入っている行をｸﾘｯｸして下さい！");
const QString kNoBookOpen = QStringLiteral("ｱﾄﾞﾚｽ帳が開かれていないので、更新できません！");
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

// What a rewrite writes when rows 0 to n-1 of the list are the book's
// listed lines.
BookText linesToWrite(const RowList& rows, int n, const BookState& book)
{
    std::vector<std::string> listed;
    listed.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i)
        listed.push_back(rows.read(i));
    return composeRewrite(book, std::move(listed));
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
    // The handler looks at no property of the press, so the button is not passed on.
    if (auto* list = qobject_cast<RowListWidget*>(ui_->ListBox1))
        connectGuarded(list, &RowListWidget::mouseDown, this, desktop_, [this] { ListBox1MouseDown(Qt::NoButton); });
}

void TForm2::ListBox1MouseDown(Qt::MouseButton)
{
    EditorState& e = state_.editor;
    if (!e.DeleteMode && !e.MoveMode) {
        desktop_.beep();
        desktop_.message(this, kChooseModeFirst);
        return;
    }
    if (!e.DeleteMode && !e.MoveWaitSource && !e.MoveWaitTarget)
        return;  // a finished or complete move pick takes no more rows

    // Only an entry row may be picked: the rewrites take their lines from the
    // first EntryCount rows and would otherwise drop a line nobody chose.
    const int row = rows_.selectedIndex();
    if (row < 0 || row >= state_.book.EntryCount || row >= rows_.count()) {
        desktop_.beep();
        desktop_.message(this, kPickEntryRow);
        return;
    }
    const std::string bytes = rows_.read(row);
    const QString caption = pickCaption(bytes);

    if (e.DeleteMode) {
        ui_->SpButtonDeleteExec->setEnabled(true);
        ui_->SpButtonDeleteCancel->setEnabled(true);
        ui_->LabelDelFName->setText(caption);
        deletePick_ = {row, bytes};
    }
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
    state_.editor.DeleteMode = true;
    setDeleteCaptionEnabled(true);
}

void TForm2::SpButtonDeleteCancelClick()
{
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
    BookState& book = state_.book;
    if (!e.DeleteMode || deletePick_.row < 0) {
        desktop_.message(this, kPickRowToDelete);
        return;
    }
    if (refuseWithoutBook())
        return;
    if (!desktop_.confirm(this, kConfirmUpdate)) {
        ui_->SpButtonDeleteExec->setEnabled(false);
        setDeleteCaptionEnabled(false);
        ui_->LabelDelFName->clear();
        e.DeleteMode = false;
        deletePick_ = {};
        return;
    }

    std::error_code ec;
    std::filesystem::current_path(book.StartDir, ec);
    if (ec)
        throwIoError(ec.value(), book.StartDir);
    std::optional<BookRewrite> rewrite = startRewrite();
    if (!rewrite)
        return;

    // The row the label shows and the user confirmed, wherever the
    // selection has gone since.
    const Pick picked = deletePick_;
    rows_.remove(picked.row);
    try {
        rewrite->write(linesToWrite(rows_, book.EntryCount - 1, book));
    } catch (...) {
        // The book still holds the line: put its row back so that the list,
        // the pick and the label keep naming it.
        rows_.setRowCount(rows_.count() + 1);
        rows_.write(rows_.count() - 1, picked.bytes);
        rows_.move(rows_.count() - 1, picked.row);
        throw;
    }
    rewrite.reset();
    deletePick_ = {};

    desktop_.beep();
    desktop_.message(this, savedMessage(book.BookFileName));
    try {
        launcher_.ReDispData();
    } catch (...) {
        dropStalePicks();
        throw;
    }
    // In a book of more than 100 lines the reload brings the 101st line up
    // into the table; it gets a row so that the list still shows every entry.
    for (int i = rows_.count(); i < book.EntryCount; ++i) {
        rows_.setRowCount(i + 1);
        rows_.write(i, book.EntryLines[static_cast<std::size_t>(i)]);
    }
    dropStalePicks();
    ui_->SpButtonDeleteExec->setEnabled(false);
    ui_->SpButtonDeleteCancel->setEnabled(false);
    setDeleteCaptionEnabled(false);
    ui_->LabelDelFName->clear();
    launcher_.ComboBoxFirstMsg();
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
    BookState& book = state_.book;
    if (!e.MoveMode)
        return;  // cancelled, possibly just now because a pick went stale
    // Only picks made since the last start count; without both of them the
    // button does what it does before any pick: nothing.
    if (moveSourcePick_.row < 0 || moveTargetPick_.row < 0)
        return;
    if (refuseWithoutBook())
        return;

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

    std::optional<BookRewrite> rewrite = startRewrite();
    if (!rewrite)
        return;

    const int from = moveSourcePick_.row;
    const int to = moveTargetPick_.row;
    rows_.move(from, to);
    e.MoveWaitSource = e.MoveWaitTarget = false;
    moveSourcePick_ = {};
    moveTargetPick_ = {};
    dropStalePicks();  // the new order may have moved a delete pick's line away

    const auto entries = book.EntryLines;
    launcher_.InitArray();
    try {
        rewrite->write(linesToWrite(rows_, book.EntryCount, book));
    } catch (...) {
        // The book is as it was: so are the rows and the table again.
        book.EntryLines = entries;
        rows_.move(to, from);
        throw;
    }
    rewrite.reset();
    desktop_.beep();
    desktop_.message(this, savedMessage(book.BookFileName));
    LoadEntries(book);
    launcher_.FillChoiceList();
    ui_->LabelMove1->clear();
    ui_->LabelMove2->clear();
    setMoveCaptionsEnabled(false);
    launcher_.ComboBoxFirstMsg();
}

bool TForm2::pickIsCurrent(const Pick& pick) const
{
    return pick.row >= 0 && pick.row < state_.book.EntryCount && pick.row < rows_.count() &&
           rows_.read(pick.row) == pick.bytes;
}

void TForm2::dropStalePicks()
{
    if (deletePick_.row >= 0 && !pickIsCurrent(deletePick_))
        SpButtonDeleteCancelClick();
    if ((moveSourcePick_.row >= 0 && !pickIsCurrent(moveSourcePick_)) ||
        (moveTargetPick_.row >= 0 && !pickIsCurrent(moveTargetPick_)))
        SpButtonMoveCancelClick();
}

std::optional<BookRewrite> TForm2::startRewrite()
{
    try {
        return std::optional<BookRewrite>(std::in_place, state_.book);
    } catch (const BookChangedError&) {
        rereadChangedBook();
        return std::nullopt;
    }
}

void TForm2::rereadChangedBook()
{
    // The picks named rows of the book as it was shown.
    SpButtonDeleteCancelClick();
    SpButtonMoveCancelClick();
    const auto tellWhy = [this] {
        desktop_.beep();
        desktop_.message(this, kChangedElsewhere);
    };
    // Both windows show the book as it is now by the time the user reads why;
    // if it cannot be read again, its own error follows the message.
    try {
        launcher_.ReDispData();
    } catch (...) {
        tellWhy();
        throw;
    }
    fillRows(state_.book.EntryCount, {}, entryLine());
    launcher_.ComboBoxFirstMsg();
    tellWhy();
}

bool TForm2::refuseWithoutBook()
{
    if (!state_.book.BookFileName.empty())
        return false;
    desktop_.beep();
    desktop_.message(this, kNoBookOpen);
    return true;
}

}  // namespace navoki
