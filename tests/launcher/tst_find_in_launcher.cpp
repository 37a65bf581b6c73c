// The find window as the launcher uses it: Ctrl+F opens it over the launcher
// on the open book; a confirmed line is confirmed in the launcher exactly as
// "③ 確定" confirms a row; it follows changes of the book, hides while the
// editor is open, and Esc changes nothing.

#include "editor/NavokiSubU.h"
#include "launcher/NavokiU.h"
#include "launcher/find_window.h"
#include "platform/forms.h"
#include "platform/sjis.h"
#include "store/entry_line.h"
#include "support/entry_lines.h"
#include "support/temp_files.h"
#include "support/window_rig.h"
#include "ui_FindWindow.h"
#include "ui_TForm1.h"
#include "ui_TForm2.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QListView>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace navoki;
using testing_support::bookBytes;
using testing_support::writeAll;
using testing_support::entryLine;

namespace {

// 150 lines: "Line 001" ... with the URL "http://lineN.example/".
QByteArrayList book150()
{
    QByteArrayList lines = testing_support::fillerLines(150);
    lines[4] = entryLine("ﾅﾎﾞｷのﾎｰﾑﾍﾟｰｼﾞ", "http://navoki.example/");
    lines[120] = entryLine("なぼき 後ろの行", "https://late.example/path");
    return lines;
}

// The launcher, shown and active, with the 150-line book open.
struct Launcher : testing_support::WindowRig {
    explicit Launcher(const QByteArrayList& lines = book150())
        : WindowRig({.book = bookBytes(lines), .editor = false, .showLauncher = Show::Active})
    {
        (void)QTest::qWaitForWindowActive(launcher.get());
    }
    Ui::TForm1* ui() const { return launcher->ui(); }
    TForm1* form() const { return launcher.get(); }
    FindWindow* find() const { return launcher->findWindow(); }
    void ctrlF() { QTest::keyClick(launcher.get(), Qt::Key_F, Qt::ControlModifier); }
    void type(const QString& text)
    {
        QInputMethodEvent event;
        event.setCommitString(text);
        QCoreApplication::sendEvent(find()->ui()->EditFind, &event);
        QTRY_VERIFY(!find()->searching());
    }
    QList<qsizetype> shown() const
    {
        QList<qsizetype> lines;
        const QAbstractItemModel* model = find()->ui()->ListFound->model();
        for (int row = 0; row < model->rowCount(); ++row)
            lines << model->index(row, 0).data(Qt::UserRole).value<qsizetype>();
        return lines;
    }
};

}  // namespace

class TestFindInLauncher : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installFontSubstitutions(); }
    void ctrlFOpensTheWindowOverTheLauncher();
    void confirmIsTheLaunchersConfirm_data();
    void confirmIsTheLaunchersConfirm();
    void escapeChangesNothing();
    void followsTheBook();
    void withNoBookSaysToOpenOne();
    void largeBookReadWhileTyping();
    void hiddenWhileTheEditorIsOpen();
    void noCtrlFWhileComposing();
};

void TestFindInLauncher::ctrlFOpensTheWindowOverTheLauncher()
{
    Launcher l;
    QVERIFY(!l.find());
    l.ctrlF();
    QVERIFY(l.find());
    QVERIFY(l.find()->isVisible());
    QVERIFY(!l.find()->isModal());
    // It names the book it searches.
    QCOMPARE(l.find()->windowTitle(), QStringLiteral("アドレスの検索 － book.txt"));
    QCOMPARE(l.find()->parentWidget(), l.form());
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(l.find()->ui()->EditFind));
    // The whole book is searched, past the 100th line too.
    l.type(QStringLiteral("なぼき"));
    QCOMPARE(l.shown(), (QList<qsizetype>{4, 120}));
}

void TestFindInLauncher::confirmIsTheLaunchersConfirm_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("listed");  // one of the drop-down's 100 rows

    QTest::newRow("a listed line") << "navoki.example" << 4 << true;
    QTest::newRow("a line past the 100th") << "late.example" << 120 << false;
}

