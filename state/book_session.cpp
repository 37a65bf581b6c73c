#include "state/book_session.h"

#include "store/book_sort.h"
#include "store/book_text.h"
#include "store/entry_line.h"
#include "store/file_bytes.h"
#include "store/io_error.h"
#include "store/posix_io.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace navoki {

namespace {

const char* const kWorkFileName = "URLTemp.TXT";

// How many lines the book at `path` has now; 0 for a book not there.
std::size_t lineCountOf(const std::string& path)
{
    try {
        const LoadedBook book = readBook(path);
        return book.lines.size() +
               forEachLine(std::string_view(book.kept).substr(0, book.keptLinesSize), [](std::string_view) {});
    } catch (const IoError&) {
        return 0;
    }
}

// Records an append as the last change of the book at `path`: from
// `before` to `after`, the identity the book was read back with, as long as
// the book is still that under its lock. The append stands even when its
// step cannot be recorded.
void recordAppend(BookHistory& history, const std::string& path, const FileIdentity& before, const FileIdentity& after)
{
    try {
        BookLock lock(path, BookLock::Kind::Exclusive);
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && after.sameStatus(st))
            history.recordChange(before, after);
    } catch (const IoError&) {
    }
}

// The identity of a book read whole as `content` from a file of status `st`.
FileIdentity identityOf(const struct stat& st, std::string_view content)
{
    FileIdentity identity = FileIdentity::of(st);
    identity.hashed = identity.needsBytes();
    if (identity.hashed) {
        posix::StreamHash hash;
        hash.add(content);
        identity.hash = hash.value();
    }
    return identity;
}

}  // namespace

BookWrittenError::BookWrittenError() : std::runtime_error("the book was written but could not be read back") {}

void BookSession::addObserver(BookObserver& observer)
{
    observers_.push_back(&observer);
}

void BookSession::removeObserver(BookObserver& observer)
{
    observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer), observers_.end());
}

