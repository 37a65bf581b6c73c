#pragma once

#include "platform/desktop.h"
#include "platform/row_list.h"
#include "state/app_state.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

namespace Ui {
class TForm1;
}

namespace navoki {

class CheckWindow;
class FindWindow;

// The launcher window: open a book, pick and confirm a line, open its URL,
// open the editor. It shows every change of the open book as the session
// tells it (bookChanged).
class TForm1 : public QWidget, private BookObserver {
    Q_OBJECT
public:
    TForm1(AppState& state, Desktop& desktop, QWidget* parent = nullptr);
    ~TForm1() override;

    Ui::TForm1* ui() const { return ui_.get(); }
    ChoiceList& choiceList() { return choices_; }
    Desktop& desktop() { return desktop_; }
    AppState& state() { return state_; }

    void FormCreate();
    void InitForm();
    void InitArray();
    void MemoAreaCls();
    void GetDirectory();
    void SpButtonOpenClick();
    // What the open command does with the chosen book (its path's bytes);
    // also for a book named on the command line or dropped on the window.
    void openBook(const std::string& path);
    void ComboBoxFirstMsg();
    // Reads the open book again; the drop-down then shows it, with a blank
    // row after its lines.
    void ReDispData();
    void FillChoiceList();
    void enableConfirmAndAccess();
    void SpButtonSelectClick();
    // Ctrl+F: the find window over the launcher, searching every line of the
    // open book; a line confirmed there is confirmed here as by "③ 確定".
    void openFindWindow();
    FindWindow* findWindow() const { return findWindow_; }
    // Ctrl+L: the link check window over the launcher, for the open book.
    void openCheckWindow();
    CheckWindow* checkWindow() const { return checkWindow_; }
    void SpButtonExecClick();
    void SpButtonEditClick();

    // The open dialog's settings; it keeps the name chosen last.
    FileDialogSettings OpenDialog1;

private:
    // The one place where the launcher follows a change of the open book.
    void bookChanged(const BookChange& change) override;
    // The list and memos after the book was read again: the memos emptied,
    // the lines, then a blank row after them.
    void showBookReadAgain();
    // What the confirm command shows of `row`: its title and its URL, the
    // URL selected for copying.
    void confirmRow(const std::string& row);
    // A line the find window confirmed: line `index` of the book.
    void confirmFound(qsizetype index, const QByteArray& bytes);
    void showFindWindow(bool activate);
    // A change written but not read back.
    void followUnreadChange(const BookChange& change);
    // Whether the line confirmed last is still a line of the book, and
    // forgets it (memos emptied, access greyed) when it is not.
    bool listsConfirmedLine() const;
    void dropConfirmIfGone();
    void writeRow(int row, const std::string& line);
    // Says where the copies of a book left by an unfinished write are.
    void tellOfRecoveryCopies(const std::string& book);

    AppState& state_;
    Desktop& desktop_;
    std::unique_ptr<Ui::TForm1> ui_;
    ChoiceList choices_;
    FindWindow* findWindow_ = nullptr;      // made at the first Ctrl+F, owned by this window
    CheckWindow* checkWindow_ = nullptr;    // made at the first Ctrl+L, owned by this window
    bool findStale_ = true;                 // the book changed since the find window last read it
    std::optional<std::string> confirmed_;  // the line confirmed last, while it holds a URL
};

// The prompt shown in the drop-down's text field.
QString choicePromptText();

}  // namespace navoki
