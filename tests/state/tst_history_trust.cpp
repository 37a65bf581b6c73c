// What the history promises beyond a single change: it belongs to one book,
// it costs a failed change nothing, it reads what it writes, it follows a
// state folder that was moved by a link, and all histories together stay
// within their limit.

#include "state/book_session.h"
#include "store/book_history.h"
#include "store/book_writer.h"
#include "store/history_names.h"
#include "store/posix_io.h"
#include "support/entry_lines.h"
#include "support/small_disk.h"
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

namespace {

QByteArray line(int n)
{
    return entryLineOf("Line " + QByteArray::number(n), "http://" + QByteArray::number(n) + ".example/");
}

QByteArrayList lines(int count)
{
    QByteArrayList out;
    for (int i = 0; i < count; ++i)
        out << line(i);
    return out;
}

QStringList versionNames(const std::string& book)
{
    QStringList names;
    for (const Version& v : BookHistory(book).versionsWithCurrent())
        names << QString::fromStdString(v.fileName);
    return names;
}

// Every content a book had is the book or one of its versions.
void checkNothingLost(const std::string& book, const QList<QByteArray>& had)
{
    const BookHistory history(book);
    QList<QByteArray> kept;
    for (const Version& v : history.versionsWithCurrent())
        kept << QByteArray::fromStdString(history.contentOf(v));
    for (const QByteArray& content : had)
        QVERIFY2(content == readAll(book) || kept.contains(content), "a content the book had is gone");
}

// A book of `count` lines opened in a session, in a folder of the test's own.
struct OpenBook {
    explicit OpenBook(int count, const QString& folder = {})
        : book(folder.isEmpty() ? pathIn(dir, "book.txt") : (folder + "/book.txt").toStdString())
    {
        writeAll(book, bookBytes(lines(count)));
        session.setStartDir(folder.isEmpty() ? dir.path().toStdString() : folder.toStdString());
        session.open(book);
    }
    // Deletes the first line `times` times; every content the book had.
    QList<QByteArray> deleteFirst(int times)
    {
        QList<QByteArray> had{readAll(book)};
        for (int i = 0; i < times; ++i) {
            session.deleteRow(0);
            had << readAll(book);
        }
        return had;
    }
    QTemporaryDir dir;
    std::string book;
    BookSession session;
};

}  // namespace

class TestHistoryTrust : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { QDir::setCurrent(QDir::tempPath()); }
    void aFolderServesOneBook();
    void anOldFolderIsAdoptedOnlyByItsBook_data();
    void anOldFolderIsAdoptedOnlyByItsBook();
    void aFailedChangeCostsNoVersion();
    void aRestoreKeepsWhatItPutsBack();
    void versionNumbersOfAnyLength();
    void aStateFolderBehindALink();
    void theTotalLimitDropsGoneBooksFirst();
};

// The folder is named by the SHA-256 of the book's real path, records that
// path, and is used for no other book: a folder that records another book is
// neither listed nor written into.
void TestHistoryTrust::aFolderServesOneBook()
{
    OwnStateHome home;
    OpenBook open(2);
    const std::string& book = open.book;
    BookSession& session = open.session;
    open.deleteFirst(1);
    const BookHistory history(book);
    QCOMPARE(history.versions().size(), std::size_t(1));
    QCOMPARE(readAll(history.folder() + "/book"), QByteArray::fromStdString(realBookPath(book) + "\n"));

    // Another user's folder made to look like this book's: it records another book.
    writeAll(history.folder() + "/book", "/elsewhere/other.txt\n");
    QVERIFY(BookHistory(book).versions().empty());
    const QByteArray before = readAll(book);
    const QStringList entries = entriesOf(QString::fromStdString(history.folder()));
    try {
        session.deleteRow(0);
        QFAIL("a change went into a history of another book");
    } catch (const HistoryError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("/elsewhere/other.txt")), e.what());
    }
    QCOMPARE(readAll(book), before);
    QCOMPARE(entriesOf(QString::fromStdString(history.folder())), entries);
}

