// Loading reads a book in chunks of 1 MiB: line ends and Ctrl-Z bytes that
// fall on a chunk's edge, in the first 100 lines, at the 100th line's end or
// in the lines after it, are read as anywhere else, and everything after the
// 100th line is kept byte for byte so that a rewrite puts it back. Before a
// rewrite replaces the book, it checks that the file is still the one that
// was loaded; if not, it writes nothing.

#include "store/book_file.h"
#include "store/book_sort.h"
#include "store/io_error.h"
#include "store/record_sort.h"
#include "support/child_process.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QtTest>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

using namespace navoki;
using namespace testing_support;

namespace {

constexpr int kChunk = 1 << 20;

QByteArray numbered(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += "l" + QByteArray::number(i).rightJustified(2, '0') + "\r\n";  // 5 bytes each
    return out;
}

QByteArrayList numberedList(int count)
{
    QByteArrayList out;
    for (int i = 0; i < count; ++i)
        out << "l" + QByteArray::number(i).rightJustified(2, '0');
    return out;
}

QByteArray bytesOf(std::string_view view)
{
    return QByteArray(view.data(), static_cast<qsizetype>(view.size()));
}

QStringList folderEntries(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
}

enum class Change { None, LineAppended, SameSizeSameTime, SameSizeSameTimeLarge, ReplacedByRename, Removed, Switched };

}  // namespace

Q_DECLARE_METATYPE(Change)

class TestBookLoading : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { stateHome_.emplace(); }
    void chunkEdges_data();
    void chunkEdges();
    void changedSinceLoaded_data();
    void changedSinceLoaded();

private:
    std::optional<OwnStateHome> stateHome_;
};

void TestBookLoading::chunkEdges_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArrayList>("lines");      // EntryLines
    QTest::addColumn<QByteArray>("keptLines");      // the lines past the 100th, as they stand
    QTest::addColumn<QByteArrayList>("tailLines");  // the same, as lines
    QTest::addColumn<QByteArray>("keptEnd");        // from the first Ctrl-Z on

    const QByteArray first(kChunk - 1, 'a');  // its line end starts at the chunk's last byte
    QTest::newRow("head: CR LF split by the chunk")
        << first + "\r\nb\r\nc\r\n" << QByteArrayList{first, "b", "c"} << QByteArray() << QByteArrayList{}
        << QByteArray();
    QTest::newRow("head: lone CR at the chunk's end")
        << first + "\rb\r\n" << QByteArrayList{first, "b"} << QByteArray() << QByteArrayList{} << QByteArray();
    QTest::newRow("head: CR LF split by the chunk, then Ctrl-Z")
        << first + "\r\n\x1a" "after\r\n" << QByteArrayList{first} << QByteArray() << QByteArrayList{}
        << QByteArray("\x1a" "after\r\n");
    const QByteArray whole(kChunk, 'a');
    QTest::newRow("head: Ctrl-Z first in the second chunk")
        << whole + "\x1a" "x\r\n" << QByteArrayList{whole} << QByteArray() << QByteArrayList{}
        << QByteArray("\x1a" "x\r\n");
    QTest::newRow("head: Ctrl-Z in the third line")
        << QByteArray("one\r\ntwo\r\nthr\x1a" "ee\r\nfour\r\n") << QByteArrayList{"one", "two", "thr"} << QByteArray()
        << QByteArrayList{} << QByteArray("\x1a" "ee\r\nfour\r\n");

    // 99 short lines, then a 100th whose line end starts at the chunk's last byte.
    const QByteArray hundredth(kChunk - 1 - 99 * 5, 'h');
    const QByteArrayList head = numberedList(99) << hundredth;
    const QByteArray start = numbered(99) + hundredth;
    QTest::newRow("100th line: CR LF split by the chunk")
        << start + "\r\nt1\r\nt2\r\n" << head << QByteArray("t1\r\nt2\r\n") << QByteArrayList{"t1", "t2"}
        << QByteArray();
    QTest::newRow("100th line: lone CR at the chunk's end")
        << start + "\rt1\r\n" << head << QByteArray("t1\r\n") << QByteArrayList{"t1"} << QByteArray();
    QTest::newRow("100th line: lone CR at the chunk's end, then Ctrl-Z")
        << start + "\r\x1a rest\r\n" << head << QByteArray() << QByteArrayList{} << QByteArray("\x1a rest\r\n");
    QTest::newRow("100th line: ends the file with the chunk")
        << numbered(99) + QByteArray(kChunk - 99 * 5, 'h') << (numberedList(99) << QByteArray(kChunk - 99 * 5, 'h'))
        << QByteArray() << QByteArrayList{} << QByteArray();
    QTest::newRow("Ctrl-Z right after the 100th line")
        << numbered(100) + "\x1a junk\r\nmore" << numberedList(100) << QByteArray() << QByteArrayList{}
        << QByteArray("\x1a junk\r\nmore");

    // 100 short lines, then a line of the tail across the chunk's edge.
    const QByteArray tailLine(kChunk - 1 - 100 * 5, 't');
    QTest::newRow("tail: CR LF split by the chunk")
        << numbered(100) + tailLine + "\r\nt2\r\n" << numberedList(100) << tailLine + "\r\nt2\r\n"
        << QByteArrayList{tailLine, "t2"} << QByteArray();
    QTest::newRow("tail: Ctrl-Z first in the second chunk, bytes after it")
        << numbered(100) + tailLine + "t\x1a" "x\r\ny\x1az" << numberedList(100) << tailLine + "t"
        << QByteArrayList{tailLine + "t"} << QByteArray("\x1a" "x\r\ny\x1az");
    QTest::newRow("tail: lone CR, lone LF, no last line end")
        << numbered(100) + "a\rb\nc\r\nlast" << numberedList(100) << QByteArray("a\rb\nc\r\nlast")
        << QByteArrayList{"a", "b\nc", "last"} << QByteArray();
}

