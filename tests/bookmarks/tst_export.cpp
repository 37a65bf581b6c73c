/*
 * Exports books to bookmark HTML through the in-process commands and looks at both the text
 * written and what happens to the file system around it. The first tests cover which lines are
 * exported and how they are escaped, and the round trip feeds an export back through the import.
 * The others cover the target: a regular file is replaced whole or left alone, a FIFO or device is
 * written in place, and a link is followed. Some need root, a file system with extended attributes
 * or the setfacl tool, and skip what cannot be set up.
 */
#include "bookmarks/bookmarks_support.h"
#include "support/temp_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "support/small_disk.h"

using namespace bookmarks_support;
using testing_support::asUnprivilegedUser;
using testing_support::bookBytes;
using testing_support::pathIn;
using testing_support::readAll;
using testing_support::writeAll;

namespace {

// Hidden entries are listed too, so that a temporary file left behind by an export shows up in the
// comparison.
QStringList folderEntries(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

class TestExport : public QObject {
    Q_OBJECT
private slots:
    void wholeFile();
    void everyLineUpToCtrlZ();
    void folderNamedAfterTheBook_data();
    void folderNamedAfterTheBook();
    void replacesTheFileWhole();
    void failureLeavesTheOldFile_data();
    void failureLeavesTheOldFile();
    void roundTrip();
    void streamsIntoSpecialFiles_data();
    void streamsIntoSpecialFiles();
    void keepsWhatTheFileHad();
    void replacesThroughALink();
    void fullDisk();
};

void TestExport::wholeFile()
{
    QTemporaryDir dir;
    // The name holds characters that are special in HTML, because the folder heading is made from
    // it and has to be escaped like the titles.
    const std::string book = pathIn(dir, "My <Links> & more.txt");
    const std::string html = pathIn(dir, "bookmarks.html");
    // Three of these lines give no link: the short one, the empty one, and the one with a full
    // title field but nothing after the blank. A single byte of address, as in the line of x, is
    // enough to be exported.
    writeAll(book, bookBytes({entry(QStringLiteral("Example"), "https://example.com/"),
                              entry(QStringLiteral("A&B <c> \"q\""), "https://example.com/?a=1&b=\"2\"<>"),
                              "short line",
                              "",
                              entry(QStringLiteral("日本語ﾀｲﾄﾙ"), sj(QStringLiteral("http://例え.jp/ﾊﾟｽ"))),
                              QByteArray(24, 't') + ' ',
                              QByteArray(24, 'x') + " u",
                              entry(QStringLiteral("  leading"), "http://lead.example/")}));

    const Run r = runExport(QString::fromStdString(book), QString::fromStdString(html));
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("5 件を書き出し、3 件を飛ばしました\n"));
    // The whole file is compared, indentation included. Quotes, ampersands and angle brackets are
    // escaped in titles and addresses alike, the Japanese address is written as UTF-8 without
    // percent-escapes, and leading blanks of a title stay.
    QCOMPARE(QString::fromUtf8(readAll(html)),
             QStringLiteral("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                            "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                            "<TITLE>Bookmarks</TITLE>\n"
                            "<H1>Bookmarks</H1>\n"
                            "<DL><p>\n"
                            "    <DT><H3>My &lt;Links&gt; &amp; more</H3>\n"
                            "    <DL><p>\n"
                            "        <DT><A HREF=\"https://example.com/\">Example</A>\n"
                            "        <DT><A HREF=\"https://example.com/?a=1&amp;b=&quot;2&quot;&lt;&gt;\">A&amp;B &lt;c&gt; &quot;q&quot;</A>\n"
                            "        <DT><A HREF=\"http://例え.jp/ﾊﾟｽ\">日本語ﾀｲﾄﾙ</A>\n"
                            "        <DT><A HREF=\"u\">xxxxxxxxxxxxxxxxxxxxxxxx</A>\n"
                            "        <DT><A HREF=\"http://lead.example/\">  leading</A>\n"
                            "    </DL><p>\n"
                            "</DL><p>\n"));
}

void TestExport::everyLineUpToCtrlZ()
{
    QByteArrayList lines;
    for (int i = 1; i <= 150; ++i)
        lines << entry(QStringLiteral("Line %1").arg(i), "http://lines.example/" + QByteArray::number(i));
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "long.txt");
    const std::string html = pathIn(dir, "long.html");
    // The byte 0x1A ends the text of a book. The entry behind it is well formed, so only its place
    // can be the reason for leaving it out.
    writeAll(book, bookBytes(lines) + "\x1a" + bookBytes({entry(QStringLiteral("Hidden"), "http://hidden.example/")}));

