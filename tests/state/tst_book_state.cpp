// The table of the open book: LoadEntries by the reading rules, the first
// 100 lines listed and the rest kept aside, InitArray.

#include "state/book_state.h"
#include "store/io_error.h"
#include "support/io_errors.h"
#include "support/temp_files.h"

#include <QtTest>

#include <algorithm>
#include <functional>

using namespace navoki;
using namespace testing_support;

namespace {

// Copies only the first EntryCount slots, so lines left over from an earlier load never reach a
// comparison.
QByteArrayList loaded(const BookState& s)
{
    QByteArrayList out;
    for (int i = 0; i < s.EntryCount; ++i)
        out << QByteArray::fromStdString(s.EntryLines[static_cast<std::size_t>(i)]);
    return out;
}

}  // namespace

class TestBookState : public QObject {
    Q_OBJECT
private slots:
    void readingRules_data();
    void readingRules();
    void loadKeepsFirst100AndTheRestAside();
    void loadFixtureWrittenByAnOldEditor();
    void loadFailureKeepsCount();
    void initArrayClearsSlotsOnly();
};

// Each row pairs raw file bytes with the lines a load must yield. An empty list means no lines at
// all, while a list holding one empty string means one empty line.
void TestBookState::readingRules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArrayList>("lines");

    QTest::newRow("empty file") << QByteArray() << QByteArrayList{};
    QTest::newRow("only a line end") << QByteArray("\r\n") << QByteArrayList{""};
    QTest::newRow("CR LF, no extra empty line") << QByteArray("a\r\nb\r\n") << QByteArrayList{"a", "b"};
    QTest::newRow("lone CR ends a line") << QByteArray("a\rb\r") << QByteArrayList{"a", "b"};
    // The first CR ends "a"; the second pairs with the LF and ends an empty line.
    QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("lone LF stays in the line") << QByteArray("a\nb\nc") << QByteArrayList{"a\nb\nc"};
    QTest::newRow("LF CR") << QByteArray("a\n\rb") << QByteArrayList{"a\n", "b"};
    QTest::newRow("no line end at the end") << QByteArray("a\r\nlast") << QByteArrayList{"a", "last"};
    QTest::newRow("empty line counts") << QByteArray("a\r\n\r\nb\r\n") << QByteArrayList{"a", "", "b"};
    // Reading stops at the Ctrl-Z, but the bytes before it in the same line still count as a line.
    // The literal is split after \x1a because a hex escape would otherwise take the following "ee"
    // as more digits.
    QTest::newRow("Ctrl-Z in the third line")
        << QByteArray("one\r\ntwo\r\nthr\x1a" "ee\r\nfour\r\n") << QByteArrayList{"one", "two", "thr"};
    QTest::newRow("Ctrl-Z after the last line end") << QByteArray("a\r\n\x1a\r\nb") << QByteArrayList{"a"};
    QTest::newRow("Ctrl-Z first") << QByteArray("\x1a" "a\r\n") << QByteArrayList{};
    QTest::newRow("blanks and controls kept") << QByteArray("  a\t \x01 \r\n") << QByteArrayList{"  a\t \x01 "};
    QTest::newRow("1000-byte line") << QByteArray(1000, 'x') + "\r\ny" << QByteArrayList{QByteArray(1000, 'x'), "y"};
    // The explicit lengths are needed because a plain literal would end at its first NUL: a, NUL,
    // b, CR and LF make 5 bytes.
    QTest::newRow("NUL bytes kept") << QByteArray("a\0b\r\n", 5) << QByteArrayList{QByteArray("a\0b", 3)};
}

void TestBookState::readingRules()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArrayList, lines);
    QTemporaryDir dir;
    BookState s;
    // A stale count that the load must replace; if it stayed at 77, even the empty file would seem
    // to hold 77 lines.
    s.EntryCount = 77;
    s.BookFileName = pathIn(dir, "book.txt");
    writeAll(s.BookFileName, content);
    LoadEntries(s);
    QCOMPARE(loaded(s), lines);
    QVERIFY(s.keptLinesOf(s.BookFileName).empty());
    QCOMPARE(readAll(s.BookFileName), content);
}

