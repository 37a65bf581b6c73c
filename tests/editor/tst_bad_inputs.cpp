#include "platform/forms.h"
#include "support/small_disk.h"
#include "support/window_rig.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <filesystem>

// Books that no well-behaved program writes, and files that change under
// the editor: each one works, or ends in a clear message, and no line the
// user did not delete is lost.

using namespace navoki;
using testing_support::linesOf;
using testing_support::readAll;

namespace {

// The bytes after the first `n` lines of a book, their line ends included;
// from its first Ctrl-Z on when it has fewer lines.
QByteArray bytesAfterLines(const QByteArray& content, int n)
{
    const qsizetype z = content.indexOf('\x1a');
    const qsizetype end = z < 0 ? content.size() : z;
    qsizetype pos = 0;
    for (int i = 0; i < n && pos < end; ++i) {
        const qsizetype cr = content.indexOf('\r', pos);
        if (cr < 0 || cr >= end) {
            pos = end;
            break;
        }
        pos = cr + 1;
        if (pos < end && content[pos] == '\n')
            ++pos;
    }
    return content.mid(pos);
}

// A book of `content` in a folder that others may write to, or at `at`,
// and the editor over it.
struct Session : testing_support::WindowRig {
    explicit Session(const QByteArray& content, const std::string& at = {})
        : WindowRig({.book = content,
                     .bookAt = at,
                     .folderPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther,
                     .keepCalls = true})
    {
    }
};

QByteArray randomBytes(int size, quint32 seed, bool withoutCtrlZ)
{
    QRandomGenerator gen(seed);
    QByteArray out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(gen.bounded(256));
        if (withoutCtrlZ && c == 0x1A)
            c = 0x1B;
    }
    return out;
}

}  // namespace

class TestBadInputs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installFontSubstitutions(); }
    void unusualBooksKeepEveryLine_data();
    void unusualBooksKeepEveryLine();
    void folderChosenAsABook();
    void bookRemovedWhileEditorOpen();
    void bookMadeReadOnlyWhileEditorOpen();
    void fullDisk();
};

void TestBadInputs::unusualBooksKeepEveryLine_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("binary file") << randomBytes(64 * 1024, 7, true);
    QTest::newRow("binary file with a Ctrl-Z") << randomBytes(16 * 1024, 11, false);
    QTest::newRow("invalid Shift-JIS") << QByteArray("\x81\r\n\xff\xfe\x80\r\nab\x88\r\n\xa0\xfd\r\n");
    QTest::newRow("NUL bytes") << QByteArray("a\0b\r\n\0\0\r\nc\0\r\n", 13);
    QByteArray longLine = QByteArray("first\r\n") + QByteArray(1024 * 1024, 'w') + "\r\nlast\r\n";
    QTest::newRow("1 MB line") << longLine;
    QByteArray big;
    big.reserve(50 * 1024 * 1024 + 64);
    for (int i = 0; big.size() < 50 * 1024 * 1024; ++i)
        big += "title " + QByteArray::number(i % 977).rightJustified(17, ' ') + " http://example.jp/~u/" +
               QByteArray::number(i) + "\r\n";
    QTest::newRow("50 MB book") << big;
}

void TestBadInputs::unusualBooksKeepEveryLine()
{
    QFETCH(QByteArray, content);
    Session s(content);
    QVERIFY(s.errors().isEmpty());
    QByteArrayList lines = linesOf(content);
    QCOMPARE(s.state.session.book().EntryCount, static_cast<int>(std::min<qsizetype>(lines.size(), 100)));
    if (lines.empty())
        return;

    // Delete the first line: every other listed line is written back byte
    // for byte, and everything after the 100th line, up to the file's last
    // byte, stays exactly as it was.
    s.deleteRow(0);
    QCOMPARE(s.errors(), QStringList());
    const QByteArrayList listed = lines.mid(1, 99);
    QCOMPARE(readAll(s.book), testing_support::bookBytes(listed) + bytesAfterLines(content, 100));
    lines.removeFirst();

    // Sort: the same lines, only the order changes.
    s.sort();
    QCOMPARE(s.errors(), QStringList());
    QByteArrayList after = linesOf(readAll(s.book));
    std::sort(lines.begin(), lines.end());
    std::sort(after.begin(), after.end());
    QVERIFY(after == lines);
    if (const qsizetype z = content.indexOf('\x1a'); z >= 0)
        QVERIFY(readAll(s.book).endsWith(content.mid(z)));
}

void TestBadInputs::folderChosenAsABook()
{
    Session s("A\r\n");
    const std::string folder = s.path("folder.txt");
    std::filesystem::create_directory(folder);
    s.desktop.calls.clear();
    s.open(folder);
    QCOMPARE(s.errors(), QStringList{"error:ﾌｧｲﾙへのｱｸｾｽが拒否されました."});
    QCOMPARE(s.state.session.book().EntryCount, 1);
}

void TestBadInputs::bookRemovedWhileEditorOpen()
{
    Session s("A\r\nB\r\nC\r\n");
    std::filesystem::remove(s.book);
    s.desktop.calls.clear();
    // Nothing invents the book again from the rows: the user is told it was
    // changed elsewhere, and reading it again finds it gone.
    s.deleteRow(1);
    QCOMPARE(s.errors(), QStringList{"error:ﾌｧｲﾙが見つかりません."});
    QVERIFY(s.desktop.calls.contains(
        "message:ｱﾄﾞﾚｽ帳が他のﾌﾟﾛｸﾞﾗﾑで変更されていたので、読み込み直しました。もう一度操作して下さい！"));
    QVERIFY(!std::filesystem::exists(s.book));
    QCOMPARE(s.editor->rows().read(1), std::string("B"));
}

void TestBadInputs::bookMadeReadOnlyWhileEditorOpen()
{
    Session s("A\r\nB\r\nC\r\n");
    QVERIFY(QFile::setPermissions(QString::fromStdString(s.book), QFileDevice::ReadOwner | QFileDevice::ReadOther));
    s.desktop.calls.clear();
    const bool dropped = testing_support::asUnprivilegedUser([&] { s.deleteRow(1); });
    if (!dropped)
        QSKIP("cannot run as an unprivileged user here");
    QCOMPARE(s.errors(), QStringList{"error:ﾌｧｲﾙへのｱｸｾｽが拒否されました."});
    QCOMPARE(readAll(s.book), QByteArray("A\r\nB\r\nC\r\n"));
    QCOMPARE(s.editor->rows().read(1), std::string("B"));
}

void TestBadInputs::fullDisk()
{
    testing_support::SmallDisk disk;
    if (!disk.mounted())
        QSKIP("cannot mount a small tmpfs here (needs root)");

    // A book that fills most of the disk: its rewrite cannot fit beside it.
    QByteArray content;
    for (int i = 0; content.size() < 40 * 1024; ++i)
        content += "line " + QByteArray::number(i) + "\r\n";
    const std::string book = disk.file("book.txt");
    Session s(content, book);
    s.desktop.calls.clear();
    s.deleteRow(0);
    QCOMPARE(s.errors(), QStringList{"error:I/O ｴﾗｰ (112)"});
    QCOMPARE(readAll(book), content);
}

QTEST_MAIN(TestBadInputs)
#include "tst_bad_inputs.moc"