    const Run r = runExport(QString::fromStdString(book), QString::fromStdString(html));
    QCOMPARE(r.out, QStringLiteral("150 件を書き出し、0 件を飛ばしました\n"));
    const QByteArray out = readAll(html);
    // Counts the links in the file itself, as the summary could be right while lines were missing.
    QCOMPARE(out.count("<DT><A "), 150);
    QVERIFY(out.contains("<DT><A HREF=\"http://lines.example/150\">Line 150</A>\n    </DL><p>"));
    QVERIFY(!out.contains("hidden"));
}

void TestExport::folderNamedAfterTheBook_data()
{
    // One .txt at the very end is dropped, in capitals too. Any other ending belongs to the name,
    // so list.txt.bak stays as it is.
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("folder");
    QTest::newRow(".txt") << QStringLiteral("links.txt") << QStringLiteral("links");
    QTest::newRow(".TXT") << QStringLiteral("LINKS.TXT") << QStringLiteral("LINKS");
    QTest::newRow("dots inside") << QStringLiteral("a.b.txt") << QStringLiteral("a.b");
    QTest::newRow("other extension kept") << QStringLiteral("list.txt.bak") << QStringLiteral("list.txt.bak");
    QTest::newRow("Japanese") << QStringLiteral("お気に入り.txt") << QStringLiteral("お気に入り");
}

void TestExport::folderNamedAfterTheBook()
{
    QFETCH(QString, book);
    QFETCH(QString, folder);
    QTemporaryDir dir;
    const QString bookPath = dir.path() + QLatin1Char('/') + book;
    writeAll(bookPath.toStdString(), bookBytes({entry(QStringLiteral("t"), "http://t.example/")}));
    const std::string html = pathIn(dir, "out.html");
    QCOMPARE(runExport(bookPath, QString::fromStdString(html)).code, 0);
    // The line break and the four blanks tie the match to a folder heading at the first level.
    QVERIFY(readAll(html).contains("\n    <DT><H3>" + folder.toUtf8() + "</H3>\n"));
}

void TestExport::replacesTheFileWhole()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    const std::string html = pathIn(dir, "bookmarks.html");
    writeAll(book, bookBytes({entry(QStringLiteral("New"), "http://new.example/")}));
    // Far longer than the new export, so writing over its start without replacing the rest would
    // leave a tail of this letter.
    writeAll(html, QByteArray(100000, 'o'));

    QCOMPARE(runExport(QString::fromStdString(book), QString::fromStdString(html)).code, 0);
    const QByteArray out = readAll(html);
    QVERIFY(out.startsWith("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"));
    QVERIFY(out.endsWith("</DL><p>\n"));
    // Looks for eleven in a row, since the word Bookmarks in a proper export already has two.
    QVERIFY(!out.contains('o' + QByteArray(10, 'o')));
    // Nothing but the two files may remain, neither a temporary file nor a backup.
    QCOMPARE(folderEntries(dir), QStringList({QStringLiteral("book.txt"), QStringLiteral("bookmarks.html")}));
}

// The names are relative because the messages repeat them as given; the test makes its temporary
// folder the current one.
void TestExport::failureLeavesTheOldFile_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing book") << QStringLiteral("no book.txt") << QStringLiteral("bookmarks.html") << false
                                  << QStringLiteral("no book.txt: ﾌｧｲﾙが見つかりません");
    QTest::newRow("folder as the book") << QStringLiteral("folder") << QStringLiteral("bookmarks.html") << false
                                        << QStringLiteral("folder: ﾌｧｲﾙへのｱｸｾｽが拒否されました");
    // A missing folder is reported as a bad file name, unlike a missing book, which is reported as
    // a file not found.
    QTest::newRow("into a missing folder") << QStringLiteral("book.txt") << QStringLiteral("no folder/bookmarks.html")
                                           << false << QStringLiteral("no folder/bookmarks.html: 不正なﾌｧｲﾙ名です");
    QTest::newRow("into a folder") << QStringLiteral("book.txt") << QStringLiteral("folder") << false
                                   << QStringLiteral("folder: ﾌｧｲﾙへのｱｸｾｽが拒否されました");
    // Replacing the book with its own export would destroy it, so the command has to refuse before
    // it writes.
    QTest::newRow("the book itself") << QStringLiteral("book.txt") << QStringLiteral("book.txt") << false
                                     << QStringLiteral("book.txt: 読むﾌｧｲﾙと書くﾌｧｲﾙが同じです");
    // The names differ but the file is one, so comparing the paths as text would not be enough.
    QTest::newRow("the book through a link") << QStringLiteral("book.txt") << QStringLiteral("link to book.txt") << false
                                             << QStringLiteral("link to book.txt: 読むﾌｧｲﾙと書くﾌｧｲﾙが同じです");
    QTest::newRow("into a read-only folder") << QStringLiteral("book.txt") << QStringLiteral("bookmarks.html") << true
                                             << QStringLiteral("bookmarks.html: ﾌｧｲﾙへのｱｸｾｽが拒否されました");
}

