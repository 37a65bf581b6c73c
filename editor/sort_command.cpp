#include "editor/NavokiSubU.h"

#include "platform/guard.h"
#include "ui_TForm2.h"

namespace navoki {

void TForm2::connectSort()
{
    connectGuarded(ui_->SpButtonSortExec, &QToolButton::clicked, this, desktop_, [this] { SpButtonSortExecClick(); });
}

void TForm2::ReadRecord()
{
    state_.session.sortEngine().ReadRecord(state_.session.SortWorkPath());
}

void TForm2::GetSortKey()
{
    state_.session.sortEngine().GetSortKey();
}

void TForm2::Sortting()
{
    state_.session.sortEngine().Sortting();
}

void TForm2::GetSortData()
{
    state_.session.sortEngine().GetSortData();
}

void TForm2::DispSortFName()
{
    const auto& sorted = state_.session.sortEngine().SortedLines;
    fillRows(state_.session.book().EntryCount, {}, [&](int i) { return sorted[static_cast<std::size_t>(i)]; });
}

void TForm2::SpButtonSortExecClick()
{
    if (!desktop_.confirm(this, QStringLiteral("ソートしますか？")))
        return;
    // The rows show the sorted lines (DispSortFName) only once the book holds them.
    runWrite(
        [this] {
            state_.session.sortBook([this] {
                ReadRecord();
                GetSortKey();
                Sortting();
                GetSortData();
            });
        },
        [] {});
}

}  // namespace navoki
