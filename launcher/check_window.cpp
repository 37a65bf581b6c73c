/*
 * Checks the links of the open book on a worker thread and lets the user act on the results. A
 * start takes a snapshot of the book's links; the thread then posts each result, and finally the
 * whole report, to the window as queued calls, so that the rows, titles and widgets are touched
 * only on the window's own thread. The final report replaces the rows gathered so far and is where
 * the thread is released. Deleting and replacing wait until then, go through the session, and
 * afterwards bring the rows into step with the changed book.
 */
#include "launcher/check_window.h"

#include "linkcheck/link_memory.h"
#include "platform/desktop.h"
#include "platform/forms.h"
#include "platform/guard.h"
#include "platform/sjis.h"
#include "state/book_session.h"
#include "store/entry_line.h"
#include "store/file_bytes.h"
#include "ui_CheckWindow.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QThread>

#include <algorithm>
#include <set>

namespace navoki {

namespace {

using linkcheck::LinkResult;
using linkcheck::Result;

const QString kNoBook = QStringLiteral("ｱﾄﾞﾚｽ帳を開いてから確認して下さい");
const QString kChecking = QStringLiteral("確認しています… (ｱﾄﾞﾚｽ帳はそのまま使えます)");
const QString kFinished = QStringLiteral("確認が終わりました");
const QString kStopped = QStringLiteral("中止しました。それまでの結果を表示しています");
const QString kSkippedLines = QStringLiteral("。前回の確認で有効だった %1 行は確認しませんでした");
const QString kOffline = QStringLiteral("どのサイトにも接続できません。ネットワークにつながっていないようです。"
                                        "結果は記録していません");
const QString kPortal = QStringLiteral("どのサイトも %1 に転送されます。ネットワークのログインページのようです。"
                                       "ログインしてからもう一度確認して下さい");
const QString kElapsed = QStringLiteral("%1 / %2 行  経過 %3:%4");
const QString kSelectLines = QStringLiteral("行を選んで下さい");
const QString kSelectMoved = QStringLiteral("「移転しました」の行を選んで下さい");
const QString kChangedSince = QStringLiteral("確認の後で変更された行はそのままにしました: %1 行目");
const QString kNotWritable = QStringLiteral("%1 行目の移転先はｱﾄﾞﾚｽ帳に書けない文字を含むので、書き換えませんでした");
const QString kAllFilter = QStringLiteral("すべて");
const QString kFailedFilter = QStringLiteral("有効でないもの");
// The two special filters are negative because they share the filter box's item data with the
// Result values, which are listed from 0 up.
constexpr int kFailedOnly = -1;
constexpr int kAll = -2;
constexpr auto kRecheckAfter = std::chrono::hours(24 * 30);

// A link that moved for good and one that was not checked both count as failed here, so the
// failed-only filter lists them; one that moved only for now does not.
bool failed(Result result)
{
    return result != Result::Works && result != Result::MovedForNow;
}

QString lineList(const std::vector<int>& numbers)
{
    QStringList list;
    for (int n : numbers)
        list << QString::number(n);
    return list.join(QStringLiteral(", "));
}

}  // namespace

// The address is appended as it stands, its scheme included and without escaping.
QString archiveUrlOf(const QString& url)
{
    return QStringLiteral("https://web.archive.org/web/") + url;
}

CheckWindow::CheckWindow(BookSession& session, Desktop& desktop, QWidget* parent)
    : QDialog(parent), session_(session), desktop_(desktop), ui_(std::make_unique<Ui::CheckWindow>())
{
    initFormResources();
    ui_->setupUi(this);
    applyLayoutFonts(this);
    setWindowIcon(programIcon());
    ui_->TableResults->horizontalHeader()->setStretchLastSection(true);
    ui_->TableResults->verticalHeader()->setVisible(false);
    // The first item added becomes the current one, so a new window lists everything. The box is
    // filled before its signal is connected below, so filling it does not run applyFilter.
    ui_->ComboFilter->addItem(kAllFilter, kAll);
    ui_->ComboFilter->addItem(kFailedFilter, kFailedOnly);
    // This loop needs the Result values to run without gaps from 0, with NotChecked as the last; a
    // value added after NotChecked would get no filter entry.
    for (int i = 0; i <= static_cast<int>(Result::NotChecked); ++i)
        ui_->ComboFilter->addItem(QString::fromUtf8(linkcheck::labelOf(static_cast<Result>(i))), i);

    // The timer keeps the elapsed time moving while a slow site yields no result.
    tick_.setInterval(500);
    connect(&tick_, &QTimer::timeout, this, [this] { showElapsed(); });
    connectGuarded(ui_->ButtonStart, &QPushButton::clicked, this, desktop_, [this] { startCheck(); });
    connectGuarded(ui_->ButtonStop, &QPushButton::clicked, this, desktop_, [this] { stopCheck(); });
    connectGuarded(ui_->ButtonDelete, &QPushButton::clicked, this, desktop_, [this] { deleteSelected(); });
    connectGuarded(ui_->ButtonReplace, &QPushButton::clicked, this, desktop_, [this] { replaceSelected(); });
    connectGuarded(ui_->ButtonArchive, &QPushButton::clicked, this, desktop_, [this] { openArchiveOfSelected(); });
    connect(ui_->ButtonClose, &QPushButton::clicked, this, &QDialog::close);
    connect(ui_->ComboFilter, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
    connect(ui_->TableResults, &QTableWidget::itemSelectionChanged, this, [this] { enableButtons(); });
    enableButtons();
}

CheckWindow::~CheckWindow()
{
    // The checker's thread posts to this window: it ends first.
    if (checker_)
        checker_->stop();
    if (thread_) {
        // A QThread must not be deleted while it runs, so the wait comes first. Calls it has
        // already queued for this window are discarded by Qt together with the window.
        thread_->wait();
        delete thread_;
    }
}

void CheckWindow::closeEvent(QCloseEvent* event)
{
    // Closing asks a running check to stop but does not wait for it. As long as the window object
    // exists, ended still runs later from the event loop and handles what was found.
    stopCheck();
    QDialog::closeEvent(event);
}

void CheckWindow::startCheck()
{
    if (checking())
        return;
    const std::string book = session_.book().BookFileName;
    if (book.empty()) {
        desktop_.message(this, kNoBook);
        return;
    }
    const std::string bytes = readFileBytes(book);
    std::vector<linkcheck::LinkLine> links = linkcheck::linksOfBook(bytes);
    // The count is taken before the list is narrowed to the due lines, since skipped_ is the
    // difference: 100 links of which 30 are due give 70 skipped and a total of 30.
    const std::size_t all = links.size();
    if (ui_->CheckDueOnly->isChecked()) {
        linkcheck::LinkMemory memory(linkcheck::LinkMemory::fileFor(book));
        memory.load();
        links = memory.due(links, linkcheck::secondsNow(), kRecheckAfter);
    }
    book_ = book;
    skipped_ = all - links.size();
    total_ = links.size();
    titles_.clear();
    for (const linkcheck::LinkLine& link : links) {
        if (titles_.size() <= static_cast<std::size_t>(link.lineNumber))
            titles_.resize(static_cast<std::size_t>(link.lineNumber) + 1);
        titles_[static_cast<std::size_t>(link.lineNumber)] = link.title;
    }
    rows_.clear();
    fillTable();
    // A progress bar whose range is 0 to 0 shows a busy animation, so a check with no lines gets a
    // maximum of 1.
    ui_->ProgressCheck->setMaximum(static_cast<int>(std::max<std::size_t>(total_, 1)));
    ui_->ProgressCheck->setValue(0);
    ui_->LabelStatus->setText(kChecking);

    linkcheck::CheckOptions options = options_;
    // The book's URLs are Shift_JIS bytes. This converter is put in only when the settings given
    // to the window bring none, and only into the local copy of them.
    if (!options.urlToUtf8)
        options.urlToUtf8 = [](std::string_view bytes) { return sjis::decode(bytes).toUtf8().toStdString(); };
    checker_ = std::make_shared<linkcheck::LinkChecker>(options);
    // The thread's function holds its own share of the checker, so it never reads checker_, which
    // belongs to the window's thread.
    auto checker = checker_;
    // The links move into the thread's function and are gone from here on; the total and the
    // titles had to be taken from them above.
    thread_ = QThread::create([this, checker, links = std::move(links)] {
        linkcheck::CheckReport report = checker->run(links, [this](const LinkResult& r, std::size_t, std::size_t) {
            // The result is copied into the queued call, because that call runs on the window's
            // thread after this callback may have returned.
            QMetaObject::invokeMethod(
                this, [this, r] { resultFound(r); }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(
            this, [this, report = std::move(report)] { ended(report); }, Qt::QueuedConnection);
    });
    elapsed_.start();
    tick_.start();
    thread_->start();
    showElapsed();
    // thread_ is set by now, so checking() is true and this greys the start button and enables the
    // stop button.
    enableButtons();
}

void CheckWindow::stopCheck()
{
    // This is only a request. checking() stays true until ended has run, so a new check cannot
    // start in between.
    if (checker_)
        checker_->stop();
}

void CheckWindow::resultFound(const LinkResult& result)
{
    // A result that arrives after ended is dropped: the report has already supplied its row, and
    // adding it again would list the line twice.
    if (!checking())
        return;
    const auto number = static_cast<std::size_t>(result.lineNumber);
    // A line number beyond titles_ gets an empty title instead of a read past the end.
    rows_.push_back({result, number < titles_.size() ? titles_[number] : std::string()});
    addTableRow(rows_.size() - 1);
    ui_->ProgressCheck->setValue(static_cast<int>(rows_.size()));
    showElapsed();
}

void CheckWindow::ended(const linkcheck::CheckReport& report)
{
    // Posting the report is the last thing the thread does, so this wait is short; it must still
    // come before the delete.
    thread_->wait();
    delete thread_;
    // Clearing the pointer makes checking() false, which enableButtons below and the editing
    // methods depend on.
    thread_ = nullptr;
    checker_.reset();
    tick_.stop();
    // Every result is in the report, in the book's order; those posted one
    // by one may still be on their way.
    rows_.clear();
    for (const LinkResult& r : report.results) {
        const auto number = static_cast<std::size_t>(r.lineNumber);
        rows_.push_back({r, number < titles_.size() ? titles_[number] : std::string()});
    }
    fillTable();
    ui_->ProgressCheck->setValue(static_cast<int>(rows_.size()));
    showElapsed();
    switch (report.outcome) {
    case linkcheck::Outcome::Offline: ui_->LabelStatus->setText(kOffline); break;
    case linkcheck::Outcome::CaptivePortal:
        ui_->LabelStatus->setText(kPortal.arg(QString::fromStdString(report.portalUrl)));
        break;
    case linkcheck::Outcome::Finished:
    case linkcheck::Outcome::Stopped: {
        ui_->LabelStatus->setText((report.outcome == linkcheck::Outcome::Finished ? kFinished : kStopped) +
                                  (skipped_ > 0 ? kSkippedLines.arg(skipped_) : QString()));
        // What was found is kept, stopped or not; a network that could not
        // be used judged nothing.
        linkcheck::LinkMemory memory(linkcheck::LinkMemory::fileFor(book_));
        memory.load();
        const std::int64_t now = linkcheck::secondsNow();
        for (const LinkResult& r : report.results)
            memory.remember(r, now);
        try {
            memory.save();
        } catch (const std::exception&) {
            // The results are shown all the same; only the next check's
            // choice of lines misses them.
        }
        break;
    }
    }
    enableButtons();
    emit checkEnded();
}

void CheckWindow::fillTable()
{
    // Table rows hold indexes into rows_, so the whole table is built again when rows_ has been
    // replaced or its lines removed.
    ui_->TableResults->setRowCount(0);
    for (std::size_t i = 0; i < rows_.size(); ++i)
        addTableRow(i);
}

void CheckWindow::addTableRow(std::size_t index)
{
    const Row& row = rows_[index];
    QTableWidget* table = ui_->TableResults;
    const int at = table->rowCount();
    table->insertRow(at);
    auto* number = new QTableWidgetItem(QString::number(row.result.lineNumber));
    // The index into rows_ travels with the item; applyFilter and selectedRows find the result
    // through it and not through the position in the table.
    number->setData(Qt::UserRole, static_cast<qulonglong>(index));
    number->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    table->setItem(at, 0, number);
    // The title field's padding is not part of the title.
    QString title = sjis::decodeShown(row.title);
    while (title.endsWith(QLatin1Char(' ')))
        title.chop(1);
    table->setItem(at, 1, new QTableWidgetItem(title));
    table->setItem(at, 2, new QTableWidgetItem(sjis::decodeShown(row.result.url)));
    QString label = QString::fromUtf8(linkcheck::labelOf(row.result.result));
    // A status of 404 adds " (404)" to the label; a status of 0 adds nothing.
    if (row.result.status > 0)
        label += QStringLiteral(" (%1)").arg(row.result.status);
    auto* result = new QTableWidgetItem(label);
    if (!row.result.reason.empty())
        result->setToolTip(QString::fromStdString(row.result.reason));
    table->setItem(at, 3, result);
    table->setItem(at, 4, new QTableWidgetItem(QString::fromStdString(row.result.finalUrl)));
    // The current filter applies to a new row at once: with failed-only chosen, a link moved for
    // now is inserted but hidden.
    const int filter = ui_->ComboFilter->currentData().toInt();
    const Result r = row.result.result;
    table->setRowHidden(at, !(filter == kAll || (filter == kFailedOnly && failed(r)) || filter == static_cast<int>(r)));
}

void CheckWindow::applyFilter()
{
    const int filter = ui_->ComboFilter->currentData().toInt();
    QTableWidget* table = ui_->TableResults;
    for (int at = 0; at < table->rowCount(); ++at) {
        const Result r = rows_[table->item(at, 0)->data(Qt::UserRole).toULongLong()].result.result;
        table->setRowHidden(at,
                            !(filter == kAll || (filter == kFailedOnly && failed(r)) || filter == static_cast<int>(r)));
    }
}

void CheckWindow::showElapsed()
{
    // Before the first check the clock is not valid and the time shows as 0:00. Minutes do not
    // roll over into hours: 125 seconds show as 2:05 and 3700 as 61:40.
    const qint64 seconds = elapsed_.isValid() ? elapsed_.elapsed() / 1000 : 0;
    ui_->LabelElapsed->setText(
        kElapsed.arg(rows_.size()).arg(total_).arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void CheckWindow::enableButtons()
{
    const bool running = checking();
    const bool selected = !ui_->TableResults->selectionModel()->selectedRows().isEmpty();
    ui_->ButtonStart->setEnabled(!running);
    ui_->ButtonStop->setEnabled(running);
    ui_->CheckDueOnly->setEnabled(!running);
    // The book is changed only once the check is over, from the lines as checked.
    ui_->ButtonDelete->setEnabled(!running && selected);
    ui_->ButtonReplace->setEnabled(!running && selected);
    // Opening archived copies changes nothing in the book, so a running check does not prevent it.
    ui_->ButtonArchive->setEnabled(selected);
}

std::vector<std::size_t> CheckWindow::selectedRows() const
{
    std::vector<std::size_t> rows;
    // A row can stay selected after the filter has hidden it. Such rows are left out, so nothing
    // the user cannot see is deleted, replaced or opened.
    for (const QModelIndex& index : ui_->TableResults->selectionModel()->selectedRows())
        if (!ui_->TableResults->isRowHidden(index.row()))
            rows.push_back(ui_->TableResults->item(index.row(), 0)->data(Qt::UserRole).toULongLong());
    // Sorting puts the rows in table order, whatever order they were selected in.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<LinkResult> CheckWindow::listedResults() const
{
    std::vector<LinkResult> results;
    for (const Row& row : rows_)
        results.push_back(row.result);
    return results;
}

bool CheckWindow::editLines(const std::vector<linkcheck::LineEdit>& edits, bool deleting, std::vector<int>& applied)
{
    // The change carries a title only when it concerns a single line; for several lines it stays
    // empty.
    std::string title;
    if (edits.size() == 1)
        title = SplitEntryLine(edits.front().line).title;
    std::vector<int> skipped;
    const bool written =
        session_.editBook(book_, Change{deleting ? ChangeKind::LinkDelete : ChangeKind::LinkReplace, title},
                          [&](std::string_view content) -> std::optional<std::string> {
                              // The edits are applied to the content the session hands in, not to
                              // the bytes read when the check began. The line numbers that were
                              // changed and those passed over come out through the captured
                              // references.
                              linkcheck::EditedBook edited = linkcheck::applyLineEdits(content, edits);
                              applied = edited.applied;
                              skipped = edited.skipped;
                              // When no edit applied, the empty result tells the session that
                              // there is nothing to write.
                              if (edited.applied.empty())
                                  return std::nullopt;
                              return std::move(edited.content);
                          });
    if (!skipped.empty())
        desktop_.message(this, kChangedSince.arg(lineList(skipped)));
    return written;
}

void CheckWindow::deleteSelected()
{
    const std::vector<std::size_t> chosen = selectedRows();
    // The button is grey in both cases, but this method is public and can be called without it.
    if (chosen.empty() || checking()) {
        desktop_.message(this, kSelectLines);
        return;
    }
    std::vector<linkcheck::LineEdit> edits;
    // An edit without a replacement deletes the line; the bytes as checked go along for
    // comparison.
    for (std::size_t i : chosen)
        edits.push_back({rows_[i].result.lineNumber, rows_[i].result.line, std::nullopt});
    std::vector<int> applied;
    // If nothing was written, rows_ stays as it was and still describes the lines as checked.
    if (!editLines(edits, true, applied))
        return;
    const std::set<int> gone(applied.begin(), applied.end());
    std::vector<Row> left;
    for (Row& row : rows_) {
        if (gone.count(row.result.lineNumber))
            continue;
        // The lines after a deleted one move up.
        const auto before = std::distance(gone.begin(), gone.lower_bound(row.result.lineNumber));
        row.result.lineNumber -= static_cast<int>(before);
        left.push_back(std::move(row));
    }
    rows_ = std::move(left);
    fillTable();
    enableButtons();
}

void CheckWindow::replaceSelected()
{
    // Only links moved for good with a known final URL can be replaced. Other selected rows are
    // passed over silently, and the message appears only when none is left.
    std::vector<std::size_t> chosen;
    for (std::size_t i : selectedRows())
        if (rows_[i].result.result == Result::MovedForGood && !rows_[i].result.finalUrl.empty())
            chosen.push_back(i);
    if (chosen.empty() || checking()) {
        desktop_.message(this, kSelectMoved);
        return;
    }
    std::vector<linkcheck::LineEdit> edits;
    std::vector<std::size_t> editedRows;
    for (std::size_t i : chosen) {
        const LinkResult& r = rows_[i].result;
        // The final URL is handled as UTF-8 while the book's lines are Shift_JIS, so it has to be
        // encoded before it can go into the line.
        const sjis::Encoded url = sjis::encode(QString::fromUtf8(r.finalUrl.data(), qsizetype(r.finalUrl.size())));
        std::optional<std::string> line;
        if (!url.unencodable)
            line = linkcheck::lineWithUrl(r.line, url.bytes);
        // No line results when the URL cannot be encoded or lineWithUrl gives none. That row is
        // reported and the others go on.
        if (!line) {
            desktop_.message(this, kNotWritable.arg(r.lineNumber));
            continue;
        }
        edits.push_back({r.lineNumber, r.line, *line});
        // editedRows runs parallel to edits: if rows 2, 5 and 9 were chosen and 5 was refused, it
        // holds 2 and 9, and edits[1] belongs to row 9.
        editedRows.push_back(i);
    }
    if (edits.empty())
        return;
    std::vector<int> applied;
    if (!editLines(edits, false, applied))
        return;
    for (std::size_t k = 0; k < edits.size(); ++k) {
        if (std::find(applied.begin(), applied.end(), edits[k].lineNumber) == applied.end())
            continue;
        LinkResult& r = rows_[editedRows[k]].result;
        // The row takes over the new bytes, so a later deletion compares against what the book now
        // holds. The URL is read back from that line, and the result becomes Works without another
        // check.
        r.line = *edits[k].replacement;
        r.url = SplitEntryLine(r.line).url;
        r.result = Result::Works;
        r.finalUrl.clear();
        r.reason.clear();
    }
    fillTable();
    enableButtons();
}

void CheckWindow::openArchiveOfSelected()
{
    const std::vector<std::size_t> chosen = selectedRows();
    if (chosen.empty()) {
        desktop_.message(this, kSelectLines);
        return;
    }
    for (std::size_t i : chosen)
        desktop_.openUrl(archiveUrlOf(sjis::decode(rows_[i].result.url)));
}

}  // namespace navoki
