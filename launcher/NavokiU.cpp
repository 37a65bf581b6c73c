#include "launcher/NavokiU.h"

#include "editor/NavokiSubU.h"
#include "launcher/book_from_outside.h"
#include "launcher/conflict_window.h"
#include "launcher/find_window.h"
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
    // A book written but not read back is still shown as it was read last.
    if (!change.readBack)
        return;
    findStale_ = true;
    if (findWindow_ && findWindow_->isVisible()) {
        findWindow_->refresh(state_.session.book());
        findStale_ = false;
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
    case BookChange::Kind::ReadAgain:
    case BookChange::Kind::Undone:
    case BookChange::Kind::Redone:
    case BookChange::Kind::Restored:
    case BookChange::Kind::Edited:
        showBookReadAgain();
        ComboBoxFirstMsg();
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

void TForm1::ComboBoxFirstMsg()
{
    choices_.setFieldText(choicePromptText());
}

void TForm1::SpButtonSelectClick()
{
    const int chosen = choices_.chosenIndex();
    confirmRow(chosen < 0 ? std::string() : choices_.read(chosen));
}

void TForm1::confirmRow(const std::string& row)
{
    SplitLine parts = SplitEntryLine(row);
    state_.ChosenUrl = parts.url;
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
    if (findStale_) {
        findWindow_->refresh(state_.session.book());
        findStale_ = false;
    }
    findWindow_->show();
    findWindow_->raise();
    findWindow_->activateWindow();
}

void TForm1::confirmFound(qsizetype index, const QByteArray& bytes)
{
    // A line the drop-down lists is shown there as picked.
    if (index < state_.session.book().EntryCount && index < choices_.count())
        choices_.choose(static_cast<int>(index));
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
    if (finding)
        openFindWindow();
}

}  // namespace navoki
