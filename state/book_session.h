#pragma once

#include "state/book_state.h"
#include "store/book_history.h"
#include "store/record_sort.h"

#include <functional>
#include <optional>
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
        Imported,    // lines of a bookmarks file were added; that book is now the open one
        Undone,      // the last change was taken back
        Redone,      // a change taken back was made again
        Restored,    // a version of the book's history was put back
        Edited,      // the book was rewritten whole by an edit (link check, merge); it is now the open one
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
    // in the start folder, with the record sort engine.
    void sortBook();

    // Adds the lines `choose` picks, given the whole of the book at `path`
    // as it stands (empty for a book not there yet), to that book, all of
    // them or none, under one lock; that book then becomes the open one.
    // The number of lines added: with none, nothing is written.
    using Choose = std::function<std::vector<std::string>(std::string_view content)>;
    std::size_t importLines(const std::string& path, const Choose& choose);

    // Rewrites the book at `path` whole, under one lock: `edit` is given the
    // book's whole content as it stands (bytes past any Ctrl-Z included) and
    // returns the new content, or nothing to leave the book alone. The old
    // content is kept as a version before `change`, the step is recorded, and
    // that book then becomes the open one. True when the book was written.
    // A book that is not there is refused (IoError 2).
    using Edit = std::function<std::optional<std::string>(std::string_view content)>;
    bool editBook(const std::string& path, const Change& change, const Edit& edit);

    // What an undo (a redo) of the open book would put back now: only while
    // the book is exactly what the last change, undo or redo left.
    std::optional<Step> undoStep() const;
    std::optional<Step> redoStep() const;
    // Takes the last change back, or makes one taken back again: a change
    // like any other, whose replaced content is kept too. False when there
    // is none to take back or make again; nothing is written then.
    bool undo();
    bool redo();
    // Puts version `number` (1 the newest) of the open book's history back,
    // as a change of its own. Throws IoError when there is no such version.
    void restore(int number);
    // Makes the book at `path`, whose file is gone, again from version
    // `number` of its history; it becomes the open book. False, with nothing
    // written, when the book is there again (another program made it):
    // restore it as any book. Throws IoError when there is no such version.
    bool remake(const std::string& path, int number);

    // The copies of the open book that unfinished writes in place left in the
    // recovery folder, once the user has been told of them: each becomes a
    // version in the book's history, and the copy goes. One that cannot be
    // kept stays, to be told of again.
    void keepRecoveryCopies();

    // For the benchmark of what the history costs only: from now on no flow
    // keeps a version or records a step. The program never calls it.
    void keepNoHistoryForBenchmark() { keepHistory_ = false; }

private:
    // Every change of a book goes the same way: lock and check (the flow's
    // own), then keepAndWrite (keep the old content as a version, write),
    // recordStep, and after the lock finish (read back, keep the new content,
    // apply the history's limits, notify).
    enum class StepKind { Change, Undo, Redo };
    struct Written {
        std::string path;
        std::optional<BookHistory> history;  // none when no history is kept
        FileIdentity before;                 // the book as the change found it
        std::vector<std::string> spare;      // versions the limits must keep
    };
    Written keepAndWrite(const std::string& path, const Change& kept, std::size_t lines,
                         const std::function<void(OldContentKeeper&)>& write);
    void recordStep(Written& written, const FileIdentity& after, StepKind kind = StepKind::Change,
                    const Step* step = nullptr);
    void finish(Written& written, BookChange change, const std::function<void()>& read);

    std::vector<std::string> listedLines() const;
    // Locks the open book for a rewrite and checks it is the one loaded; a
    // changed book is read again (readAgain).
    CheckedRewrite lockForRewrite();
    [[noreturn]] void readAgain();
    // Reads the open book and commits it, table slots emptied first.
    void readBack();
    // Reads the book at `path` and makes it the open one.
    void adopt(const std::string& path);
    // Writes `listed` and the bytes kept past them over the open book.
    void rewriteListed(const BookChange& change, std::vector<std::string> listed, const Change& kept);
    // Writes `content` over the open book, as `kept`.
    void rewriteWhole(const BookChange& change, std::string_view content, const Change& kept, StepKind kind,
                      const Step* step, std::vector<std::string> spare);
    // How many lines the open book has, past the 100th too.
    std::size_t lineCount() const;
    std::string titleOf(int row) const;
    bool takeBack(bool undo);
    void notify(const BookChange& change);

    BookState book_;
    std::vector<BookObserver*> observers_;
    RecordSortEngine engine_;
    std::string sortWorkPath_;
    bool keepHistory_ = true;
};

}  // namespace navoki
