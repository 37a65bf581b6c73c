#pragma once

// Books with a history and the conflict copies a sync tool left beside them,
// for the suites of the merge.

#include "state/book_session.h"
#include "store/book_history.h"
#include "support/temp_files.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <string>

namespace testing_support {

// Lines joined, each followed by `end`.
inline QByteArray joinLines(const QByteArrayList& lines, const QByteArray& end = "\r\n")
{
    QByteArray out;
    for (const QByteArray& line : lines)
        out += line + end;
    return out;
}

// Writes `states.first()` as the book, then each next state over it through
// the session, so that every state but the last is a version of its history.
inline void bookWithHistory(const std::string& book, const QByteArrayList& states)
{
    writeAll(book, states.first());
    navoki::BookSession session;
    for (qsizetype i = 1; i < states.size(); ++i) {
        const std::string next = states.at(i).toStdString();
        session.editBook(book, navoki::Change{navoki::ChangeKind::Register, {}},
                         [&](std::string_view) { return std::optional<std::string>(next); });
    }
}

// The name Syncthing gives a conflict copy of "book.txt" made on `day` (a
// number of days into 2024, so that a later day sorts later).
inline std::string syncthingCopy(const QTemporaryDir& dir, int day)
{
    const QString name = QStringLiteral("book.sync-conflict-202401%1-120000-ABCDEF7.txt").arg(day, 2, 10, QLatin1Char('0'));
    return (dir.path() + QLatin1Char('/') + name).toStdString();
}

// Every line of `text` (cut at CR LF, CR or LF, up to a Ctrl-Z).
inline QByteArrayList cutLines(QByteArray text)
{
    if (const qsizetype z = text.indexOf('\x1A'); z >= 0)
        text.truncate(z);
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Whether every line of `texts` is in the book or in one of its versions.
inline QByteArrayList linesLost(const std::string& book, const QByteArrayList& texts)
{
    QByteArrayList kept = cutLines(readAll(book));
    const navoki::BookHistory history(book);
    for (const navoki::Version& v : history.versions())
        kept += cutLines(QByteArray::fromStdString(history.contentOf(v)));
    QByteArrayList lost;
    for (const QByteArray& text : texts) {
        for (const QByteArray& line : cutLines(text)) {
            if (!kept.contains(line))
                lost << line;
        }
    }
    return lost;
}

}  // namespace testing_support
