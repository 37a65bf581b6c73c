// The road of a person using the real program, driven from outside with the
// mouse and the keyboard: open a book, confirm a line and copy its URL, open
// it in the "browser" (a throw-away desktop handler), then in the editor
// register a pasted URL under a new title, delete a line, move a line, sort,
// and take the sort and the move back with the keys and make them again. The book's bytes are checked after every step, and every step leaves
// screenshots in screenshots/end_to_end/ of the build folder.
//
// The steps run in order on one running program. Each editor step works out
// what it expects from the book as it finds it on disk, so one failing step
// does not fail the ones after it.

#include "x_session.h"

#include <QFile>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstring>

using namespace e2e;

namespace {

using Lines = QList<QByteArray>;

// The lines of a book whose every line ends in CR LF; nullopt otherwise.
std::optional<Lines> bookLines(const QByteArray& bytes)
{
    if (!bytes.isEmpty() && !bytes.endsWith("\r\n"))
        return std::nullopt;
    Lines lines = bytes.split('\n');
    lines.removeLast();
    for (QByteArray& line : lines) {
        if (!line.endsWith('\r'))
            return std::nullopt;
        line.chop(1);
    }
    return lines;
}

QByteArray bookBytes(const Lines& lines)
{
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

QByteArray entryLine(const QByteArray& title, const QByteArray& url)
{
    return title + QByteArray(std::max<qsizetype>(0, 24 - title.size()), ' ') + ' ' + url;
}

// The lines in which two books differ (messages are cut at about 1000 characters).
QString describeDifference(const QByteArray& actual, const QByteArray& expected)
{
    const QList<QByteArray> a = actual.split('\n');
    const QList<QByteArray> e = expected.split('\n');
    QString text = QStringLiteral("the book differs (%1 bytes, expected %2):").arg(actual.size()).arg(expected.size());
    for (qsizetype i = 0; i < std::max(a.size(), e.size()); ++i) {
        const QByteArray al = i < a.size() ? a[i] : QByteArray("<none>");
        const QByteArray el = i < e.size() ? e[i] : QByteArray("<none>");
        if (al != el)
            text += QStringLiteral("\n  line %1: %2\n  expected: %3").arg(i + 1).arg(printable(al), printable(el));
    }
    return text;
}

}  // namespace

class EndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void openBook();
    void confirmCopiesTheUrl();
    void accessOpensTheUrl();
    void openEditor();
    void pasteAndSaveUnderANewTitle();
    void deleteALine();
    void moveALine();
    void sortTheBook();
    void undoAndRedo();

private:
    // The book as it stands now, as lines.
    std::optional<Lines> currentLines(QString* why);
    // Waits until the book holds exactly `expected`.
    bool bookBecomes(const QByteArray& expected, QString* why);
    bool shot(const QString& name);
    // Answers the confirmation dialog with its default button (はい), then
    // dismisses the message that follows when `withMessage`.
    bool answerYes(const QString& step, bool withMessage);
    // Gives the editor's list the keyboard focus: a click in the title field,
    // then Tab, since the list comes after the two fields in the focus chain.
    bool focusList();

    XSession x_;
    std::unique_ptr<UrlRecorder> recorder_;
    std::unique_ptr<Navoki> navoki_;
    QString launcher_;
    QString editor_;
    QString work_;
    QString book_;
    // The book before the move and before the sort, for the undo.
    QByteArray beforeMove_;
    QByteArray beforeSort_;
    QString shots_;
    bool bookOpen_ = false;
};

// 日本語サイト's URL as the fixture holds it, and as text.
static const QByteArray kConfirmedUrlBytes = QByteArray("https://example.jp/~user/") + "\x8c\x9f\x8d\xf5" + "?q=" +
                                             "\x93\x8c\x8b\x9e";
static const QString kConfirmedUrl = QStringLiteral("https://example.jp/~user/検索?q=東京");
static const int kConfirmedRow = 1;

