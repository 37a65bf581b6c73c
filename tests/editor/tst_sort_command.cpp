#include "editor/NavokiSubU.h"
#include "launcher/NavokiU.h"
#include "platform/forms.h"
#include "support/scripted_desktop.h"
#include "support/temp_files.h"
#include "ui_TForm1.h"
#include "ui_TForm2.h"

#include <QtTest>

#include <filesystem>
#include <memory>

using namespace navoki;
using testing_support::readAll;
using testing_support::writeAll;

namespace {

QByteArray book(const QByteArrayList& lines)
{
    return testing_support::bookBytes(lines);
}

// A launcher with a book open and a fresh editor over it; the start-up
// folder is a temporary one, where the work file goes.
struct Sorting {
    AppState state;
    testing_support::ScriptedDesktop desktop;
    QTemporaryDir dir;
    std::unique_ptr<TForm1> launcher;
    std::unique_ptr<TForm2> editor;
    std::string bookPath;

    explicit Sorting(const QByteArray& content)
    {
        launcher = std::make_unique<TForm1>(state, desktop);
        state.session.setStartDir(dir.path().toStdString());
        bookPath = testing_support::pathIn(dir, "book.txt");
        writeAll(bookPath, content);
        desktop.openAnswers.push_back(QString::fromStdString(bookPath));
        launcher->SpButtonOpenClick();
        editor = std::make_unique<TForm2>(state, desktop, launcher.get());
        desktop.calls.clear();
    }
    std::string workFile() const { return testing_support::pathIn(dir, "URLTemp.TXT"); }
    void sort(bool yes = true)
    {
        desktop.confirmAnswers.push_back(yes);
        QTest::mouseClick(editor->ui()->SpButtonSortExec, Qt::LeftButton);
    }
    QByteArrayList rows(int n) const
    {
        QByteArrayList out;
        for (int i = 0; i < n; ++i)
            out << QByteArray::fromStdString(editor->rows().read(i));
        return out;
    }
    QByteArrayList launcherRows() const
    {
        QByteArrayList out;
        for (int i = 0; i < launcher->choiceList().count(); ++i)
            out << QByteArray::fromStdString(launcher->choiceList().read(i));
        return out;
    }
};

}  // namespace

class TestSortCommand : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installFontSubstitutions(); }
    void sortsTheBook_data();
    void sortsTheBook();
    void cancelWritesNothing();
    void emptyBook();
    void fillerRowsUntouched();
    void longBookIsSortedWhole();
    void listShortenedByDeletesRegainsRows();
    void failedRewriteKeepsTheBook();
    void plantedLinkIsNotWrittenThrough();
    void noBookOpen();
};

void TestSortCommand::sortsTheBook_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArrayList>("sorted");

    QTest::newRow("B before A") << book({"B", "A"}) << QByteArrayList{"A", "B"};
    QTest::newRow("one line, lone CR and no line end")
        << QByteArray("only") << QByteArrayList{"only"};
    QTest::newRow("shorter title first, capitals before small letters")
        << book({"abc  x", "ab   x", "Abc  x"}) << QByteArrayList{"Abc  x", "ab   x", "abc  x"};
    QTest::newRow("ASCII, then double-byte 0x81-0x9F, then katakana, then 0xE0-")
        << book({"\xe0\x40", "\xb1", "\x88\x9f", "z"}) << QByteArrayList{"z", "\x88\x9f", "\xb1", "\xe0\x40"};
    QTest::newRow("equal in 100 bytes: file order")
        << book({QByteArray(100, 'k') + "2", QByteArray(100, 'k') + "1"})
        << QByteArrayList{QByteArray(100, 'k') + "2", QByteArray(100, 'k') + "1"};
    QTest::newRow("duplicates all stay") << book({"d", "c", "d", "c"}) << QByteArrayList{"c", "c", "d", "d"};
    // A line with line feeds of its own comes back whole and unchanged.
    QTest::newRow("lines holding line feeds")
        << QByteArray("c\nb\na\r\nB\r\nz\n\r\n") << QByteArrayList{"B", "c\nb\na", "z\n"};
}

void TestSortCommand::sortsTheBook()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArrayList, sorted);
    Sorting s(content);
    s.sort();
    QCOMPARE(s.desktop.calls, QStringList{"confirm:ソートしますか？"});
    QCOMPARE(readAll(s.bookPath), book(sorted));
    QCOMPARE(s.rows(static_cast<int>(sorted.size())), sorted);
    QCOMPARE(s.state.session.book().EntryCount, static_cast<int>(sorted.size()));
    QVERIFY(!std::filesystem::exists(s.workFile()));
    // The launcher is refreshed: the sorted rows, a blank row, the prompt.
    QCOMPARE(s.launcherRows().mid(0, sorted.size()), sorted);
    QCOMPARE(s.launcherRows().value(sorted.size()), QByteArray(" "));
    QCOMPARE(s.launcher->ui()->ComboBox1->currentText(), choicePromptText());

    // Sorting again changes nothing.
    s.sort();
    QCOMPARE(readAll(s.bookPath), book(sorted));
}

