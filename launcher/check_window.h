#pragma once

#include "linkcheck/link_check.h"
#include "linkcheck/link_edit.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class CheckWindow;
}

class QThread;

namespace navoki {

class BookSession;
class Desktop;

// The link check window ("リンクの確認"): checks every line of the open book
// (up to its first Ctrl-Z) on a thread of its own, so that the launcher
// stays usable, and lists each line's result as it comes: line number,
// title, URL, result, final URL, filtered by result. The selected lines can
// be deleted, or a moved one replaced by its final URL, each as one change
// of the book through the session (a version, an undo step); a line is only
// changed while it still holds the bytes checked. Their copies in the web
// archive open in the browser. The results are kept per book, so that a
// later check may take only what failed or was checked long ago.
class CheckWindow : public QDialog {
    Q_OBJECT
public:
    CheckWindow(BookSession& session, Desktop& desktop, QWidget* parent = nullptr);
    ~CheckWindow() override;

    Ui::CheckWindow* ui() const { return ui_.get(); }

    // The checker's settings, for tests (short time-outs).
    void setCheckOptions(linkcheck::CheckOptions options) { options_ = std::move(options); }

    // Checks the session's open book; the results come in as they are found.
    void startCheck();
    // Stops a running check; what was found stays listed.
    void stopCheck();
    bool checking() const { return thread_ != nullptr; }
    // The book checked last, and the results listed, in table order.
    const std::string& checkedBook() const { return book_; }
    std::vector<linkcheck::LinkResult> listedResults() const;

    void deleteSelected();
    void replaceSelected();
    void openArchiveOfSelected();

signals:
    // A check ended: finished, stopped, or given up on an unusable network.
    void checkEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row {
        linkcheck::LinkResult result;
        std::string title;
    };

    void resultFound(const linkcheck::LinkResult& result);
    void ended(const linkcheck::CheckReport& report);
    void fillTable();
    void addTableRow(std::size_t index);
    void applyFilter();
    void showElapsed();
    void enableButtons();
    std::vector<std::size_t> selectedRows() const;
    // Edits the checked book through the session; true when it was written.
    bool editLines(const std::vector<linkcheck::LineEdit>& edits, bool deleting, std::vector<int>& applied);

    BookSession& session_;
    Desktop& desktop_;
    std::unique_ptr<Ui::CheckWindow> ui_;
    linkcheck::CheckOptions options_;
    std::shared_ptr<linkcheck::LinkChecker> checker_;
    QThread* thread_ = nullptr;
    QElapsedTimer elapsed_;
    QTimer tick_;
    std::string book_;
    std::vector<std::string> titles_;  // by line number of the check, for rows as they come
    std::vector<Row> rows_;
    std::size_t total_ = 0;
    std::size_t skipped_ = 0;  // lines left out as checked recently and working
};

// The web archive's address of `url`'s copies.
QString archiveUrlOf(const QString& url);

}  // namespace navoki
