/*
 * Runs the bookmarks program as a child process and checks what only a real process shows: exit
 * codes, the split between standard output and standard error, a memory limit, and two imports
 * racing for one book. Most tests go through runCli, which waits for the child and returns all it
 * wrote; the race starts its own two processes, since it needs both alive together. Each test
 * works in its own temporary folder and compares the resulting files byte for byte, so a failed
 * command must show both the right message and an untouched book.
 */
#include "bookmarks/bookmarks_support.h"
#include "support/temp_files.h"

#include <QProcess>
#include <QRegularExpression>

#include <sys/resource.h>
#include <QTemporaryDir>
#include <QtTest>

using namespace bookmarks_support;
using testing_support::bookBytes;
using testing_support::pathIn;
using testing_support::readAll;
using testing_support::writeAll;

namespace {

// The code starts at -1, which no test accepts, so a process that gave no exit code fails the
// check on it.
struct Process {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The commands as a process of their own, with no display of any kind to
// reach and no platform plugin named; `addressSpace` (bytes) limits its
// memory when given.
Process runCli(const QStringList& args, rlim_t addressSpace = 0)
{
    QProcess p;
    if (addressSpace) {
        // The modifier runs in the child between fork and exec, so the limit binds the bookmarks
        // program and leaves the test itself alone. Soft and hard limit are the same.
        p.setChildProcessModifier([addressSpace] {
            const rlimit limit{addressSpace, addressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        });
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(BOOKMARKS_CLI), args);
    // A crash, a failed start or a run of over a minute gives an empty Process with code -1, kept
    // apart from an ordinary exit with an error code.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

}  // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void importThenExport();
    void verboseImport();
    void failuresExitNonZero();
    void exportToStandardOutput_data();
    void exportToStandardOutput();
    void outOfMemory();
    void concurrentImportsAddEachAddressOnce_data();
    void concurrentImportsAddEachAddressOnce();
};

void TestCommandLine::importThenExport()
{
    QTemporaryDir dir;
    const QString book = QString::fromStdString(pathIn(dir, "links.txt"));
    const QString html = QString::fromStdString(pathIn(dir, "links.html"));

    const Process import = runCli({QStringLiteral("--import"), fixture("shift_jis.html"), book});
    QCOMPARE(import.err, QByteArray());
    QCOMPARE(QString::fromUtf8(import.out), QStringLiteral("3 件を取り込み、0 件を飛ばしました\n"));
    QCOMPARE(import.code, 0);
    // The book did not exist before, so its whole content is the three entries in the order of the
    // fixture. The last two titles hold half-width katakana and characters beyond plain JIS, which
    // must survive the import.
    QCOMPARE(readAll(book.toStdString()),
             bookBytes({entry(QStringLiteral("表計算ソフト"), "http://www.example.co.jp/~tanaka/index.html"),
                        entry(QStringLiteral("ﾊﾝｶｸｶﾅ ﾍﾟｰｼﾞ"), "http://www.example.ne.jp/"),
                        entry(QStringLiteral("①番目の会社 ～"), "http://www.example.or.jp/")}));

    const Process exported = runCli({QStringLiteral("--export"), book, html});
    QCOMPARE(exported.err, QByteArray());
    QCOMPARE(QString::fromUtf8(exported.out), QStringLiteral("3 件を書き出し、0 件を飛ばしました\n"));
    QCOMPARE(exported.code, 0);
    const QByteArray out = readAll(html.toStdString());
    // The folder heading is the book's file name without its extension, here links.txt.
    QVERIFY(out.contains(QStringLiteral("<DT><H3>links</H3>").toUtf8()));
    QVERIFY(out.contains(QStringLiteral("<DT><A HREF=\"http://www.example.co.jp/~tanaka/index.html\">表計算ソフト</A>")
                             .toUtf8()));
}

void TestCommandLine::verboseImport()
{
    QTemporaryDir dir;
    const QString book = QString::fromStdString(pathIn(dir, "book.txt"));
    const Process p = runCli({QStringLiteral("--import"), fixture("chromium.html"), book, QStringLiteral("-v")});
    QCOMPARE(p.code, 0);
    QCOMPARE(p.err, QByteArray());
    // Skipped links are reported with their line in the HTML file, ahead of the summary. The two
    // reports are the same 2 that the summary counts as skipped.
    QCOMPARE(QString::fromUtf8(p.out),
             QStringLiteral("12 行目: https://www.example.com/ を飛ばしました (このﾌｧｲﾙで2度目のｱﾄﾞﾚｽです)\n"
                            "22 行目: chrome://settings/ を飛ばしました (chrome: のｱﾄﾞﾚｽは取り込みません)\n"
                            "6 件を取り込み、2 件を飛ばしました\n"));
}

void TestCommandLine::failuresExitNonZero()
{
    QTemporaryDir dir;
    const QString book = QString::fromStdString(pathIn(dir, "book.txt"));
    const QString binary = QString::fromStdString(pathIn(dir, "picture.png"));
    // The length is given because the data holds NUL bytes, at which a plain C string would end: 8
    // bytes of signature, 4 of length and 4 of chunk name make 16.
    writeAll(binary.toStdString(), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));