void TestSortCommand::cancelWritesNothing()
{
    const QByteArray content = book({"B", "A"});
    Sorting s(content);
    s.sort(false);
    QCOMPARE(readAll(s.bookPath), content);
    QVERIFY(!std::filesystem::exists(s.workFile()));
    QCOMPARE(s.rows(2), (QByteArrayList{"B", "A"}));
}

void TestSortCommand::emptyBook()
{
    Sorting s{QByteArray()};
    s.sort();
    QCOMPARE(readAll(s.bookPath), QByteArray());
    QVERIFY(!std::filesystem::exists(s.workFile()));
    QCOMPARE(s.launcherRows(), QByteArrayList{" "});
    QVERIFY(s.desktop.calls.filter("error:").isEmpty());
}

void TestSortCommand::fillerRowsUntouched()
{
    Sorting s(book({"b", "a"}));
    s.editor->rows().write(2, "left over");
    s.sort();
    QCOMPARE(s.rows(4), (QByteArrayList{"a", "b", "left over", ""}));
}

void TestSortCommand::longBookIsSortedWhole()
{
    QByteArrayList lines;
    for (int i = 150; i >= 1; --i)
        lines << QByteArray("line ") + QByteArray::number(i).rightJustified(3, '0');
    Sorting s(book(lines));
    s.sort();
    QByteArrayList sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(readAll(s.bookPath), book(sorted));
    QCOMPARE(s.rows(100), sorted.mid(0, 100));
    QCOMPARE(s.state.session.book().EntryCount, 100);
    QCOMPARE(QByteArray::fromStdString(std::string(s.state.session.book().keptLinesOf(s.bookPath))), book(sorted.mid(100)));
}

void TestSortCommand::listShortenedByDeletesRegainsRows()
{
    QByteArrayList lines;
    for (int i = 100; i >= 1; --i)
        lines << QByteArray::number(i).rightJustified(3, '0');
    Sorting s(book(lines));
    for (int i = 0; i < 5; ++i)
        s.editor->rows().remove(s.editor->rows().count() - 1);
    QCOMPARE(s.editor->rows().count(), 95);
    s.sort();
    QVERIFY(s.desktop.calls.filter("error:").isEmpty());
    QCOMPARE(s.editor->rows().count(), 100);
    QCOMPARE(s.rows(1), QByteArrayList{"001"});
    QCOMPARE(s.rows(100).last(), QByteArray("100"));
}

void TestSortCommand::failedRewriteKeepsTheBook()
{
    // The book's folder goes away after the book was loaded: the rewrite
    // fails, and nothing of the book is lost.
    const QByteArray content = book({"B", "A"});
    Sorting s(content);
    QTemporaryDir other;
    const std::string folder = testing_support::pathIn(other, "folder");
    std::filesystem::rename(s.dir.path().toStdString(), folder);
    const std::string moved = folder + "/book.txt";
    s.sort();
    QCOMPARE(s.desktop.calls.last(), QString("error:不正なﾌｧｲﾙ名です."));
    QCOMPARE(readAll(moved), content);
    // The launcher was not refreshed.
    QCOMPARE(s.launcherRows(), (QByteArrayList{"B", "A"}));
}

void TestSortCommand::plantedLinkIsNotWrittenThrough()
{
    Sorting s(book({"B", "A"}));
    QTemporaryDir elsewhere;
    const std::string victim = testing_support::pathIn(elsewhere, "victim.txt");
    writeAll(victim, "precious\r\n");
    std::filesystem::create_symlink(victim, s.workFile());
    s.sort();
    QCOMPARE(readAll(victim), QByteArray("precious\r\n"));
    QCOMPARE(readAll(s.bookPath), book({"A", "B"}));
    QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(s.workFile())));
}

void TestSortCommand::noBookOpen()
{
    // The question comes first; then the book that is not there is the
    // general form of the I/O error, and no work file is left behind.
    AppState state;
    testing_support::ScriptedDesktop desktop;
    QTemporaryDir dir;
    TForm1 launcher(state, desktop);
    state.session.setStartDir(dir.path().toStdString());
    TForm2 editor(state, desktop, &launcher);
    desktop.confirmAnswers.push_back(true);
    QTest::mouseClick(editor.ui()->SpButtonSortExec, Qt::LeftButton);
    QCOMPARE(desktop.calls, (QStringList{"confirm:ソートしますか？", "error:I/O ｴﾗｰ (123)"}));
    QVERIFY(QDir(dir.path()).isEmpty());
}

QTEST_MAIN(TestSortCommand)
#include "tst_sort_command.moc"