void TestBookState::loadKeepsFirst100AndTheRestAside()
{
    QTemporaryDir dir;
    BookState s;
    s.BookFileName = pathIn(dir, "long.txt");
    const QByteArray content = numberedLines(1, 150);
    writeAll(s.BookFileName, content);
    LoadEntries(s);
    QCOMPARE(s.EntryCount, 100);
    QCOMPARE(s.EntryLines[0], std::string("line 1"));
    QCOMPARE(s.EntryLines[99], std::string("line 100"));
    QCOMPARE(s.keptLinesOf(s.BookFileName), std::string_view(numberedLines(101, 150).toStdString()));
    QVERIFY(s.keptEndOf(s.BookFileName).empty());
    QCOMPARE(readAll(s.BookFileName), content);

    // The tail belongs to that book only.
    QVERIFY(s.keptLinesOf(pathIn(dir, "other.txt")).empty());

    // A shorter book afterwards: no tail, and slots past its count keep old lines.
    writeAll(s.BookFileName, "x\r\ny\r\n");
    LoadEntries(s);
    QCOMPARE(s.EntryCount, 2);
    QVERIFY(s.keptBytes.empty());
    // Index 2 still holds text from the 150-line load, so whatever walks the table must stop at
    // EntryCount, as loaded() does.
    QCOMPARE(s.EntryLines[2], std::string("line 3"));

    // Exactly 100 lines: read whole, nothing aside.
    writeAll(s.BookFileName, numberedLines(1, 100));
    LoadEntries(s);
    QCOMPARE(s.EntryCount, 100);
    QVERIFY(s.keptBytes.empty());
}

void TestBookState::loadFixtureWrittenByAnOldEditor()
{
    BookState s;
    s.BookFileName = NAVOKI_FIXTURES "/book_sjis_crlf_ctrlz.txt";
    LoadEntries(s);
    QCOMPARE(s.EntryCount, 3);
    // Bytes 0 to 23 hold the name, byte 24 a space, and the address starts at byte 25.
    for (std::size_t i = 0; i < 3; ++i)
        QCOMPARE(s.EntryLines[i].substr(24, 5), std::string(" http"));
    // "ヤフージャパン" in Shift-JIS, padded to 24 bytes.
    QCOMPARE(QByteArray::fromStdString(s.EntryLines[0].substr(0, 24)),
             QByteArray("\x83\x84\x83\x74\x81\x5b\x83\x57\x83\x83\x83\x70\x83\x93") + QByteArray(10, ' '));
    // The address is 34 bytes long, so matching the last 34 bytes also shows that no line end
    // clings to the line.
    QCOMPARE(QByteArray::fromStdString(s.EntryLines[2]).right(34), QByteArray("http://example.jp/~user/index.html"));
}

void TestBookState::loadFailureKeepsCount()
{
    QTemporaryDir dir;
    BookState s;
    s.BookFileName = pathIn(dir, "book.txt");
    writeAll(s.BookFileName, "a\r\nb\r\n");
    LoadEntries(s);
    s.BookFileName = pathIn(dir, "missing.txt");
    // The earlier load left two lines. The failed one must report 2, the number for a missing
    // file, and leave both the count and slot 1 as they were.
    QCOMPARE(errorNumberOf([&] { LoadEntries(s); }), 2);
    QCOMPARE(s.EntryCount, 2);
    QCOMPARE(s.EntryLines[1], std::string("b"));
}

void TestBookState::initArrayClearsSlotsOnly()
{
    BookState s;
    s.EntryLines[0] = "a";
    s.EntryLines[99] = "z";
    // InitArray leaves this number alone, so a caller that wants an empty table has to set
    // EntryCount itself.
    s.EntryCount = 5;
    InitArray(s);
    QVERIFY(std::all_of(s.EntryLines.begin(), s.EntryLines.end(), [](const std::string& l) { return l.empty(); }));
    QCOMPARE(s.EntryCount, 5);
}

QTEST_GUILESS_MAIN(TestBookState)
#include "tst_book_state.moc"
