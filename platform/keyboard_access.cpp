#include "platform/keyboard_access.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QShortcut>

namespace navoki {

void addButtonKeys(const QList<QAbstractButton*>& buttons, const QList<QKeySequence>& keys)
{
    if (buttons.isEmpty())
        return;
    // Owned by the window, so the keys work wherever its focus is.
    auto* shortcut = new QShortcut(buttons.constFirst()->window());
    shortcut->setKeys(keys);
    shortcut->setContext(Qt::WindowShortcut);
    QList<QPointer<QAbstractButton>> targets(buttons.begin(), buttons.end());
    QObject::connect(shortcut, &QShortcut::activated, shortcut, [targets] {
        for (const QPointer<QAbstractButton>& button : targets) {
            // click() does nothing for a disabled button.
            if (button)
                button->click();
        }
    });
}

QList<QKeySequence> returnKeys(Qt::KeyboardModifiers modifiers)
{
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

void nameButton(QAbstractButton* button, const QList<QKeySequence>& keys)
{
    const QString caption = button->text().trimmed();
    const QString hint = button->toolTip().trimmed();
    QString about = hint;
    if (about.isEmpty()) {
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
