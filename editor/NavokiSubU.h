#pragma once

#include "editor/launcher_link.h"
#include "platform/desktop.h"
#include "platform/row_list.h"
#include "state/app_state.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ui {
class TForm2;
}

namespace navoki {

// The modal editor: registers a pasted address, deletes or moves a row,
// sorts the book. Every change is written to the book at once and the window
// that opened it is refreshed through `launcher`.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    TForm2(AppState& state, Desktop& desktop, LauncherLink& launcher, QWidget* parent = nullptr);
    ~TForm2() override;

    Ui::TForm2* ui() const { return ui_.get(); }
    RowList& rows() { return rows_; }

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
    void ReadRecord();
    void GetSortKey();
    void Sortting();
    void GetSortData();
    void DispSortFName();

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
    LauncherLink& launcher_;
    std::unique_ptr<Ui::TForm2> ui_;
    RowList rows_;

    // Delete and move.
    struct Pick {
        int row = -1;       // -1: nothing picked
        std::string bytes;  // the row's line when it was picked
    };
    bool pickIsCurrent(const Pick& pick) const;
    // Cancels the mode of a pick whose row now holds another line; called
    // after every refill of the rows.
    void dropStalePicks();
    bool refuseWithoutBook();

    // Starts a rewrite of the current book (locked, and checked to be what
    // was loaded). When another program has changed the book, nothing is
    // written: both windows read it again, the user is told so, and the
    // result is empty.
    std::optional<BookRewrite> startRewrite();
    void rereadChangedBook();
    Pick deletePick_;
    Pick moveSourcePick_;
    Pick moveTargetPick_;
};

inline constexpr int kEditorRows = 100;
inline constexpr int kEditorRowHeight = 13;

}  // namespace navoki
