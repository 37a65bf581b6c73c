/*
 * Drives the record sort engine through its four steps on small and large work files and compares
 * the tables it leaves behind with independently found results. ReadRecord fills the record starts
 * and the initial order, GetSortKey or setKeys fills the key tables, Sortting permutes the order,
 * and GetSortData turns it into lines; each step relies on the one before. The start, order and
 * key tables count from 1, while SortedLines counts from 0. Expected orders come from rows written
 * by hand, from a plain Shell sort and from std::stable_sort. Further tests cover reuse of one
 * engine, refusal of broken tables and a work file replaced in the middle of a sort.
 */
#include "store/book_file.h"
#include "store/file_bytes.h"
#include "store/book_sort.h"
#include "store/io_error.h"
#include "store/record_sort.h"
#include "support/book_writes.h"

#include <QtTest>

#include <algorithm>
#include <climits>
#include <numeric>
#include <random>

using namespace navoki;
using testing_support::RewriteBook;

namespace {

// Writes without text translation, so CR and LF reach the disk exactly as given and the expected
// byte positions hold. With the default name a second call in the same directory replaces the
// earlier work file. The QFile closes on return, so the bytes are flushed before the caller opens
// the path.
std::string writeWorkFile(const QTemporaryDir& dir, const QByteArray& bytes, const QString& name = "URLTemp.TXT")
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path.toStdString();
}

// Reads just the first RecordCount entries and copies their bytes, so a list taken before another
// run can still be compared after it.
QByteArrayList currentLines(const RecordSortEngine& e)
{
    QByteArrayList out;
    for (std::int64_t i = 0; i < e.RecordCount; ++i)
        out << QByteArray(e.SortedLines[static_cast<std::size_t>(i)].data(),
                          static_cast<qsizetype>(e.SortedLines[static_cast<std::size_t>(i)].size()));
    return out;
}

// Slot 0 of the engine's tables is skipped; entries 1 to count are returned as a list that starts
// at index 0.
QList<qint64> places(const std::vector<std::int64_t>& table, std::int64_t count)
{
    QList<qint64> out;
    for (std::int64_t i = 1; i <= count; ++i)
        out << table[static_cast<std::size_t>(i)];
    return out;
}

// The order of these calls is fixed: the keys must be set before Sortting, and GetSortData reads
// the order that Sortting leaves.
void runAll(RecordSortEngine& e, const std::string& path)
{
    e.ReadRecord(path);
    e.GetSortKey();
    e.Sortting();
    e.GetSortData();
}

// Stands in for GetSortKey when a test needs its own keys. Both lists must have the same length,
// since the count is taken from lengths alone. A negative length means descending; a start of 0 is
// the first byte of the record.
void setKeys(RecordSortEngine& e, const QList<int>& lengths, const QList<int>& starts)
{
    e.SortKeyCount = static_cast<int>(lengths.size());
    // Slot 0 is filler, which puts the first key at index 1 as the engine expects.
    e.SortKeyLength.assign(1, 0);
    e.SortKeyStart.assign(1, 0);
    for (int l : lengths)
        e.SortKeyLength.push_back(l);
    for (int s : starts)
        e.SortKeyStart.push_back(s);
}

// The diminishing-increment sort with the byte-by-byte window comparison,
// written out step by step as the reference order. Positions outside the
// loaded bytes read as zero.
class ShellSortOracle {
public:
    ShellSortOracle(const std::string& loaded, std::vector<std::int64_t> starts, std::vector<int> lengths,
                    std::vector<int> keyStarts)
        : data_(loaded), starts_(std::move(starts)), lengths_(std::move(lengths)), keyStarts_(std::move(keyStarts))
    {
    }