void BookSession::notify(const BookChange& change)
{
    // Every window hears of the change, even when one of them fails to show
    // it; the first failure is reported afterwards.
    std::exception_ptr first;
    for (BookObserver* observer : std::vector<BookObserver*>(observers_)) {
        try {
            observer->bookChanged(change);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

void BookSession::InitArray()
{
    navoki::InitArray(book_);
}

void BookSession::GetDirectory()
{
    navoki::GetDirectory(book_);
}

void BookSession::setStartDir(std::string dir)
{
    book_.StartDir = std::move(dir);
}

std::vector<std::string> BookSession::listedLines() const
{
    return {book_.EntryLines.begin(), book_.EntryLines.begin() + book_.EntryCount};
}

void BookSession::open(const std::string& path)
{
    LoadedBook loaded = readBook(path);
    book_.BookFileName = path;
    navoki::InitArray(book_);
    commitLoad(book_, path, std::move(loaded));
    notify({BookChange::Kind::Opened});
}

void BookSession::readBack()
{
    LoadedBook loaded = readBook(book_.BookFileName);
    navoki::InitArray(book_);
    commitLoad(book_, book_.BookFileName, std::move(loaded));
}

void BookSession::reload()
{
    readBack();
    notify({BookChange::Kind::Reloaded});
}

void BookSession::afterWrite(BookChange change, const std::function<void()>& read)
{
    try {
        read();
    } catch (...) {
        change.readBack = false;
        try {
            notify(change);
        } catch (...) {
        }
        std::throw_with_nested(BookWrittenError());
    }
    notify(change);
}

void BookSession::readAgain()
{
    try {
        readBack();
    } catch (...) {
        std::throw_with_nested(BookChangedError());
    }
    notify({BookChange::Kind::ReadAgain});
    throw BookChangedError();
}

CheckedRewrite BookSession::lockForRewrite()
{
    // Only the book the table was loaded from, as it was loaded, may be
    // replaced by what the windows show of it.
    FileIdentity loaded = book_.loadedIdentity;
    if (book_.loadedBook != book_.BookFileName)
        loaded.known = false;
    try {
        return CheckedRewrite(book_.BookFileName, loaded);
    } catch (const BookChangedError&) {
    }
    readAgain();
}

void BookSession::saveLine(const std::string& path, const std::string& line)
{
    if (path.empty())
        throw IoError(kInvalidName);
    const bool isOpen = path == book_.BookFileName && path == book_.loadedBook;
    BookHistory history(path);
    // The book as the append found it, which another program may have
    // changed since it was loaded: the steps go on only from what they left.
    FileIdentity before;
    {
        VersionKeeper keeper = history.keeper(Change{ChangeKind::Register, std::string(SplitEntryLine(line).title)},
                                              isOpen ? lineCount() : lineCountOf(path));
        appendEntryLines(path, {line}, keeper);
        before = keeper.bookBefore();
    }
    afterWrite({BookChange::Kind::Registered}, [&] {
        LoadedBook loaded = readBook(path);
        recordAppend(history, path, before, loaded.identity);
        book_.BookFileName = path;
        commitLoad(book_, path, std::move(loaded));
    });
}

std::size_t BookSession::lineCount() const
{
    return static_cast<std::size_t>(book_.EntryCount) +
           forEachLine(book_.keptLinesOf(book_.BookFileName), [](std::string_view) {});
}

std::string BookSession::titleOf(int row) const
{
    return std::string(SplitEntryLine(book_.EntryLines[static_cast<std::size_t>(row)]).title);
}

void BookSession::writeKept(CheckedRewrite& rewrite, const FileText& text, const Change& kept, StepKind kind,
                            const Step* step)
{
    if (!keepHistory_) {
        rewrite.write(text);
        book_.loadedIdentity.known = false;
        return;
    }
    BookHistory history(book_.BookFileName);
    VersionKeeper keeper = history.keeper(kept, lineCount());
    rewrite.write(text, keeper);
    const FileIdentity before = book_.loadedIdentity;
    // The table no longer describes the file until it is read back.
    book_.loadedIdentity.known = false;
    // The change stands even when its step cannot be recorded: its version
    // is kept, only the undo of it is not offered.
    try {
        const FileIdentity after = identityOfWritten(book_.BookFileName, text);
        switch (kind) {
        case StepKind::Change: history.recordChange(before, after); break;
        case StepKind::Undo: history.recordUndo(*step, before, after); break;
        case StepKind::Redo: history.recordRedo(*step, before, after); break;
        }
    } catch (const IoError&) {
    }
}

void BookSession::rewriteListed(const BookChange& change, std::vector<std::string> listed, const Change& kept)
{
    {
        CheckedRewrite rewrite = lockForRewrite();
        const BookText text = composeRewrite(book_, std::move(listed));
        writeKept(rewrite, FileText{{}, &text.lines, text.rest}, kept);
    }
    afterWrite(change, [this] { readBack(); });
}

void BookSession::deleteRow(int row)
{
    if (row < 0 || row >= book_.EntryCount)
        throw std::out_of_range("no listed line to delete");
    // The delete returns to the start folder before it writes, as it always
    // has: a file dialog may have moved the current folder since, and a start
    // folder that has gone is reported here, before anything is written.
    std::error_code ec;
    std::filesystem::current_path(book_.StartDir, ec);
    if (ec)
        throwIoError(ec.value(), book_.StartDir);
    std::vector<std::string> listed = listedLines();
    listed.erase(listed.begin() + row);
    rewriteListed({BookChange::Kind::Deleted, row}, std::move(listed), Change{ChangeKind::Delete, titleOf(row)});
}

void BookSession::moveRow(int from, int to)
{
    if (from < 0 || from >= book_.EntryCount || to < 0 || to >= book_.EntryCount)
        throw std::out_of_range("no listed line to move");
    std::vector<std::string> listed = listedLines();
    std::string line = std::move(listed[static_cast<std::size_t>(from)]);
    listed.erase(listed.begin() + from);
    listed.insert(listed.begin() + to, std::move(line));
    rewriteListed({BookChange::Kind::Moved, from, to}, std::move(listed), Change{ChangeKind::Move, titleOf(from)});
}

void BookSession::sortBook(const std::function<void()>& runEngine)
{
    {
        std::optional<CheckedRewrite> rewrite(lockForRewrite());
        sortWorkPath_ = (std::filesystem::path(book_.StartDir) / kWorkFileName).string();
        const std::size_t lines = lineCount();
        // The sort takes the table's lines past the 100th as its work bytes,
        // so from here on the table must be read again before it describes
        // the file.
        std::string keptLines;
        std::string rest(book_.keptEndOf(book_.BookFileName));
        if (book_.loadedBook == book_.BookFileName) {
            keptLines = std::move(book_.keptBytes);
            keptLines.resize(std::min(book_.keptLinesSize, keptLines.size()));
        }
        book_.keptBytes.clear();
        book_.keptLinesSize = 0;
        const FileIdentity loadedBefore = book_.loadedIdentity;
        book_.loadedIdentity.known = false;
        // Set once the work file holds this sort's bytes: from then on it is
        // ours to remove, also when the book cannot be written.
        bool workFileOurs = false;
        try {
            WholeBookSort sort(
                std::span<const std::string>(book_.EntryLines.data(), static_cast<std::size_t>(book_.EntryCount)),
                std::move(keptLines), rest, engine_, sortWorkPath_);
            runEngine();
            const FileText sorted = sort.sorted();
            workFileOurs = true;
            BookHistory history(book_.BookFileName);
            VersionKeeper keeper = history.keeper(Change{ChangeKind::Sort, {}}, lines);
            rewrite->write(sorted, keeper);
            try {
                history.recordChange(loadedBefore, identityOfWritten(book_.BookFileName, sorted));
            } catch (const IoError&) {
            }
        } catch (...) {
            // The book is as it was: reading it again makes the table whole.
            // If that fails too, the next rewrite refuses until it succeeds.
            rewrite.reset();
            if (workFileOurs) {
                std::error_code ignored;
                std::filesystem::remove(sortWorkPath_, ignored);
            }
            try {
                readBack();
            } catch (...) {
            }
            throw;
        }
    }
    afterWrite({BookChange::Kind::Sorted}, [this] { readBack(); });
    std::error_code ignored;
    std::filesystem::remove(sortWorkPath_, ignored);
}

std::size_t BookSession::importLines(const std::string& path, const Choose& choose)
{
    if (path.empty())
        throw IoError(kInvalidName);
    std::size_t added = 0;
    {
        BookLock lock(path, BookLock::Kind::Exclusive);
        // A book not there yet is made whole, or not at all.
        while (lock.bookMissing()) {
            const std::vector<std::string> lines = choose({});
            if (lines.empty())
                return 0;
            if (createBook(path, FileText{{}, &lines, {}, nullptr})) {
                added = lines.size();
                break;
            }
            lock = BookLock(path, BookLock::Kind::Exclusive);
        }
        if (added == 0) {
            // The whole book is read, chosen from and rewritten under this
            // one lock, so that no other writer comes between.
            struct stat st;
            if (::stat(path.c_str(), &st) != 0)
                throwIoError(errno, path);
            const std::string content = readFileBytes(path);
            const FileIdentity before = identityOf(st, content);
            std::vector<std::string> lines = choose(content);
            if (lines.empty())
                return 0;
            const AppendedText appended = appendedText(content, lines.front());
            lines.front().insert(0, appended.join);
            BookHistory history(path);
            VersionKeeper keeper =
                history.keeper(Change{ChangeKind::Import, {}}, forEachLine(content, [](std::string_view) {}));
            const FileText text{appended.before, &lines, appended.after, nullptr};
            // All the lines reach the book, or none: a rewrite, never an
            // append that a kill could stop half-way.
            replaceBook(path, text, keeper);
            added = lines.size();
            try {
                history.recordChange(before, identityOfWritten(path, text));
            } catch (const IoError&) {
            }
        }
    }
    afterWrite({BookChange::Kind::Imported}, [&] {
        LoadedBook loaded = readBook(path);
        book_.BookFileName = path;
        navoki::InitArray(book_);
        commitLoad(book_, path, std::move(loaded));
    });
    return added;
}

bool BookSession::editBook(const std::string& path, const Change& change, const Edit& edit)
{
    if (path.empty())
        throw IoError(kInvalidName);
    {
        BookLock lock(path, BookLock::Kind::Exclusive);
        if (lock.bookMissing())
            throw IoError(kFileNotFound);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            throwIoError(errno, path);
        const std::string content = readFileBytes(path);
        const FileIdentity before = identityOf(st, content);
        const std::optional<std::string> edited = edit(content);
        if (!edited || *edited == content)
            return false;
        const FileText text{*edited, nullptr, {}, nullptr};
        if (keepHistory_) {
            BookHistory history(path);
            VersionKeeper keeper = history.keeper(change, forEachLine(content, [](std::string_view) {}));
            replaceBook(path, text, keeper);
            try {
                history.recordChange(before, identityOfWritten(path, text));
            } catch (const IoError&) {
            }
        } else {
            replaceBook(path, text);
        }
    }
    afterWrite({BookChange::Kind::Edited}, [&] {
        LoadedBook loaded = readBook(path);
        book_.BookFileName = path;
        navoki::InitArray(book_);
        commitLoad(book_, path, std::move(loaded));
    });
    return true;
}

std::optional<Step> BookSession::undoStep() const
{
    if (book_.BookFileName.empty() || !book_.loadedIdentity.known)
        return std::nullopt;
    return BookHistory(book_.BookFileName).undoStep(book_.loadedIdentity);
}

std::optional<Step> BookSession::redoStep() const
{
    if (book_.BookFileName.empty() || !book_.loadedIdentity.known)
        return std::nullopt;
    return BookHistory(book_.BookFileName).redoStep(book_.loadedIdentity);
}

bool BookSession::undo()
{
    return takeBack(true);
}

bool BookSession::redo()
{
    return takeBack(false);
}

bool BookSession::takeBack(bool undo)
{
    // Without a book there is no change to take back, which is no error.
    if (book_.BookFileName.empty())
        return false;
    {
        CheckedRewrite rewrite = lockForRewrite();
        const BookHistory history(book_.BookFileName);
        const std::optional<Step> step =
            undo ? history.undoStep(book_.loadedIdentity) : history.redoStep(book_.loadedIdentity);
        if (!step)
            return false;
        const std::string content = history.contentOf(step->version);
        // An undo names the change it takes back; a redo, the change an
        // undo took back.
        const Change& taken = step->version.change;
        const bool again = taken.kind == ChangeKind::Undo || taken.kind == ChangeKind::Redo;
        const Change kept{undo ? ChangeKind::Undo : ChangeKind::Redo, taken.title, again ? taken.of : taken.kind};
        writeKept(rewrite, FileText{content, nullptr, {}, nullptr}, kept, undo ? StepKind::Undo : StepKind::Redo,
                  &*step);
    }
    afterWrite({undo ? BookChange::Kind::Undone : BookChange::Kind::Redone}, [this] { readBack(); });
    return true;
}

void BookSession::restore(int number)
{
    {
        CheckedRewrite rewrite = lockForRewrite();
        const BookHistory history(book_.BookFileName);
        const std::vector<Version> versions = history.versions();
        const auto found =
            std::find_if(versions.begin(), versions.end(), [&](const Version& v) { return v.number == number; });
        if (found == versions.end())
            throw IoError(kFileNotFound);
        const std::string content = history.contentOf(*found);
        writeKept(rewrite, FileText{content, nullptr, {}, nullptr}, Change{ChangeKind::Restore, {}});
    }
    afterWrite({BookChange::Kind::Restored}, [this] { readBack(); });
}

void BookSession::keepRecoveryCopies()
{
    const std::string& path = book_.BookFileName;
    if (path.empty() || recoveryCopiesOf(path).empty())
        return;
    try {
        // No writer in place is at work on the book while its lock is held:
        // the copies listed now are leftovers.
        BookLock lock(path, BookLock::Kind::Exclusive);
        BookHistory history(path);
        for (const std::string& copy : recoveryCopiesOf(path)) {
            const std::size_t lines = forEachLine(readFileBytes(copy), [](std::string_view) {});
            history.keepFile(copy, BookHistory::Take::Rename, Change{ChangeKind::Recovered, {}}, lines);
        }
    } catch (const IoError&) {
        // A copy that could not be kept stays where it is, and is told of
        // again at the next open.
    }
}

}  // namespace navoki
