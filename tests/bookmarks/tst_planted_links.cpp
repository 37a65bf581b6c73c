// A link that another user put in a shared folder (sticky, writable by
// anyone) never sends a write of the owner's elsewhere: --export, --import
// and a book's own rewrite refuse it and name it, as the kernel does where
// fs.protected_symlinks is on, and also where it is off.

#include "bookmarks/bookmarks_support.h"
#include "state/book_session.h"
#include "support/entry_lines.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace navoki;
using namespace testing_support;
using namespace bookmarks_support;

// The two test functions are a pair. refused() runs once for each row of refused_data(), and
// ownLinksAreFollowed() keeps a plain ban on symbolic links from passing as a solution.
class TestPlantedLinks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refused_data();
    void refused();
    void ownLinksAreFollowed();

private:
    // Optional, so that it is built in initTestCase() rather than with the test object; it then
    // lives until that object goes, which covers all the rows.
    std::optional<OwnStateHome> stateHome_;
};

void TestPlantedLinks::initTestCase()
{
    stateHome_.emplace();
}

void TestPlantedLinks::refused_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("--export") << "--export";
    QTest::newRow("--import") << "--import";
    QTest::newRow("a book's rewrite") << "book";
}

void TestPlantedLinks::refused()
{
    QFETCH(QString, command);
    // The link has to belong to a user other than the one who writes, and changing to another user
    // takes root.
    if (::geteuid() != 0)
        QSKIP("needs root to act as a second user");
    QTemporaryDir own;
    QTemporaryDir sharedDir;
    const QString shared = sharedDir.path();
    // 01777 is the sticky bit plus write permission for everybody, as on /tmp. QTemporaryDir makes
    // its folder for the owner alone, so without this the second user could not create the link.
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const std::string notes = pathIn(own, "notes.txt");
    // The link's target is itself a well-formed book, so a refusal cannot be put down to its
    // content.
    const QByteArray notesBytes = bookBytes(QByteArrayList{entryLineOf("Private", "http://private.example/")});
    writeAll(notes, notesBytes);
    const std::string book = pathIn(own, "book.txt");
    writeAll(book, bookBytes(QByteArrayList{entryLineOf("Mine", "http://mine.example/")}));
    const std::string html = pathIn(own, "c.html");
    writeAll(html, "<DL><DT><A HREF=\"http://c.example/\">C</A></DL>");

    // The other user plants the link.
    const QString planted = shared + (command == "--export" ? "/bookmarks.html" : "/book.txt");
    // Two results are checked: the return value of asUnprivilegedUser, and through this variable
    // whether symlink() itself worked.
    bool linked = false;
    QVERIFY(asUnprivilegedUser([&] { linked = ::symlink(notes.c_str(), QFile::encodeName(planted).constData()) == 0; }));
    QVERIFY(linked);

    QString why;
    if (command == "--export") {
        const Run r = runExport(QString::fromStdString(book), planted);
        QCOMPARE(r.code, 1);
        why = r.err;
    } else if (command == "--import") {
        const Run r = runImport(QString::fromStdString(html), planted);
        QCOMPARE(r.code, 1);
        why = r.err;
    } else {
        BookSession session;
        session.setStartDir(own.path().toStdString());
        try {
            session.open(planted.toStdString());
            // Row 0 is the one entry in notes.txt. The try covers opening and deleting, so the
            // error may come from either; QFAIL is reached when neither threw.
            session.deleteRow(0);
            QFAIL("the book was written through another user's link");
        } catch (const IoError& e) {
            why = QString::fromUtf8(e.what());
        }
    }
    QVERIFY2(why.contains(planted + QStringLiteral(" は共有ﾌｫﾙﾀﾞに他のﾕｰｻﾞｰが置いたﾘﾝｸなので、たどりません")),
             qPrintable(why));
    // Both checks are needed: a write through the link would change the notes, while a write that
    // replaced the link with a new file would spare them but leave no link at this path.
    QCOMPARE(readAll(notes), notesBytes);
    QVERIFY(QFileInfo(planted).isSymLink());
}

// The user's own link in the same folder is followed as before.
void TestPlantedLinks::ownLinksAreFollowed()
{
    // No second user is needed here, so this runs without root: the link belongs to the user who
    // runs the import.
    QTemporaryDir own;
    QTemporaryDir sharedDir;
    QCOMPARE(::chmod(QFile::encodeName(sharedDir.path()).constData(), 01777), 0);
    const std::string book = pathIn(own, "book.txt");
    writeAll(book, bookBytes(QByteArrayList{entryLineOf("Mine", "http://mine.example/")}));
    const QString link = sharedDir.path() + "/book.txt";
    QVERIFY(QFile::link(QString::fromStdString(book), link));
    const std::string html = pathIn(own, "c.html");
    writeAll(html, "<DL><DT><A HREF=\"http://c.example/\">C</A></DL>");
    const Run r = runImport(QString::fromStdString(html), link);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    // The link must survive and its target must grow from one entry to two, Mine and then C.
    // Replacing the link with a regular file would fail here.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(book), bookBytes(QByteArrayList{entryLineOf("Mine", "http://mine.example/"),
                                                     entryLineOf("C", "http://c.example/")}));
}

QTEST_GUILESS_MAIN(TestPlantedLinks)
#include "tst_planted_links.moc"