    // Returns record numbers in sorted order, with slot 0 unused so that it lines up with
    // RecordOrder. Since swapNeeded settles ties by record number, no two records are equal and
    // just one order is correct; the engine may therefore use a different algorithm and must still
    // agree.
    std::vector<std::int64_t> sort() const
    {
        const std::int64_t count = static_cast<std::int64_t>(starts_.size());
        std::vector<std::int64_t> order(static_cast<std::size_t>(count) + 1);
        for (std::int64_t k = 1; k <= count; ++k)
            order[static_cast<std::size_t>(k)] = k;
        std::int64_t gap = count;
        // The gap is halved before use: 5 records give gaps 2 and 1. With 0 or 1 record the loop
        // body is skipped and the initial order stands.
        while (gap / 2 != 0) {
            gap /= 2;
            const std::int64_t limit = count - gap;
            for (std::int64_t j = 1; j <= limit; ++j) {
                // Moves a record back in steps of gap until its neighbour is in order. Since j
                // stops at count - gap, i + gap stays within the table.
                for (std::int64_t i = j; i >= 1; i -= gap) {
                    auto& a = order[static_cast<std::size_t>(i)];
                    auto& b = order[static_cast<std::size_t>(i + gap)];
                    if (!swapNeeded(a, b))
                        break;
                    std::swap(a, b);
                }
            }
        }
        return order;
    }

private:
    // Positions count from 1. The cast to unsigned matters where char is signed: bytes from 0x80
    // up would otherwise compare below ASCII.
    unsigned char byteAt(std::int64_t pos) const
    {
        if (pos < 1 || pos > static_cast<std::int64_t>(data_.size()))
            return 0;
        return static_cast<unsigned char>(data_[static_cast<std::size_t>(pos - 1)]);
    }

    // True when record a belongs after record b. The first differing byte of the first differing
    // key decides; later keys count only while the earlier windows are equal.
    bool swapNeeded(std::int64_t a, std::int64_t b) const
    {
        for (std::size_t q = 0; q < lengths_.size(); ++q) {
            // Widened before abs, because the magnitude of INT_MIN does not fit in an int.
            const std::int64_t width = std::abs(static_cast<std::int64_t>(lengths_[q]));
            // The window is not cut at the end of the line, so it may run through CR LF into the
            // following records. A record starting at 4 with key start 1 is compared from position
            // 5.
            const std::int64_t pa = starts_[static_cast<std::size_t>(a - 1)] + keyStarts_[q];
            const std::int64_t pb = starts_[static_cast<std::size_t>(b - 1)] + keyStarts_[q];
            for (std::int64_t t = 0; t < width; ++t) {
                const unsigned char x = byteAt(pa + t);
                const unsigned char y = byteAt(pb + t);
                if (x == y)
                    continue;
                return lengths_[q] > 0 ? x > y : y > x;
            }
        }
        // Equal keys fall back to file order, for descending keys too.
        return a > b;
    }

    std::string data_;
    std::vector<std::int64_t> starts_;
    std::vector<int> lengths_;
    std::vector<int> keyStarts_;
};

// Record starts of a work file, found without the engine.
std::vector<std::int64_t> recordStartsOf(const std::string& loaded)
{
    std::vector<std::int64_t> starts;
    std::int64_t next = 1;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        if (loaded[i] == '\n') {
            starts.push_back(next);
            // i counts from 0 and positions from 1, so the record after a line feed at index i
            // starts at i + 2. In "B\r\nA\r\n" the first line feed has index 2 and A starts at 4.
            // Bytes after the last line feed yield no record.
            next = static_cast<std::int64_t>(i) + 2;
        }
    }
    return starts;
}

// Takes unsigned values because a braced 0xE3 would be a narrowing error where char is signed.
QByteArray sjis(std::initializer_list<unsigned char> bytes)
{
    QByteArray out;
    for (unsigned char b : bytes)
        out.append(static_cast<char>(b));
    return out;
}

// Adds two bytes per line, so each record start is the previous start plus the line length plus 2.
QByteArray crlfLines(const QByteArrayList& lines)
{
    QByteArray out;
    for (const auto& l : lines)
        out += l + "\r\n";
    return out;
}

}  // namespace

// Every test makes its own temporary directory and engine, so none depends on the order in which
// the slots run.
class TestRecordSort : public QObject {
    Q_OBJECT
private slots:
    void engineCases_data();
    void engineCases();
    void keyTables_data();
    void keyTables();
    void sortingTwiceKeepsTheOrder();
    void shorterSortAfterLongerOne();
    void windowPastTheDataReadsZero();
    void anySizeAndRecordCount();
    void matchesShellSortOnRandomFiles();
    void largeTablesMatchTheComparison_data();
    void wholeBookSortTakesTheBytesItWrote();
    void largeTablesMatchTheComparison();
    void refusesBrokenTables_data();
    void refusesBrokenTables();
    void missingWorkFileKeepsTables();
};