void EndToEnd::initTestCase()
{
    QVERIFY2(x_.start(), qPrintable(x_.lastError()));
    shots_ = screenshotDir(QStringLiteral("end_to_end"));
    recorder_ = std::make_unique<UrlRecorder>(x_);
    QVERIFY2(recorder_->install(), qPrintable(recorder_->lastError()));
    work_ = x_.folder(QStringLiteral("work"));
    book_ = work_ + QStringLiteral("/road.txt");
    QVERIFY(QFile::copy(QStringLiteral(E2E_FIXTURES "/road.txt"), book_));
    QFile::setPermissions(book_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    navoki_ = std::make_unique<Navoki>(x_);
    QVERIFY2(navoki_->start(work_), "cannot start " NAVOKI_EXE);
    const auto id = navoki_->waitForLauncher();
    QVERIFY2(id, qPrintable(x_.lastError()));
    launcher_ = *id;
}

void EndToEnd::cleanup()
{
    if (QTest::currentTestFailed()) {
        x_.screenshot(shots_ + QStringLiteral("/FAILED_%1.png").arg(QLatin1String(QTest::currentTestFunction())));
        qWarning("Navoki's output so far:\n%s", navoki_->output().constData());
    }
    // A failed step may leave a dialog open; the next step starts without it.
    x_.dismissDialogs();
    x_.releaseClipboard();
}

void EndToEnd::cleanupTestCase()
{
    if (!navoki_ || !navoki_->running())
        return;
    if (!editor_.isEmpty())
        x_.closeWindow(editor_);
    x_.waitForNoWindow(editor::kTitleRegex, QStringLiteral("the editor"));
    x_.closeWindow(launcher_);
    int exitCode = -1;
    QVERIFY2(navoki_->waitForExit(&exitCode), "the program still runs after its windows were closed");
    QCOMPARE(exitCode, 0);
}

std::optional<Lines> EndToEnd::currentLines(QString* why)
{
    const auto bytes = readFile(book_);
    if (!bytes) {
        *why = QStringLiteral("cannot read the book ") + book_;
        return std::nullopt;
    }
    auto lines = bookLines(*bytes);
    if (!lines)
        *why = QStringLiteral("the book is not CR LF lines: ") + printable(*bytes);
    return lines;
}

bool EndToEnd::bookBecomes(const QByteArray& expected, QString* why)
{
    if (waitUntil([&] { return readFile(book_) == expected; }))
        return true;
    *why = describeDifference(readFile(book_).value_or("<missing>"), expected);
    return false;
}

bool EndToEnd::shot(const QString& name)
{
    return x_.screenshot(shots_ + QLatin1Char('/') + name + QStringLiteral(".png"));
}

bool EndToEnd::answerYes(const QString& step, bool withMessage)
{
    const auto question = x_.waitForWindow(kConfirmDialogRegex, QStringLiteral("the confirmation dialog"));
    if (!question || !shot(step + QStringLiteral("_question")) || !x_.key(*question, {QStringLiteral("Return")}) ||
        !x_.waitForNoWindow(kConfirmDialogRegex, QStringLiteral("the answered confirmation dialog")))
        return false;
    if (!withMessage)
        return true;
    const auto message = x_.waitForWindow(kMessageRegex, QStringLiteral("the message after the change"));
    return message && shot(step + QStringLiteral("_message")) && x_.key(*message, {QStringLiteral("Return")}) &&
           x_.waitForNoWindow(kMessageRegex, QStringLiteral("the dismissed message"));
}

bool EndToEnd::focusList()
{
    return x_.click(editor::kTitleFieldX, editor::kTitleFieldY) && x_.key(editor_, {QStringLiteral("Tab")});
}

void EndToEnd::openBook()
{
    const QByteArray before = readFile(book_).value();
    QVERIFY2(x_.click(launcher::kOpenX, launcher::kOpenY), qPrintable(x_.lastError()));
    const auto dialog = x_.waitForWindow(launcher::kOpenDialogRegex, QStringLiteral("the open dialog"));
    QVERIFY2(dialog, qPrintable(x_.lastError()));
    QVERIFY2(x_.type(*dialog, book_), qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("01_open_dialog")), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(*dialog, {QStringLiteral("Return")}), qPrintable(x_.lastError()));
    QVERIFY2(x_.waitForNoWindow(launcher::kOpenDialogRegex, QStringLiteral("the open dialog")),
             qPrintable(x_.lastError()));
    QVERIFY2(x_.windows(kMessageRegex).isEmpty(), "opening the book brought a message");
    QVERIFY2(shot(QStringLiteral("01_book_open")), qPrintable(x_.lastError()));
    QCOMPARE(readFile(book_).value_or("<missing>"), before);
    bookOpen_ = true;
}

