#pragma once

#include "find/book_index.h"
#include "find/book_lines.h"

#include <QByteArray>
#include <QDialog>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
// Esc closes it. Not modal: it stays over the window it was made for. Its
// title names the book; without one, it says to open one. A large book is
// read into the index off the window's thread: meanwhile the window says it
// is reading the book, typing goes on, and the search starts once it is
// read.
class FindWindow : public QDialog {
    Q_OBJECT
public:
    explicit FindWindow(Desktop& desktop, QWidget* parent = nullptr);
    ~FindWindow() override;

    Ui::FindWindow* ui() const { return ui_.get(); }

    // Searches this book from now on, for the field's text: the lines a load
    // listed, and the bytes of the lines after them.
    void refresh(std::span<const std::string> listed, std::string_view keptLines);
    // The current book of `book`, named by its file name; none while
    // `book` has no file.
    void refresh(const BookState& book);

    // Whether a search is still running, in slices between events, or
    // waits for the book to be read.
    bool searching() const { return slices_.isActive() || reading(); }
    // Whether the book is being copied, or read into the index off the
    // window's thread.
    bool reading() const { return copying_.has_value() || building_; }

    // Books of more bytes than this are read into the index off the
    // window's thread; a smaller one takes less than the thread would.
    static constexpr std::size_t kReadHereBytes = 1 << 20;

signals:
    // Line `index` of the book (from 0), whose bytes are `bytes`, was
    // confirmed; the window closes next.
    void lineConfirmed(qsizetype index, const QByteArray& bytes);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Book {
        std::vector<std::string> listed;
        std::string kept;
    };
    struct Built {
        std::shared_ptr<const find::BookLines> lines;
        std::shared_ptr<const find::BookIndex> index;
        std::exception_ptr error;
    };
    // The session's book being copied, a piece at each turn of the event loop.
    struct Copying {
        const BookState* from;
        Book book;
        std::optional<QString> name;
        std::string_view source;  // what `from` held when the copy began
    };
    void copySlice(std::size_t bytes);
    void readBook(Book&& book, std::optional<QString> name);
    void startReading(Book&& book);
    // Takes the index the thread built, once it has ended.
    void collectIndex();
    void waitForIndex();
    void searchBook(std::shared_ptr<const find::BookLines> lines, std::shared_ptr<const find::BookIndex> index);
    void showState();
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

    QString title_;                 // the form's own title
    std::optional<QString> name_;   // the book's file name; nothing while no book is open
    std::thread builder_;           // reads a book into the index
    std::uint64_t generation_ = 0;  // counts the threads started
    bool building_ = false;         // builder_ runs, or has ended and is not collected yet
    std::optional<Built> built_;    // what builder_ made; read only after it has ended
    std::optional<Book> waiting_;   // the newest book handed over while another was being read
    std::optional<QString> waitingName_;
    std::optional<Copying> copying_;
    QTimer copySlices_;
};

}  // namespace navoki
