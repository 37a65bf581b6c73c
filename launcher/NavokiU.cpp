#include "launcher/NavokiU.h"

#include "editor/NavokiSubU.h"
#include "launcher/book_from_outside.h"
#include "launcher/check_window.h"
#include "launcher/conflict_window.h"
#include "launcher/find_window.h"
#include "launcher/import_window.h"
#include "launcher/launcher_keys.h"
#include "platform/forms.h"
#include "platform/guard.h"
#include "platform/paths.h"
#include "platform/sjis.h"
#include "store/book_writer.h"
#include "store/entry_line.h"
#include "ui_TForm1.h"

#include <QScrollBar>
#include <QStringList>
#include <QTextCursor>

#include <algorithm>
#include <string_view>

namespace navoki {

namespace {

QString recoveryCopyText(const QString& where)
{
    return QStringLiteral("前回、このｱﾄﾞﾚｽ帳の書き込みが途中で終わりました。書き込む前の内容は ") + where +
           QStringLiteral(" に残っています！");
}

QString urlTooLongText()
{
    return QStringLiteral("アドレス（ＵＲＬ）が長すぎるので、ブラウザに渡せません！");
}

// What Memo2 shows of a confirmed URL: all of it when the opener can take it,
// so that it copies exactly; a longer one, which access refuses, cut as the
// lists show it. A character takes at most two bytes of the book and (blanks
// at the ends aside) becomes at least one byte of the opener's URL, so a line
// of megabytes is not decoded whole just to be refused.
QString memoUrlText(const std::string& url)
{
    if (url.size() <= 2 * static_cast<std::size_t>(kLongestOpenerUrl)) {
        QString whole = sjis::decode(url);
        if (urlFitsOpener(whole))
            return whole;
    }
    return sjis::decodeShown(url);
}

}  // namespace

QString choicePromptText()
{
    return QString(29, QLatin1Char('-')) + QStringLiteral(" 右端の▼をクリックしてアドレスを選択して下さい ") +
           QString(29, QLatin1Char('-'));
}

TForm1::TForm1(AppState& state, Desktop& desktop, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      state_(state), desktop_(desktop), ui_(std::make_unique<Ui::TForm1>()), choices_(nullptr)
{
    initFormResources();
    ui_->setupUi(this);
    applyLayoutFonts(this);
    setWindowIcon(programIcon());
    choices_ = ChoiceList(ui_->ComboBox1);

    OpenDialog1.title = QStringLiteral("ファイルを開く");
    OpenDialog1.filter = QStringLiteral("ＵＲＬﾌｧｲﾙ (*.txt)|*.txt");

    connectGuarded(ui_->SpButtonOpen, &QToolButton::clicked, this, desktop_, [this] { SpButtonOpenClick(); });
    connectGuarded(ui_->SpButtonSelect, &QToolButton::clicked, this, desktop_, [this] { SpButtonSelectClick(); });
    connectGuarded(ui_->SpButtonExec, &QToolButton::clicked, this, desktop_, [this] { SpButtonExecClick(); });
    connectGuarded(ui_->SpButtonEdit, &QToolButton::clicked, this, desktop_, [this] { SpButtonEditClick(); });
    acceptBookDrops(*this, desktop_);
    acceptBookmarkDrops(*this, state_, desktop_);
    installLauncherKeys(*this);
    state_.session.addObserver(*this);

    FormCreate();
}

TForm1::~TForm1()
{
    state_.session.removeObserver(*this);
}

void TForm1::FormCreate()
{
    InitForm();
    GetDirectory();
    ui_->SpButtonSelect->setEnabled(false);
    ui_->SpButtonExec->setEnabled(false);
}

void TForm1::InitForm()
{
    move(0, 0);
}

void TForm1::InitArray()
{
    state_.session.InitArray();
}

void TForm1::MemoAreaCls()
{
    ui_->Memo1->clear();
    ui_->Memo2->clear();
}

void TForm1::GetDirectory()
{
    state_.session.GetDirectory();
}

void TForm1::SpButtonOpenClick()
{
    OpenDialog1.initialDir = pathText(state_.session.book().StartDir);
    const std::optional<QString> chosen = desktop_.chooseOpenFile(this, OpenDialog1);
    if (!chosen)
        return;
    OpenDialog1.fileName = *chosen;
    openBook(pathBytes(*chosen));
}

void TForm1::openBook(const std::string& file)
{
    // A book that cannot be read changes nothing, as if the open had been
    // cancelled.
    state_.session.open(file);
    OpenDialog1.fileName = pathText(file);
    tellOfRecoveryCopies(file);
    // Told of, the copies become versions of the book, so that the next
    // open does not tell of them again.
    state_.session.keepRecoveryCopies();
    // Conflict copies that a sync tool left beside the book: offered for
    // merging, each shown before it is written.
    offerConflictMerge(this, desktop_, state_.session, file, conflictWindowShow(this, desktop_));
}

void TForm1::tellOfRecoveryCopies(const std::string& book)
{
    const std::vector<std::string> copies = recoveryCopiesOf(book);
    if (copies.empty())
        return;
    QStringList where;
    for (const std::string& copy : copies)
        where << pathText(copy);
    desktop_.beep();
    desktop_.message(this, recoveryCopyText(where.join(QLatin1Char('\n'))));
}

void TForm1::enableConfirmAndAccess()
{
    ui_->SpButtonSelect->setEnabled(true);
    ui_->SpButtonExec->setEnabled(true);
}

void TForm1::writeRow(int row, const std::string& line)
{
    choices_.write(row, line);
}

void TForm1::FillChoiceList()
{
    const BookState& book = state_.session.book();
    for (int i = 0; i < book.EntryCount; ++i)
        writeRow(i, book.EntryLines[static_cast<std::size_t>(i)]);
}

void TForm1::ReDispData()
{
    state_.session.reload();
}

void TForm1::showBookReadAgain()
{
    MemoAreaCls();
    FillChoiceList();
    writeRow(state_.session.book().EntryCount, " ");
}

void TForm1::bookChanged(const BookChange& change)
{
    // The find window reads what the table holds now, also while it is still
    // copying the book as it was (a change not read back may have emptied
    // the bytes past the 100th line).
    findStale_ = true;
    if (findWindow_ && (findWindow_->isVisible() || findWindow_->reading())) {
        findWindow_->refresh(state_.session.book());
        findStale_ = false;
    }
    if (!change.readBack) {
        followUnreadChange(change);
        return;
    }
    switch (change.kind) {
    case BookChange::Kind::Opened:
        MemoAreaCls();
        FillChoiceList();
        ComboBoxFirstMsg();
        enableConfirmAndAccess();
        break;
    case BookChange::Kind::Reloaded: showBookReadAgain(); break;
    case BookChange::Kind::Deleted:
    case BookChange::Kind::Sorted:
        showBookReadAgain();
        ComboBoxFirstMsg();
        break;
    case BookChange::Kind::ReadAgain:
    case BookChange::Kind::Undone:
    case BookChange::Kind::Redone:
    case BookChange::Kind::Restored:
    case BookChange::Kind::Edited:
        // These may shorten the book by many lines at once: no row is left
        // listing a line the book no longer has.
        showBookReadAgain();
        choices_.truncate(state_.session.book().EntryCount + 1);
        ComboBoxFirstMsg();
        dropConfirmIfGone();
        break;
    case BookChange::Kind::Registered:
    case BookChange::Kind::Imported:
        // The memos keep the line confirmed before.
        FillChoiceList();
        enableConfirmAndAccess();
        ComboBoxFirstMsg();
        break;
    case BookChange::Kind::Moved:
        FillChoiceList();
        ComboBoxFirstMsg();
        break;
    }
}

void TForm1::followUnreadChange(const BookChange& change)
{
    // The table still holds the book as it was before the change. What the
    // change did to the lines shown is known, so the drop-down does the same
    // as the editor's rows: a deleted line's row goes, a moved one moves.
    // Any other change is shown once the book is read again.
    const int count = std::min(state_.session.book().EntryCount, choices_.count());
    if (change.kind == BookChange::Kind::Deleted && change.row >= 0 && change.row < count) {
        for (int i = change.row; i + 1 < count; ++i)
            writeRow(i, choices_.read(i + 1));
        writeRow(count - 1, " ");
        ComboBoxFirstMsg();
        dropConfirmIfGone();
    } else if (change.kind == BookChange::Kind::Moved && change.row >= 0 && change.row < count && change.target >= 0 &&
               change.target < count) {
        const std::string moving = choices_.read(change.row);
        for (int i = change.row; i < change.target; ++i)
            writeRow(i, choices_.read(i + 1));
        for (int i = change.row; i > change.target; --i)
            writeRow(i, choices_.read(i - 1));
        writeRow(change.target, moving);
        ComboBoxFirstMsg();
    }
}

bool TForm1::listsConfirmedLine() const
{
    const std::string& line = *confirmed_;
    const int shown = choices_.count();
    for (int i = 0; i < shown; ++i)
        if (choices_.read(i) == line)
            return true;
    // A line past the 100th, confirmed in the find window.
    const BookState& book = state_.session.book();
    const std::string_view kept = book.keptLinesOf(book.BookFileName);
    for (std::size_t at = kept.find(line); at != std::string_view::npos; at = kept.find(line, at + 1)) {
        const std::size_t end = at + line.size();
        const bool starts = at == 0 || kept[at - 1] == '\n';
        const bool ends = end == kept.size() || kept[end] == '\r' || kept[end] == '\n';
        if (starts && ends)
            return true;
    }
    return false;
}

void TForm1::dropConfirmIfGone()
{
    if (!confirmed_ || listsConfirmedLine())
        return;
    // A line the book no longer has is not confirmed any more: access has
    // nothing to open until a line is confirmed again.
    confirmed_.reset();
    MemoAreaCls();
    state_.ChosenUrl.clear();
    ui_->SpButtonExec->setEnabled(false);
}

void TForm1::ComboBoxFirstMsg()
{
    choices_.setFieldText(choicePromptText());
}

void TForm1::SpButtonSelectClick()
{
    const int chosen = choices_.chosenIndex();
    confirmRow(chosen < 0 ? std::string() : choices_.read(chosen));
    // Access may have been greyed because the line confirmed before left the
    // book; the confirm button is only enabled with a book open.
    ui_->SpButtonExec->setEnabled(true);
}

void TForm1::confirmRow(const std::string& row)
{
    SplitLine parts = SplitEntryLine(row);
    state_.ChosenUrl = parts.url;
    if (parts.url.empty())
        confirmed_.reset();
    else
        confirmed_ = row;
    ui_->Memo1->setPlainText(sjis::decode(parts.title));
    // A title wider than the memo wraps; its beginning is what names it.
    ui_->Memo1->moveCursor(QTextCursor::Start);
    ui_->Memo1->verticalScrollBar()->setValue(0);
    // A long URL without blanks is laid out at once only when it may wrap
    // anywhere: a search for word boundaries in 128 KiB takes over a second.
    ui_->Memo2->setWordWrapMode(QTextOption::WrapAnywhere);
    ui_->Memo2->setPlainText(memoUrlText(state_.ChosenUrl));
    ui_->Memo2->setFocus();
    ui_->Memo2->selectAll();
}

void TForm1::openFindWindow()
{
    if (!findWindow_) {
        findWindow_ = new FindWindow(desktop_, this);
        connect(findWindow_, &FindWindow::lineConfirmed, this, [this](qsizetype index, const QByteArray& bytes) {
            runGuarded(desktop_, this, [&] { confirmFound(index, bytes); });
        });
    }
    showFindWindow(true);
}

void TForm1::showFindWindow(bool activate)
{
    if (findStale_) {
        findWindow_->refresh(state_.session.book());
        findStale_ = false;
    }
    findWindow_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    findWindow_->show();
    findWindow_->raise();
    if (activate)
        findWindow_->activateWindow();
}

void TForm1::openCheckWindow()
{
    if (!checkWindow_)
        checkWindow_ = new CheckWindow(state_.session, desktop_, this);
    checkWindow_->show();
    checkWindow_->raise();
    checkWindow_->activateWindow();
}

void TForm1::confirmFound(qsizetype index, const QByteArray& bytes)
{
    // A line the drop-down lists is shown there as picked; for any other the
    // drop-down shows no pick, so that "③ 確定" confirms no other line.
    if (index < state_.session.book().EntryCount && index < choices_.count())
        choices_.choose(static_cast<int>(index));
    else
        ComboBoxFirstMsg();
    confirmRow(bytes.toStdString());
    // Access opens the line confirmed, whatever the drop-down shows.
    ui_->SpButtonExec->setEnabled(true);
}

void TForm1::SpButtonExecClick()
{
    const QString url = sjis::decode(state_.ChosenUrl);
    if (!urlFitsOpener(url)) {
        desktop_.beep();
        desktop_.message(this, urlTooLongText());
        return;
    }
    // The confirmed URL goes to the desktop opener as data, never through a shell.
    desktop_.openUrl(url);
}

void TForm1::SpButtonEditClick()
{
    // Each press makes a new editor; a closed one is not shown again.
    auto* editor = new TForm2(state_, desktop_, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->move(0, 0);
    // The editor is modal: the find window waits hidden until it is closed.
    const bool finding = findWindow_ && findWindow_->isVisible();
    if (finding)
        findWindow_->hide();
    editor->exec();
    // The find window comes back over the launcher without taking the
    // focus: the launcher has it, so that its keys work at once.
    if (finding)
        showFindWindow(false);
    activateWindow();
}

}  // namespace navoki
