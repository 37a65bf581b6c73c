// What both windows hold always matches the book: after a failed open, a
// failed rewrite, a change made by another program, and around the bytes a
// book holds after a Ctrl-Z. Each case drives the real windows with the
// scripted desktop and then checks the rows, the entry table, the kept tail
// and the file against each other.

#include "platform/forms.h"
#include "store/book_file.h"
#include "support/small_disk.h"
#include "support/window_rig.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>

using namespace navoki;
using testing_support::linesOf;
using testing_support::readAll;
using testing_support::writeAll;

namespace {

const QString kChanged =
    QStringLiteral("message:ｱﾄﾞﾚｽ帳が他のﾌﾟﾛｸﾞﾗﾑで変更されていたので、読み込み直しました。もう一度操作して下さい！");

// Lines "name 1" to "name n", each with CR LF.
QByteArray numbered(const char* name, int from, int to)
{
    QByteArray out;
    for (int i = from; i <= to; ++i)
        out += name + (" " + QByteArray::number(i).rightJustified(3, '0')) + "\r\n";
    return out;
}

// A book of `content`, or one at `at`, open in both windows; the sort's
// work file goes to a start folder of its own. Others may read both folders.
struct Session : testing_support::WindowRig {
    explicit Session(const QByteArray& content, const std::string& at = {})
        : WindowRig({.book = content,
                     .bookAt = at,
                     .start = Start::OwnFolder,
                     .folderPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther})
    {
    }
    Ui::TForm2& ui() { return *editor->ui(); }
    // "delete" removes row 1, "move" puts row 2 before row 0, "sort" sorts;
    // each answered Yes.
    void command(const QString& which)
    {
        if (which == "delete")
            deleteRow(1);
        else if (which == "move")
            moveRow(2, 0);
        else
            sort();
    }
    // What `command` makes of a book's lines.
    static QByteArrayList expected(const QString& which, QByteArrayList lines)
    {
        if (which == "delete")
            lines.removeAt(1);
        else if (which == "move")
            lines.move(2, 0);
        else
            std::sort(lines.begin(), lines.end());
        return lines;
    }
};

}  // namespace

class TestBookSync : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void failedOpenLeavesTheOpenBookCurrent_data();
    void failedOpenLeavesTheOpenBookCurrent();
    void failedRewriteLeavesEverythingAgreeing_data();
    void failedRewriteLeavesEverythingAgreeing();
    void sortOnAFullDisk();
    void failedSaveLeavesTheBookUnchanged_data();
    void failedSaveLeavesTheBookUnchanged();
    void bookChangedElsewhereIsReadAgain_data();
    void bookChangedElsewhereIsReadAgain();
    void bytesAfterCtrlZAreKept_data();
    void bytesAfterCtrlZAreKept();
    void saveBeforeAnEarlyCtrlZReadsBack();

private:
    QTemporaryDir state_;
};

void TestBookSync::initTestCase()
{
    installFontSubstitutions();
    qputenv("XDG_STATE_HOME", state_.path().toLocal8Bit());
}

void TestBookSync::failedOpenLeavesTheOpenBookCurrent_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("command");
    for (const char* kind : {"missing", "folder", "fifo", "unreadable"})
        for (const char* command : {"delete", "move", "sort"})
            QTest::newRow(qPrintable(QString("%1, then %2").arg(kind, command))) << kind << command;
}

// A failed open used to leave the failed file's name with the old count, so
// that the next rewrite wrote blank lines into that file.
void TestBookSync::failedOpenLeavesTheOpenBookCurrent()
{
    QFETCH(QString, kind);
    QFETCH(QString, command);
    const QByteArray content = numbered("line", 1, 5);
    Session s(content);
    const std::string bad = testing_support::pathIn(s.dir, "bad.txt");
    const QByteArray badContent = numbered("other", 1, 3);
    if (kind == "folder")
        QVERIFY(QDir(s.dir.path()).mkdir("bad.txt"));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(bad.c_str(), 0600), 0);
    if (kind == "unreadable") {
        // Its owner may write it but not read it.
        writeAll(bad, badContent);
        QCOMPARE(::chmod(bad.c_str(), 0200), 0);
        QCOMPARE(::chown(bad.c_str(), 65534, 65534), 0);
        if (!testing_support::asUnprivilegedUser([&] { s.open(bad); }))
            QSKIP("cannot drop privileges here");
    } else {
        s.open(bad);
    }
    QCOMPARE(s.errors().size(), 1);
    s.desktop.calls.clear();

    s.command(command);
    QCOMPARE(s.errors(), QStringList());
    QCOMPARE(linesOf(readAll(s.book)), Session::expected(command, linesOf(content)));
    if (kind == "missing")
        QVERIFY(!std::filesystem::exists(bad));
    if (kind == "unreadable")
        QCOMPARE(readAll(bad), badContent);
    s.checkAgreesWithFile();
}

