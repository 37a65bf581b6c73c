// The find window on its own: what typing (and an input method's pre-edit
// and commit) shows, the keys and the double click that confirm a line or
// close the window, a new book, a large book searched in slices, and the
// window's looks.

#include "launcher/find_window.h"
#include "platform/forms.h"
#include "platform/layout_palette.h"
#include "platform/sjis.h"
#include "state/book_state.h"
#include "store/book_file.h"
#include "support/entry_lines.h"
#include "support/layout_checks.h"
#include "support/scripted_desktop.h"
#include "support/temp_files.h"
#include "ui_FindWindow.h"

#include <QtTest>

#include <QInputMethodEvent>
#include <QListView>
#include <QWindow>

#include <memory>

using namespace navoki;
using testing_support::ScriptedDesktop;
using testing_support::entryLine;
using testing_support::fillerLines;

namespace {

// 150 lines, some of them with Japanese titles.
QByteArrayList sampleBook()
{
    // The three lines spell the same word in half-width katakana, full-width katakana and
    // hiragana. The last one lies past the first 100 lines, in the part setBook() hands over as
    // bytes.
    QByteArrayList lines = fillerLines(150);
    lines[2] = entryLine("ﾅﾎﾞｷのﾎｰﾑﾍﾟｰｼﾞ", "http://navoki.example/");
    lines[40] = entryLine("ナボキ日記", "http://diary.example/~navoki/");
    lines[129] = entryLine("なぼき 101行目より後", "https://late.example/");
    return lines;
}

// What lineConfirmed delivered: the line counted from 0 and its bytes as they stand in the book.
struct Confirmed {
    qsizetype line;
    QByteArray bytes;
    bool operator==(const Confirmed&) const = default;
};

// QCOMPARE finds this by argument-dependent lookup and frees the string it returns. The bytes are
// shown as hex because they are the book's own encoding and not printable text.
char* toString(const Confirmed& c)
{
    return QTest::toString(QStringLiteral("%1:%2").arg(c.line).arg(QString::fromLatin1(c.bytes.toHex())));
}

// The order of the members matters. The form is a child of launcher and is also owned by the
// unique_ptr, so it has to be declared after launcher and destroyed before it; the other way round
// it would be deleted twice.
struct Window {
    ScriptedDesktop desktop;
    QWidget launcher;  // the window the find window stays over
    std::unique_ptr<FindWindow> form;
    QList<Confirmed> confirmed;
    QByteArrayList book;

    explicit Window(const QByteArrayList& lines = sampleBook())
    {
        launcher.resize(200, 100);
        form = std::make_unique<FindWindow>(desktop, &launcher);
        // Every confirmation is appended, so a test that compares the whole list also notices a
        // second one.
        QObject::connect(form.get(), &FindWindow::lineConfirmed, form.get(),
                         [this](qsizetype line, const QByteArray& bytes) { confirmed << Confirmed{line, bytes}; });
        setBook(lines);
        launcher.show();
        form->show();
        form->activateWindow();
    }
    Ui::FindWindow* ui() const { return form->ui(); }

    // The book as a load hands it over: the first 100 lines, the rest as bytes.
    void setBook(const QByteArrayList& lines)
    {
        // A book of 150 lines goes over as 100 strings and one block with the other 50, whose
        // first line is number 100 counted from 0. For a book of up to 100 lines the block has no
        // lines.
        book = lines;
        std::vector<std::string> listed;
        for (const QByteArray& line : lines.mid(0, 100))
            listed.push_back(line.toStdString());
        const std::string kept = testing_support::bookBytes(lines.mid(100)).toStdString();
        form->refresh(listed, kept);
    }

    QList<qsizetype> shownLines() const
    {
        QList<qsizetype> shown;
        const QAbstractItemModel* model = ui()->ListFound->model();
        // Reads the line number stored with the row, counted from 0. The number in the row's text
        // is counted from 1.
        for (int row = 0; row < model->rowCount(); ++row)
            shown << model->index(row, 0).data(Qt::UserRole).value<qsizetype>();
        return shown;
    }
    // Is -1 when no row is current, as for an empty list.
    int currentRow() const { return ui()->ListFound->currentIndex().row(); }

