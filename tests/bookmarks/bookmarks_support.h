/*
 * The run helpers call the command functions inside the test program, with text streams writing
 * into the strings of a Run, so a suite can compare exit code, output and error text without
 * starting a process. Expected book lines come from sj and entry, which put the test texts into
 * the book's Shift-JIS bytes.
 */
#pragma once

// What the bookmarks suites share: Shift-JIS test texts, entry lines, the
// fixtures, and the terminal commands run with their output captured.

#include "bookmarks/commands.h"
#include "bookmarks/history_commands.h"
#include "platform/sjis.h"

#include <QByteArray>
#include <QString>
#include <QTextStream>

namespace bookmarks_support {

inline QByteArray sj(const QString& text)
{
    const navoki::sjis::Encoded e = navoki::sjis::encode(text);
    // One character outside Shift-JIS ends the whole test program, so no expected value can
    // quietly hold a substitute.
    if (e.unencodable)
        qFatal("test text does not fit Shift-JIS");
    return QByteArray::fromStdString(e.bytes);
}

// An entry line as the editor would save it: title padded to 24 bytes.
inline QByteArray entry(const QString& title, const QByteArray& url)
{
    // The padding counts bytes, not characters: "表" takes 2 bytes and gets 22 blanks. A longer
    // title is not cut here.
    QByteArray line = sj(title);
    if (line.size() < 24)
        line += QByteArray(24 - line.size(), ' ');
    return line + ' ' + url;
}

inline QString fixture(const char* name)
{
    // NAVOKI_FIXTURES must be a string literal, as it is joined to the next one at compile time.
    return QStringLiteral(NAVOKI_FIXTURES "/bookmarks/") + QString::fromUtf8(name);
}

struct Run {
    int code = -1;
    QString out;
    QString err;
};

inline Run runImport(const QString& bookmarks, const QString& book, bool verbose = false)
{
    Run r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    r.code = navoki::runImport(bookmarks.toStdString(), book.toStdString(), verbose, out, err);
    return r;
}

inline Run runExport(const QString& book, const QString& bookmarks)
{
    Run r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    r.code = navoki::runExport(book.toStdString(), bookmarks.toStdString(), out, err);
    return r;
}

inline Run runHistory(const QString& book, int number = 0)
{
    Run r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    r.code = navoki::runHistory(book.toStdString(), number, out, err);
    return r;
}

inline Run runRestore(const QString& book, int number = 1)
{
    Run r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    r.code = navoki::runRestore(book.toStdString(), number, out, err);
    return r;
}

}  // namespace bookmarks_support
