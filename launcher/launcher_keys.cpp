#include "launcher/launcher_keys.h"

#include "launcher/NavokiU.h"
#include "launcher/import_window.h"
#include "platform/guard.h"
#include "platform/keyboard_access.h"
#include "ui_TForm1.h"

namespace navoki {

void installLauncherKeys(TForm1& form)
{
    Ui::TForm1* ui = form.ui();
    const std::pair<QAbstractButton*, QList<QKeySequence>> buttons[] = {
        {ui->SpButtonOpen, {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        {ui->SpButtonSelect, returnKeys(Qt::ControlModifier)},
        {ui->SpButtonExec, returnKeys(Qt::ControlModifier | Qt::ShiftModifier)},
        {ui->SpButtonEdit, {QKeySequence(Qt::Key_F2)}},
    };
    for (const auto& [button, keys] : buttons) {
        addButtonKeys({button}, keys);
        // The guide names the main keyboard's keys only.
        nameButton(button, keys.size() > 1 ? keys.first(1) : keys);
    }

    // Ctrl+F finds a line of the whole book, as in most programs.
    addWindowKeys(&form, {QKeySequence(Qt::CTRL | Qt::Key_F)},
                  [&form] { runGuarded(form.desktop(), &form, [&form] { form.openFindWindow(); }); });
    // Ctrl+L checks the links of the open book.
    addWindowKeys(&form, {QKeySequence(Qt::CTRL | Qt::Key_L)},
                  [&form] { runGuarded(form.desktop(), &form, [&form] { form.openCheckWindow(); }); });
    // Ctrl+I brings in bookmarks: the browsers' own, or a file's.
    addWindowKeys(&form, {QKeySequence(Qt::CTRL | Qt::Key_I)}, [&form] {
        runGuarded(form.desktop(), &form, [&form] { openImportWindow(form, form.state(), form.desktop()); });
    });

    nameField(ui->ComboBox1, ui->LabelMsgSel, ui->LabelMsgOut2->text());
    nameField(ui->Memo1, ui->LabelMsgSelTitle);
    nameField(ui->Memo2, ui->LabelMsgSelURL);
    nameGroup(ui->Panel2, ui->Label2->text());
    nameGroup(ui->Panel3, ui->Label7->text());
    nameGroup(ui->GroupBox2, ui->GroupBox2->title());
}

}  // namespace navoki
