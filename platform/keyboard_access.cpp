/*
 * Adds keyboard shortcuts that stand aside while an input method composes, and sets accessible
 * names. The key functions all go through addGuardedShortcut, which first puts a CompositionWatch
 * on the input-method fields of the owner's window, then creates a QShortcut on the owner. When
 * the keys fire, composing searches the window's object tree for a watch with pre-edit text, and
 * the action runs only if it finds none.
 */
#include "platform/keyboard_access.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPointer>
#include <QShortcut>

#include <algorithm>

namespace navoki {

namespace {

// Follows the pre-edit text of one field, as the input method's events set
// it: each event replaces it, and an empty one (a commit or a cancel) ends it.
class CompositionWatch : public QObject {
public:
    // The field owns its watch, so both are deleted together and composing finds it in the
    // window's tree.
    explicit CompositionWatch(QWidget* field) : QObject(field) { field->installEventFilter(this); }

    bool pending() const { return pending_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::InputMethod)
            pending_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        // False passes the event on, so the field still receives its text.
        return false;
    }

private:
    bool pending_ = false;
};

bool watched(const QWidget* field)
{
    // Keeps a second shortcut in the same window from adding a second watch to the field.
    const QObjectList& children = field->children();
    return std::any_of(children.begin(), children.end(),
                       [](const QObject* o) { return dynamic_cast<const CompositionWatch*>(o) != nullptr; });
}

// Every field of the window that takes input-method text.
void watchComposition(QWidget* window)
{
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // findChildren leaves out the window itself. A field created later gets its watch when the
    // next shortcut is added to the window.
    widgets << window;
    for (QWidget* w : widgets) {
        if (w->testAttribute(Qt::WA_InputMethodEnabled) && !watched(w))
            new CompositionWatch(w);
    }
}

// A shortcut whose keys do nothing while the window's input method composes.
void addGuardedShortcut(QWidget* owner, const QList<QKeySequence>& keys, Qt::ShortcutContext context,
                        std::function<void()> action)
{
    watchComposition(owner->window());
    auto* shortcut = new QShortcut(owner);
    shortcut->setKeys(keys);
    shortcut->setContext(context);
    // The shortcut is the owner's child, so the captured pointer is not used after the owner is
    // gone.
    QObject::connect(shortcut, &QShortcut::activated, shortcut, [owner, action = std::move(action)] {
        if (!composing(owner->window()))
            action();
    });
}

}  // namespace

bool composing(const QWidget* window)
{
    const QList<QObject*> objects = window->findChildren<QObject*>();
    return std::any_of(objects.begin(), objects.end(), [](const QObject* o) {
        const auto* watch = dynamic_cast<const CompositionWatch*>(o);
        return watch && watch->pending();
    });
}

// The window is taken from the first button during the call, so the buttons must already be placed
// in it.
void addButtonKeys(const QList<QAbstractButton*>& buttons, const QList<QKeySequence>& keys)
{
    if (buttons.isEmpty())
        return;
    // A QPointer turns null when its button is destroyed, be it between presses or by an earlier
    // button's click.
    QList<QPointer<QAbstractButton>> targets(buttons.begin(), buttons.end());
    // Owned by the window, so the keys work wherever its focus is.
    addGuardedShortcut(buttons.constFirst()->window(), keys, Qt::WindowShortcut, [targets] {
        for (const QPointer<QAbstractButton>& button : targets) {
            // click() does nothing for a disabled button.
            if (button)
                button->click();
        }
    });
}

void addWidgetKeys(QWidget* widget, const QList<QKeySequence>& keys, std::function<void()> action)
{
    addGuardedShortcut(widget, keys, Qt::WidgetShortcut, std::move(action));
}

void addWindowKeys(QWidget* window, const QList<QKeySequence>& keys, std::function<void()> action)
{
    addGuardedShortcut(window, keys, Qt::WindowShortcut, std::move(action));
}

QList<QKeySequence> returnKeys(Qt::KeyboardModifiers modifiers)
{
    // Qt marks the keypad's Enter with KeypadModifier, so that form needs its own sequence.
    return {QKeySequence(modifiers | Qt::Key_Return), QKeySequence(modifiers | Qt::Key_Enter),
            QKeySequence(modifiers | Qt::KeypadModifier | Qt::Key_Enter)};
}

QString keysText(const QList<QKeySequence>& keys)
{
    QStringList texts;
    for (const QKeySequence& key : keys)
        texts << key.toString(QKeySequence::PortableText);
    return texts.join(QStringLiteral(", "));
}

// A button "①" with the hint "Open" and the key Ctrl+O is named "① Open" and described as
// "Open（Ctrl+O）"; without a hint its name stays "①".
void nameButton(QAbstractButton* button, const QList<QKeySequence>& keys)
{
    const QString caption = button->text().trimmed();
    const QString hint = button->toolTip().trimmed();
    QString about = hint;
    if (about.isEmpty()) {
        // Walks outwards to the nearest group box with a title, passing over blank ones.
        for (QWidget* w = button->parentWidget(); w && about.isEmpty(); w = w->parentWidget()) {
            if (auto* group = qobject_cast<QGroupBox*>(w))
                about = group->title().trimmed();
        }
    }
    // A caption of one step number says nothing by itself.
    const bool bare = caption.size() <= 1;
    button->setAccessibleName(bare && !hint.isEmpty() ? caption + QLatin1Char(' ') + hint : caption);
    if (!keys.isEmpty())
        about += QStringLiteral("（") + keysText(keys) + QStringLiteral("）");
    button->setAccessibleDescription(about);
}

void nameField(QWidget* field, const QLabel* caption, const QString& description)
{
    field->setAccessibleName(caption->text().trimmed());
    field->setAccessibleDescription(description.trimmed());
}

void nameGroup(QWidget* group, const QString& caption)
{
    group->setAccessibleName(caption.trimmed());
}

}  // namespace navoki