    const Process bad = runCli({QStringLiteral("--import"), binary, book});
    QCOMPARE(bad.code, 1);
    QCOMPARE(bad.out, QByteArray());
    QCOMPARE(bad.err, (QStringLiteral("Navoki: ") + binary +
                       QStringLiteral(": ﾊﾞｲﾅﾘ ﾌｧｲﾙです (HTML ではありません) (何も取り込みませんでした)\n"))
                          .toUtf8());
    // A refused import must not leave an empty book behind. The export below relies on this too,
    // using the same path as its missing book.
    QVERIFY(!QFile::exists(book));

    const Process missing = runCli({QStringLiteral("--export"), book, QString::fromStdString(pathIn(dir, "out.html"))});
    QCOMPARE(missing.code, 1);
    QCOMPARE(missing.out, QByteArray());
    QCOMPARE(missing.err,
             (QStringLiteral("Navoki: ") + book + QStringLiteral(": ﾌｧｲﾙが見つかりません (何も書き出しませんでした)\n")).toUtf8());
    QVERIFY(!QFile::exists(QString::fromStdString(pathIn(dir, "out.html"))));
}

void TestCommandLine::exportToStandardOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::newRow("-") << "-";
    QTest::newRow("/dev/stdout") << "/dev/stdout";
}

// Written as a stream, the summary kept out of it on standard error.
void TestCommandLine::exportToStandardOutput()
{
    QFETCH(QString, output);
    QTemporaryDir dir;
    const QString book = QString::fromStdString(pathIn(dir, "links.txt"));
    writeAll(book.toStdString(), bookBytes({entry(QStringLiteral("New"), "http://new.example/")}));
    const Process p = runCli({QStringLiteral("--export"), book, output});
    QCOMPARE(p.code, 0);
    // Elsewhere the summary goes to standard output. Here that stream is the HTML itself, so an
    // extra line in it would spoil the file for whatever reads it.
    QCOMPARE(QString::fromUtf8(p.err), QStringLiteral("1 件を書き出し、0 件を飛ばしました\n"));
    QVERIFY(p.out.startsWith("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"));
    QVERIFY(p.out.endsWith("        <DT><A HREF=\"http://new.example/\">New</A>\n    </DL><p>\n</DL><p>\n"));
}

// Out of memory at any moment, under ever larger limits: the import either
// ends whole or says so with exit code 8, and the book is as it was.
void TestCommandLine::outOfMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than the limits leave");
#endif
    QTemporaryDir dir;
    const QString html = QString::fromStdString(pathIn(dir, "bookmarks.html"));
    const QString book = QString::fromStdString(pathIn(dir, "book.txt"));
    QByteArray links = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
    QByteArrayList added;
    // The many links make the import need far more memory than the program needs to start, so that
    // some limits stop it midway.
    for (int i = 0; i < 40000; ++i) {
        const QByteArray url = "http://www.example-" + QByteArray::number(i) + ".co.jp/~user/page.html";
        links += "    <DT><A HREF=\"" + url + "\" ADD_DATE=\"1600000000\">Title " + QByteArray::number(i) + "</A>\n";
        added << entry(QStringLiteral("Title %1").arg(i), url);
    }
    writeAll(html.toStdString(), links + "</DL><p>\n");
    const QByteArray old = bookBytes({entry(QStringLiteral("Old"), "http://old.example/")});
    // libxml2 may put its own line first when an allocation fails inside it
    // before it has a parser to report to; the program's own message is the
    // one after it.
    const QRegularExpression outOfMemory(QStringLiteral(
        "^(internal buffer error : Memory allocation failed : creating buffer\n)?"
        "Navoki: (\\S+: )?I/O ｴﾗｰ \\(8\\): Cannot allocate memory \\(何も取り込みませんでした\\)\n$"));

    int failed = 0;
    int whole = 0;
    // The limit climbs from 40 MB in steps of 6, at most 61 runs, and the loop ends early once two
    // imports have gone through. The shift by 20 turns megabytes into the bytes runCli expects.
    for (rlim_t megabytes = 40; megabytes <= 400 && whole < 2; megabytes += 6) {
        // Each run starts from the same one-entry book, as an import that went through has changed
        // it.
        writeAll(book.toStdString(), old);
        const Process p = runCli({QStringLiteral("--import"), html, book}, megabytes << 20);
        if (p.code == 127)
            continue;  // too little for the loader to start it at all
        const QString err = QString::fromUtf8(p.err);
        // Exit code 8 is the one failure allowed. It must come with the message, nothing on
        // standard output and the book's old bytes.
        if (p.code == 8) {
            ++failed;
            QVERIFY2(outOfMemory.match(err).hasMatch(), qPrintable(err));
            QCOMPARE(p.out, QByteArray());
            QCOMPARE(readAll(book.toStdString()), old);
        } else {
            // Any other code has to be a full success. A crash also lands here, since runCli
            // reports it as -1, and the message then names the limit at which it happened.
            ++whole;
            QVERIFY2(p.code == 0, qPrintable(QStringLiteral("exit %1 at %2 MB: %3").arg(p.code).arg(megabytes).arg(err)));
            QCOMPARE(QString::fromUtf8(p.out), QStringLiteral("40000 件を取り込み、0 件を飛ばしました\n"));
            // New entries follow the old ones in the order of the HTML file, all 40000 of them.
            QCOMPARE(readAll(book.toStdString()), old + bookBytes(added));
        }
    }
    // Both outcomes must have been seen. Without a failed run the loop would have shown nothing
    // about running out of memory, and without a whole one nothing about recovering at a larger
    // limit.
    QVERIFY2(failed > 0, "no limit made the import run out of memory");
    QVERIFY2(whole > 0, "no limit let the import end");
}

