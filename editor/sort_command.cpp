#include "editor/NavokiSubU.h"

#include "platform/guard.h"
#include "store/book_file.h"
#include "store/record_sort.h"
#include "ui_TForm2.h"

#include <filesystem>
#include <stdexcept>
#include <unordered_map>

namespace navoki {

namespace {

const char* const kWorkFileName = "URLTemp.TXT";

// The whole book: the loaded lines and everything a rewrite keeps past them.
std::vector<std::string> wholeBook(const BookState& book)
{
    return composeRewrite(book, {book.EntryLines.begin(), book.EntryLines.begin() + book.EntryCount});
}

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
    fillRows(state_.book.EntryCount, std::string(), state_.sort.SortedLines.data());
}

void TForm2::SpButtonSortExecClick()
{
    if (refuseWithoutBook())
        return;
    if (!desktop_.confirm(this, QStringLiteral("ソートしますか？")))
        return;

    BookState& book = state_.book;
    state_.SortWorkPath = (std::filesystem::path(book.StartDir) / kWorkFileName).string();
    const std::vector<std::string> lines = wholeBook(book);
    // A link planted at the work file's name is replaced, never written through.
    writeWorkFile(state_.SortWorkPath, lines);

    ReadRecord();
    GetSortKey();
    Sortting();
    GetSortData();

    // The engine cuts records at every line feed, so a line holding a line
    // feed of its own arrives in pieces. Every line starts a record, and a
    // record's key window runs on over the rest of its line, so the lines are
    // in order as their first records are: take those, and each line whole.
    std::unordered_map<std::int64_t, std::size_t> lineAt;
    std::int64_t pos = 1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lineAt.emplace(pos, i);
        pos += static_cast<std::int64_t>(lines[i].size()) + 2;
    }
    std::vector<std::string> sorted;
    sorted.reserve(lines.size());
    RecordSortEngine& engine = state_.sort;
    for (std::int64_t p = 1; p <= engine.RecordCount; ++p) {
        const auto r = static_cast<std::size_t>(engine.RecordOrder[static_cast<std::size_t>(p)]);
        if (auto it = lineAt.find(engine.RecordStart[r]); it != lineAt.end())
            sorted.push_back(lines[it->second]);
    }
    if (sorted.size() != lines.size())
        throw std::logic_error("ソートの結果が元の行数と一致しません");
    engine.SortedLines = std::move(sorted);

    DispSortFName();
    RewriteBook(book.BookFileName, engine.SortedLines);
    launcher_.ReDispData();
    launcher_.ComboBoxFirstMsg();
    std::error_code ignored;
    std::filesystem::remove(state_.SortWorkPath, ignored);
    dropStalePicks();
}

}  // namespace navoki