void TestExport::failureLeavesTheOldFile()
{
    QFETCH(QString, book);
    QFETCH(QString, html);
    QFETCH(bool, unprivileged);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(QDir().mkdir(QStringLiteral("folder")));
    writeAll(pathIn(dir, "book.txt"), bookBytes({entry(QStringLiteral("New"), "http://new.example/")}));
    // An earlier export that must come through every failure unchanged, including the rows that
    // aim at another file.
    const QByteArray old = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p><DT><A HREF=\"http://old.example/\">Old</A></DL>\n";
    writeAll(pathIn(dir, "bookmarks.html"), old);
    // The target is relative to the folder the link is in, which is the current folder here.
    QVERIFY(QFile::link(QStringLiteral("book.txt"), QStringLiteral("link to book.txt")));
    const QStringList before = folderEntries(dir);

    Run r;
    if (unprivileged) {
        // QTemporaryDir creates its folder for the owner alone. With 0755 the other user can enter
        // it and read the book but cannot create files in it.
        QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0755) == 0);
        // The old file itself is open to writing by everyone, so the refusal has to come from the
        // folder, where the replacement would be created.
        QVERIFY(::chmod(pathIn(dir, "bookmarks.html").c_str(), 0666) == 0);
        if (!asUnprivilegedUser([&] { r = runExport(book, html); }))
            QSKIP("cannot run as an unprivileged user here");
    } else {
        r = runExport(book, html);
    }
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QStringLiteral("Navoki: ") + message + QStringLiteral(" (何も書き出しませんでした)\n"));
    QCOMPARE(readAll(pathIn(dir, "bookmarks.html")), old);
    // No file was added or lost on the way to the failure, whether it came before or after the
    // writing began.
    QCOMPARE(folderEntries(dir), before);
    // The listing above stops at the top level, so the row that exports into the folder needs a
    // look inside it.
    QVERIFY(QDir(QStringLiteral("folder")).isEmpty());
}

// Export followed by import has to give back the book byte for byte. That holds only for titles
// that fit 24 bytes and have no characters the import would collapse or replace, which the lines
// are chosen for; the awkward parts are the escapes, the 0x5C trail byte and the blank inside an
// address.
void TestExport::roundTrip()
{
    // Titles that fit the field, as the editor saves them.
    const QByteArrayList lines = {
        entry(QStringLiteral("Example"), "https://example.com/"),
        entry(QStringLiteral("日本語の題名が十二文字だ"), "http://www.example.co.jp/~user/index.html"),
        entry(QString(24, 'W'), "http://wide.example/"),
        entry(QStringLiteral("ﾊﾝｶｸ ｶﾀｶﾅ"), "http://kana.example/a b"),
        entry(QStringLiteral("A&B <c> \"q\""), "https://example.com/?a=1&b=\"2\"&c=<3>"),
        entry(QStringLiteral("表示ソフト \\ ~"), "http://example.com/a\\b~c"),
        entry(QStringLiteral("全角　空白"), "ftp://ftp.example.org/pub/"),
        entry(QStringLiteral("①②③～〓"), "file:///home/user/notes.html"),
        entry(QStringLiteral("x"), "http://x.example/%7E%20"),
    };
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    const std::string html = pathIn(dir, "bookmarks.html");
    const std::string back = pathIn(dir, "back.txt");
    writeAll(book, bookBytes(lines));

    QCOMPARE(runExport(QString::fromStdString(book), QString::fromStdString(html)).out,
             QStringLiteral("9 件を書き出し、0 件を飛ばしました\n"));
    // The import creates this book, so whatever is in it came through the HTML file.
    const Run r = runImport(QString::fromStdString(html), QString::fromStdString(back));
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, QStringLiteral("9 件を取り込み、0 件を飛ばしました\n"));
    // The order of the lines and the padding of the titles are part of the comparison.
    QCOMPARE(readAll(back), readAll(book));

    // And into the book it came from: everything is there already.
    QCOMPARE(runImport(QString::fromStdString(html), QString::fromStdString(book)).out,
             QStringLiteral("0 件を取り込み、9 件を飛ばしました\n"));
    QCOMPARE(readAll(book), bookBytes(lines));
}