    void preedit(const QString& text)
    {
        // Text still being composed: the field displays it, but it is not part of text() until a
        // commit.
        QInputMethodEvent event(text, {});
        QCoreApplication::sendEvent(ui()->EditFind, &event);
    }
    void commit(const QString& text)
    {
        // An event without pre-edit text ends the composition, and the commit string goes into the
        // field.
        QInputMethodEvent event;
        event.setCommitString(text);
        QCoreApplication::sendEvent(ui()->EditFind, &event);
    }
    // Keys go to the field even when they are meant for the list, as the list does not take the
    // focus.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(ui()->EditFind, k, modifiers); }

    // Steps: "type:<ASCII>", "commit:<text>", "preedit:<text>" and key names
    // ("Return", "Enter", "Down", "Up", "PageDown", "Backspace", "Escape").
    void run(const QStringList& steps)
    {
        static const QHash<QString, Qt::Key> keys{
            {"Return", Qt::Key_Return}, {"Down", Qt::Key_Down}, {"Up", Qt::Key_Up}, {"PageDown", Qt::Key_PageDown},
            {"PageUp", Qt::Key_PageUp}, {"Backspace", Qt::Key_Backspace}, {"Escape", Qt::Key_Escape}};
        for (const QString& step : steps) {
            // Everything after the first colon, so the text may hold colons itself; empty for a
            // key name.
            const QString arg = step.section(QLatin1Char(':'), 1);
            if (step.startsWith(QLatin1String("type:")))
                QTest::keyClicks(ui()->EditFind, arg);
            else if (step.startsWith(QLatin1String("commit:")))
                commit(arg);
            else if (step.startsWith(QLatin1String("preedit:")))
                preedit(arg);
            else if (step == QLatin1String("Enter"))
                key(Qt::Key_Enter, Qt::KeypadModifier);
            else if (keys.contains(step))
                key(keys.value(step));
            else
                QFAIL(qPrintable("unknown step " + step));
        }
    }
};

}  // namespace

class TestFindWindow : public QObject {
    Q_OBJECT
private slots:
    // Both settings have to be made before the first window, since looks() compares its fonts and
    // colours.
    void initTestCase()
    {
        installFontSubstitutions();
        useLayoutPalette();
    }
    void typingShowsMatchingLines_data();
    void typingShowsMatchingLines();
    void rowsShowNumberTitleAndUrl();
    void keys_data();
    void keys();
    void doubleClickConfirmsThatLine();
    void newBookRefreshesTheResults();
    void searchesTheSessionsBook();
    void largeBookIsSearchedInSlices();
    void looks();
};

void TestFindWindow::typingShowsMatchingLines_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<qsizetype>>("lines");  // of the book, from 0
    QTest::addColumn<QString>("count");

    using L = QList<qsizetype>;
    QTest::newRow("nothing typed") << QStringList{} << L{} << "";
    QTest::newRow("ASCII, any case") << QStringList{"type:NAVOKI"} << L{2, 40} << "2 件";
    QTest::newRow("past the 100th line") << QStringList{"type:line14"} << L{13, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148}
                                         << "11 件";
    // One spelling finds all three, so hiragana and both widths of katakana count as equal.
    QTest::newRow("committed Japanese") << QStringList{"commit:なぼき"} << L{2, 40, 129} << "3 件";
    QTest::newRow("half-width committed") << QStringList{"commit:ﾎｰﾑﾍﾟｰｼﾞ"} << L{2} << "1 件";
    QTest::newRow("pre-edit text does not filter") << QStringList{"commit:な", "preedit:ぼき"} << L{2, 40, 129} << "3 件";
    QTest::newRow("pre-edit alone does not filter") << QStringList{"preedit:ほーむ"} << L{} << "";
    QTest::newRow("the commit after a pre-edit filters") << QStringList{"preedit:にっき", "commit:日記"} << L{40} << "1 件";
    // The text with z finds nothing; without it the search has to go over the whole book again,
    // not over the empty result.
    QTest::newRow("backspace widens the search again")
        << QStringList{"type:navokiz", "Backspace"} << L{2, 40} << "2 件";
    // A search without a match says 0, while an empty field, as in the next row, shows no count at
    // all.
    QTest::newRow("nothing found") << QStringList{"type:zzz"} << L{} << "0 件";
    QTest::newRow("emptied field") << QStringList{"type:na", "Backspace", "Backspace"} << L{} << "";
}

