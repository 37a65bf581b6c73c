#pragma once

#include "launcher/app_state.h"
#include "platform/desktop.h"
#include "platform/row_list.h"

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class TForm2;
}

namespace navoki {

class TForm1;

// The modal editor: registers a pasted address, deletes or moves a row,
// sorts the book. Every change is written to the book at once and the
// launcher is refreshed through its methods.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    TForm2(AppState& state, Desktop& desktop, TForm1& launcher);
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
    FileDialogSpec SaveDialog1;

signals:
    // A save or a sort has refilled the rows; picks made before may now name
    // another line.
    void rowsRefilled();

protected:
    // The editor is left with its close box; Esc does not close it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Each command group connects its own buttons.
    void connectRegistration();
    void connectDeleteMove();
    void connectSort();

    // Two passes over rows 0 to n-1: `blank` into each, then lines[i]. A list
    // shortened by deletes first regains filler rows, so every line has a row.
    void fillRows(int n, const std::string& blank, const std::string* lines);

    AppState& state_;
    Desktop& desktop_;
    TForm1& launcher_;
    std::unique_ptr<Ui::TForm2> ui_;
    RowList rows_;

    // Delete and move.
    struct Pick {
        int row = -1;       // -1: nothing picked
        std::string bytes;  // the row's line when it was picked
    };
    bool pickIsCurrent(const Pick& pick) const;
    void dropStalePicks();  // cancels the mode of a pick whose row now holds another line
    bool refuseWithoutBook();
    Pick deletePick_;
    Pick moveSourcePick_;
    Pick moveTargetPick_;
};

inline constexpr int kEditorRows = 100;
inline constexpr int kEditorRowHeight = 13;

}  // namespace navoki