void EndToEnd::confirmCopiesTheUrl()
{
    if (!bookOpen_)
        QSKIP("needs the open book of openBook");
    const QByteArray before = readFile(book_).value();
    QVERIFY2(before.contains(kConfirmedUrlBytes), "the fixture lost its line");

    // The list starts with no row chosen; each Down chooses the next row.
    QVERIFY2(x_.click(launcher::kChoiceFieldX, launcher::kChoiceFieldY), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(launcher_, QStringList(kConfirmedRow + 1, QStringLiteral("Down"))), qPrintable(x_.lastError()));
    QVERIFY2(x_.click(launcher::kConfirmX, launcher::kConfirmY), qPrintable(x_.lastError()));
    // The URL is now selected in its field with the focus, so Ctrl+C copies it.
    QVERIFY2(x_.key(launcher_, {QStringLiteral("ctrl+c")}), qPrintable(x_.lastError()));
    std::optional<QString> copied;
    const bool arrived = waitUntil([&] { return (copied = x_.clipboardText()) == kConfirmedUrl; });
    QVERIFY2(shot(QStringLiteral("02_confirmed")), qPrintable(x_.lastError()));
    QVERIFY2(arrived, qPrintable(QStringLiteral("the clipboard holds \"%1\", not \"%2\"")
                                     .arg(copied.value_or(QStringLiteral("<no text>")), kConfirmedUrl)));
    QCOMPARE(readFile(book_).value_or("<missing>"), before);
}

void EndToEnd::accessOpensTheUrl()
{
    if (!bookOpen_)
        QSKIP("needs the open book of openBook");
    const QByteArray before = readFile(book_).value();
    recorder_->clear();
    QVERIFY2(x_.click(launcher::kAccessX, launcher::kAccessY), qPrintable(x_.lastError()));
    const auto received = recorder_->waitForUrl();
    QVERIFY2(shot(QStringLiteral("03_access")), qPrintable(x_.lastError()));
    QVERIFY2(received, qPrintable(recorder_->lastError()));
    QCOMPARE(QUrl::fromPercentEncoding(*received), kConfirmedUrl);
    QCOMPARE(readFile(book_).value_or("<missing>"), before);
}

void EndToEnd::openEditor()
{
    const QByteArray before = readFile(book_).value();
    QVERIFY2(x_.click(launcher::kEditX, launcher::kEditY), qPrintable(x_.lastError()));
    const auto id = x_.waitForWindow(editor::kTitleRegex, QStringLiteral("the editor window"));
    QVERIFY2(id, qPrintable(x_.lastError()));
    editor_ = *id;
    QVERIFY2(shot(QStringLiteral("04_editor")), qPrintable(x_.lastError()));
    const auto g = x_.geometry(editor_);
    QVERIFY2(g, qPrintable(x_.lastError()));
    QCOMPARE(std::pair(g->x, g->y), std::pair(0, 0));
    QCOMPARE(readFile(book_).value_or("<missing>"), before);
}