void TestFindWindow::typingShowsMatchingLines()
{
    // Nothing is waited for: with 150 lines the search is over when the keystroke returns. A large
    // book needs the waiting that largeBookIsSearchedInSlices() does.
    QFETCH(QStringList, steps);
    QFETCH(QList<qsizetype>, lines);
    QFETCH(QString, count);
    Window w;
    w.run(steps);
    QCOMPARE(w.shownLines(), lines);
    // The first result is made current by the search itself, so that Return can confirm it
    // straight away.
    QCOMPARE(w.currentRow(), lines.isEmpty() ? -1 : 0);
    QCOMPARE(w.ui()->LabelCount->text(), count);
    QVERIFY(w.confirmed.isEmpty());
}

void TestFindWindow::rowsShowNumberTitleAndUrl()
{
    Window w;
    w.run({"commit:なぼき"});
    const QAbstractItemModel* model = w.ui()->ListFound->model();
    QCOMPARE(model->rowCount(), 3);
    // The line number in as many places as the book's last one needs.
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("  3  ﾅﾎﾞｷのﾎｰﾑﾍﾟｰｼﾞ           http://navoki.example/"));
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral(" 41  ナボキ日記               http://diary.example/~navoki/"));
    QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("130  なぼき 101行目より後     https://late.example/"));
}

void TestFindWindow::keys_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<qsizetype>("line");  // confirmed, or -1
    QTest::addColumn<bool>("open");       // the window after the steps

    QTest::newRow("Return confirms the first result") << QStringList{"commit:なぼき", "Return"} << qsizetype(2) << false;
    QTest::newRow("keypad Enter") << QStringList{"commit:なぼき", "Enter"} << qsizetype(2) << false;
    QTest::newRow("Down, Return") << QStringList{"commit:なぼき", "Down", "Return"} << qsizetype(40) << false;
    QTest::newRow("Down past the last stays on it")
        << QStringList{"commit:なぼき", "Down", "Down", "Down", "Down", "Return"} << qsizetype(129) << false;
    QTest::newRow("Down, Down, Up") << QStringList{"commit:なぼき", "Down", "Down", "Up", "Return"} << qsizetype(40) << false;
    // How far a page goes depends on the height of the rows, so -2 leaves the line open and keys()
    // takes the one confirmed.
    QTest::newRow("PageDown") << QStringList{"type:line", "PageDown", "Return"} << qsizetype(-2) << false;
    QTest::newRow("the first result after a new text")
        << QStringList{"commit:なぼき", "Down", "Down", "Backspace", "Return"} << qsizetype(2) << false;
    // With no current row there is nothing to confirm, and Return leaves the window open.
    QTest::newRow("Return with an empty field") << QStringList{"Return"} << qsizetype(-1) << true;
    QTest::newRow("Return with an emptied field") << QStringList{"type:l", "Backspace", "Return"} << qsizetype(-1) << true;
    QTest::newRow("Return with nothing found") << QStringList{"type:zzz", "Return"} << qsizetype(-1) << true;
    // Return during a composition belongs to the input method and must not confirm a line.
    QTest::newRow("Return that commits a composition")
        << QStringList{"preedit:なぼき", "Return"} << qsizetype(-1) << true;
    // The same holds while results of an earlier commit are listed and one of them is current.
    QTest::newRow("Return during a second composition")
        << QStringList{"commit:なぼき", "preedit:にっき", "Return"} << qsizetype(-1) << true;
    QTest::newRow("Return after the commit") << QStringList{"preedit:なぼき", "commit:なぼき", "Return"} << qsizetype(2)
                                             << false;
    QTest::newRow("Esc closes") << QStringList{"commit:なぼき", "Down", "Escape"} << qsizetype(-1) << false;
}

