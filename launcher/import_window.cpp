/*
 * Lists browser bookmark stores and files chosen by hand, and imports the chosen one into a book.
 * refresh() fills the list and addFile() puts a file on top; each row that can be imported carries
 * its path as data, which importChosen() reads back. The import runs through the session and
 * writes its report into strings, which are then split between the result label and the list of
 * skipped bookmarks. Dropped files take the same way through openImportWindow() and addFile().
 */
#include "launcher/import_window.h"

#include "bookmarks/browser_import.h"
#include "bookmarks/commands.h"
#include "browsers/browser_store.h"
#include "launcher/NavokiU.h"
#include "platform/desktop.h"
#include "platform/file_drops.h"
#include "platform/forms.h"
#include "platform/guard.h"
#include "state/app_state.h"
#include "store/posix_io.h"
#include "ui_ImportWindow.h"

#include <QFile>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace navoki {

namespace {

const QString kStoreRow = QStringLiteral("%1  %2  %3 件  (%4)");
const QString kProblemRow = QStringLiteral("%1: %2");
const QString kFileRow = QStringLiteral("ﾌｧｲﾙ: %1");
const QString kNoneChosen = QStringLiteral("取り込むブックマークを選んで下さい");
const QString kNoBookOpen = QStringLiteral("ｱﾄﾞﾚｽ帳が開かれていません。別のｱﾄﾞﾚｽ帳を選んで下さい");

// Holds the path's bytes, and is unset on rows that cannot be imported. The next role,
// Qt::UserRole + 1, is true on files added by hand, which refresh() keeps.
constexpr int kPathRole = Qt::UserRole;

// For display only: the import uses the bytes stored under kPathRole, not this decoded text.
QString shownPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace

ImportWindow::ImportWindow(AppState& state, Desktop& desktop, QWidget* parent)
    : QDialog(parent), state_(state), desktop_(desktop), ui_(std::make_unique<Ui::ImportWindow>())
{
    initFormResources();
    ui_->setupUi(this);
    applyLayoutFonts(this);
    connectGuarded(ui_->ButtonFromFile, &QPushButton::clicked, this, desktop_, [this] { chooseFile(); });
    connectGuarded(ui_->ButtonImport, &QPushButton::clicked, this, desktop_, [this] { importChosen(); });
    connectGuarded(ui_->ListSources, &QListWidget::itemDoubleClicked, this, desktop_, [this] { importChosen(); });
    connect(ui_->ButtonSkipped, &QPushButton::toggled, this, [this](bool shown) { showSkipped(shown); });
    connect(ui_->ButtonClose, &QPushButton::clicked, this, &QDialog::close);
}

ImportWindow::~ImportWindow() = default;

void ImportWindow::refresh()
{
    // Files chosen by hand stay; the browsers' stores are looked for again.
    for (int i = ui_->ListSources->count() - 1; i >= 0; --i) {
        // takeItem() gives up ownership, so the row is deleted here. Going from the last row to
        // the first keeps the removal from shifting rows still to be looked at.
        if (!ui_->ListSources->item(i)->data(Qt::UserRole + 1).toBool())
            delete ui_->ListSources->takeItem(i);
    }
    for (const ListedStore& store : listStores()) {
        const browsers::StoreLocation& at = store.location;
        auto* item = new QListWidgetItem(ui_->ListSources);
        item->setToolTip(shownPath(at.path));
        if (!store.problem.isEmpty()) {
            item->setText(kProblemRow.arg(shownPath(at.path), store.problem));
            // The row only tells of the problem: it cannot be selected, and without a path
            // importChosen() refuses it.
            item->setFlags(Qt::NoItemFlags);
            continue;
        }
        // The first arg() fills %1 and %2 together; the next ones take the lowest marker left, so
        // the count goes to %3 and the name to %4.
        item->setText(kStoreRow.arg(at.browser, at.profile).arg(store.count).arg(at.name));
        item->setData(kPathRole, QByteArray::fromStdString(at.path));
    }
    // A row that is still current, such as a file chosen by hand, keeps its place. Otherwise the
    // first row is chosen, unless it only tells of a problem.
    if (!ui_->ListSources->currentItem() && ui_->ListSources->count() > 0 &&
        (ui_->ListSources->item(0)->flags() & Qt::ItemIsSelectable))
        ui_->ListSources->setCurrentRow(0);
    const bool bookOpen = !state_.session.book().BookFileName.empty();
    ui_->RadioOpenBook->setEnabled(bookOpen);
    if (!bookOpen)
        ui_->RadioOtherBook->setChecked(true);
}

void ImportWindow::addFile(const std::string& path)
{
    auto* item = new QListWidgetItem(kFileRow.arg(shownPath(path)));
    item->setToolTip(shownPath(path));
    item->setData(kPathRole, QByteArray::fromStdString(path));
    item->setData(Qt::UserRole + 1, true);
    // Each file goes on top, so of two added in turn the later one is first and current.
    ui_->ListSources->insertItem(0, item);
    ui_->ListSources->setCurrentItem(item);
}

void ImportWindow::chooseFile()
{
    FileDialogSettings settings;
    settings.title = QStringLiteral("取り込むブックマークのﾌｧｲﾙ");
    settings.filter =
        QStringLiteral("ブックマーク (*.html *.htm *.sqlite *.json Bookmarks)|*.html;*.htm;*.sqlite;*.json;"
                       "Bookmarks");
    const std::optional<QString> chosen = desktop_.chooseOpenFile(this, settings);
    if (chosen)
        addFile(QFile::encodeName(*chosen).toStdString());
}

void ImportWindow::importChosen()
{
    const QListWidgetItem* item = ui_->ListSources->currentItem();
    // Double clicks come here too, so the row is checked again, whatever the list lets the user
    // select.
    if (!item || item->data(kPathRole).isNull()) {
        desktop_.beep();
        desktop_.message(this, kNoneChosen);
        return;
    }
    const std::string from = item->data(kPathRole).toByteArray().toStdString();
    std::string to = state_.session.book().BookFileName;
    // The name is tested as well as the button, because the buttons reflect the session as it was
    // at the last refresh().
    if (ui_->RadioOtherBook->isChecked() || to.empty()) {
        FileDialogSettings settings;
        settings.title = QStringLiteral("取り込むｱﾄﾞﾚｽ帳");
        settings.filter = QStringLiteral("ＵＲＬﾌｧｲﾙ (*.txt)|*.txt");
        settings.defaultSuffix = QStringLiteral("txt");
        const std::optional<QString> chosen = desktop_.chooseSaveFile(this, settings);
        if (!chosen)
            return;
        to = QFile::encodeName(*chosen).toStdString();
    }

    QString out;
    QString err;
    int code = 0;
    {
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        code = runImport(from, to, true, outStream, errStream, state_.session);
    }
    if (code != 0) {
        // The command's own message, without its program name.
        QString text = err.trimmed();
        // The prefix is 8 characters long with its blank, so "Navoki: abc" becomes "abc".
        if (text.startsWith(QStringLiteral("Navoki: ")))
            text = text.mid(8);
        desktop_.showError(this, withFullStop(text));
        return;
    }
    // The last line is the summary and those before it are the skipped bookmarks: "a", "b", "sum"
    // puts "sum" in the label and the other two in the memo. Splitting an empty text still gives
    // one empty line, so takeLast() has something to take.
    QStringList lines = out.trimmed().split(QLatin1Char('\n'));
    ui_->LabelResult->setText(lines.takeLast());
    ui_->MemoSkipped->setPlainText(lines.join(QLatin1Char('\n')));
    ui_->ButtonSkipped->setEnabled(!lines.isEmpty());
    // Unchecking the button fires toggled, and showSkipped() then hides the memo left open by an
    // earlier import.
    if (lines.isEmpty())
        ui_->ButtonSkipped->setChecked(false);
    // The recovery copies found on the way are told as the command tells them.
    if (!err.isEmpty())
        desktop_.message(this, err.trimmed());
}

void ImportWindow::showSkipped(bool shown)
{
    ui_->MemoSkipped->setVisible(shown);
}

ImportWindow* openImportWindow(TForm1& form, AppState& state, Desktop& desktop)
{
    // The window is a direct child of the form, which owns it, so a later call finds the same one
    // with its hand-picked files still listed.
    auto* window = form.findChild<ImportWindow*>(QString(), Qt::FindDirectChildrenOnly);
    if (!window)
        window = new ImportWindow(state, desktop, &form);
    window->refresh();
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

namespace {

// Whether a dropped file holds bookmarks an import takes: a browser's store
// by its content, a bookmarks HTML file by its name. A book (.txt) is the
// launcher's to open.
bool holdsBookmarks(const QString& name, const std::string& path)
{
    // Tested before anything is opened, so a book is turned down by its name alone, whatever it
    // holds.
    if (name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive))
        return false;
    if (name.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive) ||
        name.endsWith(QStringLiteral(".htm"), Qt::CaseInsensitive))
        return true;
    struct stat st {};
    posix::UniqueFd fd(posix::openRegular(path, O_RDONLY, st));
    // A file that could not be opened has a negative descriptor and is refused before its content
    // is looked at. UniqueFd holds the descriptor for the length of the check.
    return fd.get() >= 0 && browsers::storeKindOf(fd.get()) != browsers::StoreKind::Other;
}

}  // namespace

void acceptBookmarkDrops(TForm1& form, AppState& state, Desktop& desktop)
{
    // The handler keeps references, so form, state and desktop must live as long as drops can
    // arrive.
    acceptFileDrops(form, holdsBookmarks, [&form, &state, &desktop](const std::string& path) {
        // openImportWindow() refreshes the list first and addFile() comes after it, so the dropped
        // file ends up as the chosen row.
        runGuarded(desktop, &form, [&] { openImportWindow(form, state, desktop)->addFile(path); });
    });
}

}  // namespace navoki