void TestRecordSort::engineCases_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<qint64>>("starts");
    QTest::addColumn<QByteArrayList>("sorted");

    QTest::newRow("B then A") << QByteArray("B\r\nA\r\n") << QList<qint64>{1, 4} << QByteArrayList{"A", "B"};
    QTest::newRow("empty file") << QByteArray() << QList<qint64>{} << QByteArrayList{};
    QTest::newRow("single record") << QByteArray("only one\r\n") << QList<qint64>{1} << QByteArrayList{"only one"};
    // The unfinished last line begins with 0 and would sort first if it counted as a record.
    QTest::newRow("last line without line feed")
        << QByteArray("b\r\na\r\n0 no line end") << QList<qint64>{1, 4} << QByteArrayList{"a", "b"};
    // Loading stops at the 0x1A byte, which leaves "b\r\na". The a then has no line feed and is
    // dropped, so one record remains.
    QTest::newRow("Ctrl-Z ends the data")
        << QByteArray("b\r\na\x1a\r\nc\r\n") << QList<qint64>{1} << QByteArrayList{"b"};
    // The comparison reaches the line end: the fourth byte is CR (13) for abc and ! (33) for abc!,
    // so abc comes first.
    QTest::newRow("prefix before a byte above 13")
        << QByteArray("abc!\r\nabc\r\n") << QList<qint64>{1, 7} << QByteArrayList{"abc", "abc!"};
    // Here the fourth byte is a tab (9), below CR (13), so the longer line wins.
    QTest::newRow("prefix after a byte below 13")
        << QByteArray("abc\r\nabc\tx\r\n") << QList<qint64>{1, 6} << QByteArrayList{"abc\tx", "abc"};
    // Blanks pad the title, so the fourth byte is a blank against d and the shorter title comes
    // first although its URL is later in the alphabet.
    const QByteArray longerTitle = QByteArray("abcd").leftJustified(25) + "http://a.jp/";
    const QByteArray shorterTitle = QByteArray("abc").leftJustified(25) + "http://z.jp/";
    QTest::newRow("shorter title first")
        << crlfLines({longerTitle, shorterTitle}) << QList<qint64>{1, longerTitle.size() + 3}
        << QByteArrayList{shorterTitle, longerTitle};

    // Unsigned bytes: ASCII capitals, small letters, lead bytes 0x81-0x9F,
    // half-width katakana 0xA1-0xDF, lead bytes 0xE0-0xFC.
    const QByteArray kanjiHigh = sjis({0xE3, 0x81});          // a kanji with lead byte 0xE3
    const QByteArray katakana = sjis({0xB1, 0xB2});           // half-width "ｱｲ"
    const QByteArray hiragana = sjis({0x82, 0xA0});           // "ぁ"
    const QByteArray kanjiLow = sjis({0x88, 0x9F});           // "亜"
    // First bytes in result order are 0x42, 0x62, 0x82, 0x88, 0xB1 and 0xE3. A signed comparison
    // would put the last four in front.
    QTest::newRow("unsigned Shift-JIS bytes")
        << crlfLines({kanjiHigh, katakana, "b", kanjiLow, "B", hiragana})
        << QList<qint64>{1, 5, 9, 12, 16, 19}
        << QByteArrayList{"B", "b", hiragana, kanjiLow, katakana, kanjiHigh};

    // The default window is 100 bytes, so the z and a at byte 101 are not seen and the three x
    // lines tie. The first takes 101 + 2 bytes, hence w starts at 104.
    const QByteArray same100(100, 'x');
    QTest::newRow("ties beyond byte 100 keep file order")
        << crlfLines({same100 + "z", "w", same100 + "a", same100})
        << QList<qint64>{1, 104, 107, 210}
        << QByteArrayList{"w", same100 + "z", same100 + "a", same100};
    QTest::newRow("duplicates all stay")
        << crlfLines({"b", "a", "b", "a", "b"}) << QList<qint64>{1, 4, 7, 10, 13}
        << QByteArrayList{"a", "a", "b", "b", "b"};
    // GetSortData takes two bytes off every record end, whether or not the first is a CR. The
    // record "zz\n" therefore comes out as z.
    QTest::newRow("line with a bare line feed becomes two records")
        << QByteArray("zz\nq\r\na\r\n") << QList<qint64>{1, 4, 7} << QByteArrayList{"a", "q", "z"};
}

