/*
 * Runs the import and browser list commands on sample Firefox and Chromium stores and compares
 * their exit code, output, messages and the resulting book byte for byte. A test writes a store
 * and usually a book into temporary folders, calls runImport or runBrowsers, and reads the book
 * back. The expected counts depend on the samples: five bookmarks, of which one is a javascript:
 * address and one repeats the address in kOldBook. Failed imports must leave an old book as it was
 * and create no new one.
 */
#include "bookmarks/bookmarks_support.h"
#include "bookmarks/browser_import.h"
#include "support/browser_fixtures.h"
#include "support/temp_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace bookmarks_support;
using namespace testing_support;

namespace {

// Its address is also in both sample stores, under the title Known, so an import into this book
// skips that bookmark as a duplicate.
const QByteArrayList kOldBook = {entry(QStringLiteral("Old"), "http://old.example/")};

// What both stores give the book, after its old line.
const QByteArrayList kImported = {entry(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWX"), "https://long.example/"),
                                  QByteArray("\x94\x67\x81\x60\xC3\xBD\xC4") + QByteArray(17, ' ') +
                                      " https://wave.example/",
                                  entry(QStringLiteral("files.example"), "ftp://files.example/")};

}  // namespace

// The tests go from a full import with its repeat, through skip messages and import by profile
// name, to refused stores.
class TestBrowserImport : public QObject {
    Q_OBJECT
private slots:
    void importsLikeHtml_data();
    void importsLikeHtml();
    void verboseNamesEverySkip();
    void listsAndImportsByName();
    void browsersNamesWhatItRefused();
    void badInputWritesNothing_data();
    void badInputWritesNothing();
};

// Both rows expect the same imported lines from kImported; the places row adds one more, which is
// written after the checkpoint.
void TestBrowserImport::importsLikeHtml_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("places.sqlite, the browser running") << "places";
    QTest::newRow("Bookmarks JSON") << "json";
}

void TestBrowserImport::importsLikeHtml()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    // Named as neither browser names them: the content tells.
    const std::string store = pathIn(dir, "store.dat");
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, bookBytes(kOldBook));
    // Declared outside the if so that the connection stays open through both imports. Closing the
    // last connection would make SQLite fold the write-ahead log into the database, and the case
    // of a running browser would be gone.
    std::optional<PlacesDb> browser;
    if (kind == "places") {
        browser.emplace(store);
        fillSamplePlaces(*browser);
        // The order matters: the samples are moved into the main file first, then the database is
        // held, and the last bookmark is added after that, so an import that ignored the log would
        // miss it.
        browser->checkpoint();
        browser->holdAsBrowser();
        browser->bookmark(PlacesDb::kMobile, 0, QStringLiteral("In the log"), "https://wal.example/");
    } else {
        writeAll(store, sampleChromiumBookmarks());
    }
    // Taken after the browser's last write, so a difference found later can come only from the
    // import.
    const FileSnapshot before = FileSnapshot::of(store);

    const Run r = runImport(QString::fromStdString(store), QString::fromStdString(book));
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QByteArrayList expected = kOldBook + kImported;
    if (kind == "places")
        expected << entry(QStringLiteral("In the log"), "https://wal.example/");
    // The old line was not imported, hence minus one: 4 for places (5 lines) and 3 for JSON (4
    // lines). The 2 skipped are the javascript: address and the one already in the book.
    QCOMPARE(r.out, QStringLiteral("%1 件を取り込み、2 件を飛ばしました\n").arg(expected.size() - 1));
    QCOMPARE(readAll(book), bookBytes(expected));
    QVERIFY(FileSnapshot::of(store).sameAs(before));

    // A second import finds everything in the book already.
    const Run again = runImport(QString::fromStdString(store), QString::fromStdString(book));
    // Now each line of the book, the old one included, matches a bookmark in the store, and the
    // javascript: address is skipped too: 5 + 1 = 6 for places, 4 + 1 = 5 for JSON.
    QCOMPARE(again.out, QStringLiteral("0 件を取り込み、%1 件を飛ばしました\n").arg(expected.size() + 1));
    QCOMPARE(readAll(book), bookBytes(expected));
}

void TestBrowserImport::verboseNamesEverySkip()
{
    QTemporaryDir dir;
    const std::string store = pathIn(dir, "Bookmarks");
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, bookBytes(kOldBook));
    writeAll(store, sampleChromiumBookmarks());
    // The last argument turns on the message for each skipped bookmark.
    const Run r = runImport(QString::fromStdString(store), QString::fromStdString(book), true);
    QCOMPARE(r.err, QString());
    // The numbers are positions in the store and count the bookmarks that were imported too: the
    // first two go in, the third and fourth are skipped, and the fifth goes in.
    QCOMPARE(r.out, QStringLiteral("3 件目: javascript:alert(1) を飛ばしました (javascript: のｱﾄﾞﾚｽは取り込みません)\n"
                                   "4 件目: http://old.example/ を飛ばしました (ｱﾄﾞﾚｽ帳にあるｱﾄﾞﾚｽです)\n"
                                   "3 件を取り込み、2 件を飛ばしました\n"));
}