void TestBookLoading::chunkEdges()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, keptLines);
    QFETCH(QByteArrayList, tailLines);
    QFETCH(QByteArray, keptEnd);

    QTemporaryDir dir;
    const std::string path = pathIn(dir, "book.txt");
    writeAll(path, content);
    const LoadedBook loaded = readBook(path);
    const std::string_view kept(loaded.kept);

    QCOMPARE(int(loaded.lines.size()), int(lines.size()));
    for (std::size_t i = 0; i < loaded.lines.size(); ++i)
        QVERIFY2(bytesOf(loaded.lines[i]) == lines.at(int(i)), qPrintable(QString::number(i)));
    QCOMPARE(bytesOf(kept.substr(0, loaded.keptLinesSize)), keptLines);
    QCOMPARE(bytesOf(kept.substr(loaded.keptLinesSize)), keptEnd);

    // The sort takes every line of the book, and the bytes from the Ctrl-Z on
    // (on a copy of the kept lines, since the sort takes them over).
    {
        QTemporaryDir start;
        const std::string work = pathIn(start, "URLTemp.TXT");
        RecordSortEngine engine;
        WholeBookSort sort(loaded.lines, std::string(kept.substr(0, loaded.keptLinesSize)),
                           kept.substr(loaded.keptLinesSize), engine, work);
        QCOMPARE(readAll(work), testing_support::bookBytes(lines + tailLines));
        engine.ReadRecord(work);
        engine.GetSortKey();
        engine.Sortting();
        engine.GetSortData();
        QCOMPARE(bytesOf(sort.sorted().rest), keptEnd);
    }

    // A delete of the first row writes the rest back, the kept bytes as they were.
    std::vector<std::string> listed(loaded.lines.begin() + 1, loaded.lines.end());
    {
        CheckedRewrite rewrite(path, loaded.identity);
        rewrite.write(FileText{{}, &listed, loaded.kept});
    }
    QCOMPARE(readAll(path), testing_support::bookBytes(lines.mid(1)) + keptLines + keptEnd);
    QCOMPARE(folderEntries(dir), QStringList{"book.txt"});
}

void TestBookLoading::changedSinceLoaded_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("unchanged: the rewrite goes ahead") << Change::None;
    QTest::newRow("a line appended") << Change::LineAppended;
    QTest::newRow("same size and time, other bytes") << Change::SameSizeSameTime;
    QTest::newRow("same size and time, other bytes, large book") << Change::SameSizeSameTimeLarge;
    QTest::newRow("replaced by a rename, same bytes") << Change::ReplacedByRename;
    QTest::newRow("removed") << Change::Removed;
    QTest::newRow("another book named, not loaded") << Change::Switched;
}

void TestBookLoading::changedSinceLoaded()
{
    QFETCH(Change, change);

    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    const std::string other = pathIn(dir, "other.txt");
    // More than 100 lines; the large one more than a chunk, which only a
    // recent change makes the check read.
    const QByteArray content = change == Change::SameSizeSameTimeLarge
                                   ? numbered(100) + QByteArray(kChunk, 't') + "\r\n"
                                   : numbered(100) + "l100\r\nl101\r\n";
    writeAll(book, content);
    writeAll(other, "other\r\n");
    const LoadedBook loaded = readBook(book);
    std::string target = book;

    switch (change) {
    case Change::None: break;
    case Change::LineAppended: AppendEntryLine(book, "appended"); break;
    case Change::SameSizeSameTime:
    case Change::SameSizeSameTimeLarge: {
        // As a coarse clock would show it: one byte differs, nothing else.
        const int fd = ::open(book.c_str(), O_WRONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::pwrite(fd, "X", 1, 2), ssize_t{1});
        const timespec times[2] = {{0, UTIME_OMIT}, loaded.identity.modified};
        QCOMPARE(::futimens(fd, times), 0);
        ::close(fd);
        break;
    }
    case Change::ReplacedByRename:
        writeAll(book + ".new", content);
        QCOMPARE(::rename((book + ".new").c_str(), book.c_str()), 0);
        break;
    case Change::Removed: QCOMPARE(::unlink(book.c_str()), 0); break;
    case Change::Switched: target = other; break;
    }
    const QByteArray bookBefore = readAll(book);
    const QStringList entries = folderEntries(dir);

    std::vector<std::string> listed(loaded.lines);
    std::rotate(listed.begin(), listed.begin() + 1, listed.end());
    bool refused = false;
    try {
        CheckedRewrite rewrite(target, loaded.identity);
        rewrite.write(FileText{{}, &listed, loaded.kept});
    } catch (const BookChangedError&) {
        refused = true;
    }

    if (change == Change::None) {
        QVERIFY(!refused);
        QByteArrayList rotated = numberedList(100);
        rotated.move(0, 99);
        QCOMPARE(readAll(book), testing_support::bookBytes(rotated) + "l100\r\nl101\r\n");
        return;
    }
    QVERIFY(refused);
    QCOMPARE(readAll(book), bookBefore);
    QCOMPARE(readAll(other), QByteArray("other\r\n"));
    QCOMPARE(folderEntries(dir), entries);
}

QTEST_GUILESS_MAIN(TestBookLoading)
#include "tst_book_loading.moc"