void TestExport::streamsIntoSpecialFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("device node") << "device";
}

// A FIFO or a device is written into as a stream, and stays what it is.
void TestExport::streamsIntoSpecialFiles()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    const std::string out = pathIn(dir, "out.html");
    writeAll(book, bookBytes({entry(QStringLiteral("New"), "http://new.example/")}));
    // Filled by the reader thread and looked at only after the join, so it needs no lock.
    QByteArray read;
    std::thread reader;
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(out.c_str(), 0600), 0);
        // Opening a FIFO blocks until its other end is open too, so the reader has to run beside
        // the export. The loop ends when the export closes its end and read returns 0; a failed
        // open skips it.
        reader = std::thread([&] {
            const int fd = ::open(out.c_str(), O_RDONLY);
            char buffer[4096];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                read.append(buffer, n);
            ::close(fd);
        });
    } else if (::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        QSKIP("making a device node needs root");
    }

    const Run r = runExport(QString::fromStdString(book), QString::fromStdString(out));
    // The device row starts no thread, and joining one that never ran would throw.
    if (reader.joinable())
        reader.join();
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, QStringLiteral("1 件を書き出し、0 件を飛ばしました\n"));
    // lstat does not follow links, so a link put in the place of the FIFO or the device would be
    // noticed.
    struct stat st {};
    QCOMPARE(::lstat(out.c_str(), &st), 0);
    if (kind == "fifo") {
        QVERIFY(S_ISFIFO(st.st_mode));
        QVERIFY(read.startsWith("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"));
        QVERIFY(read.contains("<DT><A HREF=\"http://new.example/\">New</A>"));
    } else {
        QVERIFY(S_ISCHR(st.st_mode));
        // The same kind of node is not enough: its device numbers must be the old ones as well.
        QCOMPARE(st.st_rdev, makedev(1, 3));
    }
    // Without the System filter QDir leaves out FIFOs and device nodes, and the list would seem to
    // lack out.html.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("book.txt"), QStringLiteral("out.html")}));
}

// A file replaced keeps its mode, owner, ACL and extended attributes.
void TestExport::keepsWhatTheFileHad()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    const std::string out = pathIn(dir, "out.html");
    writeAll(book, bookBytes({entry(QStringLiteral("New"), "http://new.example/")}));
    writeAll(out, "old");
    QCOMPARE(::chmod(out.c_str(), 0640), 0);
    // Only root may give a file to another user. For others the owner and group checks below
    // compare values that were never changed.
    const bool root = ::geteuid() == 0;
    if (root)
        QCOMPARE(::chown(out.c_str(), 65534, 100), 0);
    // Not every file system takes user attributes, so the result is kept and decides whether the
    // check is made.
    const bool userAttribute = ::setxattr(out.c_str(), "user.navoki", "kept", 4, 0) == 0;
    // Anything but 0 means no ACL was set, be it because the tool is missing or because the file
    // system refused.
    const bool acl = QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:65534:rw"),
                                                                    QString::fromStdString(out)}) == 0;
    char aclBefore[256] = {};
    // The ACL is kept as raw bytes and compared that way, without being interpreted.
    const ssize_t aclSize = ::getxattr(out.c_str(), "system.posix_acl_access", aclBefore, sizeof aclBefore);
    struct stat before {};
    // Taken after setfacl, which changes the mode: the new rw entry widens the ACL mask, and the
    // mask is what stat shows as the group bits, so 0640 becomes 0660.
    QCOMPARE(::stat(out.c_str(), &before), 0);

    QCOMPARE(runExport(QString::fromStdString(book), QString::fromStdString(out)).code, 0);
    struct stat after {};
    QCOMPARE(::stat(out.c_str(), &after), 0);
    QVERIFY(readAll(out).contains("http://new.example/"));
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    if (userAttribute) {
        char value[8] = {};
        // The buffer is larger than the value and zeroed, so the four bytes read are followed by a
        // NUL and can be compared as a string.
        QCOMPARE(::getxattr(out.c_str(), "user.navoki", value, sizeof value), ssize_t(4));
        QCOMPARE(QByteArray(value), QByteArray("kept"));
    }
    if (acl && aclSize > 0) {
        char aclAfter[256] = {};
        QCOMPARE(::getxattr(out.c_str(), "system.posix_acl_access", aclAfter, sizeof aclAfter), aclSize);
        QCOMPARE(QByteArray(aclAfter, int(aclSize)), QByteArray(aclBefore, int(aclSize)));
    }
    // The skip comes last so that everything that could be set up has already been checked; it
    // only tells that the run was partial.
    if (!root || !userAttribute || !acl)
        QSKIP("owner, extended attributes or ACLs could not be set here; the rest was checked");
}