void TestRecordSort::engineCases()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<qint64>, starts);
    QFETCH(QByteArrayList, sorted);

    QTemporaryDir dir;
    RecordSortEngine e;
    e.ReadRecord(writeWorkFile(dir, file));
    QCOMPARE(e.RecordCount, starts.size());
    QCOMPARE(places(e.RecordStart, e.RecordCount), starts);
    // Before sorting, the order table must list the records as they stand in the file: 1, 2, 3 and
    // so on.
    QList<qint64> identity;
    for (qint64 k = 1; k <= e.RecordCount; ++k)
        identity << k;
    QCOMPARE(places(e.RecordOrder, e.RecordCount), identity);

    e.GetSortKey();
    // The default is a single ascending key: 100 bytes from the first byte of the record.
    QCOMPARE(e.SortKeyCount, 1);
    QCOMPARE(e.SortKeyLength[1], 100);
    QCOMPARE(e.SortKeyStart[1], 0);
    e.Sortting();
    e.GetSortData();
    QCOMPARE(currentLines(e), sorted);
}

void TestRecordSort::keyTables_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QList<int>>("starts");
    QTest::addColumn<QByteArrayList>("sorted");

    const QByteArray file = crlfLines({"1b9", "2a9", "3b1", "4a1"});
    // The lines with b come first. Among them the third byte puts 3b1 before 1b9, and likewise 4a1
    // before 2a9.
    QTest::newRow("descending second byte, then ascending third")
        << file << QList<int>{-1, 1} << QList<int>{1, 2} << QByteArrayList{"3b1", "1b9", "4a1", "2a9"};
    QTest::newRow("descending ties keep file order")
        << crlfLines({"xa", "yb", "xa2"}) << QList<int>{-1} << QList<int>{0}
        << QByteArrayList{"yb", "xa", "xa2"};
    // The lines run a99, b98, a97 and so on, with falling numbers. A sort that looked past the
    // one-byte key, or lost file order among ties, would bring the numbers out differently.
    QByteArrayList alternating, aFirst, bAfter;
    for (int i = 0; i < 80; ++i) {
        const QByteArray line = (i % 2 ? "b" : "a") + QByteArray::number(99 - i);
        alternating << line;
        (i % 2 ? bAfter : aFirst) << line;
    }
    QTest::newRow("many ties keep file order") << crlfLines(alternating) << QList<int>{1} << QList<int>{0}
                                               << aFirst + bAfter;
    // Record 1 is compared from position -1 and reads 0, 0, b. Record 2 starts at 4 and reads CR,
    // LF, a from position 2, so record 1 stays first although a is below b.
    QTest::newRow("negative start reads zeros before the file")
        << crlfLines({"b", "a"}) << QList<int>{3} << QList<int>{-2} << QByteArrayList{"b", "a"};
    // The limits of int test the window arithmetic: adding such a width to a record start needs
    // more than 32 bits, and INT_MIN cannot be negated as an int. The lines differ in their first
    // byte, so the result is still easy to state.
    QTest::newRow("widest ascending window")
        << crlfLines({"b", "a", "c"}) << QList<int>{INT_MAX} << QList<int>{0} << QByteArrayList{"a", "b", "c"};
    QTest::newRow("widest descending window")
        << crlfLines({"b", "a", "c"}) << QList<int>{INT_MIN} << QList<int>{0} << QByteArrayList{"c", "b", "a"};
}

void TestRecordSort::keyTables()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<int>, lengths);
    QFETCH(QList<int>, starts);
    QFETCH(QByteArrayList, sorted);

    QTemporaryDir dir;
    RecordSortEngine e;
    e.ReadRecord(writeWorkFile(dir, file));
    // Replaces the GetSortKey step, which is why runAll is not used here.
    setKeys(e, lengths, starts);
    e.Sortting();
    e.GetSortData();
    QCOMPARE(currentLines(e), sorted);
}

