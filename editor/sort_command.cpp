#include "editor/NavokiSubU.h"

#include "platform/guard.h"
#include "store/book_file.h"
#include "store/io_error.h"
#include "store/record_sort.h"
#include "ui_TForm2.h"

#include <filesystem>
#include <stdexcept>
#include <unordered_map>

namespace navoki {

namespace {

const char* const kWorkFileName = "URLTemp.TXT";

// Whether `buffer` is exactly `lines`, each followed by CR LF.
bool bufferHolds(std::string_view buffer, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        if (!buffer.starts_with(line) || buffer.substr(line.size(), 2) != "\r\n")
            return false;
        buffer.remove_prefix(line.size() + 2);
    }
    return buffer.empty();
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
    std::optional<BookRewrite> rewrite = startRewrite();
    if (!rewrite)
        return;

    BookState& book = state_.book;
    state_.SortWorkPath = (std::filesystem::path(book.StartDir) / kWorkFileName).string();
    BookText whole = wholeBook(book);
    writeWorkFile(state_.SortWorkPath, whole.lines);

    ReadRecord();
    GetSortKey();
    Sortting();
    GetSortData();

    RecordSortEngine& engine = state_.sort;
    // Another sort started from the same folder may have written the work
    // file meanwhile; its lines must never end up in this book.
    if (!bufferHolds(engine.SortBuffer, whole.lines))
        throw IoError(kSharingViolation);

    // The engine cuts records at every line feed, so a line holding a line
    // feed of its own arrives in pieces. Every line starts a record, and a
    // record's key window runs on over the rest of its line, so the lines are
    // in order as their first records are: take those, and each line whole.
    std::unordered_map<std::int64_t, std::size_t> lineAt;
    std::int64_t pos = 1;
    for (std::size_t i = 0; i < whole.lines.size(); ++i) {
        lineAt.emplace(pos, i);
        pos += static_cast<std::int64_t>(whole.lines[i].size()) + 2;
    }
    BookText sorted{{}, whole.rest};
    sorted.lines.reserve(whole.lines.size());
    for (std::int64_t p = 1; p <= engine.RecordCount; ++p) {
        const auto r = static_cast<std::size_t>(engine.RecordOrder[static_cast<std::size_t>(p)]);
        if (auto it = lineAt.find(engine.RecordStart[r]); it != lineAt.end())
            sorted.lines.push_back(std::move(whole.lines[it->second]));
    }
    if (sorted.lines.size() != whole.lines.size())
        throw std::logic_error("ソートの結果が元の行数と一致しません");

    // The rows show the sorted lines only once the book holds them.
    rewrite->write(sorted);
    rewrite.reset();
    engine.SortedLines = std::move(sorted.lines);
    DispSortFName();
    launcher_.ReDispData();
    launcher_.ComboBoxFirstMsg();
    std::error_code ignored;
    std::filesystem::remove(state_.SortWorkPath, ignored);
    dropStalePicks();
}

}  // namespace navoki
