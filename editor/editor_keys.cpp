#include "editor/editor_keys.h"

#include "editor/NavokiSubU.h"
#include "platform/guard.h"
#include "platform/keyboard_access.h"
#include "ui_TForm2.h"

#include <QApplication>

namespace navoki {

void installEditorKeys(TForm2& form)
{
    Ui::TForm2* ui = form.ui();
    const auto ctrl = Qt::CTRL;
    const auto ctrlShift = Qt::CTRL | Qt::SHIFT;
    const std::pair<QAbstractButton*, QKeySequence> buttons[] = {
        {ui->SpButtonPaste, QKeySequence(ctrlShift | Qt::Key_V)},
        {ui->SpButtonSave, QKeySequence(ctrl | Qt::Key_S)},
        {ui->SpButtonDeleteStart, QKeySequence(ctrl | Qt::Key_R)},
        {ui->SpButtonDeleteExec, QKeySequence(ctrlShift | Qt::Key_R)},
        {ui->SpButtonMoveStart, QKeySequence(ctrl | Qt::Key_M)},
        {ui->SpButtonMoveExec, QKeySequence(ctrlShift | Qt::Key_M)},
        {ui->SpButtonSortExec, QKeySequence(ctrlShift | Qt::Key_S)},
    };
    for (const auto& [button, key] : buttons) {
        addButtonKeys({button}, {key});
        nameButton(button, {key});
    }
    // Undo and redo of the book's changes, wherever the focus is but in the
    // title and URL fields, which keep these keys for their own text. A key
    // that the desktop's key scheme gives the fields no meaning for (Ctrl+Y
    // on most Linux desktops) reaches the window, and does nothing there.
    const auto inTextField = [ui] {
        const QWidget* focus = QApplication::focusWidget();
        return focus == ui->EditTitle || focus == ui->EditURL;
    };
    addWindowKeys(&form, {QKeySequence(ctrl | Qt::Key_Z)}, [&form, inTextField] {
        if (!inTextField())
            runGuarded(form.desktop(), &form, [&form] { form.undoLastChange(); });
    });
    addWindowKeys(&form, {QKeySequence(ctrlShift | Qt::Key_Z), QKeySequence(ctrl | Qt::Key_Y)}, [&form, inTextField] {
        if (!inTextField())
            runGuarded(form.desktop(), &form, [&form] { form.redoLastChange(); });
    });

    // One key for both cancel buttons: each cancels its own mode when it is on.
    const QKeySequence escape(Qt::Key_Escape);
    addButtonKeys({ui->SpButtonDeleteCancel, ui->SpButtonMoveCancel}, {escape});
    nameButton(ui->SpButtonDeleteCancel, {escape});
    nameButton(ui->SpButtonMoveCancel, {escape});

    // The arrow keys move the list's selection without picking the row; these pick it.
    const QList<QKeySequence> pickKeys = returnKeys() << QKeySequence(Qt::Key_Space);
    if (auto* list = qobject_cast<RowListWidget*>(ui->ListBox1))
        addWidgetKeys(list, pickKeys, [list] { list->pressSelectedRow(); });

    nameField(ui->ListBox1, ui->Label1,
              QStringLiteral("行をｸﾘｯｸして選ぶ（") + keysText({pickKeys[0], pickKeys[3]}) + QStringLiteral("）"));
    nameField(ui->EditTitle, ui->Label19, ui->Label20->text());
    nameField(ui->EditURL, ui->Label18);
    nameGroup(ui->GroupBox1, ui->GroupBox1->title());
    nameGroup(ui->GroupBox2, ui->GroupBox2->title());
    nameGroup(ui->GroupBox3, ui->GroupBox3->title());
    nameGroup(ui->GroupBox4, ui->GroupBox4->title());
}

}  // namespace navoki
