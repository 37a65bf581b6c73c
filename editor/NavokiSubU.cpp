/*
 * Runs the modal editor window that lists the book's entries and keeps the list in step with the
 * session. The constructor builds the widgets, connects the actions, registers the form as an
 * observer and lets FormCreate set the starting state. From then on changes to the book arrive in
 * bookChanged, which removes, moves or refills rows to match. The destructor ends the
 * registration.
 */
#include "editor/NavokiSubU.h"

#include "editor/editor_keys.h"
#include "platform/forms.h"
#include "platform/guard.h"
#include "platform/paths.h"
#include "ui_TForm2.h"

#include <QKeyEvent>

namespace navoki {

TForm2::TForm2(AppState& state, Desktop& desktop, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      state_(state), desktop_(desktop), ui_(std::make_unique<Ui::TForm2>()), rows_(nullptr)
{
    initFormResources();
    ui_->setupUi(this);
    applyLayoutFonts(this);
    setWindowIcon(programIcon());
    setModal(true);

    // rows_ starts out null because ListBox1 exists only after setupUi; it must be bound here,
    // before FormCreate writes the first rows.
    rows_ = RowList(ui_->ListBox1);
    rows_.setItemHeight(kEditorRowHeight);
    rows_.setRowCount(kEditorRows);

    SaveDialog1.title = QStringLiteral("アドレスの保存");
    SaveDialog1.filter = QStringLiteral("ｱﾄﾞﾚｽ・ﾌｧｲﾙ ( *.txt )|*.txt");
    SaveDialog1.defaultSuffix = QStringLiteral("txt");
    connectRegistration();
    connectDeleteMove();
    connectSort();
    connectUndoRedo();
    installEditorKeys(*this);
    state_.session.addObserver(*this);

    FormCreate();
}

TForm2::~TForm2()
{
    // The session must not call bookChanged on a form that is being destroyed, so this comes
    // before the widgets go.
    state_.session.removeObserver(*this);
}

void TForm2::FormCreate()
{
    DispRecord();
    ui_->LabelFName->setText(pathText(state_.session.book().BookFileName));
    for (QWidget* w : {static_cast<QWidget*>(ui_->SpButtonSave), static_cast<QWidget*>(ui_->SpButtonDeleteExec),
                       static_cast<QWidget*>(ui_->SpButtonDeleteCancel), static_cast<QWidget*>(ui_->SpButtonMoveExec),
                       static_cast<QWidget*>(ui_->SpButtonMoveCancel)})
        w->setEnabled(false);
    // These modes live in the shared AppState, not in the form, so a new form clears them to agree
    // with the buttons it has just disabled.
    EditorState& e = state_.editor;
    e.DeleteMode = e.MoveMode = e.MoveWaitSource = e.MoveWaitTarget = false;
    setPickCaptionsEnabled(false);
}

void TForm2::setDeleteCaptionEnabled(bool enabled)
{
    ui_->LabelMsg7->setEnabled(enabled);
}

void TForm2::setMoveCaptionsEnabled(bool enabled)
{
    for (QWidget* w : {ui_->LabelMsg9, ui_->LabelMsg10, ui_->LabelMsg13, ui_->LabelMsg14})
        w->setEnabled(enabled);
}

void TForm2::setPickCaptionsEnabled(bool enabled)
{
    setDeleteCaptionEnabled(enabled);
    setMoveCaptionsEnabled(enabled);
}

void TForm2::DispRecord()
{
    fillRows(state_.session.book().EntryCount, {}, entryLine());
}

// Blanks the first n rows, then writes their lines. The list grows when it is too short but never
// shrinks, and rows from n on keep their text: with n = 3 and 5 rows, rows 3 and 4 stay untouched.
void TForm2::fillRows(int n, std::string_view blank, const std::function<std::string_view(int)>& line)
{
    if (rows_.count() < n)
        rows_.setRowCount(n);
    for (int i = 0; i < n; ++i)
        rows_.write(i, blank);
    for (int i = 0; i < n; ++i)
        rows_.write(i, line(i));
}

std::function<std::string_view(int)> TForm2::entryLine() const
{
    // The book is looked up at each call, so the function follows later changes. The view it
    // returns borrows the book's text and should be used at once; i must be a valid index into
    // EntryLines.
    return [this](int i) { return std::string_view(state_.session.book().EntryLines[static_cast<std::size_t>(i)]); };
}

void TForm2::bookChanged(const BookChange& change)
{
    const BookState& book = state_.session.book();
    // Cases that break go on to dropStalePicks with the rows already updated; those that return
    // because the book was not read back leave both rows and picks as they were.
    switch (change.kind) {
    case BookChange::Kind::Deleted:
        // The book no longer holds the line, whether or not it could be read back.
        rows_.remove(change.row);
        // In a book of more than 100 lines the reload brings the 101st line
        // up into the table; it gets a row, so that the list shows every entry.
        for (int i = rows_.count(); change.readBack && i < book.EntryCount; ++i) {
            // With 99 rows left and EntryCount 100, the loop runs once and puts EntryLines[99] in
            // the new last row; with EntryCount 99 it does nothing.
            rows_.setRowCount(i + 1);
            rows_.write(i, book.EntryLines[static_cast<std::size_t>(i)]);
        }
        break;
    case BookChange::Kind::Moved: rows_.move(change.row, change.target); break;
    case BookChange::Kind::Sorted: DispSortFName(); break;
    case BookChange::Kind::Registered:
        if (!change.readBack)
            return;
        ui_->LabelFName->setText(pathText(book.BookFileName));
        fillRows(book.EntryCount, " ", entryLine());
        break;
    case BookChange::Kind::ReadAgain:
        // The picks named rows of the book as it was shown.
        SpButtonDeleteCancelClick();
        SpButtonMoveCancelClick();
        fillRows(book.EntryCount, {}, entryLine());
        break;
    case BookChange::Kind::Opened:
    case BookChange::Kind::Reloaded:
    case BookChange::Kind::Imported: fillRows(book.EntryCount, {}, entryLine()); break;
    case BookChange::Kind::Undone:
    case BookChange::Kind::Redone:
    case BookChange::Kind::Restored:
    case BookChange::Kind::Edited:
        if (!change.readBack)
            return;
        // If the book went from 5 entries to 3, this rewrites rows 0 to 2 and the loop below
        // blanks rows 3 and 4.
        fillRows(book.EntryCount, {}, entryLine());
        // Rows the book no longer fills hold nothing of it.
        for (int i = book.EntryCount; i < rows_.count(); ++i)
            rows_.write(i, {});
        break;
    }
    dropStalePicks();
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
    // QDialog would close the window on Escape; accepting the key here without passing it on keeps
    // the editor open.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace navoki
