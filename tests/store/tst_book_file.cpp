/*
 * Checks how a book file is appended to, rewritten and read, by comparing the bytes on disk, the
 * folder's entries and the error number that comes back. The file tests work in a fresh temporary
 * folder or on a small mounted disk, where an extra entry after the call betrays a leftover.
 * Failures are provoked with bad paths, file modes, a process-wide file size limit or a full disk,
 * and a book that already exists must come out of them unchanged. The last tests check how an
 * errno becomes an error number and how a number becomes its text.
 */
#include "store/book_file.h"
#include "store/io_error.h"
#include "support/book_writes.h"
#include "support/small_disk.h"
#include "support/io_errors.h"
#include "support/temp_files.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>

using namespace navoki;
using namespace testing_support;
using testing_support::RewriteBook;

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// Hidden and System are both asked for so that dot files and dangling links show up too; without
// them a leftover temporary file could go unseen.
QStringList folderEntries(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

class TestBookFile : public QObject {
    Q_OBJECT
private slots:

    void append_data();
    void append();
    void rewrite_data();
    void rewrite();
    void rewriteKeepsPermissionsAndLinks();

    void errorNumbers_data();
    void errorNumbers();
    void bookNotWritableIsRefused_data();
    void bookNotWritableIsRefused();
    void rewriteFailureLeavesBookIntact();
    void failedAppendChangesNothing_data();
    void failedAppendChangesNothing();
    void fullDisk();
    void errnoMapping_data();
    void errnoMapping();
    void errorTexts_data();
    void errorTexts();
};

void TestBookFile::append_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("missing file is created") << false << QByteArray() << QByteArray("NEW\r\n");
    QTest::newRow("empty file") << true << QByteArray() << QByteArray("NEW\r\n");
    QTest::newRow("after CR LF") << true << QByteArray("a\r\n") << QByteArray("a\r\nNEW\r\n");
    QTest::newRow("Ctrl-Z at the end is cut") << true << QByteArray("a\r\n\x1a") << QByteArray("a\r\nNEW\r\n");
    // Two Ctrl-Z bytes lie within the last 128 bytes; the cut goes at the first, so the junk
    // between them goes as well.
    QTest::newRow("cut at the first Ctrl-Z of the last 128 bytes")
        << true << QByteArray("a\r\n\x1a junk \x1a") << QByteArray("a\r\nNEW\r\n");
    // An earlier Ctrl-Z would hide the line: it goes just before it, and
    // everything from the Ctrl-Z on stays behind it.
    QTest::newRow("Ctrl-Z before the last 128 bytes: the line goes before it")
        << true << QByteArray("\x1a") + QByteArray(200, 'x') + "\r\n"
        << QByteArray("NEW\r\n\x1a") + QByteArray(200, 'x') + "\r\n";
    // The book has 206 bytes, so the last 128 start at offset 78 and the Ctrl-Z at offset 4 lies
    // before them. That early one decides: the line goes in front of it, after a CR LF for the
    // open "b", and even the Ctrl-Z at the very end stays.
    QTest::newRow("early Ctrl-Z after a line without line end")
        << true << QByteArray("a\r\nb\x1a") + QByteArray(200, 'x') + "\x1a"
        << QByteArray("a\r\nb\r\nNEW\r\n\x1a") + QByteArray(200, 'x') + "\x1a";
    QTest::newRow("last line without line end gets one")
        << true << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\nNEW\r\n");
    QTest::newRow("line end added after the Ctrl-Z cut")
        << true << QByteArray("a\r\nb\x1a") << QByteArray("a\r\nb\r\nNEW\r\n");
    QTest::newRow("lone CR is a line end") << true << QByteArray("a\r") << QByteArray("a\rNEW\r\n");
    // A lone LF is ordinary content to the reading rules, so the line still counts as open and
    // gets a CR LF before NEW.
    QTest::newRow("lone LF is not") << true << QByteArray("a\n") << QByteArray("a\n\r\nNEW\r\n");
}

void TestBookFile::append()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const std::string path = pathIn(dir, "book.txt");
    if (exists)
        writeAll(path, before);
    AppendEntryLine(path, "NEW");
    QCOMPARE(readAll(path), after);

    // The appended line always reads back as the last line.
    const LoadedBook back = readBook(path);
    QVERIFY(!back.lines.empty());
    QCOMPARE(back.lines.back(), std::string("NEW"));
    QCOMPARE(folderEntries(dir), QStringList{"book.txt"});
}