void EndToEnd::pasteAndSaveUnderANewTitle()
{
    if (editor_.isEmpty())
        QSKIP("needs the editor of openEditor");
    QString why;
    auto lines = currentLines(&why);
    QVERIFY2(lines, qPrintable(why));

    const QString url = QStringLiteral("https://new.example.org/~e2e/登録?x=1");
    const QByteArray urlBytes = QByteArray("https://new.example.org/~e2e/") + "\x93\x6f\x98\x5e" + "?x=1";
    const QString title = QStringLiteral("新しい題名");
    const QByteArray titleBytes("\x90\x56\x82\xb5\x82\xa2\x91\xe8\x96\xbc");

    QVERIFY2(x_.setClipboardText(url), qPrintable(x_.lastError()));
    QVERIFY2(x_.click(editor::kPasteX, editor::kPasteY), qPrintable(x_.lastError()));
    QVERIFY2(x_.click(editor::kTitleFieldX, editor::kTitleFieldY), qPrintable(x_.lastError()));
    QVERIFY2(x_.type(editor_, title), qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("05_pasted_and_titled")), qPrintable(x_.lastError()));
    QVERIFY2(x_.click(editor::kSaveX, editor::kSaveY), qPrintable(x_.lastError()));

    const auto dialog = x_.waitForWindow(editor::kSaveDialogRegex, QStringLiteral("the save dialog"));
    QVERIFY2(dialog, qPrintable(x_.lastError()));
    QVERIFY2(x_.type(*dialog, book_), qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("05_save_dialog")), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(*dialog, {QStringLiteral("Return")}), qPrintable(x_.lastError()));
    const auto message = x_.waitForWindow(kMessageRegex, QStringLiteral("the saved message"));
    QVERIFY2(message, qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("05_saved_message")), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(*message, {QStringLiteral("Return")}), qPrintable(x_.lastError()));
    QVERIFY2(x_.waitForNoWindow(kMessageRegex, QStringLiteral("the saved message")), qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("05_saved")), qPrintable(x_.lastError()));

    lines->append(entryLine(titleBytes, urlBytes));
    QVERIFY2(bookBecomes(bookBytes(*lines), &why), qPrintable(why));
}

void EndToEnd::deleteALine()
{
    if (editor_.isEmpty())
        QSKIP("needs the editor of openEditor");
    QString why;
    auto lines = currentLines(&why);
    QVERIFY2(lines, qPrintable(why));
    QVERIFY2(lines->size() >= 3, "the book is too short for the road");
    const int row = 0;

    QVERIFY2(x_.click(editor::kDeleteStartX, editor::kDeleteStartY), qPrintable(x_.lastError()));
    QVERIFY2(x_.click(editor::kRowX, editor::rowY(row)), qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("06_delete_picked")), qPrintable(x_.lastError()));
    QVERIFY2(x_.click(editor::kDeleteExecX, editor::kDeleteExecY), qPrintable(x_.lastError()));
    QVERIFY2(answerYes(QStringLiteral("06_delete"), true), qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("06_deleted")), qPrintable(x_.lastError()));

    lines->removeAt(row);
    QVERIFY2(bookBecomes(bookBytes(*lines), &why), qPrintable(why));
}

void EndToEnd::moveALine()
{
    if (editor_.isEmpty())
        QSKIP("needs the editor of openEditor");
    QString why;
    auto lines = currentLines(&why);
    QVERIFY2(lines, qPrintable(why));
    QVERIFY2(lines->size() >= 3, "the book is too short for the road");
    const int source = 0;
    const int target = 2;
    beforeMove_ = bookBytes(*lines);

    QVERIFY2(x_.click(editor::kMoveStartX, editor::kMoveStartY), qPrintable(x_.lastError()));
    QVERIFY2(x_.click(editor::kRowX, editor::rowY(source)), qPrintable(x_.lastError()));
    QVERIFY2(x_.click(editor::kRowX, editor::rowY(target)), qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("07_move_picked")), qPrintable(x_.lastError()));
    QVERIFY2(x_.click(editor::kMoveExecX, editor::kMoveExecY), qPrintable(x_.lastError()));
    QVERIFY2(answerYes(QStringLiteral("07_move"), true), qPrintable(x_.lastError()));
    QVERIFY2(shot(QStringLiteral("07_moved")), qPrintable(x_.lastError()));

    // Moved down, the line ends at the target index, after the line clicked there.
    lines->move(source, target);
    QVERIFY2(bookBecomes(bookBytes(*lines), &why), qPrintable(why));
}

