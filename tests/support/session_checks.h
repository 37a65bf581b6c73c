#pragma once

// What the book session tells and holds, for the suites of its flows.

#include "state/book_session.h"
#include "store/record_sort.h"

#include <QByteArrayList>
#include <QLatin1Char>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <iterator>
#include <utility>

namespace testing_support {

// Hears every change, in order, as "Kind" or "Kind row target", with a "!"
// for a change that was written but not read back.
class Recorder : public navoki::BookObserver {
public:
    QStringList heard;
    void bookChanged(const navoki::BookChange& change) override
    {
        using Kind = navoki::BookChange::Kind;
        static const char* const names[] = {"Opened",   "Reloaded", "Registered", "Deleted", "Moved",    "Sorted",
                                            "ReadAgain", "Imported", "Undone",     "Redone",  "Restored", "Edited"};
        static_assert(std::size(names) == std::size_t(Kind::Edited) + 1);
        QString text = QString::fromLatin1(names[int(change.kind)]);
        if (change.row >= 0)
            text += QStringLiteral(" %1").arg(change.row);
        if (change.target >= 0)
            text += QStringLiteral(" %1").arg(change.target);
        if (!change.readBack)
            text += QLatin1Char('!');
        heard << text;
    }
    QStringList take() { return std::exchange(heard, {}); }
};

// The lines the session's table lists.
inline QByteArrayList listed(const navoki::BookState& book)
{
    QByteArrayList out;
    for (int i = 0; i < book.EntryCount; ++i)
        out << QByteArray::fromStdString(book.EntryLines[std::size_t(i)]);
    return out;
}

// Sorts the whole book as the editor's sort does.
inline void runSort(navoki::BookSession& session)
{
    session.sortBook();
}

}  // namespace testing_support