void TestFindInLauncher::confirmIsTheLaunchersConfirm()
{
    QFETCH(QString, query);
    QFETCH(int, line);
    QFETCH(bool, listed);
    const QByteArray bytes = book150().at(line);

    Launcher l;
    // A row picked in the drop-down before.
    l.ui()->ComboBox1->setCurrentIndex(7);
    l.ctrlF();
    l.type(query);
    QCOMPARE(l.shown(), QList<qsizetype>{line});
    QTest::keyClick(l.find()->ui()->EditFind, Qt::Key_Return);
    QVERIFY(!l.find()->isVisible());

    const SplitLine parts = SplitEntryLine(bytes.toStdString());
    QCOMPARE(l.state.ChosenUrl, parts.url);
    QCOMPARE(l.ui()->Memo1->toPlainText(), sjis::decode(parts.title));
    QCOMPARE(l.ui()->Memo1->textCursor().position(), 0);
    QCOMPARE(l.ui()->Memo2->toPlainText(), sjis::decode(parts.url));
    QCOMPARE(l.ui()->Memo2->textCursor().selectedText(), sjis::decode(parts.url));
    QVERIFY(l.ui()->Memo2->hasFocus());
    QVERIFY(l.ui()->SpButtonExec->isEnabled());
    if (listed) {
        QCOMPARE(l.form()->choiceList().chosenIndex(), line);
        QCOMPARE(l.form()->choiceList().read(l.form()->choiceList().chosenIndex()), bytes.toStdString());
    } else {
        // The drop-down's earlier pick is dropped: it shows the prompt.
        QCOMPARE(l.form()->choiceList().chosenIndex(), -1);
        QCOMPARE(l.ui()->ComboBox1->currentText(), choicePromptText());
    }

    // "④ ｱｸｾｽ" opens that URL.
    QTest::mouseClick(l.ui()->SpButtonExec, Qt::LeftButton);
    QCOMPARE(l.desktop.calls, QStringList{"url:" + sjis::decode(parts.url)});

    // "③ 確定" confirms what the drop-down shows: the same line, or none.
    QTest::mouseClick(l.ui()->SpButtonSelect, Qt::LeftButton);
    QCOMPARE(l.state.ChosenUrl, listed ? parts.url : std::string());
    QCOMPARE(l.ui()->Memo2->toPlainText(), listed ? sjis::decode(parts.url) : QString());
}

void TestFindInLauncher::escapeChangesNothing()
{
    Launcher l;
    l.ctrlF();
    l.type(QStringLiteral("line1"));
    QTest::keyClick(l.find()->ui()->EditFind, Qt::Key_Escape);
    QVERIFY(!l.find()->isVisible());
    QVERIFY(l.state.ChosenUrl.empty());
    QCOMPARE(l.ui()->Memo1->toPlainText(), QString());
    QCOMPARE(l.ui()->Memo2->toPlainText(), QString());
    QCOMPARE(l.form()->choiceList().chosenIndex(), -1);
    QVERIFY(l.desktop.calls.isEmpty());
}

void TestFindInLauncher::followsTheBook()
{
    Launcher l;
    l.ctrlF();
    l.type(QStringLiteral("changed.example"));
    QCOMPARE(l.shown(), QList<qsizetype>{});

    // Another program changes the book, and it is read again: the open
    // window searches the new book at once, the first result selected.
    QByteArrayList lines = book150();
    lines[130] = entryLine("Changed", "http://changed.example/");
    lines[2] = entryLine("Changed too", "http://changed.example/2");
    writeAll(l.book, bookBytes(lines));
    l.form()->ReDispData();
    QTRY_VERIFY(!l.find()->searching());
    QCOMPARE(l.shown(), (QList<qsizetype>{2, 130}));
    QCOMPARE(l.find()->ui()->ListFound->currentIndex().row(), 0);

    // Closed meanwhile, it reads the book that is open when it comes back.
    QTest::keyClick(l.find()->ui()->EditFind, Qt::Key_Escape);
    lines[140] = entryLine("Changed again", "http://changed.example/3");
    writeAll(l.book, bookBytes(lines));
    l.form()->ReDispData();
    l.ctrlF();
    QTRY_VERIFY(!l.find()->searching());
    QCOMPARE(l.shown(), (QList<qsizetype>{2, 130, 140}));
}