// Writes the sorted lines back as the book and sorts again; the second result must equal the
// first, including the two identical abc lines.
void TestRecordSort::sortingTwiceKeepsTheOrder()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("URLTemp.TXT").toStdString();
    const std::vector<std::string> book = {
        "\x93\x8c\x8b\x9e                 http://www.tokyo.jp/",
        "abc                      http://b.example.jp/",
        "\xb1\xb2                       http://kana.jp/",
        "abc                      http://a.example.jp/",
        "ABC                      http://c.example.jp/",
        "abc                      http://b.example.jp/",
    };
    RecordSortEngine e;
    RewriteBook(path, book);
    runAll(e, path);
    const QByteArrayList first = currentLines(e);
    QCOMPARE(first.size(), 6);
    QCOMPARE(first.first(), QByteArray("ABC                      http://c.example.jp/"));

    // Copies the lines into strings of their own before the engine loads the rewritten file.
    std::vector<std::string> again(e.SortedLines.begin(), e.SortedLines.begin() + 6);
    RewriteBook(path, again);
    runAll(e, path);
    QCOMPARE(currentLines(e), first);
}

// A reused engine must not let 300 long records of high bytes leak into a following sort of three
// short ones.
void TestRecordSort::shorterSortAfterLongerOne()
{
    QTemporaryDir dir;
    RecordSortEngine e;
    QByteArrayList longer;
    for (int i = 0; i < 300; ++i)
        longer << QByteArray(150, static_cast<char>(0xFC - i % 50)) + QByteArray::number(i);
    runAll(e, writeWorkFile(dir, crlfLines(longer)));
    QCOMPARE(e.RecordCount, 300);

    const QByteArray shorter = crlfLines({"b", "a", "b"});
    runAll(e, writeWorkFile(dir, shorter));
    // loadedBytes must describe the current file alone: three lines of 1 + 2 bytes make 9.
    QCOMPARE(e.loadedBytes(), shorter.size());
    QCOMPARE(currentLines(e), (QByteArrayList{"a", "b", "b"}));
}

void TestRecordSort::windowPastTheDataReadsZero()
{
    // Record 2's window runs off the end of the data; whatever an earlier,
    // longer file left behind, it reads zeros there and so sorts first.
    QTemporaryDir dir;
    RecordSortEngine e;
    runAll(e, writeWorkFile(dir, QByteArray(5000, '\xff') + "\r\n"));
    runAll(e, writeWorkFile(dir, "a\r\na\r\n"));
    // Both windows begin a, CR, LF. The fourth byte is the second a for record 1 and 0 past the
    // end for record 2, so record 2 comes first. A leftover 0xFF there would reverse them.
    QCOMPARE(places(e.RecordOrder, e.RecordCount), (QList<qint64>{2, 1}));
    QCOMPARE(currentLines(e), (QByteArrayList{"a", "a"}));
}

void TestRecordSort::anySizeAndRecordCount()
{
    // Far past 239 records and a 32,700-byte buffer. For lines of bytes above
    // 13 the order is that of their first 100 bytes, ties in file order.
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    for (int i = 0; i < 60000; ++i) {
        std::string l(rng() % 160, ' ');
        // Yields a to c or 0x81 to 0xFC, all above CR, so a line that is a prefix of another sorts
        // first, just as std::string orders them.
        for (auto& c : l)
            c = static_cast<char>(rng() % 4 == 0 ? 0x81 + rng() % 124 : 'a' + rng() % 3);
        lines.push_back(l);
    }
    QTemporaryDir dir;
    const std::string path = dir.filePath("URLTemp.TXT").toStdString();
    RewriteBook(path, lines);
    RecordSortEngine e;
    runAll(e, path);
    QVERIFY(e.loadedBytes() > 32700 * 50);

    // Identical short lines may be ordered by the bytes of the records that follow them, which the
    // comparison of text below cannot notice. Lines that share their first 100 bytes but differ
    // later must keep file order, hence the stable sort.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& a, const std::string& b) { return a.substr(0, 100) < b.substr(0, 100); });
    QCOMPARE(e.RecordCount, static_cast<std::int64_t>(lines.size()));
    QVERIFY(std::equal(lines.begin(), lines.end(), e.SortedLines.begin()));
}

void TestRecordSort::largeTablesMatchTheComparison_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("alphabet");  // how many distinct bytes the lines use
    QTest::addColumn<int>("sharedPrefix");

    // Large enough to be sorted on two threads; few letters and long shared
    // beginnings make big ranges of equal keys and many ties.
    QTest::newRow("200k records, two letters") << 200000 << 2 << 0;
    // A prefix of 90 bytes leaves at most 10 bytes of the 100-byte window to tell the lines apart.
    QTest::newRow("200k records, one long prefix") << 200000 << 3 << 90;
    // With one letter and 0 to 23 of them per line, 150000 records share just 24 different texts.
    QTest::newRow("150k records, one letter") << 150000 << 1 << 0;
    QTest::newRow("100k records, all bytes") << 100000 << 256 << 4;
}