void TestBrowserImport::listsAndImportsByName()
{
    BrowserHome home;
    Run list;
    {
        QTextStream out(&list.out);
        QTextStream err(&list.err);
        list.code = navoki::runBrowsers(out, err);
    }
    QCOMPARE(list.err, QString());
    QCOMPARE(list.code, 0);
    // The list counts what the store holds, so it says 5 for both, javascript: address included,
    // while the imports below take 4.
    QCOMPARE(list.out, QStringLiteral("firefox:default-release  Firefox  default-release  5 件  %1\n"
                                      "chromium:Profile 1  Chromium  仕事  5 件  %2\n")
                           .arg(home.places, home.bookmarks));

    const QString book = home.dir.path() + QStringLiteral("/book.txt");
    for (const char* name : {"firefox:default-release", "chromium:Profile 1"}) {
        // Both rounds start without a book, so Known is no duplicate this time and 4 of 5 are
        // imported. The import has to create the file itself.
        QFile::remove(book);
        const Run r = runImport(QString::fromUtf8(name), book);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.out, QStringLiteral("4 件を取り込み、1 件を飛ばしました\n"));
        QCOMPARE(readAll(book.toStdString()),
                 bookBytes(QByteArrayList{kImported[0], kImported[1],
                                          entry(QStringLiteral("Known"), "http://old.example/"), kImported[2]}));
    }

    // The name is neither a file nor a profile of this home, and the message says both. The book
    // from the last round plays no part.
    const Run unknown = runImport(QStringLiteral("firefox:nobody"), book);
    QCOMPARE(unknown.code, 1);
    QCOMPARE(unknown.err, QStringLiteral("Navoki: firefox:nobody: そのﾌｧｲﾙも、その名前のブラウザのﾌﾟﾛﾌｧｲﾙもありません "
                                         "(Navoki --browsers で一覧を表示します) (何も取り込みませんでした)\n"));
}

void TestBrowserImport::browsersNamesWhatItRefused()
{
    BrowserHome home;
    QTemporaryDir elsewhere;
    const QString stranger = elsewhere.path() + QStringLiteral("/stranger");
    {
        // The block closes the database before the list is made. The store itself is sound, so its
        // place outside the home folder is the one reason to refuse it.
        QDir().mkpath(stranger);
        PlacesDb db((stranger + QStringLiteral("/places.sqlite")).toStdString());
    }
    // A second profile outside the home folder, and a store that is no store.
    writeFileMakingFolders(home.home + QStringLiteral("/.mozilla/firefox/profiles.ini"),
                           "[Profile0]\nName=default-release\nIsRelative=1\nPath=x1.default-release\n\n"
                           "[Profile1]\nName=stranger\nIsRelative=0\nPath=" +
                               stranger.toUtf8() + "\n");
    // Valid JSON but without roots, so this store is refused for its content, not its syntax.
    writeFileMakingFolders(home.bookmarks, "{\"version\": 1}");
    Run list;
    {
        QTextStream out(&list.out);
        QTextStream err(&list.err);
        list.code = navoki::runBrowsers(out, err);
    }
    // One refused store is enough for exit code 1, yet the good store is still listed on standard
    // output.
    QCOMPARE(list.code, 1);
    QCOMPARE(list.out,
             QStringLiteral("firefox:default-release  Firefox  default-release  5 件  %1\n").arg(home.places));
    QCOMPARE(list.err, QStringLiteral("Navoki: %1: ブックマークのﾌｧｲﾙではありません (JSON に roots がありません)\n"
                                      "Navoki: %2: ﾌﾟﾛﾌｧｲﾙがﾎｰﾑ ﾌｫﾙﾀﾞの外を指しています\n")
                           .arg(home.bookmarks, stranger));
}

// A row with empty bytes asks badInputWritesNothing() to make the oversized file itself, which
// spares the table 128 MB of data.
void TestBrowserImport::badInputWritesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // The length 16 is given because the SQLite header ends in a null byte, which a plain string
    // constructor would drop.
    QTest::newRow("corrupt database") << QByteArray("SQLite format 3\0", 16) + QByteArray(3000, '\x01')
                                      << QStringLiteral("ﾃﾞｰﾀﾍﾞｰｽが壊れているか、途中で切れています");
    // Here roots is an array, not an object. The expected message is the one about missing <DL>
    // and <A>, so such a file ends up judged as HTML.
    QTest::newRow("JSON, not bookmarks") << QByteArray("{\"roots\": [1, 2]}")
                                         << QStringLiteral("ブックマークのﾌｧｲﾙではありません (<DL> も <A> もありません)");
    // The text has 20 characters, so the error is placed at 21, just past its end.
    QTest::newRow("JSON cut short") << QByteArray("{\"roots\": {\"other\": ")
                                    << QStringLiteral("JSON として読めません (21 文字目: unterminated object)");
    QTest::newRow("huge JSON") << QByteArray() << QStringLiteral("ﾌｧｲﾙが大きすぎます (128 MB まで)");
}

void TestBrowserImport::badInputWritesNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const std::string store = pathIn(dir, "store");
    if (bytes.isEmpty()) {
        writeAll(store, "{");
        // Extends the file to 134217729 bytes, one more than 128 MB. The added part is a hole, so
        // it takes hardly any disk space.
        QCOMPARE(::truncate(store.c_str(), (off_t(128) << 20) + 1), 0);
    } else {
        writeAll(store, bytes);
    }
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, bookBytes(kOldBook));
    // One target exists and the other does not: the first must keep its bytes and the second must
    // not appear, which the checks after the loop confirm.
    for (const char* name : {"book.txt", "new book.txt"}) {
        const Run r = runImport(QString::fromStdString(store), QString::fromStdString(pathIn(dir, name)), true);
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        // The message names the store that could not be read, not the book that was to be written.
        QCOMPARE(r.err, QStringLiteral("Navoki: %1: %2 (何も取り込みませんでした)\n")
                            .arg(QString::fromStdString(store), message));
    }
    QCOMPARE(readAll(book), bookBytes(kOldBook));
    QVERIFY(!QFile::exists(QString::fromStdString(pathIn(dir, "new book.txt"))));
}

QTEST_GUILESS_MAIN(TestBrowserImport)
#include "tst_browser_import.moc"
