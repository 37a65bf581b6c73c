#pragma once

// Input-method events as the platform delivers them: to the object that has
// the focus once a field has taken it.

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QWidget>

namespace testing_support {

inline bool sendInputMethodEvent(QWidget* field, QInputMethodEvent& event)
{
    field->setFocus();
    if (QGuiApplication::focusObject() != field)
        return false;
    QCoreApplication::sendEvent(field, &event);
    return true;
}

// Uncommitted (pre-edit) text, as while kana wait to be converted.
inline bool compose(QWidget* field, const QString& preedit)
{
    QInputMethodEvent event(preedit, {});
    return sendInputMethodEvent(field, event);
}

// The converted text, committed into the field; the pre-edit text ends.
inline bool commit(QWidget* field, const QString& text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    return sendInputMethodEvent(field, event);
}

}  // namespace testing_support