// Tables of any size come out in the order of the engine's own comparison
// (the first 100 bytes of the key window, ties by record number).
void TestRecordSort::largeTablesMatchTheComparison()
{
    QFETCH(int, records);
    QFETCH(int, alphabet);
    QFETCH(int, sharedPrefix);
    // The seed depends on the row alone, so a failing row can be repeated with the same data.
    std::mt19937 rng(static_cast<unsigned>(records + alphabet));
    std::string file;
    const std::string prefix(static_cast<std::size_t>(sharedPrefix), 'p');
    for (int i = 0; i < records; ++i) {
        std::string line = prefix;
        const std::size_t extra = rng() % 24;
        for (std::size_t k = 0; k < extra; ++k) {
            char c = static_cast<char>(alphabet >= 256 ? rng() % 256 : 'a' + rng() % static_cast<unsigned>(alphabet));
            // A line feed would add a record and 0x1A would end the data; either would upset the
            // record count checked below.
            if (c == '\n' || c == '\x1a')
                c = 'n';
            line.push_back(c);
        }
        file += line + "\r\n";
    }
    QTemporaryDir dir;
    RecordSortEngine e;
    runAll(e, writeWorkFile(dir, QByteArray::fromStdString(file)));
    QCOMPARE(e.RecordCount, static_cast<std::int64_t>(records));
    std::vector<std::int64_t> reference(static_cast<std::size_t>(records));
    std::iota(reference.begin(), reference.end(), 1);
    // The reference uses the engine's own sortsBefore, so this test checks how the sort arranges
    // large tables, not the comparison rule, which the Shell sort test covers.
    std::stable_sort(reference.begin(), reference.end(),
                     [&](std::int64_t a, std::int64_t b) { return e.sortsBefore(a, b); });
    QVERIFY(std::equal(reference.begin(), reference.end(), e.RecordOrder.begin() + 1));
}

// The whole-book sort hands the work file's bytes to the engine instead of
// reading them back; when another sort has replaced the work file meanwhile,
// its lines must never reach this book.
void TestRecordSort::wholeBookSortTakesTheBytesItWrote()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("book.txt").toStdString();
    RewriteBook(path, {"c", "a", "b"});
    const LoadedBook book = readBook(path);
    const std::string work = dir.filePath("URLTemp.TXT").toStdString();

    RecordSortEngine e;
    {
        // Constructing the sort writes the work file, as the next check shows, and offers the same
        // bytes to the engine.
        WholeBookSort sort(book.lines, std::string(book.kept), {}, e, work);
        QCOMPARE(QByteArray::fromStdString(readFileBytes(work)), QByteArray("c\r\na\r\nb\r\n"));
        runAll(e, work);
        QVERIFY(e.tookOfferedBytes());
        const FileText sorted = sort.sorted();
        QVERIFY(sorted.views);
        QCOMPARE(std::vector<std::string>(sorted.views->begin(), sorted.views->end()),
                 (std::vector<std::string>{"a", "b", "c"}));
    }
    {
        WholeBookSort sort(book.lines, std::string(book.kept), {}, e, work);
        // The replacement is 9 bytes long, exactly like the file it replaces, so size alone cannot
        // tell them apart.
        writeWorkFile(dir, "z\r\ny\r\nx\r\n");  // another sort's work file
        runAll(e, work);
        QVERIFY(!e.tookOfferedBytes());
        try {
            (void)sort.sorted();
            // Reached only if sorted() returns; the expected outcome is an IoError with the
            // sharing violation number.
            QFAIL("the other sort's lines were taken");
        } catch (const IoError& err) {
            QCOMPARE(err.number(), int(kSharingViolation));
        }
    }
}

