#include "state/book_session.h"

#include "store/book_sort.h"
#include "store/io_error.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

namespace navoki {

namespace {

const char* const kWorkFileName = "URLTemp.TXT";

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
    AppendEntryLine(path, line);
    afterWrite({BookChange::Kind::Registered}, [&] {
        LoadedBook loaded = readBook(path);
        book_.BookFileName = path;
        commitLoad(book_, path, std::move(loaded));
    });
}

void BookSession::rewriteListed(const BookChange& change, std::vector<std::string> listed)
{
    {
        CheckedRewrite rewrite = lockForRewrite();
        const BookText text = composeRewrite(book_, std::move(listed));
        rewrite.write(FileText{{}, &text.lines, text.rest});
        // The table no longer describes the file until it is read back.
        book_.loadedIdentity.known = false;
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
    rewriteListed({BookChange::Kind::Deleted, row}, std::move(listed));
}

void BookSession::moveRow(int from, int to)
{
    if (from < 0 || from >= book_.EntryCount || to < 0 || to >= book_.EntryCount)
        throw std::out_of_range("no listed line to move");
    std::vector<std::string> listed = listedLines();
    std::string line = std::move(listed[static_cast<std::size_t>(from)]);
    listed.erase(listed.begin() + from);
    listed.insert(listed.begin() + to, std::move(line));
    rewriteListed({BookChange::Kind::Moved, from, to}, std::move(listed));
}

void BookSession::sortBook(const std::function<void()>& runEngine)
{
    {
        std::optional<CheckedRewrite> rewrite(lockForRewrite());
        sortWorkPath_ = (std::filesystem::path(book_.StartDir) / kWorkFileName).string();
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
        book_.loadedIdentity.known = false;
        try {
            WholeBookSort sort(
                std::span<const std::string>(book_.EntryLines.data(), static_cast<std::size_t>(book_.EntryCount)),
                std::move(keptLines), rest, engine_, sortWorkPath_);
            runEngine();
            rewrite->write(sort.sorted());
        } catch (...) {
            // The book is as it was: reading it again makes the table whole.
            // If that fails too, the next rewrite refuses until it succeeds.
            rewrite.reset();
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

}  // namespace navoki