void TestFindWindow::keys()
{
    QFETCH(QStringList, steps);
    QFETCH(qsizetype, line);
    QFETCH(bool, open);
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    w.run(steps);
    // -2: the row a page down from the first, whichever that is.
    if (line == -2) {
        QVERIFY(w.confirmed.size() == 1 && w.confirmed[0].line > 1);
        line = w.confirmed[0].line;
    }
    // The bytes are compared as well as the number, so a right number with the wrong line's bytes
    // would fail.
    const QList<Confirmed> expected =
        line < 0 ? QList<Confirmed>{} : QList<Confirmed>{{line, w.book[line]}};
    QCOMPARE(w.confirmed, expected);
    QCOMPARE(w.form->isVisible(), open);
    // The window only reports the line: it opens nothing and shows no message.
    QVERIFY(w.desktop.calls.isEmpty());
}

void TestFindWindow::doubleClickConfirmsThatLine()
{
    Window w;
    w.run({"commit:なぼき"});
    QListView* list = w.ui()->ListFound;
    const QRect third = list->visualRect(list->model()->index(2, 0));
    // visualRect() is in the viewport's coordinates, so the events go to the viewport and not to
    // the list. The click and the double click together have to give a single confirmation.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, third.center());
    QCOMPARE(w.confirmed, (QList<Confirmed>{{129, w.book[129]}}));
    QVERIFY(!w.form->isVisible());
}

void TestFindWindow::newBookRefreshesTheResults()
{
    Window w;
    w.run({"commit:なぼき", "Down"});
    QCOMPARE(w.currentRow(), 1);
    QByteArrayList changed = sampleBook();
    changed.removeAt(2);
    changed << entryLine("なぼき 最後", "http://last.example/");
    w.setBook(changed);
    QCOMPARE(w.shownLines(), (QList<qsizetype>{39, 128, 149}));
    QCOMPARE(w.currentRow(), 0);
    QCOMPARE(w.ui()->LabelCount->text(), QStringLiteral("3 件"));
    w.key(Qt::Key_Return);
    QCOMPARE(w.confirmed, (QList<Confirmed>{{39, changed[39]}}));

    Window emptied;
    emptied.run({"type:line"});
    // The field still has its text, so an empty book shows a count of 0 and not the blank label of
    // an empty field.
    emptied.setBook({});
    QCOMPARE(emptied.shownLines(), QList<qsizetype>{});
    QCOMPARE(emptied.ui()->LabelCount->text(), QStringLiteral("0 件"));
}

void TestFindWindow::searchesTheSessionsBook()
{
    // The book as the session holds it after a load: the listed lines and
    // the bytes past them, up to the first Ctrl-Z.
    QTemporaryDir dir;
    BookState book;
    book.BookFileName = testing_support::pathIn(dir, "book.txt");
    testing_support::writeAll(book.BookFileName,
                              testing_support::bookBytes(fillerLines(145)) + "\x1a" + testing_support::bookBytes(fillerLines(150)));
    // Loads as the program does: the file is read and committed into the BookState, and refresh()
    // then takes the lines from that, in place of the sample book.
    commitLoad(book, book.BookFileName, readBook(book.BookFileName));
    Window w;
    w.form->refresh(book);
    w.run({"type:line14"});
    // The book ends at the Ctrl-Z after 145 lines, so the numbers 146 to 149 are not found, nor is
    // anything from the 150 lines after it.
    QCOMPARE(w.shownLines(), (QList<qsizetype>{13, 139, 140, 141, 142, 143, 144}));
    w.run({"Down", "Return"});
    QCOMPARE(w.confirmed, (QList<Confirmed>{{139, fillerLines(140).last()}}));
}