void TestRecordSort::matchesShellSortOnRandomFiles()
{
    QTemporaryDir dir;
    std::mt19937 rng(20240611);
    RecordSortEngine e;  // reused on purpose: leftovers of earlier files must not matter
    const std::vector<std::string> prefixes = {"", "abc", std::string(90, 'p'), "\x82\xa0\x82\xa2", "http://www."};

    for (int round = 0; round < 400; ++round) {
        // Every fifth round allows up to 1499 lines, the others up to 119. Zero is possible and
        // covers the empty file.
        const int lineCount = static_cast<int>(rng() % (round % 5 == 0 ? 1500 : 120));
        std::string file;
        for (int i = 0; i < lineCount; ++i) {
            std::string line = prefixes[rng() % prefixes.size()];
            const int extra = static_cast<int>(rng() % (rng() % 3 == 0 ? 200 : 12));
            for (int k = 0; k < extra; ++k) {
                // Weights the bytes so that ties, double-byte ranges, stray CR and LF, zeros and
                // tabs all turn up often. A line feed inside a line splits it, so the record count
                // is later taken from the bytes and not from lineCount.
                const unsigned pick = rng() % 20;
                unsigned char b;
                if (pick < 8)
                    b = static_cast<unsigned char>('a' + rng() % 3);
                else if (pick < 13)
                    b = static_cast<unsigned char>(0x81 + rng() % 124);
                else if (pick < 15)
                    b = static_cast<unsigned char>(rng() % 2 ? 13 : 10);
                else if (pick < 16)
                    b = static_cast<unsigned char>(rng() % 2 ? 0 : 9);
                else if (pick < 17 && rng() % 8 == 0)
                    b = 26;
                else
                    b = static_cast<unsigned char>(rng() % 256);
                line.push_back(static_cast<char>(b));
            }
            file += line;
            // The last line lacks its end in about one round of eight, and about one line end in
            // five is a bare line feed.
            if (rng() % 8 != 0 || i + 1 < lineCount)
                file += rng() % 5 == 0 ? "\n" : "\r\n";
        }
        e.ReadRecord(writeWorkFile(dir, QByteArray::fromStdString(file)));
        // Cuts at the first Ctrl-Z as the engine does; without one, find returns npos and substr
        // keeps the whole file.
        const std::string loaded = file.substr(0, file.find('\x1a'));
        std::vector<std::int64_t> starts = recordStartsOf(loaded);
        // Now and then a start set by hand outside the data: its window is all zeros there.
        if (round % 7 == 3 && !starts.empty()) {
            for (int k = 0; k < 3; ++k) {
                const std::size_t r = rng() % starts.size();
                const std::int64_t off = 1 + static_cast<std::int64_t>(rng() % 300);
                // off is 1 to 300, so the start falls between -299 and 0 or beyond the last byte.
                starts[r] = rng() % 2 ? 1 - off : static_cast<std::int64_t>(loaded.size()) + off;
                // The engine's table is shifted by one against starts. The change must come after
                // ReadRecord, which fills the table, and before Sortting.
                e.RecordStart[r + 1] = starts[r];
            }
        }

        std::vector<int> lengths;
        std::vector<int> keyStarts;
        if (round % 3 == 0) {
            e.GetSortKey();
            // Spelled out here instead of read from the engine, so a wrong default key would show
            // up as a difference.
            lengths = {100};
            keyStarts = {0};
        } else {
            // Every other round one narrow key, which leaves large groups of ties.
            const int keys = round % 2 ? 1 : 1 + static_cast<int>(rng() % 4);
            for (int q = 0; q < keys; ++q) {
                const unsigned widths[] = {2, 20, 400};
                int len = 1 + static_cast<int>(rng() % (round % 2 ? 3 : widths[rng() % 3]));
                lengths.push_back(rng() % 2 ? len : -len);
                // Ranges from -10 to 119, so windows also begin before the record or past the end
                // of short lines.
                keyStarts.push_back(static_cast<int>(rng() % 130) - 10);
            }
            setKeys(e, QList<int>(lengths.begin(), lengths.end()), QList<int>(keyStarts.begin(), keyStarts.end()));
        }
        e.Sortting();
        e.GetSortData();

        QCOMPARE(e.RecordCount, static_cast<std::int64_t>(starts.size()));
        const std::vector<std::int64_t> expected = ShellSortOracle(loaded, starts, lengths, keyStarts).sort();
        if (!std::equal(expected.begin() + 1, expected.end(), e.RecordOrder.begin() + 1))
            QFAIL(qPrintable(QString("round %1: order differs from the reference").arg(round)));
        for (std::size_t p = 1; p < expected.size(); ++p) {
            const std::int64_t start = starts[static_cast<std::size_t>(expected[p] - 1)];
            std::string line;
            // A start set outside the data has no text, so its line must be empty. A start inside
            // belongs to a real record, so the search for its line feed succeeds.
            if (start >= 1 && start <= static_cast<std::int64_t>(loaded.size())) {
                const auto from = static_cast<std::size_t>(start - 1);
                const std::size_t run = loaded.find('\n', from) - from + 1;
                // run includes the line feed. "ab\n" has run 3 and gives a; a lone line feed has
                // run 1, where run - 2 would wrap around.
                line = run < 2 ? std::string() : loaded.substr(from, run - 2);
            }
            if (e.SortedLines[p - 1] != line)
                QFAIL(qPrintable(QString("round %1: line %2 differs").arg(round).arg(p)));
        }
    }
}