void EndToEnd::sortTheBook()
{
    if (editor_.isEmpty())
        QSKIP("needs the editor of openEditor");
    QString why;
    auto lines = currentLines(&why);
    QVERIFY2(lines, qPrintable(why));
    beforeSort_ = bookBytes(*lines);

    QVERIFY2(x_.click(editor::kSortExecX, editor::kSortExecY), qPrintable(x_.lastError()));
    QVERIFY2(answerYes(QStringLiteral("08_sort"), false), qPrintable(x_.lastError()));

    // Ascending by the first 100 bytes as unsigned values; equal keys keep their order.
    std::stable_sort(lines->begin(), lines->end(), [](const QByteArray& a, const QByteArray& b) {
        const auto n = static_cast<std::size_t>(std::min<qsizetype>({a.size(), b.size(), 100}));
        const int c = std::memcmp(a.constData(), b.constData(), n);
        return c != 0 ? c < 0 : std::min<qsizetype>(a.size(), 100) < std::min<qsizetype>(b.size(), 100);
    });
    const bool sorted = bookBecomes(bookBytes(*lines), &why);
    QVERIFY2(shot(QStringLiteral("08_sorted")), qPrintable(x_.lastError()));
    QVERIFY2(sorted, qPrintable(why));
    QVERIFY2(waitUntil([&] { return !QFile::exists(work_ + QStringLiteral("/URLTemp.TXT")); }),
             "the sort's work file URLTemp.TXT is still in the start-up folder");
    QVERIFY2(x_.windows(kMessageRegex).isEmpty(), "the sort brought a message");
}

// Ctrl+Z takes back the sort, then the move; Ctrl+Shift+Z and Ctrl+Y make
// them again. In the title field the keys are the field's: Ctrl+Y, which the
// fields of this desktop's key scheme give no meaning, must not redo the sort
// there (if it did, the second Ctrl+Z would take back the sort again instead
// of the move).
void EndToEnd::undoAndRedo()
{
    if (editor_.isEmpty() || beforeMove_.isEmpty() || beforeSort_.isEmpty())
        QSKIP("needs the move and the sort before it");
    const QByteArray sorted = readFile(book_).value_or("<missing>");
    QString why;

    QVERIFY2(focusList(), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(editor_, {QStringLiteral("ctrl+z")}), qPrintable(x_.lastError()));
    QVERIFY2(bookBecomes(beforeSort_, &why), qPrintable(why));
    QVERIFY2(shot(QStringLiteral("09_sort_undone")), qPrintable(x_.lastError()));

    QVERIFY2(x_.click(editor::kTitleFieldX, editor::kTitleFieldY), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(editor_, {QStringLiteral("ctrl+y"), QStringLiteral("ctrl+shift+z")}), qPrintable(x_.lastError()));

    QVERIFY2(focusList(), qPrintable(x_.lastError()));
    QVERIFY2(x_.key(editor_, {QStringLiteral("ctrl+z")}), qPrintable(x_.lastError()));
    QVERIFY2(bookBecomes(beforeMove_, &why), qPrintable(why));

    QVERIFY2(x_.key(editor_, {QStringLiteral("ctrl+shift+z")}), qPrintable(x_.lastError()));
    QVERIFY2(bookBecomes(beforeSort_, &why), qPrintable(why));
    QVERIFY2(x_.key(editor_, {QStringLiteral("ctrl+y")}), qPrintable(x_.lastError()));
    QVERIFY2(bookBecomes(sorted, &why), qPrintable(why));
    QVERIFY2(shot(QStringLiteral("09_redone")), qPrintable(x_.lastError()));
    QVERIFY2(x_.windows(kMessageRegex).isEmpty(), "an undo or a redo brought a message");
}

QTEST_GUILESS_MAIN(EndToEnd)
#include "tst_end_to_end.moc"
