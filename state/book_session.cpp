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

std::size_t linesIn(std::string_view content)
{
    return forEachLine(content, [](std::string_view) {});
}

// How many lines the book at `path` has now; 0 for a book not there.
std::size_t lineCountOf(const std::string& path)
{
    try {
        const LoadedBook book = readBook(path);
        return book.lines.size() + linesIn(std::string_view(book.kept).substr(0, book.keptLinesSize));
    } catch (const IoError&) {
        // A book that cannot be read now has no lines to count for its version's name.
        return 0;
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

void BookSession::adopt(const std::string& path)
{
    LoadedBook loaded = readBook(path);
    book_.BookFileName = path;
    navoki::InitArray(book_);
    commitLoad(book_, path, std::move(loaded));
}

void BookSession::reload()
{
    readBack();
    notify({BookChange::Kind::Reloaded});
}

BookSession::Written BookSession::keepAndWrite(const std::string& path, const Change& kept, std::size_t lines,
                                               const std::function<void(OldContentKeeper&)>& write)
{
    Written written{path, std::nullopt, {}, {}};
    if (!keepHistory_) {
        OldContentKeeper none;
        write(none);
        return written;
    }
    written.history.emplace(path);
    VersionKeeper keeper = written.history->keeper(kept, lines);
    write(keeper);
    written.before = keeper.bookBefore();
    return written;
}

void BookSession::recordStep(Written& written, const FileIdentity& after, StepKind kind, const Step* step)
{
    if (!written.history)
        return;
    // The change stands even when its step cannot be recorded: its version
    // is kept, only the undo of it is not offered. The history's own error
    // must not turn a written change into a reported failure.
    try {
        switch (kind) {
        case StepKind::Change: written.history->recordChange(written.before, after); break;
        case StepKind::Undo: written.history->recordUndo(*step, written.before, after); break;
        case StepKind::Redo: written.history->recordRedo(*step, written.before, after); break;
        }
    } catch (const IoError&) {
        // The one place a step's error is dropped; see above.
    }
}

void BookSession::finish(Written& written, BookChange change, const std::function<void()>& read)
{
    try {
        read();
    } catch (...) {
        // Written but not read back: the history keeps everything it had, its
        // limits wait for the next change, and the observers hear that the
        // table still holds the book as it was.
        change.readBack = false;
        try {
            notify(change);
        } catch (...) {
        }
        std::throw_with_nested(BookWrittenError());
    }
    if (written.history) {
        // Keeping the new content and dropping old versions are both for
        // later: the change is made and read back, and neither may undo that.
        // A content not kept now is kept before the next change replaces it.
        try {
            written.history->keepCurrent(written.path, book_.loadedIdentity, lineCount());
        } catch (const IoError&) {
            // The next change keeps this content as what it replaces.
        }
        try {
            written.history->applyLimits(written.spare);
        } catch (const IoError&) {
            // Nothing is lost by keeping too much; the next change tries again.
        }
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
    // An append takes no lock beyond its own write, so its step is recorded
    // once the book is read back, under the lock taken again, and only while
    // the book is still what the append left.
    Written written = keepAndWrite(path, Change{ChangeKind::Register, std::string(SplitEntryLine(line).title)},
                                   isOpen ? lineCount() : lineCountOf(path),
                                   [&](OldContentKeeper& keeper) { appendEntryLines(path, {line}, keeper); });
    finish(written, {BookChange::Kind::Registered}, [&] {
        adopt(path);
        if (!written.history)
            return;
        try {
            BookLock lock(path, BookLock::Kind::Exclusive);
            struct stat st;
            if (::stat(path.c_str(), &st) == 0 && book_.loadedIdentity.sameStatus(st))
                recordStep(written, book_.loadedIdentity);
        } catch (const IoError&) {
            // As in recordStep: the append stands without its step.
        }
    });
}

std::size_t BookSession::lineCount() const
{
    return static_cast<std::size_t>(book_.EntryCount) + linesIn(book_.keptLinesOf(book_.BookFileName));
}

std::string BookSession::titleOf(int row) const
{
    return std::string(SplitEntryLine(book_.EntryLines[static_cast<std::size_t>(row)]).title);
}

void BookSession::rewriteListed(const BookChange& change, std::vector<std::string> listed, const Change& kept)
{
    Written written;
    {
        CheckedRewrite rewrite = lockForRewrite();
        const BookText text = composeRewrite(book_, std::move(listed));
        const FileText file{{}, &text.lines, text.rest};
        written = keepAndWrite(book_.BookFileName, kept, lineCount(),
                               [&](OldContentKeeper& keeper) { rewrite.write(file, keeper); });
        written.before = book_.loadedIdentity;
        // The table no longer describes the file until it is read back.
        book_.loadedIdentity.known = false;
        recordStep(written, identityOfWritten(book_.BookFileName, file));
    }
    finish(written, change, [this] { readBack(); });
}

void BookSession::rewriteWhole(const BookChange& change, std::string_view content, const Change& kept, StepKind kind,
                               const Step* step, std::vector<std::string> spare)
{
    Written written;
    {
        CheckedRewrite rewrite = lockForRewrite();
        const FileText file{content, nullptr, {}, nullptr};
        written = keepAndWrite(book_.BookFileName, kept, lineCount(),
                               [&](OldContentKeeper& keeper) { rewrite.write(file, keeper); });
        written.before = book_.loadedIdentity;
        written.spare = std::move(spare);
        book_.loadedIdentity.known = false;
        recordStep(written, identityOfWritten(book_.BookFileName, file), kind, step);
    }
    finish(written, change, [this] { readBack(); });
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

void BookSession::sortBook()
{
    Written written;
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
            engine_.run(sortWorkPath_);
            const FileText sorted = sort.sorted();
            workFileOurs = true;
            written = keepAndWrite(book_.BookFileName, Change{ChangeKind::Sort, {}}, lines,
                                   [&](OldContentKeeper& keeper) { rewrite->write(sorted, keeper); });
            written.before = loadedBefore;
            recordStep(written, identityOfWritten(book_.BookFileName, sorted));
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
    std::error_code ignored;
    try {
        finish(written, {BookChange::Kind::Sorted}, [this] { readBack(); });
    } catch (...) {
        std::filesystem::remove(sortWorkPath_, ignored);
        throw;
    }
    std::filesystem::remove(sortWorkPath_, ignored);
}

std::size_t BookSession::importLines(const std::string& path, const Choose& choose)
{
    if (path.empty())
        throw IoError(kInvalidName);
    std::size_t added = 0;
    Written written{path, std::nullopt, {}, {}};
    {
        BookLock lock(path, BookLock::Kind::Exclusive);
        // A book not there yet is made whole, or not at all; it had no
        // content before to keep.
        while (lock.bookMissing()) {
            const std::vector<std::string> lines = choose({});
            if (lines.empty())
                return 0;
            if (createBook(path, FileText{{}, &lines, {}, nullptr})) {
                added = lines.size();
                if (keepHistory_)
                    written.history.emplace(path);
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
            std::vector<std::string> lines = choose(content);
            if (lines.empty())
                return 0;
            const AppendedText appended = appendedText(content, lines.front());
            lines.front().insert(0, appended.join);
            const FileText text{appended.before, &lines, appended.after, nullptr};
            // All the lines reach the book, or none: a rewrite, never an
            // append that a kill could stop half-way.
            written = keepAndWrite(path, Change{ChangeKind::Import, {}}, linesIn(content),
                                   [&](OldContentKeeper& keeper) { replaceBook(path, text, keeper); });
            written.before = identityOf(st, content);
            added = lines.size();
            recordStep(written, identityOfWritten(path, text));
        }
    }
    finish(written, {BookChange::Kind::Imported}, [&] { adopt(path); });
    return added;
}

bool BookSession::editBook(const std::string& path, const Change& change, const Edit& edit)
{
    if (path.empty())
        throw IoError(kInvalidName);
    Written written;
    {
        BookLock lock(path, BookLock::Kind::Exclusive);
        if (lock.bookMissing())
            throw IoError(kFileNotFound);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            throwIoError(errno, path);
        const std::string content = readFileBytes(path);
        const std::optional<std::string> edited = edit(content);
        if (!edited || *edited == content)
            return false;
        const FileText text{*edited, nullptr, {}, nullptr};
        written = keepAndWrite(path, change, linesIn(content),
                               [&](OldContentKeeper& keeper) { replaceBook(path, text, keeper); });
        written.before = identityOf(st, content);
        recordStep(written, identityOfWritten(path, text));
    }
    finish(written, {BookChange::Kind::Edited}, [&] { adopt(path); });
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
    std::optional<Step> step;
    std::string content;
    {
        // Looked at under the lock, so that no other writer comes between
        // the step and its write; the write takes the lock again.
        CheckedRewrite check = lockForRewrite();
        const BookHistory history(book_.BookFileName);
        step = undo ? history.undoStep(book_.loadedIdentity) : history.redoStep(book_.loadedIdentity);
        if (!step)
            return false;
        content = history.contentOf(step->version);
    }
    // An undo names the change it takes back; a redo, the change an undo
    // took back.
    const Change& taken = step->version.change;
    const bool again = taken.kind == ChangeKind::Undo || taken.kind == ChangeKind::Redo;
    const Change kept{undo ? ChangeKind::Undo : ChangeKind::Redo, taken.title, again ? taken.of : taken.kind};
    rewriteWhole({undo ? BookChange::Kind::Undone : BookChange::Kind::Redone}, content, kept,
                 undo ? StepKind::Undo : StepKind::Redo, &*step, {step->version.fileName});
    return true;
}

namespace {

Version versionNumbered(const std::vector<Version>& versions, int number)
{
    const auto found =
        std::find_if(versions.begin(), versions.end(), [&](const Version& v) { return v.number == number; });
    if (found == versions.end())
        throw IoError(kFileNotFound);
    return *found;
}

}  // namespace

void BookSession::restore(int number)
{
    std::string content;
    Version version;
    {
        CheckedRewrite check = lockForRewrite();
        const BookHistory history(book_.BookFileName);
        version = versionNumbered(history.versions(), number);
        content = history.contentOf(version);
    }
    // The version put back stays, whatever the limits.
    rewriteWhole({BookChange::Kind::Restored}, content, Change{ChangeKind::Restore, {}}, StepKind::Change, nullptr,
                 {version.fileName});
}

bool BookSession::remake(const std::string& path, int number)
{
    if (path.empty())
        throw IoError(kInvalidName);
    Written written{path, std::nullopt, {}, {}};
    {
        BookLock lock(path, BookLock::Kind::Exclusive);
        if (!lock.bookMissing())
            return false;
        const BookHistory history(path);
        const Version version = versionNumbered(history.versionsWithCurrent(), number);
        const std::string content = history.contentOf(version);
        // Nothing was there to keep: the book is made in one step, and its
        // content is kept once it is read back, like any change's.
        if (!createBook(path, FileText{content, nullptr, {}, nullptr}))
            return false;
        if (keepHistory_)
            written.history.emplace(path);
        written.spare.push_back(version.fileName);
    }
    finish(written, {BookChange::Kind::Restored}, [&] { adopt(path); });
    return true;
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
        for (const std::string& copy : recoveryCopiesOf(path))
            history.keepFile(copy, BookHistory::Take::Rename, Change{ChangeKind::Recovered, {}},
                             linesIn(readFileBytes(copy)));
        history.applyLimits();
    } catch (const IoError&) {
        // A copy that could not be kept stays where it is, and is told of
        // again at the next open: the user still has it, and hears of it.
    }
}

}  // namespace navoki