void TestRecordSort::refusesBrokenTables_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("invalidArgument");
    // The flag names the expected exception: std::invalid_argument for an unusable key count or
    // length, std::out_of_range for a count or record number that points outside the tables.
    QTest::newRow("key count 0") << "count0" << true;
    QTest::newRow("key count below 0") << "countNegative" << true;
    QTest::newRow("key length 0") << "length0" << true;
    QTest::newRow("second key of length 0") << "secondLength0" << true;
    QTest::newRow("key count beyond the key tables") << "countBeyond" << false;
    QTest::newRow("record number 0 in the order") << "record0" << false;
    QTest::newRow("record number beyond the starts") << "recordBeyond" << false;
    QTest::newRow("record count beyond the order") << "countPastOrder" << false;
}

void TestRecordSort::refusesBrokenTables()
{
    QFETCH(QString, fault);
    QFETCH(bool, invalidArgument);

    QTemporaryDir dir;
    RecordSortEngine e;
    // Three records, so valid record numbers are 1 to 3 and the order table has no entry 4.
    e.ReadRecord(writeWorkFile(dir, crlfLines({"c", "b", "a"})));
    e.GetSortKey();
    if (fault == "count0")
        e.SortKeyCount = 0;
    else if (fault == "countNegative")
        e.SortKeyCount = -3;
    else if (fault == "length0")
        e.SortKeyLength[1] = 0;
    else if (fault == "secondLength0")
        setKeys(e, {5, 0}, {0, 0});
    else if (fault == "countBeyond")
        e.SortKeyCount = 14;
    else if (fault == "record0")
        e.RecordOrder[2] = 0;
    else if (fault == "recordBeyond")
        e.RecordOrder[2] = 4;
    else if (fault == "countPastOrder")
        e.RecordCount = 4;
    // Taken after the fault is planted, so the check below shows that a refused sort changes
    // nothing in the order.
    const std::vector<std::int64_t> before = e.RecordOrder;

    bool refused = false;
    try {
        e.Sortting();
    } catch (const std::invalid_argument&) {
        // Only the exception type named by the row counts as a refusal; the other one leaves
        // refused false.
        refused = invalidArgument;
    } catch (const std::out_of_range&) {
        refused = !invalidArgument;
    }
    QVERIFY(refused);
    QCOMPARE(e.RecordOrder, before);
    // Faults in the record tables must stop GetSortData as well. For key faults only the refusal
    // by Sortting is checked.
    if (!invalidArgument && fault != "countBeyond")
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, e.GetSortData());
}

void TestRecordSort::missingWorkFileKeepsTables()
{
    QTemporaryDir dir;
    RecordSortEngine e;
    runAll(e, writeWorkFile(dir, crlfLines({"b", "a"})));
    // Stays 0 if ReadRecord does not throw, which fails the comparison below.
    int number = 0;
    try {
        e.ReadRecord(dir.filePath("missing.TXT").toStdString());
    } catch (const IoError& err) {
        number = err.number();
    }
    QCOMPARE(number, static_cast<int>(kFileNotFound));
    // A failed read must leave the previous count, starts and sorted lines usable.
    QCOMPARE(e.RecordCount, 2);
    QCOMPARE(places(e.RecordStart, 2), (QList<qint64>{1, 4}));
    QCOMPARE(currentLines(e), (QByteArrayList{"a", "b"}));
}

// Runs with a QCoreApplication and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestRecordSort)
#include "tst_record_sort.moc"