void TestFindInLauncher::withNoBookSaysToOpenOne()
{
    testing_support::WindowRig l({.editor = false, .showLauncher = testing_support::WindowRig::Show::Active});
    QVERIFY(QTest::qWaitForWindowActive(l.launcher.get()));
    QTest::keyClick(l.launcher.get(), Qt::Key_F, Qt::ControlModifier);
    FindWindow* find = l.launcher->findWindow();
    QVERIFY(find && find->isVisible());
    QCOMPARE(find->windowTitle(), QStringLiteral("アドレスの検索"));
    QCOMPARE(find->ui()->LabelCount->text(), QStringLiteral("先にｱﾄﾞﾚｽ帳を開いて下さい"));
    QTest::keyClicks(find->ui()->EditFind, "line");
    QTRY_VERIFY(!find->searching());
    QCOMPARE(find->ui()->LabelCount->text(), QStringLiteral("先にｱﾄﾞﾚｽ帳を開いて下さい"));

    // Once a book is open, the window names it and searches it.
    find->close();
    l.book = l.write("first.txt", bookBytes(book150()));
    l.open(l.book);
    l.launcher->openFindWindow();
    QCOMPARE(find->windowTitle(), QStringLiteral("アドレスの検索 － first.txt"));
    QTRY_VERIFY(!find->searching());
    QCOMPARE(find->ui()->LabelCount->text(), QStringLiteral("148 件"));
}

// A book of megabytes is copied a piece at a time and read into the index
// off the window's thread: the window says so and takes typing meanwhile; a
// change of the book while it is being read is what it ends up searching.
void TestFindInLauncher::largeBookReadWhileTyping()
{
    QByteArrayList lines = testing_support::fillerLines(999);
    while (lines.size() < 100000)
        lines << lines.mid(0, 999);
    lines[99000] = entryLine("ナボキ", "http://far.example/");
    Launcher l(lines);
    l.ctrlF();
    QVERIFY(l.find()->reading());
    QCOMPARE(l.find()->ui()->LabelCount->text(), QStringLiteral("ｱﾄﾞﾚｽ帳を読み込んでいます…"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("なぼき"));
    QCoreApplication::sendEvent(l.find()->ui()->EditFind, &commit);
    QCOMPARE(l.find()->ui()->EditFind->text(), QStringLiteral("なぼき"));
    QTRY_VERIFY_WITH_TIMEOUT(!l.find()->searching(), 20000);
    QCOMPARE(l.shown(), QList<qsizetype>{99000});
    QCOMPARE(l.find()->ui()->LabelCount->text(), QStringLiteral("1 件"));

    // Changed and read again while the window reads it.
    lines[99000] = lines[1];
    lines[98000] = entryLine("ナボキ", "http://near.example/");
    writeAll(l.book, bookBytes(lines));
    l.form()->ReDispData();
    QVERIFY(l.find()->reading());
    lines[97000] = entryLine("ナボキ", "http://nearer.example/");
    writeAll(l.book, bookBytes(lines));
    l.form()->ReDispData();
    QTRY_VERIFY_WITH_TIMEOUT(!l.find()->searching(), 20000);
    QCOMPARE(l.shown(), (QList<qsizetype>{97000, 98000}));
}

void TestFindInLauncher::hiddenWhileTheEditorIsOpen()
{
    Launcher l;
    l.ctrlF();
    QVERIFY(l.find()->isVisible());
    bool hiddenMeanwhile = false;
    QTimer::singleShot(0, l.form(), [&] {
        hiddenMeanwhile = !l.find()->isVisible();
        if (QWidget* editor = QApplication::activeModalWidget())
            editor->close();
    });
    QTest::mouseClick(l.ui()->SpButtonEdit, Qt::LeftButton);
    QVERIFY(hiddenMeanwhile);
    QVERIFY(l.find()->isVisible());

    // The launcher has the focus back, the find window over it without it:
    // the launcher's keys work at once.
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(l.form()));
    QVERIFY(!l.find()->isActiveWindow());
    l.desktop.calls.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(l.desktop.calls, QStringList{"open:ファイルを開く"});
    bool editorOpened = false;
    QTimer::singleShot(0, l.form(), [&] {
        QWidget* editor = QApplication::activeModalWidget();
        editorOpened = qobject_cast<TForm2*>(editor) != nullptr;
        if (editor)
            editor->close();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    QVERIFY(editorOpened);
}

void TestFindInLauncher::noCtrlFWhileComposing()
{
    Launcher l;
    QInputMethodEvent preedit(QStringLiteral("なぼ"), {});
    QCoreApplication::sendEvent(l.ui()->ComboBox1->lineEdit(), &preedit);
    l.ctrlF();
    QVERIFY(!l.find());
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("なぼ"));
    QCoreApplication::sendEvent(l.ui()->ComboBox1->lineEdit(), &commit);
    l.ctrlF();
    QVERIFY(l.find() && l.find()->isVisible());
}

QTEST_MAIN(TestFindInLauncher)
#include "tst_find_in_launcher.moc"
