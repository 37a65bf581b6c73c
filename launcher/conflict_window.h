#pragma once

#include "merge/copy_merge.h"

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class ConflictWindow;
}

namespace navoki {

class BookSession;
class Desktop;

// The window "同期の競合": what merging one conflict copy into its book will
// do, before anything is written: the lines coming from the copy, the lines
// going, the lines moving, and the conflicts, where both lines stay. "統合"
// accepts, "ｷｬﾝｾﾙ" (or Esc) rejects. A merge that takes many lines away
// shows a warning, and "統合" then asks a second time.
class ConflictWindow : public QDialog {
    Q_OBJECT
public:
    ConflictWindow(Desktop& desktop, const CopyMerge& merge, QWidget* parent = nullptr);
    ~ConflictWindow() override;

    Ui::ConflictWindow* ui() const { return ui_.get(); }
    // The guard's second question was answered Yes.
    bool forced() const { return forced_; }

private:
    void mergeClicked();

    Desktop& desktop_;
    std::unique_ptr<Ui::ConflictWindow> ui_;
    bool guarded_ = false;
    bool forced_ = false;
    std::size_t bookLines_ = 0;
    std::size_t going_ = 0;
};

// How the launcher shows one planned merge and hears the answer: true to
// write it, with `forced` set when the guard's second question was answered
// Yes. The windows show a ConflictWindow modally; a test may answer itself.
using ShowMerge = std::function<bool(const CopyMerge& merge, bool& forced)>;

// Once the launcher has opened `book`: when the book has conflict copies,
// the launcher names them and asks whether to merge them now; on Yes each
// copy, oldest first, is shown by `show` and, once accepted, merged through
// the session. A copy that changed while it was shown, or a merge that now
// needs the guard's confirmation, is planned and shown again. Cancel ends
// it; the copies not merged stay. The number of copies merged.
int offerConflictMerge(QWidget* parent, Desktop& desktop, BookSession& session, const std::string& book,
                       const ShowMerge& show);

// The ShowMerge of the windows: a modal ConflictWindow over `parent`.
ShowMerge conflictWindowShow(QWidget* parent, Desktop& desktop);

}  // namespace navoki
