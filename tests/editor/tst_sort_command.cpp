/*
 * Runs the editor's sort command on a book in a temporary folder and checks what it leaves behind.
 * Each test builds a rig with its own content, calls `sort()`, then compares the file on disk, and
 * where it matters the editor rows, the launcher rows, the loaded session and the recorded
 * dialogs. These have to be checked separately, because the session holds at most part of a long
 * book and a failed rewrite must leave them as they were. The temporary work file must be gone
 * after a sort.
 */
#include "platform/forms.h"
#include "support/window_rig.h"

#include <QtTest>

#include <filesystem>

using namespace navoki;
using testing_support::readAll;
using testing_support::writeAll;

namespace {

QByteArray book(const QByteArrayList& lines)
{
    return testing_support::bookBytes(lines);
}

// A launcher with a book open and a fresh editor over it, not shown; the
// start-up folder is a temporary one, where the work file goes.
struct Sorting : testing_support::WindowRig {
    explicit Sorting(const QByteArray& content) : WindowRig({.book = content, .showEditor = Show::No}) {}
    std::string workFile() const { return path("URLTemp.TXT"); }
};

}  // namespace

class TestSortCommand : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this once before the first test, so the substitutions are in place before a rig
    // builds its windows.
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
    // Bytes decide: 'A' (0x41) comes before 'a' (0x61), and the space after "ab" (0x20) before the
    // 'c' of "abc" (0x63).
    QTest::newRow("shorter title first, capitals before small letters")
        << book({"abc  x", "ab   x", "Abc  x"}) << QByteArrayList{"Abc  x", "ab   x", "abc  x"};
    // The lead bytes must compare as unsigned: 0x7A, 0x88, 0xB1, 0xE0. As signed chars the last
    // three would be negative and come before "z".
    QTest::newRow("ASCII, then double-byte 0x81-0x9F, then katakana, then 0xE0-")
        << book({"\xe0\x40", "\xb1", "\x88\x9f", "z"}) << QByteArrayList{"z", "\x88\x9f", "\xb1", "\xe0\x40"};
    // The two lines differ only in byte 101, so "2" staying ahead of "1" shows both that the
    // comparison stops at 100 bytes and that equal lines keep their order.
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
    QCOMPARE(readAll(s.book), book(sorted));
    QCOMPARE(s.editorRows(static_cast<int>(sorted.size())), sorted);
    QCOMPARE(s.state.session.book().EntryCount, static_cast<int>(sorted.size()));
    QVERIFY(!std::filesystem::exists(s.workFile()));
    // The launcher is refreshed: the sorted rows, a blank row, the prompt.
    QCOMPARE(s.launcherRows().mid(0, sorted.size()), sorted);
    // `value()` gives an empty array when the row is absent, so a missing prompt row fails the
    // comparison instead of reading past the list.
    QCOMPARE(s.launcherRows().value(sorted.size()), QByteArray(" "));
    QCOMPARE(s.launcher->ui()->ComboBox1->currentText(), choicePromptText());

    // Sorting again changes nothing.
    s.sort();
    QCOMPARE(readAll(s.book), book(sorted));
}

void TestSortCommand::cancelWritesNothing()
{
    const QByteArray content = book({"B", "A"});
    Sorting s(content);
    s.sort(false);
    QCOMPARE(readAll(s.book), content);
    QVERIFY(!std::filesystem::exists(s.workFile()));
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    QCOMPARE(s.editorRows(2), (QByteArrayList{"B", "A"}));
}

void TestSortCommand::emptyBook()
{
    // Braces are needed here: with parentheses the line would declare a function named `s`.
    Sorting s{QByteArray()};
    s.sort();
    QCOMPARE(readAll(s.book), QByteArray());
    QVERIFY(!std::filesystem::exists(s.workFile()));
    QCOMPARE(s.launcherRows(), QByteArrayList{" "});
    QVERIFY(s.desktop.calls.filter("error:").isEmpty());
}

