#pragma once

#include "platform/desktop.h"
#include "platform/row_list.h"
#include "state/app_state.h"

#include <QDialog>
#include <QMenu>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ui {
class TForm2;
}

namespace navoki {

// The modal editor: registers a pasted address, deletes or moves a row,
// sorts the book. Its handlers deal with the widgets and the picks; the
// book session writes every change to the book at once and tells both
// windows (bookChanged).
class TForm2 : public QDialog, private BookObserver {
    Q_OBJECT
public:
    TForm2(AppState& state, Desktop& desktop, QWidget* parent = nullptr);
    ~TForm2() override;

    Ui::TForm2* ui() const { return ui_.get(); }
    RowList& rows() { return rows_; }
    Desktop& desktop() { return desktop_; }

    void FormCreate();
    void DispRecord();
    void ListBox1MouseDown(Qt::MouseButton button);
    void SpButtonPasteClick();
    void SpButtonSaveClick();
    void TitleLenChousei();
    void SpButtonDeleteStartClick();
    void SpButtonDeleteCancelClick();
    void SpButtonDeleteExecClick();
    void SpButtonMoveStartClick();
    void SpButtonMoveCancelClick();
    void SpButtonMoveExecClick();
    void SpButtonSortExecClick();
    void DispSortFName();

    // Undo and redo of the open book's changes (Ctrl+Z; Ctrl+Shift+Z or
    // Ctrl+Y), also in the list's context menu. Without a change to take back
    // or make again, a beep.
    void undoLastChange();
    void redoLastChange();
    // The texts of the list's context menu: "元に戻す：削除「…」", or the
    // plain "元に戻す" while there is nothing to take back; likewise "やり直し".
    QString undoMenuText() const;
    QString redoMenuText() const;
    // The context menu of the list, at `where` (global), not modal; each
    // entry shows its key.
    QMenu* showListMenu(const QPoint& where);
    // What the last undo or redo did, "元に戻しました：削除「…」" or
    // "やり直しました：…", shown a few seconds as a tool tip over the list;
    // empty once it is gone.
    QString note() const { return note_; }

    // The save dialog's settings.
    FileDialogSettings SaveDialog1;

protected:
    // The editor is left with its close box; Esc does not close it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Each command group connects its own buttons.
    void connectRegistration();
    void connectDeleteMove();
    void connectSort();
    void connectUndoRedo();

    // Greys or shows the captions of the picked-row lines: the delete's
    // "削除行", the move's four, or all five.
    void setDeleteCaptionEnabled(bool enabled);
    void setMoveCaptionsEnabled(bool enabled);
    void setPickCaptionsEnabled(bool enabled);

    // Two passes over rows 0 to n-1: `blank` into each, then lines[i]. A list
    // shortened by deletes first regains filler rows, so every line has a row.
    void fillRows(int n, std::string_view blank, const std::function<std::string_view(int)>& line);
    std::function<std::string_view(int)> entryLine() const;  // EntryLines[i]

    AppState& state_;
    Desktop& desktop_;
    std::unique_ptr<Ui::TForm2> ui_;
    RowList rows_;

    // The one place where the editor follows a change of the open book.
    void bookChanged(const BookChange& change) override;

    // Runs a flow of the session that writes the book; true when it
    // completed. A book changed by another program has been read again: the
    // user is told so, with a beep. A book written but not read back: the
    // user is told it was saved, by `saved`, before the reason it could not
    // be read.
    bool runWrite(const std::function<void()>& flow, const std::function<void()>& saved);
    void tellSavedToBook();

    // A picked row and the line it held when it was picked.
    struct Pick {
        int row = -1;  // -1: nothing picked
        std::string bytes;
    };
    bool pickIsCurrent(const Pick& pick) const;
    // Cancels the mode of a pick whose row now holds another line; called
    // after every refill of the rows.
    void dropStalePicks();
    Pick deletePick_;
    // The move's picks, with the lines they held; the move itself goes by
    // EditorState's MoveSourceRow and MoveTargetRow.
    Pick moveSourcePick_;
    Pick moveTargetPick_;

    void showNote(const QString& text);
    void clearNote();
    static constexpr int kNoteMilliseconds = 4000;
    QString note_;
    QTimer noteTimer_;
};

inline constexpr int kEditorRows = 100;
inline constexpr int kEditorRowHeight = 13;

}  // namespace navoki
