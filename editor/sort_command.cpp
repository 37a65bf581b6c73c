#include "editor/NavokiSubU.h"

#include "platform/guard.h"
#include "store/book_file.h"
#include "store/book_sort.h"
#include "store/record_sort.h"
#include "ui_TForm2.h"

#include <filesystem>

namespace navoki {

namespace {

const char* const kWorkFileName = "URLTemp.TXT";

}  // namespace

void TForm2::connectSort()
{
    connectGuarded(ui_->SpButtonSortExec, &QToolButton::clicked, this, desktop_, [this] { SpButtonSortExecClick(); });
}

void TForm2::ReadRecord()
{
    state_.sort.ReadRecord(state_.SortWorkPath);
}

void TForm2::GetSortKey()
{
    state_.sort.GetSortKey();
}

void TForm2::Sortting()
{
    state_.sort.Sortting();
}

void TForm2::GetSortData()
{
    state_.sort.GetSortData();
}

void TForm2::DispSortFName()
{
    const auto& sorted = state_.sort.SortedLines;
    fillRows(state_.book.EntryCount, {}, [&](int i) { return sorted[static_cast<std::size_t>(i)]; });
}

void TForm2::SpButtonSortExecClick()
{
    if (refuseWithoutBook())
        return;
    if (!desktop_.confirm(this, QStringLiteral("ソートしますか？")))
        return;
    std::optional<BookRewrite> rewrite = startRewrite();
    if (!rewrite)
        return;

    BookState& book = state_.book;
    state_.SortWorkPath = (std::filesystem::path(book.StartDir) / kWorkFileName).string();
    try {
        WholeBookSort sort(book, state_.sort, state_.SortWorkPath);
        ReadRecord();
        GetSortKey();
        Sortting();
        GetSortData();
        // The rows show the sorted lines only once the book holds them.
        rewrite->write(sort.sorted());
    } catch (...) {
        // The sort took the state's copy of the lines past the 100th; the
        // book is as it was, so reading it again makes the state whole. If
        // that fails too, the next rewrite refuses until it succeeds.
        rewrite.reset();
        try {
            commitLoad(book, book.BookFileName, readBook(book.BookFileName));
        } catch (...) {
        }
        throw;
    }
    rewrite.reset();
    DispSortFName();
    launcher_.ReDispData();
    launcher_.ComboBoxFirstMsg();
    std::error_code ignored;
    std::filesystem::remove(state_.SortWorkPath, ignored);
    dropStalePicks();
}

}  // namespace navoki