void TestSortCommand::fillerRowsUntouched()
{
    Sorting s(book({"b", "a"}));
    // Row 2 is the first one past the two-line book, so its text survives only if the sort writes
    // no more rows than the book has lines.
    s.editor->rows().write(2, "left over");
    s.sort();
    QCOMPARE(s.editorRows(4), (QByteArrayList{"a", "b", "left over", ""}));
}

// The file starts in descending order, so its first 100 lines are 150 to 51. Finding 001 to 100 in
// the rows afterwards proves that lines beyond the loaded ones took part; the other 50, 101 to
// 150, must be in the session's kept lines.
void TestSortCommand::longBookIsSortedWhole()
{
    QByteArrayList lines;
    // Padding to three digits makes byte order agree with number order; unpadded, "10" would sort
    // before "2".
    for (int i = 150; i >= 1; --i)
        lines << QByteArray("line ") + QByteArray::number(i).rightJustified(3, '0');
    Sorting s(book(lines));
    s.sort();
    QByteArrayList sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(readAll(s.book), book(sorted));
    QCOMPARE(s.editorRows(100), sorted.mid(0, 100));
    QCOMPARE(s.state.session.book().EntryCount, 100);
    QCOMPARE(QByteArray::fromStdString(std::string(s.state.session.book().keptLinesOf(s.book))), book(sorted.mid(100)));
}

void TestSortCommand::listShortenedByDeletesRegainsRows()
{
    QByteArrayList lines;
    for (int i = 100; i >= 1; --i)
        lines << QByteArray::number(i).rightJustified(3, '0');
    Sorting s(book(lines));
    // Only the list loses rows; the file still holds 100 lines, so the sort has to grow the list
    // from 95 rows back to 100.
    for (int i = 0; i < 5; ++i)
        s.editor->rows().remove(s.editor->rows().count() - 1);
    QCOMPARE(s.editor->rows().count(), 95);
    s.sort();
    QVERIFY(s.desktop.calls.filter("error:").isEmpty());
    QCOMPARE(s.editor->rows().count(), 100);
    QCOMPARE(s.editorRows(1), QByteArrayList{"001"});
    QCOMPARE(s.editorRows(100).last(), QByteArray("100"));
}

void TestSortCommand::failedRewriteKeepsTheBook()
{
    // The book's folder goes away after the book was loaded: the rewrite
    // fails, and nothing of the book is lost.
    const QByteArray content = book({"B", "A"});
    Sorting s(content);
    QTemporaryDir other;
    const std::string folder = testing_support::pathIn(other, "folder");
    // `s.book` now names a path that no longer exists, while the file itself lives on under
    // `other` and is read there through `moved`.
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
    // Opening this path for writing would follow the link and overwrite the target, so the sort
    // must replace or remove the link itself.
    std::filesystem::create_symlink(victim, s.workFile());
    s.sort();
    QCOMPARE(readAll(victim), QByteArray("precious\r\n"));
    QCOMPARE(readAll(s.book), book({"A", "B"}));
    // `symlink_status` looks at the link and not its target; a plain `exists` would report on
    // `victim` instead.
    QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(s.workFile())));
}

void TestSortCommand::noBookOpen()
{
    // The question comes first; then the book that is not there is the
    // general form of the I/O error, and no work file is left behind.
    testing_support::WindowRig s({.showEditor = testing_support::WindowRig::Show::No});
    s.sort();
    QCOMPARE(s.desktop.calls, (QStringList{"confirm:ソートしますか？", "error:I/O ｴﾗｰ (123)"}));
    QVERIFY(QDir(s.dir.path()).isEmpty());
}

// `Q_OBJECT` is used in a .cpp file, so the generated moc code has to be included here, after the
// class definition.
QTEST_MAIN(TestSortCommand)
#include "tst_sort_command.moc"
