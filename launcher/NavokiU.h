#pragma once

#include "editor/launcher_link.h"
#include "platform/desktop.h"
#include "platform/row_list.h"
#include "state/app_state.h"

#include <QWidget>

#include <memory>

namespace Ui {
class TForm1;
}

namespace navoki {

// The launcher window: open a book, pick and confirm a line, open its URL,
// open the editor. The editor calls back its refresh methods.
class TForm1 : public QWidget, public LauncherLink {
    Q_OBJECT
public:
    TForm1(AppState& state, Desktop& desktop, QWidget* parent = nullptr);
    ~TForm1() override;

    Ui::TForm1* ui() const { return ui_.get(); }
    ChoiceList& choiceList() { return choices_; }

    void FormCreate();
    void InitForm();
    void InitArray() override;
    void MemoAreaCls();
    void GetDirectory();
    void SpButtonOpenClick();
    // What the open command does with the chosen book (its path's bytes);
    // also for a book named on the command line or dropped on the window.
    void openBook(const std::string& path);
    void ComboBoxFirstMsg() override;
    void ReDispData() override;
    void FillChoiceList() override;
    void enableConfirmAndAccess() override;
    void SpButtonSelectClick();
    void SpButtonExecClick();
    void SpButtonEditClick();

    // The open dialog's settings; it keeps the name chosen last.
    FileDialogSettings OpenDialog1;

private:
    void writeRow(int row, const std::string& line);
    // Says where the copies of a book left by an unfinished write are.
    void tellOfRecoveryCopies(const std::string& book);

    AppState& state_;
    Desktop& desktop_;
    std::unique_ptr<Ui::TForm1> ui_;
    ChoiceList choices_;
};

// The prompt shown in the drop-down's text field.
QString choicePromptText();

}  // namespace navoki