void TestHistoryTrust::anOldFolderIsAdoptedOnlyByItsBook_data()
{
    QTest::addColumn<bool>("sameFile");   // the old steps describe this very book file
    QTest::addColumn<bool>("recorded");   // the old folder records this book
    QTest::addColumn<bool>("adopted");
    QTest::newRow("its book, as the steps describe it") << true << false << true;
    QTest::newRow("its book, as recorded") << false << true << true;
    // A path made to share the old 64-bit name leads to another file.
    QTest::newRow("another book sharing the old name") << false << false << false;
}

// A history folder named the old way is taken over by the book it belongs to,
// and by no other.
void TestHistoryTrust::anOldFolderIsAdoptedOnlyByItsBook()
{
    QFETCH(bool, sameFile);
    QFETCH(bool, recorded);
    QFETCH(bool, adopted);
    OwnStateHome home;
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, bookBytes(lines(3)));
    struct stat st {};
    QCOMPARE(::stat(book.c_str(), &st), 0);
    const std::string real = realBookPath(book);
    const QString legacy = home.path() + "/navoki/history/" + QString::fromStdString(legacyHistoryKeyOf(real));
    QVERIFY(QDir().mkpath(legacy));
    QCOMPARE(::chmod(QFile::encodeName(legacy).constData(), 0700), 0);
    writeAll((legacy + "/0000000001-1700000000-delete-4-.txt").toStdString(), bookBytes(lines(4)));
    const QByteArray steps = "navoki history steps 1\nexpect " + QByteArray::number(qulonglong(st.st_dev)) + " " +
                             QByteArray::number(qulonglong(sameFile ? st.st_ino : st.st_ino + 1)) +
                             " 1 1 0 1 0 0 0\nundo\nredo\n";
    writeAll((legacy + "/steps").toStdString(), steps);
    if (recorded)
        writeAll((legacy + "/book").toStdString(), QByteArray::fromStdString(real + "\n"));

    const BookHistory history(book);
    QCOMPARE(history.versions().size(), std::size_t(adopted ? 1 : 0));
    QCOMPARE(QFileInfo::exists(legacy), !adopted);
    if (adopted)
        QCOMPARE(readAll(history.folder() + "/book"), QByteArray::fromStdString(real + "\n"));
}

// The limits wait until the change is written: with a full history (50
// versions) a change that fails for a full disk drops none of them.
void TestHistoryTrust::aFailedChangeCostsNoVersion()
{
    OwnStateHome home;
    SmallDisk disk("64k");
    if (!disk.mounted())
        QSKIP("needs root to mount a tmpfs");
    OpenBook open(60, disk.path());
    const std::string& book = open.book;
    BookSession& session = open.session;
    const QList<QByteArray> had = open.deleteFirst(int(kHistoryMaxVersions));
    QCOMPARE(BookHistory(book).versions().size(), kHistoryMaxVersions);
    const QStringList before = versionNames(book);
    const QByteArray content = readAll(book);
    QVERIFY(fillDisk(disk.path()));
    bool failed = false;
    try {
        session.deleteRow(0);
    } catch (const IoError&) {
        failed = true;
    }
    QVERIFY(failed);
    QCOMPARE(readAll(book), content);
    QCOMPARE(versionNames(book), before);
    checkNothingLost(book, had);
}

// Putting back the oldest version of a full history keeps it: the limits
// never drop what a restore puts back, and the content it replaced is kept.
void TestHistoryTrust::aRestoreKeepsWhatItPutsBack()
{
    OwnStateHome home;
    OpenBook open(60);
    const std::string& book = open.book;
    BookSession& session = open.session;
    const QList<QByteArray> had = open.deleteFirst(int(kHistoryMaxVersions));
    const std::vector<Version> versions = BookHistory(book).versions();
    const Version oldest = versions.back();
    const QByteArray oldestContent = QByteArray::fromStdString(BookHistory(book).contentOf(oldest));
    session.restore(oldest.number);
    QCOMPARE(readAll(book), oldestContent);
    const std::vector<Version> after = BookHistory(book).versions();
    QCOMPARE(after.size(), kHistoryMaxVersions);
    QVERIFY(std::any_of(after.begin(), after.end(), [&](const Version& v) { return v.fileName == oldest.fileName; }));
    QCOMPARE(QByteArray::fromStdString(BookHistory(book).contentOf(after.front())), had.back());
}

