/*
 * Lists the lines of a whole book that match the text field and emits the confirmed one. A book
 * comes in through refresh(), is copied, in pieces if it is large, and goes to readBook(), which
 * builds the index at once or on a thread. searchBook() then starts the search, and searchSlice()
 * runs from a timer until showResults() can fill the list. One thread reads at a time, and a book
 * that arrives meanwhile waits in waiting_. The thread leaves its result in built_, which the
 * window reads only after joining it.
 */
#include "launcher/find_window.h"

#include "platform/forms.h"
#include "platform/guard.h"
#include "platform/keyboard_access.h"
#include "platform/paths.h"
#include "platform/sjis.h"
#include "state/book_state.h"
#include "store/book_file.h"
#include "ui_FindWindow.h"

#include <QAbstractListModel>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <vector>

namespace navoki {

namespace {

// Lines, and bytes of their folded text, searched between two turns of the
// event loop: a few milliseconds, however long the lines.
constexpr std::size_t kSliceLines = 1 << 16;
constexpr std::size_t kSliceBytes = 1 << 22;
// Bytes of a large book copied between two turns of the event loop.
constexpr std::size_t kCopySliceBytes = 1 << 22;

QString countText(std::size_t count)
{
    return QStringLiteral("%1 件").arg(count);
}

QString readingText()
{
    return QStringLiteral("ｱﾄﾞﾚｽ帳を読み込んでいます…");
}

QString noBookText()
{
    return QStringLiteral("先にｱﾄﾞﾚｽ帳を開いて下さい");
}

}  // namespace

// The lines found, one row each: the line number, then the line as the book
// holds it (the title field, a blank, the URL).
class FoundLines : public QAbstractListModel {
public:
    enum Role { LineRole = Qt::UserRole, BytesRole };

    using QAbstractListModel::QAbstractListModel;

    // `found` holds indexes into `lines`, so both are replaced within one reset. The shared
    // pointer keeps the lines alive for the views bytesAt() returns, even after the window has
    // moved on to another book.
    void show(std::shared_ptr<const find::BookLines> lines, std::vector<std::size_t> found)
    {
        beginResetModel();
        lines_ = std::move(lines);
        found_ = std::move(found);
        numberWidth_ = static_cast<int>(QString::number(lines_ ? lines_->size() : 0).size());
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        if (parent.isValid())
            return 0;
        return static_cast<int>(std::min<std::size_t>(found_.size(), std::numeric_limits<int>::max()));
    }

