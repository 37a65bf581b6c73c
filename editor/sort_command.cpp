#include "editor/NavokiSubU.h"

#include "platform/guard.h"
#include "ui_TForm2.h"

namespace navoki {

void TForm2::connectSort()
{
    connectGuarded(ui_->SpButtonSortExec, &QToolButton::clicked, this, desktop_, [this] { SpButtonSortExecClick(); });
}

void TForm2::DispSortFName()
{
    // The book as read back after the sort holds the sorted lines.
    fillRows(state_.session.book().EntryCount, {}, entryLine());
}

void TForm2::SpButtonSortExecClick()
{
    if (!desktop_.confirm(this, QStringLiteral("ソートしますか？")))
        return;
    // The rows show the sorted lines (DispSortFName) only once the book holds
    // them. The session runs the sort engine's steps on the work file.
    runWrite([this] { state_.session.sortBook(); }, [] {});
}

}  // namespace navoki
