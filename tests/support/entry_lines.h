#pragma once

// Entry lines for tests that build books from titles and URLs.

#include "platform/sjis.h"
#include "store/entry_line.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QtGlobal>

#include <string>

namespace testing_support {

// `text` in Shift-JIS; a test that asks for a character the book cannot hold is wrong itself.
inline QByteArray sjisOf(const QString& text)
{
    const navoki::sjis::Encoded e = navoki::sjis::encode(text);
    if (e.unencodable)
        qFatal("not Shift-JIS: %s", qPrintable(text));
    return QByteArray::fromStdString(e.bytes);
}

// An entry line: the title padded to 24 bytes, a blank, the URL.
inline QByteArray entryLine(const QString& title, const QByteArray& url)
{
    return sjisOf(title).leftJustified(24, ' ') + ' ' + url;
}

// An entry line from a title already in Shift-JIS, padded and built as the
// editor builds the line it registers.
inline QByteArray entryLineOf(const QByteArray& sjisTitle, const QByteArray& url)
{
    std::string title = sjisTitle.toStdString();
    navoki::padTitleField(title);
    return QByteArray::fromStdString(navoki::BuildEntryLine(title, url.toStdString()));
}

// Lines "Line 001" to "Line <count>", each with the URL "http://line<n>.example/".
inline QByteArrayList fillerLines(int count)
{
    QByteArrayList lines;
    for (int i = 1; i <= count; ++i)
        lines << entryLine(QStringLiteral("Line %1").arg(i, 3, 10, QChar('0')),
                           "http://line" + QByteArray::number(i) + ".example/");
    return lines;
}

}  // namespace testing_support