// A link is followed: the file it names is replaced, the link stays.
void TestExport::replacesThroughALink()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, bookBytes({entry(QStringLiteral("New"), "http://new.example/")}));
    writeAll(pathIn(dir, "target.html"), "old");
    // The link holds a relative target, which the export has to resolve from the link's own
    // folder, as the current folder is a different one.
    QVERIFY(QFile::link(QStringLiteral("target.html"), QString::fromStdString(pathIn(dir, "link.html"))));

    QCOMPARE(runExport(QString::fromStdString(book), QString::fromStdString(pathIn(dir, "link.html"))).code, 0);
    // symLinkTarget gives the absolute path of the target, though the link itself was made with a
    // relative one.
    QCOMPARE(QFileInfo(QString::fromStdString(pathIn(dir, "link.html"))).symLinkTarget(),
             QString::fromStdString(pathIn(dir, "target.html")));
    QVERIFY(readAll(pathIn(dir, "target.html")).contains("http://new.example/"));
    // Three entries, so the replacement did not leave a temporary file beside the target or the
    // link.
    QCOMPARE(folderEntries(dir), QStringList({QStringLiteral("book.txt"), QStringLiteral("link.html"),
                                              QStringLiteral("target.html")}));
}

// A full disk is named as such, with the system's words, and leaves the
// old file and the book as they were.
void TestExport::fullDisk()
{
    testing_support::SmallDisk disk("64k");
    if (!disk.mounted())
        QSKIP("mounting a small disk needs root");
    // The 2000 links make about 120 KB of HTML, nearly twice the 64 KB disk, so the export must
    // run out of space while writing.
    QByteArrayList lines;
    for (int i = 0; i < 2000; ++i)
        lines << entry(QStringLiteral("Line %1").arg(i), "http://lines.example/" + QByteArray::number(i));
    // The book lies outside the small disk. Only the output is meant to run short of room.
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, bookBytes(lines));
    const std::string out = disk.file("out.html");
    writeAll(out, "old");

    const Run r = runExport(QString::fromStdString(book), QString::fromStdString(out));
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QStringLiteral("Navoki: ") + QString::fromStdString(out) +
                        QStringLiteral(": I/O ｴﾗｰ (112): No space left on device (何も書き出しませんでした)\n"));
    // The old content can survive only if the new text is complete before the old file gives way
    // to it.
    QCOMPARE(readAll(out), QByteArray("old"));

    // An import into a book there: nothing of it is written either.
    const std::string small = disk.file("book.txt");
    writeAll(small, bookBytes({entry(QStringLiteral("Old"), "http://old.example/")}));
    // Leaves at most 24 KB free, against the more than 90 KB that 2000 new lines need. The book is
    // written before this, while there is still room for it.
    writeAll(disk.file("fill"), QByteArray(40 * 1024, 'f'));
    QByteArray html = "<DL><p>\n";
    for (int i = 0; i < 2000; ++i)
        html += "<DT><A HREF=\"http://lines.example/" + QByteArray::number(i) + "\">L</A>\n";
    writeAll(pathIn(dir, "in.html"), html);
    const Run i = runImport(QString::fromStdString(pathIn(dir, "in.html")), QString::fromStdString(small));
    QCOMPARE(i.code, 1);
    QCOMPARE(i.err, QStringLiteral("Navoki: ") + QString::fromStdString(small) +
                        QStringLiteral(": I/O ｴﾗｰ (112): No space left on device (何も取り込みませんでした)\n"));
    // Not one of the new lines may be there, not even those that would have fitted.
    QCOMPARE(readAll(small), bookBytes({entry(QStringLiteral("Old"), "http://old.example/")}));
}

QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
