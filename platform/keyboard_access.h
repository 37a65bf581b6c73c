#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class QAbstractButton;
class QLabel;
class QWidget;

namespace navoki {

// Lets `keys` click the buttons while their window is active: each button's
// own guarded handler runs, as for a mouse click, and a disabled button's
// keys do nothing. The buttons still take no focus and look as before.
// Several buttons under one key (a shared cancel) are clicked in turn.
// While an input method composes in the window, the keys do nothing.
void addButtonKeys(const QList<QAbstractButton*>& buttons, const QList<QKeySequence>& keys);

// Lets `keys` run `action` while `widget` has the focus; while an input
// method composes in its window, they do nothing.
void addWidgetKeys(QWidget* widget, const QList<QKeySequence>& keys, std::function<void()> action);

// Lets `keys` run `action` while `window` is active, wherever its focus is;
// while an input method composes in it, they do nothing.
void addWindowKeys(QWidget* window, const QList<QKeySequence>& keys, std::function<void()> action);

// Whether an input method holds uncommitted (pre-edit) text in a field of
// the window: until it is committed or cancelled, the keys belong to the
// input method and no command acts on them. Followed for the fields of every
// window that has keys from addButtonKeys or addWidgetKeys.
bool composing(const QWidget* window);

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