void TestFindWindow::largeBookIsSearchedInSlices()
{
    QByteArrayList lines = fillerLines(999);
    while (lines.size() < 400000)
        lines << lines.mid(0, 999);
    lines[350000] = entryLine("ナボキ", "http://far.example/");
    lines[399999] = entryLine("last", "http://navoki.example/");
    Window w(lines);
    // The book is read off the window's thread; the window says so, and
    // typing goes on meanwhile.
    QVERIFY(w.form->reading());
    QCOMPARE(w.ui()->LabelCount->text(), QStringLiteral("ｱﾄﾞﾚｽ帳を読み込んでいます…"));
    w.run({"commit:なぼき"});
    QCOMPARE(w.ui()->EditFind->text(), QStringLiteral("なぼき"));
    // The window answers events while it searches; the results come later.
    QVERIFY(w.form->searching());
    // The list stays empty until the search has come to the line, which is far into the book.
    QCOMPARE(w.shownLines(), QList<qsizetype>{});
    QTRY_VERIFY(!w.form->searching());
    QCOMPARE(w.shownLines(), (QList<qsizetype>{350000}));

    // Return during a search confirms the first line the search finds.
    w.ui()->EditFind->selectAll();
    w.run({"type:navoki"});
    QVERIFY(w.form->searching());
    w.key(Qt::Key_Return);
    QCOMPARE(w.confirmed, (QList<Confirmed>{{399999, lines[399999]}}));
    QVERIFY(!w.form->searching());
}

void TestFindWindow::looks()
{
    using testing_support::checkLooks;
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    FindWindow* form = w.form.get();
    QCOMPARE(form->windowTitle(), QStringLiteral("アドレスの検索"));
    QCOMPARE(form->size(), QSize(640, 360));
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QVERIFY(!form->isModal());
    // The transient parent is what keeps the find window over the launcher. It belongs to the
    // native windows, which exist once both have been shown.
    QCOMPARE(form->windowHandle()->transientParent(), w.launcher.windowHandle());
    QVERIFY(!form->windowIcon().isNull());
    QCOMPARE(form->focusWidget(), w.ui()->EditFind);
    // A click on a row must not take the focus from the field, or typing would stop reaching it.
    QCOMPARE(w.ui()->ListFound->focusPolicy(), Qt::NoFocus);
    QCOMPARE(w.ui()->LabelFind->text(), QStringLiteral("検索する文字（タイトル・ＵＲＬの一部）"));
    QCOMPARE(w.ui()->LabelHint->text(),
             QStringLiteral("↑↓ キーで行を選び、Enter キーかダブルクリックで確定します。Esc キーで閉じます。"));

    const QString gothic = QStringLiteral("ＭＳ Ｐゴシック"), terminal = QStringLiteral("Terminal");
    const QColor black(0, 0, 0);
    checkLooks(w.ui()->LabelFind, gothic, 15, false, false, black, QColor());
    checkLooks(w.ui()->LabelCount, gothic, 12, false, false, black, QColor());
    checkLooks(w.ui()->LabelHint, gothic, 12, false, false, black, QColor());
    checkLooks(w.ui()->EditFind, terminal, 13, false, false, black, QColor());
    checkLooks(w.ui()->ListFound, terminal, 13, false, false, black, QColor());
    // Every component lies inside the window, and the texts fit their labels.
    for (QWidget* child : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        QVERIFY2(form->rect().contains(child->geometry()), qPrintable(child->objectName()));
    // LabelCount is left out because its text is empty while nothing has been typed.
    for (QLabel* label : {w.ui()->LabelFind, w.ui()->LabelHint})
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));
}

QTEST_MAIN(TestFindWindow)
#include "tst_find_window.moc"
