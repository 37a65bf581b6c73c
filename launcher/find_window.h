#pragma once

#include "find/book_index.h"
#include "find/book_lines.h"

#include <QByteArray>
#include <QDialog>
#include <QTimer>

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Ui {
class FindWindow;
}

namespace navoki {

class Desktop;
struct BookState;
class FoundLines;

// The find window ("アドレスの検索"): every line of the whole book (up to its
// first Ctrl-Z) whose title or URL holds the field's committed text, in book
// order, the first one selected. Up and Down choose a line; Return (with
// text in the field) or a double click confirms it, and the window closes;
// Esc closes it. Not modal: it stays over the window it was made for.
class FindWindow : public QDialog {
    Q_OBJECT
public:
    explicit FindWindow(Desktop& desktop, QWidget* parent = nullptr);
    ~FindWindow() override;

    Ui::FindWindow* ui() const { return ui_.get(); }

    // Searches this book from now on, for the field's text: the lines a load
    // listed, and the bytes of the lines after them.
    void refresh(std::span<const std::string> listed, std::string_view keptLines);
    // The current book of `book`.
    void refresh(const BookState& book);

    // Whether a search is still running, in slices between events.
    bool searching() const { return slices_.isActive(); }

signals:
    // Line `index` of the book (from 0), whose bytes are `bytes`, was
    // confirmed; the window closes next.
    void lineConfirmed(qsizetype index, const QByteArray& bytes);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void searchBook(find::BookLines&& book);
    void startSearch();
    void searchSlice();
    void finishSearch();
    void showResults();
    void confirm(int row);

    Desktop& desktop_;
    std::unique_ptr<Ui::FindWindow> ui_;
    FoundLines* found_;
    std::shared_ptr<const find::BookLines> lines_;
    std::unique_ptr<find::BookSearch> search_;
    QTimer slices_;
    bool composing_ = false;  // the input method has text not yet committed
};

}  // namespace navoki
