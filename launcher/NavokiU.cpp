#include "launcher/NavokiU.h"

#include "editor/NavokiSubU.h"
#include "launcher/book_from_outside.h"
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

    FormCreate();
}

TForm1::~TForm1() = default;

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
    navoki::InitArray(state_.book);
}

void TForm1::MemoAreaCls()
{
    ui_->Memo1->clear();
    ui_->Memo2->clear();
}

void TForm1::GetDirectory()
{
    navoki::GetDirectory(state_.book);
}

void TForm1::SpButtonOpenClick()
{
    OpenDialog1.initialDir = pathText(state_.book.StartDir);
    const std::optional<QString> chosen = desktop_.chooseOpenFile(this, OpenDialog1);
    if (!chosen)
        return;
    OpenDialog1.fileName = *chosen;
    openBook(pathBytes(*chosen));
}

void TForm1::openBook(const std::string& file)
{
    // Read first: a book that cannot be read changes nothing, as if the
    // open had been cancelled.
    LoadedBook loaded = readBook(file);
    OpenDialog1.fileName = pathText(file);
    state_.book.BookFileName = file;
    InitArray();
    MemoAreaCls();
    commitLoad(state_.book, file, std::move(loaded));
    FillChoiceList();
    ComboBoxFirstMsg();
    enableConfirmAndAccess();
    tellOfRecoveryCopies(file);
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
    for (int i = 0; i < state_.book.EntryCount; ++i)
        writeRow(i, state_.book.EntryLines[static_cast<std::size_t>(i)]);
}

void TForm1::ReDispData()
{
    LoadedBook loaded = readBook(state_.book.BookFileName);
    InitArray();
    MemoAreaCls();
    commitLoad(state_.book, state_.book.BookFileName, std::move(loaded));
    FillChoiceList();
    writeRow(state_.book.EntryCount, " ");
}

void TForm1::ComboBoxFirstMsg()
{
    choices_.setFieldText(choicePromptText());
}

void TForm1::SpButtonSelectClick()
{
    const int chosen = choices_.chosenIndex();
    const std::string row = chosen < 0 ? std::string() : choices_.read(chosen);
    SplitLine parts = SplitEntryLine(row);
    state_.ChosenUrl = parts.url;
    ui_->Memo1->setPlainText(sjis::decode(parts.title));
    // A title wider than the memo wraps; its beginning is what names it.
    ui_->Memo1->moveCursor(QTextCursor::Start);
    ui_->Memo1->verticalScrollBar()->setValue(0);
    ui_->Memo2->setPlainText(sjis::decodeShown(state_.ChosenUrl));
    ui_->Memo2->setFocus();
    ui_->Memo2->selectAll();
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
    auto* editor = new TForm2(state_, desktop_, *this, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->move(0, 0);
    editor->exec();
}

}  // namespace navoki