    // Neither this nor bytesAt() checks the row: callers compare it with rowCount() first.
    std::size_t lineAt(int row) const { return found_[static_cast<std::size_t>(row)]; }
    std::string_view bytesAt(int row) const { return (*lines_)[lineAt(row)]; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        switch (role) {
        case Qt::DisplayRole:
            // The number shown counts from 1, while LineRole and lineConfirmed() count from 0.
            return QStringLiteral("%1  ").arg(lineAt(index.row()) + 1, numberWidth_) +
                   sjis::decodeShown(bytesAt(index.row()));
        case LineRole: return QVariant::fromValue(static_cast<qsizetype>(lineAt(index.row())));
        case BytesRole: {
            const std::string_view bytes = bytesAt(index.row());
            return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
        }
        default: return {};
        }
    }

private:
    std::shared_ptr<const find::BookLines> lines_;
    std::vector<std::size_t> found_;
    int numberWidth_ = 1;
};

FindWindow::FindWindow(Desktop& desktop, QWidget* parent)
    : QDialog(parent), desktop_(desktop), ui_(std::make_unique<Ui::FindWindow>()), found_(new FoundLines(this))
{
    initFormResources();
    ui_->setupUi(this);
    applyLayoutFonts(this);
    setWindowIcon(programIcon());
    // Kept before any book's name is added, so that searchBook() builds each title from the bare
    // one and names do not pile up.
    title_ = windowTitle();
    ui_->ListFound->setModel(found_);
    ui_->EditFind->installEventFilter(this);
    nameField(ui_->EditFind, ui_->LabelFind, ui_->LabelHint->text());

    slices_.setInterval(0);
    connectGuarded(&slices_, &QTimer::timeout, this, desktop_, [this] { searchSlice(); });
    copySlices_.setInterval(0);
    connectGuarded(&copySlices_, &QTimer::timeout, this, desktop_, [this] { copySlice(kCopySliceBytes); });
    connectGuarded(ui_->EditFind, &QLineEdit::textChanged, this, desktop_, [this] { startSearch(); });
    connect(ui_->ListFound, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { runGuarded(desktop_, this, [&] { confirm(index.row()); }); });
    showState();
}

FindWindow::~FindWindow()
{
    // Destroying a thread that is still joinable ends the program, and this one still writes to
    // built_, so closing down waits for it.
    if (builder_.joinable())
        builder_.join();
}

void FindWindow::refresh(std::span<const std::string> listed, std::string_view keptLines)
{
    // The empty name differs from no name: the title stays bare, but the window does not ask for a
    // book to be opened.
    readBook(Book{{listed.begin(), listed.end()}, std::string(keptLines)}, QString());
}

void FindWindow::refresh(const BookState& book)
{
    // A copy still under way belongs to an earlier call and is dropped.
    copying_.reset();
    copySlices_.stop();
    // The count is held within the lines there are: with 100 entry lines, a count of -1 gives 0
    // and 150 gives 100.
    const auto count = static_cast<std::size_t>(std::clamp(book.EntryCount, 0, int(book.EntryLines.size())));
    std::optional<QString> name;
    if (!book.BookFileName.empty())
        name = pathText(std::filesystem::path(book.BookFileName).filename().string());
    // The copy is all the window's thread does with the book: the session
    // may change its own meanwhile. A large one is copied a piece at each
    // turn of the event loop, so that the window keeps answering.
    Book copy{{book.EntryLines.begin(), book.EntryLines.begin() + static_cast<std::ptrdiff_t>(count)}, {}};
    const std::string_view kept = book.keptLinesOf(book.BookFileName);
    if (kept.size() <= kReadHereBytes) {
        copy.kept.assign(kept);
        readBook(std::move(copy), std::move(name));
        return;
    }
    // With the whole size reserved, adding a piece never moves the pieces already copied.
    copy.kept.reserve(kept.size());
    copying_ = Copying{&book, std::move(copy), std::move(name), kept};
    showState();
    copySlices_.start();
}

// Copies the next piece, or with the largest size all that is left, and hands the complete book to
// readBook(). Does nothing when no copy is under way.
void FindWindow::copySlice(std::size_t bytes)
{
    if (!copying_)
        return;
    Copying& c = *copying_;
    const std::string_view kept = c.from->keptLinesOf(c.from->BookFileName);
    // refresh() resets copying_, which `c` refers to, so `c` must not be used after that call.
    if (kept.data() != c.source.data() || kept.size() != c.source.size()) {
        // The session's book changed under the copy: start again with it.
        refresh(*c.from);
        return;
    }
    // A kept part of 10 MiB, taken 4 MiB at a time, comes in pieces of 4, 4 and 2 MiB.
    const std::size_t piece = std::min(bytes, kept.size() - c.book.kept.size());
    c.book.kept.append(kept.substr(c.book.kept.size(), piece));
    if (c.book.kept.size() < kept.size())
        return;
    copySlices_.stop();
    // Book and name are moved out before the reset destroys them. The reset must come before
    // readBook(): while copying_ is set, reading() is true and startSearch() would only show the
    // reading text.
    Book book = std::move(c.book);
    std::optional<QString> name = std::move(c.name);
    copying_.reset();
    readBook(std::move(book), std::move(name));
}

void FindWindow::readBook(Book&& book, std::optional<QString> name)
{
    // waiting_ holds one book: if B and then C arrive while A is read, C replaces B and B is never
    // read.
    if (building_) {
        // The book being read is out of date: the newest one is read next.
        waiting_ = std::move(book);
        waitingName_ = std::move(name);
        return;
    }
    name_ = std::move(name);
    std::size_t bytes = book.kept.size();
    for (const std::string& line : book.listed)
        bytes += line.size();
    if (bytes <= kReadHereBytes) {
        // The index is built from the lines, so they are made first and passed on together with
        // it.
        auto lines = std::make_shared<const find::BookLines>(std::move(book.listed), std::move(book.kept));
        auto index = std::make_shared<const find::BookIndex>(*lines);
        searchBook(std::move(lines), std::move(index));
        return;
    }
    startReading(std::move(book));
}

void FindWindow::startReading(Book&& book)
{
    building_ = true;
    slices_.stop();
    showState();
    // Marks this thread's queued call. If waitForIndex() has collected thread 1 and thread 2 now
    // runs, the late call of thread 1 finds 2 here and does nothing, where it would otherwise
    // block the window in join().
    const std::uint64_t generation = ++generation_;
    builder_ = std::thread([this, generation, book = std::move(book)]() mutable {
        Built built;
        try {
            auto lines = std::make_shared<const find::BookLines>(std::move(book.listed), std::move(book.kept));
            built.index = std::make_shared<const find::BookIndex>(*lines);
            built.lines = std::move(lines);
        } catch (...) {
            // An exception leaving the thread's function would end the program, so it is carried
            // to collectIndex(), which throws it again on the window's thread.
            built.error = std::current_exception();
        }
        built_ = std::move(built);
        // Runs on the window's thread; dropped if the window is gone by then,
        // and left alone if the window collected this index itself already.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == generation_)
                    runGuarded(desktop_, this, [this] { collectIndex(); });
            },
            Qt::QueuedConnection);
    });
}

