#pragma once

// What the layout tests read off a form's widgets.

#include "platform/layout_palette.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QTest>
#include <QColorSpace>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSet>
#include <QWidget>

namespace testing_support {

// The text a control shows: a label's, a button's, a group box's title...
inline QString textOf(const QWidget* widget)
{
    if (auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (auto* box = qobject_cast<const QGroupBox*>(widget))
        return box->title();
    if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentText();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(widget))
        return memo->toPlainText();
    return {};
}

// The palette role a control draws its text (or a group box its title) in.
inline QPalette::ColorRole textRole(const QWidget* widget)
{
    if (qobject_cast<const QAbstractButton*>(widget))
        return QPalette::ButtonText;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QListWidget*>(widget) ||
        qobject_cast<const QComboBox*>(widget) || qobject_cast<const QPlainTextEdit*>(widget))
        return QPalette::Text;
    return QPalette::WindowText;
}

// Widgets of the layout (children of the form or of a named layout widget),
// not the ones Qt adds inside a list, a combo box or an edit field.
inline QList<QWidget*> layoutWidgets(QWidget* form, const QSet<QString>& names)
{
    QList<QWidget*> found;
    for (QWidget* w : form->findChildren<QWidget*>())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")) &&
            (w->parentWidget() == form || names.contains(w->parentWidget()->objectName())))
            found.append(w);
    return found;
}

// A control's looks against its layout row: the font (and the installed face
// standing for the layout's), the text colour (the layout palette's where the
// row names none; always greyed when disabled), the background, and labels as
// single-line plain text. The window is built after useLayoutPalette(), as
// the program builds it.
inline void checkLooks(const QWidget* w, const QString& face, int pixels, bool bold, bool italic,
                       const QColor& colour, const QColor& background)
{
    const QFont font = w->font();
    QCOMPARE(font.family(), face);
    QCOMPARE(font.pixelSize(), pixels);
    QCOMPARE(font.bold(), bold);
    QCOMPARE(font.italic(), italic);
    QCOMPARE(QFontInfo(font).family(),
             face == QStringLiteral("Terminal") ? QStringLiteral("IPAGothic") : QStringLiteral("IPAPGothic"));

    const QPalette::ColorRole role = textRole(w);
    const QPalette layout = navoki::layoutPalette();
    QCOMPARE(w->palette().color(QPalette::Active, role),
             colour.isValid() ? colour : layout.color(QPalette::Active, role));
    QCOMPARE(w->palette().color(QPalette::Inactive, role),
             colour.isValid() ? colour : layout.color(QPalette::Inactive, role));
    QCOMPARE(w->palette().color(QPalette::Disabled, role), layout.color(QPalette::Disabled, role));

    QCOMPARE(w->autoFillBackground(), background.isValid());
    if (background.isValid())
        QCOMPARE(w->palette().color(QPalette::Window), background);

    if (auto* label = qobject_cast<const QLabel*>(w)) {
        QVERIFY(!label->wordWrap());
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
}

// The pixels alone: Qt's reader gives a picture read from a file the colour
// space its PNG chunks name, which nothing draws by and the program's own
// decoding leaves out.
inline QImage argb(const QImage& image)
{
    QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    pixels.setColorSpace(QColorSpace());
    return pixels;
}

}  // namespace testing_support