void TestBookSync::failedRewriteLeavesEverythingAgreeing_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("delete") << "delete";
    QTest::newRow("move") << "move";
    QTest::newRow("sort") << "sort";
}

// The rewrite fails (the book was made read-only meanwhile): the windows
// still show the book as it is, so the next command after the book is
// writable again loses and doubles nothing.
void TestBookSync::failedRewriteLeavesEverythingAgreeing()
{
    QFETCH(QString, command);
    QByteArray content;
    for (int i = 150; i >= 1; --i)
        content += "line " + QByteArray::number(i).rightJustified(3, '0') + "\r\n";
    Session s(content);
    QCOMPARE(::chmod(s.book.c_str(), 0444), 0);
    QCOMPARE(::chmod(qPrintable(s.startDir->path()), 0777), 0);  // the work file can be written
    if (!testing_support::asUnprivilegedUser([&] { s.command(command); }))
        QSKIP("cannot drop privileges here");
    QCOMPARE(s.errors(), QStringList{"error:ﾌｧｲﾙへのｱｸｾｽが拒否されました."});
    QCOMPARE(readAll(s.book), content);
    s.checkAgreesWithFile();

    QCOMPARE(::chmod(s.book.c_str(), 0644), 0);
    s.desktop.calls.clear();
    s.command("delete");
    QCOMPARE(s.errors(), QStringList());
    QCOMPARE(linesOf(readAll(s.book)), Session::expected("delete", linesOf(content)));
    s.checkAgreesWithFile();
}

// The case as users met it: a 150-line book sorted on a full disk, then a
// line deleted. The sorted rows must not be shown while the file keeps the
// old order, or the delete writes sorted rows with the old tail.
void TestBookSync::sortOnAFullDisk()
{
    testing_support::SmallDisk disk;
    if (!disk.mounted())
        QSKIP("cannot mount a small tmpfs here (needs root)");

    QByteArray content;
    for (int i = 150; i >= 1; --i)
        content += "line " + QByteArray::number(i).rightJustified(3, '0') + " " + QByteArray(200, 'x') + "\r\n";
    const std::string book = (disk.path() + "/book.txt").toStdString();
    Session s(content, book);  // about 31 KB of 64: no room for a second copy
    writeAll((disk.path() + "/filler").toStdString(), QByteArray(20 * 1024, 'f'));

    s.command("sort");
    QCOMPARE(s.errors(), QStringList{"error:I/O ｴﾗｰ (112)"});
    QCOMPARE(readAll(book), content);
    s.checkAgreesWithFile();

    std::filesystem::remove((disk.path() + "/filler").toStdString());
    s.desktop.calls.clear();
    s.command("delete");
    QCOMPARE(s.errors(), QStringList());
    const QByteArrayList after = linesOf(readAll(book));
    QCOMPARE(after, Session::expected("delete", linesOf(content)));
    s.checkAgreesWithFile();
}

void TestBookSync::failedSaveLeavesTheBookUnchanged_data()
{
    QTest::addColumn<bool>("earlyCtrlZ");  // so the save is a rewrite of the book
    QTest::addColumn<bool>("hardLinked");  // so that rewrite is made in place
    QTest::newRow("append") << false << false;
    QTest::newRow("rewrite in place before an early Ctrl-Z") << true << true;
}

