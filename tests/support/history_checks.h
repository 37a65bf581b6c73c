#pragma once

// What a book's history holds, for tests that check no content was lost.

#include "store/book_history.h"

#include <QByteArray>
#include <QList>

#include <string>

namespace testing_support {

// The content of every version of `book`, newest first.
inline QList<QByteArray> versionContents(const std::string& book)
{
    const navoki::BookHistory history(book);
    QList<QByteArray> out;
    for (const navoki::Version& v : history.versions())
        out << QByteArray::fromStdString(history.contentOf(v));
    return out;
}

}  // namespace testing_support