void TestBookFile::rewrite_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("no lines: empty file") << QByteArray("a\r\nb\r\n") << QByteArrayList{} << QByteArray();
    QTest::newRow("every line with CR LF, no Ctrl-Z")
        << QByteArray("old\r\n\x1a") << QByteArrayList{"x", "", "z"} << QByteArray("x\r\n\r\nz\r\n");
    // Five bytes go in and seven come out, the two extra being CR LF. The lengths are given
    // because the data holds a NUL, and neither that NUL nor the LF may split or end the line.
    QTest::newRow("bytes kept as they are") << QByteArray()
                                            << QByteArrayList{QByteArray("\x82\xa0\n\0!", 5)}
                                            << QByteArray("\x82\xa0\n\0!\r\n", 7);
}

void TestBookFile::rewrite()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const std::string path = pathIn(dir, "book.txt");
    writeAll(path, before);
    std::vector<std::string> v;
    for (const auto& l : lines)
        v.push_back(l.toStdString());
    RewriteBook(path, v);
    QCOMPARE(readAll(path), after);
    QCOMPARE(folderEntries(dir), QStringList{"book.txt"});

    // A missing book is created.
    const std::string fresh = pathIn(dir, "fresh.txt");
    RewriteBook(fresh, v);
    QCOMPARE(readAll(fresh), after);
}

void TestBookFile::rewriteKeepsPermissionsAndLinks()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "real.txt");
    const std::string link = pathIn(dir, "link.txt");
    writeAll(book, "old\r\n");
    QCOMPARE(::chmod(book.c_str(), 0640), 0);
    std::filesystem::create_symlink("real.txt", link);

    // Writing through the link must change the file it points to. Renaming a new file over the
    // given path would replace the link itself and leave real.txt old.
    RewriteBook(link, {"new"});
    QVERIFY(std::filesystem::is_symlink(link));
    QCOMPARE(readAll(book), QByteArray("new\r\n"));
    struct stat st;
    QCOMPARE(::stat(book.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

void TestBookFile::errorNumbers_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("number");

    for (const char* op : {"load", "append", "rewrite"}) {
        const QString o = QString::fromLatin1(op);
        QTest::newRow(qPrintable(o + ": missing folder")) << o << "nofolder/book.txt" << 3;
        QTest::newRow(qPrintable(o + ": a file used as folder")) << o << "file.txt/book.txt" << 3;
        QTest::newRow(qPrintable(o + ": folder chosen as a book")) << o << "folder" << 5;
        QTest::newRow(qPrintable(o + ": empty name")) << o << "" << 123;
    }
    // Only a load fails here: append and rewrite create a missing book when its folder exists.
    QTest::newRow("load: missing file") << "load" << "missing.txt" << 2;
}

void TestBookFile::errorNumbers()
{
    QFETCH(QString, operation);
    QFETCH(QString, target);
    QFETCH(int, number);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    writeAll(pathIn(dir, "file.txt"), "f\r\n");
    // An empty target stays an empty path; joined to the folder it would name something else and
    // miss the case for 123.
    const std::string path = target.isEmpty() ? std::string() : pathIn(dir, qPrintable(target));
    const QStringList before = folderEntries(dir);

    int got = errorNumberOf([&] {
        if (operation == "load") {
            readBook(path);
        } else if (operation == "append") {
            AppendEntryLine(path, "x");
        } else {
            RewriteBook(path, {"x"});
        }
    });
    QCOMPARE(got, number);
    QCOMPARE(folderEntries(dir), before);
    QCOMPARE(readAll(pathIn(dir, "file.txt")), QByteArray("f\r\n"));
}

void TestBookFile::bookNotWritableIsRefused_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("loadError");

    // The folder itself is writable, so replacing the book by a rename would succeed despite mode
    // 0444. The refusal therefore has to come from looking at the book's own permissions.
    QTest::newRow("read-only") << 0444 << 0;
    // Nothing goes through: an append reads the book's end first, a rewrite
    // checks what it replaces, and the lock opens the book for reading.
    QTest::newRow("write-only") << 0222 << 5;
}