void FindWindow::collectIndex()
{
    if (!building_)
        return;
    // Coming from the queued call this hardly waits, as the thread has little left to do; coming
    // from waitForIndex() it blocks until the book is read. After it, built_ can be read without a
    // lock.
    builder_.join();
    // Cleared before readBook() below, which would otherwise put the waiting book straight back
    // into waiting_.
    building_ = false;
    Built built = std::move(*built_);
    built_.reset();
    // With a newer book waiting, the result just built is out of date and is dropped, along with
    // any error.
    if (waiting_) {
        Book next = std::move(*waiting_);
        waiting_.reset();
        readBook(std::move(next), std::move(waitingName_));
        waitingName_.reset();
        return;
    }
    if (built.error) {
        showState();
        std::rethrow_exception(built.error);
    }
    searchBook(std::move(built.lines), std::move(built.index));
}

void FindWindow::waitForIndex()
{
    copySlice(std::numeric_limits<std::size_t>::max());
    // Loops because collectIndex() may start a thread for the book that was waiting.
    while (building_)
        collectIndex();
}

void FindWindow::searchBook(std::shared_ptr<const find::BookLines> lines, std::shared_ptr<const find::BookIndex> index)
{
    search_ = std::make_unique<find::BookSearch>(std::move(index));
    lines_ = std::move(lines);
    setWindowTitle(name_ && !name_->isEmpty() ? title_ + QStringLiteral(" － ") + *name_ : title_);
    startSearch();
}

void FindWindow::startSearch()
{
    slices_.stop();
    // Text typed while a book is read need not be remembered: searchBook() calls this again, and
    // the field is read then.
    if (!search_ || reading()) {
        showState();
        return;
    }
    search_->setQuery(ui_->EditFind->text());
    // The first slice runs at once, so a search that fits in it shows its results without a turn
    // of the event loop.
    searchSlice();
}

void FindWindow::searchSlice()
{
    if (!search_->advance(kSliceLines, kSliceBytes)) {
        slices_.start();
        return;
    }
    slices_.stop();
    showResults();
}

// Brings the list up to date with the field before Return confirms a row; otherwise a quick Return
// could confirm a line found for the previous text.
void FindWindow::finishSearch()
{
    if (!searching())
        return;
    waitForIndex();
    // An active timer means that slices are left. A search that ended in its first slice has shown
    // its results already.
    if (!search_ || !slices_.isActive())
        return;
    while (!search_->advance(std::numeric_limits<std::size_t>::max())) {}
    slices_.stop();
    showResults();
}

void FindWindow::showState()
{
    if (reading()) {
        ui_->LabelCount->setText(readingText());
        return;
    }
    if (!name_)
        ui_->LabelCount->setText(noBookText());
}

void FindWindow::showResults()
{
    found_->show(lines_, search_->results());
    if (!name_)
        ui_->LabelCount->setText(noBookText());
    else
        ui_->LabelCount->setText(ui_->EditFind->text().isEmpty() ? QString() : countText(search_->results().size()));
    // Resetting the model clears the current row, so the first one is chosen again for Return and
    // the arrow keys to start from.
    if (found_->rowCount() > 0)
        ui_->ListFound->setCurrentIndex(found_->index(0));
    ui_->ListFound->scrollToTop();
}

void FindWindow::confirm(int row)
{
    // With no current row, as in an empty list, the caller passes -1.
    if (row < 0 || row >= found_->rowCount())
        return;
    const std::string_view bytes = found_->bytesAt(row);
    emit lineConfirmed(static_cast<qsizetype>(found_->lineAt(row)),
                       QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    close();
}

bool FindWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != ui_->EditFind)
        return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::InputMethod) {
        // Only noted here; returning false lets the field handle the composition itself.
        composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The arrows and Enter of the keypad carry KeypadModifier, so it is ignored. With Shift, Ctrl
    // or Alt the key goes to the field as usual.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // The field keeps the focus; the list moves.
        QCoreApplication::sendEvent(ui_->ListFound, key);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A Return that ends a composition belongs to the input method.
        if (composing_)
            return false;
        runGuarded(desktop_, this, [this] {
            // An empty field has no results: Return confirms nothing.
            finishSearch();
            confirm(ui_->ListFound->currentIndex().row());
        });
        return true;
    default: return false;
    }
}

void FindWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Typing at once replaces the last search.
    ui_->EditFind->setFocus();
    ui_->EditFind->selectAll();
}

}  // namespace navoki