// A save that fails on a full disk puts the book back as it was, its
// modification time too: the next delete goes through, with no message that
// another program changed the book.
void TestBookSync::failedSaveLeavesTheBookUnchanged()
{
    QFETCH(bool, earlyCtrlZ);
    QFETCH(bool, hardLinked);
    testing_support::SmallDisk disk;
    if (!disk.mounted())
        QSKIP("cannot mount a small tmpfs here (needs root)");
    const QByteArray content =
        numbered("line", 1, 20) + (earlyCtrlZ ? QByteArray("\x1a") + QByteArray(300, 'z') + "\r\n" : QByteArray());
    const std::string book = disk.file("book.txt");
    Session s(content, book);
    if (hardLinked)
        QCOMPARE(::link(book.c_str(), disk.file("second.txt").c_str()), 0);
    // Dated back and read again, so that any write shows in the time.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, book.c_str(), times, 0), 0);
    s.open(book);
    {
        QFile filler(QString::fromStdString(disk.file("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray chunk(4096, 'f');
        while (filler.write(chunk) == chunk.size() && filler.flush()) {
        }
    }
    QGuiApplication::clipboard()->setText(QStringLiteral("http://new.example/") + QString(6000, QLatin1Char('p')));
    s.click(s.ui().SpButtonPaste);
    s.ui().EditTitle->setText(QStringLiteral("new"));
    s.desktop.saveAnswers.push_back(QString::fromStdString(book));
    s.desktop.calls.clear();
    s.click(s.ui().SpButtonSave);
    QCOMPARE(s.errors(), QStringList{"error:I/O ｴﾗｰ (112)"});
    QCOMPARE(readAll(book), content);

    std::filesystem::remove(disk.file("filler"));
    s.desktop.calls.clear();
    s.command("delete");
    QCOMPARE(s.errors(), QStringList());
    QVERIFY2(!s.desktop.calls.contains(kChanged), qPrintable(s.desktop.calls.join('\n')));
    QCOMPARE(linesOf(readAll(book)), Session::expected("delete", linesOf(content)));
    s.checkAgreesWithFile();
}

void TestBookSync::bookChangedElsewhereIsReadAgain_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("change");
    for (const char* command : {"delete", "move", "sort"})
        for (const char* change : {"line appended", "same size, same second", "replaced", "tail line changed"})
            QTest::newRow(qPrintable(QString("%1 after %2").arg(command, change))) << command << change;
}

// Another program (or a second Navoki) changes the book while the editor
// shows it: nothing is written, both windows read the book again, and the
// command, repeated, works on what is really there.
void TestBookSync::bookChangedElsewhereIsReadAgain()
{
    QFETCH(QString, command);
    QFETCH(QString, change);
    const QByteArray content = numbered("line", 1, 120);
    Session s(content);
    s.click(s.ui().SpButtonDeleteStart);
    s.clickRow(4);  // a pick made before the change

    QByteArray changed = content;
    if (change == "line appended") {
        AppendEntryLine(s.book, "appended elsewhere");
        changed += "appended elsewhere\r\n";
    } else if (change == "same size, same second") {
        changed.replace("line 003", "LINE 003");
        writeAll(s.book, changed);
    } else if (change == "replaced") {
        changed = numbered("other", 1, 4);
        const std::string temp = s.book + ".new";
        writeAll(temp, changed);
        std::filesystem::rename(temp, s.book);
    } else {
        changed.replace("line 110", "line 11X");
        writeAll(s.book, changed);
    }
    s.desktop.calls.clear();
    s.command(command);

    QCOMPARE(readAll(s.book), changed);
    QCOMPARE(s.errors(), QStringList());
    QVERIFY2(s.desktop.calls.contains(kChanged), qPrintable(s.desktop.calls.join('\n')));
    s.checkAgreesWithFile();
    QVERIFY(!s.state.editor.DeleteMode);
    QVERIFY(!s.state.editor.MoveMode);

    s.desktop.calls.clear();
    s.command(command);
    QCOMPARE(s.errors(), QStringList());
    QVERIFY(!s.desktop.calls.contains(kChanged));
    QCOMPARE(linesOf(readAll(s.book)), Session::expected(command, linesOf(changed)));
    s.checkAgreesWithFile();
}

void TestBookSync::bytesAfterCtrlZAreKept_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("afterCtrlZ");
    QTest::addColumn<QString>("command");
    const QByteArray padding = QByteArray("\x1a") + QByteArray(60, '\0') + "old \xff\x81 bytes\r\n";
    for (const char* command : {"delete", "move", "sort"}) {
        QTest::newRow(qPrintable(QString("%1, short book").arg(command)))
            << numbered("line", 1, 5) + padding << padding << command;
        QTest::newRow(qPrintable(QString("%1, Ctrl-Z inside the last line").arg(command)))
            << numbered("line", 1, 4) + "last" + padding << padding << command;
        QTest::newRow(qPrintable(QString("%1, after the 100th line").arg(command)))
            << numbered("line", 1, 130) + padding << padding << command;
    }
}

void TestBookSync::bytesAfterCtrlZAreKept()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, afterCtrlZ);
    QFETCH(QString, command);
    Session s(content);
    s.command(command);
    QCOMPARE(s.errors(), QStringList());
    const QByteArray written = readAll(s.book);
    QVERIFY(written.endsWith(afterCtrlZ));
    QCOMPARE(linesOf(written), Session::expected(command, linesOf(content)));
    s.checkAgreesWithFile();
}

// A save into a book whose first Ctrl-Z stands well before its end: the new
// line used to go after it, where no reader sees it, with "saved" shown.
void TestBookSync::saveBeforeAnEarlyCtrlZReadsBack()
{
    const QByteArray tail = QByteArray("\x1a") + QByteArray(300, 'z') + "\r\n";
    Session s(numbered("line", 1, 3) + tail);
    s.paste(QStringLiteral("http://new.example/"));
    s.ui().EditTitle->setText(QStringLiteral("new"));
    s.save(s.book);
    QCOMPARE(s.errors(), QStringList());

    const QByteArray line = "new" + QByteArray(22, ' ') + "http://new.example/";
    QCOMPARE(readAll(s.book), numbered("line", 1, 3) + line + "\r\n" + tail);
    QCOMPARE(s.state.session.book().EntryCount, 4);
    QCOMPARE(s.editorRows(4).last(), line);
    s.checkAgreesWithFile();
}

QTEST_MAIN(TestBookSync)
#include "tst_book_sync.moc"