void TestBookFile::bookNotWritableIsRefused()
{
    QFETCH(int, mode);
    QFETCH(int, loadError);
    QTemporaryDir dir;
    // The temporary folder is private to its owner, so it is opened up for the unprivileged user
    // that tryAll may run as.
    QCOMPARE(::chmod(qPrintable(dir.path()), 0777), 0);
    const std::string path = pathIn(dir, "book.txt");
    writeAll(path, "a\r\n");
    QCOMPARE(::chmod(path.c_str(), mode_t(mode)), 0);

    int append = 0, rewrite = 0, load = 0;
    // Starts as false because load is 0 both before the call and after a good one; this shows that
    // a line was really read.
    bool loaded = false;
    // The results go into locals and are compared later, since a failing QCOMPARE in the lambda
    // would return only from the lambda.
    const auto tryAll = [&] {
        append = errorNumberOf([&] { AppendEntryLine(path, "x"); });
        rewrite = errorNumberOf([&] { RewriteBook(path, {"x"}); });
        load = errorNumberOf([&] { loaded = readBook(path).lines.size() == 1; });
    };
    const bool ran = asUnprivilegedUser(tryAll);
    // Root passes mode checks, which would make the test meaningless. When privileges could not be
    // dropped, access() tells whether the mode still binds this user; if so, tryAll runs as the
    // current user below.
    if (!ran && (::access(path.c_str(), W_OK) == 0 || (loadError != 0 && ::access(path.c_str(), R_OK) == 0)))
        QSKIP("cannot drop privileges here, and the book stays open to this user");
    if (!ran)
        tryAll();
    QCOMPARE(append, 5);
    QCOMPARE(rewrite, 5);
    QCOMPARE(load, loadError);
    QCOMPARE(loaded, loadError == 0);
    QCOMPARE(readAll(path), QByteArray("a\r\n"));
    QCOMPARE(folderEntries(dir), QStringList{"book.txt"});
}