// A version renamed by hand to a long number is read, and the next versions,
// longer still, are read too; the limits go on dropping the oldest.
void TestHistoryTrust::versionNumbersOfAnyLength()
{
    OwnStateHome home;
    OpenBook open(60);
    const std::string& book = open.book;
    BookSession& session = open.session;
    open.deleteFirst(1);
    const BookHistory history(book);
    const Version first = history.versions().front();
    Version renamed = first;
    renamed.id = 999999999999999ull;  // 15 digits
    QVERIFY(QFile::rename(QString::fromStdString(history.folder() + "/" + first.fileName),
                          QString::fromStdString(history.folder() + "/" + versionFileName(renamed))));
    open.deleteFirst(int(kHistoryMaxVersions) + 3);
    const std::vector<Version> versions = BookHistory(book).versions();
    QCOMPARE(versions.size(), kHistoryMaxVersions);
    QVERIFY(versions.front().id > 999999999999999ull);
    // What the folder holds past the versions: only the record, the steps and the current content.
    QCOMPARE(entriesOf(QString::fromStdString(history.folder())).size(), int(kHistoryMaxVersions) + 3);
    QVERIFY(session.undo());
}

// The state folder moved elsewhere and linked back: changes keep their
// versions through the link.
void TestHistoryTrust::aStateFolderBehindALink()
{
    QTemporaryDir state;
    QVERIFY(QDir(state.path()).mkpath("elsewhere/navoki"));
    QVERIFY(QFile::link(state.path() + "/elsewhere/navoki", state.path() + "/navoki"));
    StateHomeAt home(state.path());
    OpenBook open(3);
    const std::string& book = open.book;
    BookSession& session = open.session;
    open.deleteFirst(1);
    QCOMPARE(BookHistory(book).versions().size(), std::size_t(1));
    QVERIFY(QFileInfo(state.path() + "/navoki").isSymLink());
    QCOMPARE(QDir(state.path() + "/elsewhere/navoki/history").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
             1);
    QVERIFY(session.undo());
    QCOMPARE(readAll(book), bookBytes(lines(3)));
}

// Over the total limit, the versions of a book that is gone go first, then
// the oldest of the others; each book's newest stays.
void TestHistoryTrust::theTotalLimitDropsGoneBooksFirst()
{
    OwnStateHome home;
    QTemporaryDir dir;
    std::vector<std::string> books;
    for (const char* name : {"gone.txt", "old.txt", "new.txt"}) {
        books.push_back(pathIn(dir, name));
        writeAll(books.back(), bookBytes(lines(40)));
        BookSession session;
        session.setStartDir(dir.path().toStdString());
        session.open(books.back());
        for (int i = 0; i < 3; ++i)
            session.deleteRow(0);
    }
    QVERIFY(QFile::remove(QString::fromStdString(books[0])));
    const auto costOf = [](const std::string& book) {
        std::uint64_t cost = 0;
        for (const Version& v : BookHistory(book).versionsWithCurrent())
            cost += v.cost;
        return cost;
    };
    const std::uint64_t gone = costOf(books[0]);
    const std::uint64_t old = costOf(books[1]);
    QVERIFY(gone > 0 && old > 0);
    // Room for everything but a little of the gone book's.
    BookHistory(books[2], HistoryLimits{kHistoryMaxVersions, kHistoryMaxBytes, gone + old + costOf(books[2]) - 1})
        .applyLimits();
    const std::vector<Version> left = BookHistory(books[0]).versionsWithCurrent();
    QVERIFY(left.size() < 4);
    QVERIFY(!left.empty());  // its newest stays
    QCOMPARE(costOf(books[1]), old);
    // Room for the newest of each only.
    BookHistory(books[2], HistoryLimits{kHistoryMaxVersions, kHistoryMaxBytes, 1}).applyLimits();
    for (const std::string& book : books)
        QCOMPARE(BookHistory(book).versionsWithCurrent().size(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestHistoryTrust)
#include "tst_history_trust.moc"
