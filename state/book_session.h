#pragma once

#include "state/book_state.h"
#include "store/record_sort.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace navoki {

// What one flow of the session did to the open book.
struct BookChange {
    enum class Kind {
        Opened,      // another book was opened
        Reloaded,    // the same book was read again on request
        Registered,  // a line was appended; the book saved into is now the open one
        Deleted,     // the line at `row` was taken out
        Moved,       // the line at `row` was moved to `target`, as the row list moves rows
        Sorted,      // the whole book was sorted
        ReadAgain,   // another program had changed the book: nothing was written, it was read again
    };
    Kind kind;
    int row = -1;
    int target = -1;
    // False when the book was written but could not be read back: the table
    // still holds the book as it was before the change.
    bool readBack = true;
};

// Told of every change of the open book, in the order observers were added,
// before the flow that made it returns.
class BookObserver {
public:
    virtual void bookChanged(const BookChange& change) = 0;

protected:
    ~BookObserver() = default;
};

// A flow wrote the book but could not read it back. The change is in the
// file; the nested exception (std::rethrow_if_nested) says why it could not
// be read.
class BookWrittenError : public std::runtime_error {
public:
    BookWrittenError();
};

// The open book and every flow that changes it. Each flow either completes
// or leaves the book and the session as they were, and ends in one
// notification of the observers. A flow that finds the book changed by
// another program writes nothing: it reads the book again, tells the
// observers (ReadAgain) and throws BookChangedError, with the reading's own
// error nested when the book could not be read either.
class BookSession {
public:
    const BookState& book() const { return book_; }

    void addObserver(BookObserver& observer);
    void removeObserver(BookObserver& observer);

    // Empties the table's slots; EntryCount stays.
    void InitArray();
    // The start folder: the process's current folder, or one set by hand.
    void GetDirectory();
    void setStartDir(std::string dir);

    // Reads `path` and makes it the open book. A book that cannot be read
    // changes nothing.
    void open(const std::string& path);
    // Reads the open book again.
    void reload();
    // Appends `line` to the book at `path` (created when missing), then makes
    // that book the open one.
    void saveLine(const std::string& path, const std::string& line);
    // Rewrites the open book without its listed line `row`.
    void deleteRow(int row);
    // Rewrites the open book with its listed line `from` taken out and put
    // in at `to` of the shortened list.
    void moveRow(int from, int to);
    // Sorts every line of the open book through the work file "URLTemp.TXT"
    // in the start folder. `runEngine` runs ReadRecord, GetSortKey, Sortting
    // and GetSortData on sortEngine() for the work file SortWorkPath().
    void sortBook(const std::function<void()>& runEngine);

    RecordSortEngine& sortEngine() { return engine_; }
    const std::string& SortWorkPath() const { return sortWorkPath_; }

private:
    std::vector<std::string> listedLines() const;
    // Locks the open book for a rewrite and checks it is the one loaded; a
    // changed book is read again (readAgain).
    CheckedRewrite lockForRewrite();
    [[noreturn]] void readAgain();
    // Reads the open book and commits it, table slots emptied first.
    void readBack();
    // Writes `listed` and the bytes kept past them, then reads the book back.
    void rewriteListed(const BookChange& change, std::vector<std::string> listed);
    // After a flow has written the book: `read` reads it back, then the
    // observers hear of `change`; a failed read is a BookWrittenError.
    void afterWrite(BookChange change, const std::function<void()>& read);
    void notify(const BookChange& change);

    BookState book_;
    std::vector<BookObserver*> observers_;
    RecordSortEngine engine_;
    std::string sortWorkPath_;
};

}  // namespace navoki