void TestCommandLine::concurrentImportsAddEachAddressOnce_data()
{
    // The two rows differ in whether the book exists when the imports start: in the first, both
    // may find no file and try to create it.
    QTest::addColumn<bool>("newBook");
    QTest::newRow("into a new book") << true;
    QTest::newRow("into a book") << false;
}

// Two imports of one file at once, round after round: the book gets every
// address once, whichever comes first, and the other adds nothing.
void TestCommandLine::concurrentImportsAddEachAddressOnce()
{
    QFETCH(bool, newBook);
    constexpr int kRounds = 60;
    constexpr int kLinks = 300;
    QTemporaryDir dir;
    const QString html = QString::fromStdString(pathIn(dir, "bookmarks.html"));
    const std::string book = pathIn(dir, "book.txt");
    QByteArray links = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
    QByteArrayList added;
    for (int i = 0; i < kLinks; ++i) {
        const QByteArray url = "http://www.example-" + QByteArray::number(i) + ".co.jp/";
        links += "    <DT><A HREF=\"" + url + "\">Title " + QByteArray::number(i) + "</A>\n";
        added << entry(QStringLiteral("Title %1").arg(i), url);
    }
    writeAll(html.toStdString(), links + "</DL><p>\n");
    // Empty for a new book, so that old plus the added entries is the expected content in both
    // rows.
    const QByteArray old = newBook ? QByteArray() : bookBytes({entry(QStringLiteral("Old"), "http://old.example/")});
    const QRegularExpression summary(QStringLiteral("^(\\d+) 件を取り込み、(\\d+) 件を飛ばしました\n$"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    int busy = 0;
    for (int round = 0; round < kRounds; ++round) {
        QFile::remove(QString::fromStdString(book));
        if (!newBook)
            writeAll(book, old);
        QProcess first;
        QProcess second;
        // Both are started before either is waited for, which lets them overlap. How far they do
        // is up to the system, hence the many rounds.
        for (QProcess* p : {&first, &second}) {
            p->setProcessEnvironment(env);
            p->start(QStringLiteral(BOOKMARKS_CLI), {QStringLiteral("--import"), html, QString::fromStdString(book)});
        }
        int imported = 0;
        for (QProcess* p : {&first, &second}) {
            QVERIFY(p->waitForFinished(60000));
            const QString out = QString::fromUtf8(p->readAllStandardOutput());
            const QString err = QString::fromUtf8(p->readAllStandardError());
            // Giving up because the book is busy is an accepted end. It adds nothing to the sum,
            // so the other import must then have brought in all 300 links by itself.
            if (p->exitCode() == 1 && err.contains(QStringLiteral("I/O ｴﾗｰ (32)"))) {
                ++busy;  // the other held the book past this one's patience
                continue;
            }
            QVERIFY2(p->exitCode() == 0, qPrintable(err));
            const QRegularExpressionMatch m = summary.match(out);
            QVERIFY2(m.hasMatch(), qPrintable(out));
            imported += m.captured(1).toInt();
            // Each import that ended accounts for all 300 links, for example 300 taken and 0
            // skipped in one, 0 and 300 in the other.
            QCOMPARE(m.captured(1).toInt() + m.captured(2).toInt(), kLinks);
        }
        // Less than 300 would mean lost links or two busy imports, more would mean that both added
        // the same address.
        QCOMPARE(imported, kLinks);
        // The counts alone could be right while one import overwrote the other's lines, so the
        // bytes are compared as well.
        QCOMPARE(readAll(book), old + bookBytes(added));
    }
    // Printed for information only: out of 120 imports, how many gave up waiting.
    qInfo("%d of %d imports found the book busy", busy, 2 * kRounds);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