void TestBookFile::rewriteFailureLeavesBookIntact()
{
    // A file size limit makes the write fail part-way, as a full disk would.
    QTemporaryDir dir;
    const std::string path = pathIn(dir, "book.txt");
    const QByteArray before = numberedLines(1, 10);
    writeAll(path, before);
    // 5000 lines of 100 bytes plus CR LF make 510,000 bytes, far past the 4096 allowed below.
    std::vector<std::string> big(5000, std::string(100, 'n'));

    struct rlimit old;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit goes down, because an unprivileged process could not raise a lowered
    // hard limit again.
    small.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Errors are collected first and compared after the limit and the handler are back; a QCOMPARE
    // that failed in between would return and leave both changed for the tests that follow.
    const int rewriteError = errorNumberOf([&] { RewriteBook(path, big); });
    const int appendError = errorNumberOf([&] { AppendEntryLine(path, std::string(8000, 'a')); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(rewriteError, kUnmappedBase + EFBIG);
    QCOMPARE(appendError, kUnmappedBase + EFBIG);
    QCOMPARE(readAll(path), before);
    QCOMPARE(folderEntries(dir), QStringList{"book.txt"});
}

void TestBookFile::failedAppendChangesNothing_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");

    QTest::newRow("a book") << true << numberedLines(1, 3);
    QTest::newRow("Ctrl-Z in the last 128 bytes") << true << numberedLines(1, 3) + "\x1a tail \x1a";
    QTest::newRow("no line end at the end") << true << QByteArray("a\r\nb");
    QTest::newRow("a new book") << false << QByteArray();
}

void TestBookFile::failedAppendChangesNothing()
{
    // Every write beyond the first byte of a file fails, as on a full disk:
    // the book keeps its bytes (a Ctrl-Z cut off included) and its time, and
    // a book the append would have made is not left behind empty.
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QTemporaryDir dir;
    const std::string path = pathIn(dir, "book.txt");
    struct stat was {};
    if (exists) {
        writeAll(path, before);
        // A fixed time far in the past makes any change of the modification time visible, even one
        // within the same clock tick.
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
        QCOMPARE(::stat(path.c_str(), &was), 0);
    }

    struct rlimit old;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    // With this limit, a tail that had been cut off could not be written back, so the Ctrl-Z row
    // passes only if the old bytes are still there when the write fails.
    tiny.rlim_cur = 1;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const int error = errorNumberOf([&] { appendEntryLines(path, {"new line", "another"}); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(error, kUnmappedBase + EFBIG);
    if (!exists) {
        QCOMPARE(folderEntries(dir), QStringList{});
        return;
    }
    QCOMPARE(readAll(path), before);
    QCOMPARE(folderEntries(dir), QStringList{"book.txt"});
    struct stat now {};
    QCOMPARE(::stat(path.c_str(), &now), 0);
    QCOMPARE(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
    QCOMPARE(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
}

void TestBookFile::fullDisk()
{
    // On a real, small file system that fills up, the book stays as it was.
    SmallDisk disk;
    if (!disk.mounted())
        QSKIP("cannot mount a small tmpfs here (needs root)");

    const std::string path = disk.file("book.txt");
    const QByteArray before = numberedLines(1, 100);
    writeAll(path, before);
    // 2000 lines of 62 bytes are 124,000 bytes; running out of space gives 112.
    QCOMPARE(errorNumberOf([&] { RewriteBook(path, std::vector<std::string>(2000, std::string(60, 'x'))); }), 112);
    QCOMPARE(readAll(path), before);
    QCOMPARE(errorNumberOf([&] { AppendEntryLine(path, std::string(100000, 'y')); }), 112);
    QCOMPARE(readAll(path), before);
    QCOMPARE(QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{"book.txt"});
}

void TestBookFile::errnoMapping_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<int>("number");
    QTest::newRow("ENOENT, folder there") << ENOENT << true << 2;
    // The same errno gives 2 or 3 depending on whether the folder of the path exists, which is why
    // the mapping is handed the path too.
    QTest::newRow("ENOENT, folder missing") << ENOENT << false << 3;
    QTest::newRow("ENOTDIR") << ENOTDIR << true << 3;
    for (int e : {EACCES, EPERM, EROFS, EISDIR})
        QTest::newRow(qPrintable(QString("access %1").arg(e))) << e << true << 5;
    for (int e : {EMFILE, ENFILE})
        QTest::newRow(qPrintable(QString("open files %1").arg(e))) << e << true << 4;
    for (int e : {ENOSPC, EDQUOT})
        QTest::newRow(qPrintable(QString("full %1").arg(e))) << e << true << 112;
    for (int e : {ETXTBSY, EAGAIN})
        QTest::newRow(qPrintable(QString("sharing %1").arg(e))) << e << true << 32;
    QTest::newRow("EIO, general form") << EIO << true << 1000 + EIO;
}

void TestBookFile::errnoMapping()
{
    QFETCH(int, err);
    QFETCH(bool, folderExists);
    QFETCH(int, number);
    QTemporaryDir dir;
    const std::string path = folderExists ? pathIn(dir, "x.txt") : pathIn(dir, "no/x.txt");
    QCOMPARE(ioErrorNumberFromErrno(err, path), number);
}

void TestBookFile::errorTexts_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("2") << 2 << QString("ﾌｧｲﾙが見つかりません");
    QTest::newRow("3") << 3 << QString("不正なﾌｧｲﾙ名です");
    QTest::newRow("4") << 4 << QString("ｵｰﾌﾟﾝしたﾌｧｲﾙが多すぎます");
    QTest::newRow("5") << 5 << QString("ﾌｧｲﾙへのｱｸｾｽが拒否されました");
    QTest::newRow("100") << 100 << QString("ﾌｧｲﾙの末尾以降を読み込みました");
    QTest::newRow("101") << 101 << QString("ﾃﾞｨｽｸがいっぱいです");
    QTest::newRow("106") << 106 << QString("入力値が数値ではありません");
    // Numbers without a text of their own show up inside the general form. That includes 112, the
    // number a full disk maps to, while the text about a full disk belongs to 101.
    QTest::newRow("32") << 32 << QString("I/O ｴﾗｰ (32)");
    QTest::newRow("112") << 112 << QString("I/O ｴﾗｰ (112)");
}

void TestBookFile::errorTexts()
{
    QFETCH(int, number);
    QFETCH(QString, text);
    QCOMPARE(QString::fromUtf8(IoError(number).what()), text);
}

QTEST_APPLESS_MAIN(TestBookFile)
#include "tst_book_file.moc"
