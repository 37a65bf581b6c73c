#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

namespace navoki {

// Lets `keys` click the buttons while their window is active: each button's
// own guarded handler runs, as for a mouse click, and a disabled button's
// keys do nothing. The buttons still take no focus and look as before.
// Several buttons under one key (a shared cancel) are clicked in turn.
void addButtonKeys(const QList<QAbstractButton*>& buttons, const QList<QKeySequence>& keys);

// Names a button for assistive technology: its caption (with its hint after
// a bare step number such as "①"), described by its hint, or else by the
// caption of the group it stands in, and by the keys that press it.
void nameButton(QAbstractButton* button, const QList<QKeySequence>& keys);

// Names a field (an edit field, a list, the drop-down, a memo) after the
// caption of the label that stands for it; `description` tells more.
void nameField(QWidget* field, const QLabel* caption, const QString& description = {});

// Names a group box or a panel after its caption, without the blanks around it.
void nameGroup(QWidget* group, const QString& caption);

// Return on the main keyboard and Enter on the keypad, with `modifiers`.
QList<QKeySequence> returnKeys(Qt::KeyboardModifiers modifiers = {});

// The keys as the user guide writes them: "Ctrl+O", "Ctrl+Return, Ctrl+Enter".
QString keysText(const QList<QKeySequence>& keys);

}  // namespace navoki
