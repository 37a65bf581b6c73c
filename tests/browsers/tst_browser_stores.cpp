/*
 * Checks how browser bookmark stores are read and found. Stores are built in temporary folders,
 * read through readStoreAt by way of readPairs or refusal, or searched for with findStores, and
 * the results are compared in order. Snapshots taken before and after a read show that the store
 * was left alone. Reading may need a private copy, so init() points XDG_RUNTIME_DIR at a new
 * folder before each test, and several tests end by checking that this folder is empty again.
 */
#include "browsers/browser_store.h"
#include "browsers/private_copy.h"
#include "browsers/store_places.h"
#include "support/browser_fixtures.h"
#include "support/temp_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;
using navoki::browsers::BrowserBookmark;
using navoki::browsers::readStoreAt;
using navoki::browsers::StoreError;

namespace {

using Pairs = QList<QPair<QString, QString>>;

// Collects title and address in the order in which the callback gets them, so that comparing lists
// also checks the order.
Pairs readPairs(const std::string& path, qint64* count = nullptr)
{
    Pairs pairs;
    // The returned number is handed on separately from the list, so a caller can check that it
    // agrees with the number of callbacks.
    const qint64 n = readStoreAt(path, [&](const BrowserBookmark& b) { pairs.append({b.title, b.url}); });
    if (count)
        *count = n;
    return pairs;
}

// The reason a store is refused with; empty when it is read.
QString refusal(const std::string& path)
{
    // The bookmarks themselves are dropped; what counts is whether the read throws.
    try {
        readPairs(path);
    } catch (const StoreError& e) {
        return e.reason();
    } catch (const std::exception& e) {
        // Another kind of exception also comes back as text, so it shows up as a wrong reason in
        // the comparison instead of ending the test run.
        return QString::fromUtf8(e.what());
    }
    return {};
}

const QString kTilde = QStringLiteral("波〜ﾃｽﾄ");  // WAVE DASH and half-width katakana

// A profile's places.sqlite as a browser leaves it: nested folders, a
// separator, a query, a tag repeating a bookmark, positions added out of
// order. Returns the pairs expected from it, in the tree's order.
Pairs buildPlaces(PlacesDb& db)
{
    db.begin();
    // The menu's children are inserted with positions 1, 2 and 0. Row order would give News, Last,
    // First; the expected list has First, then the contents of News, then Last.
    const int news = db.folder(PlacesDb::kMenu, 1, QStringLiteral("News"));
    db.bookmark(PlacesDb::kMenu, 2, QStringLiteral("Last in menu"), "https://last.example/");
    db.bookmark(PlacesDb::kMenu, 0, QStringLiteral("First in menu"), "https://first.example/");
    const int inner = db.folder(news, 1, QStringLiteral("Inner"));
    // The id is kept for the tag below. Wave has position 0 and Inner position 1, although Inner
    // was inserted first.
    const int tagged = db.bookmark(news, 0, kTilde, "https://wave.example/");
    // The separator and the place: query after it have no counterpart in the expected list:
    // neither counts as a bookmark.
    db.separator(news, 2);
    db.bookmark(news, 3, QStringLiteral("Most visited"), "place:sort=8&maxResults=10");
    db.bookmark(inner, 0, QStringLiteral("Deep"), "http://deep.example/a?b=c");
    // Reading does not judge addresses, so this one is expected back; leaving out javascript: is
    // the import's work.
    db.bookmark(PlacesDb::kToolbar, 0, QStringLiteral("Script"), "javascript:alert(1)");
    const int tag = db.folder(PlacesDb::kTags, 0, QStringLiteral("mytag"));
    // Firefox stores a tag as a folder that refers to the same page again. Walking the tags too
    // would give wave.example twice.
    db.bookmarkOf(tag, 0, tagged);
    // A bookmark without a title is still expected, with an empty one.
    db.bookmark(PlacesDb::kUnfiled, 0, QString(), "ftp://files.example/");
    db.bookmark(PlacesDb::kMobile, 0, QStringLiteral("日本語のタイトル"), "https://mobile.example/");
    db.commit();
    // Depth first, with the roots in the order menu, toolbar, unfiled, mobile. A folder's contents
    // stand at the folder's own position: Deep, inside Inner, comes before Last in menu.
    return {{QStringLiteral("First in menu"), QStringLiteral("https://first.example/")},
            {kTilde, QStringLiteral("https://wave.example/")},
            {QStringLiteral("Deep"), QStringLiteral("http://deep.example/a?b=c")},
            {QStringLiteral("Last in menu"), QStringLiteral("https://last.example/")},
            {QStringLiteral("Script"), QStringLiteral("javascript:alert(1)")},
            {QString(), QStringLiteral("ftp://files.example/")},
            {QStringLiteral("日本語のタイトル"), QStringLiteral("https://mobile.example/")}};
}

// Writes the head and then sets the size with truncate, which fills the rest with a hole that
// reads as zeros. A file of 1 GB thus costs almost no disk space or time.
void makeSparse(const std::string& path, const QByteArray& head, off_t size)
{
    writeAll(path, head);
    QCOMPARE(::truncate(path.c_str(), size), 0);
}

}  // namespace

// Qt calls init() before each test function and also before each data row, so no row sees the
// private copies of another.
class TestBrowserStores : public QObject {
    Q_OBJECT
private slots:
    void init();
    void placesInTreeOrderFromTheLiveBrowser();
    void chromiumInTreeOrder();
    void badStores_data();
    void badStores();
    void privateFolderGoesOnCtrlC();
    void storesOfAHome();
    void unreadableProfile();

private:
    // The order of these two members matters: members are destroyed in reverse, so the environment
    // setting goes before the folder it points to.
    std::optional<QTemporaryDir> runtime_;
    std::optional<EnvAt> runtimeEnv_;
};

void TestBrowserStores::init()
{
    // The private copies go to a folder of the test's own, which is looked
    // at afterwards.
    runtimeEnv_.reset();
    // emplace() deletes the folder of the previous test, which is why the environment setting was
    // dropped first.
    runtime_.emplace();
    // The XDG base directory specification wants the runtime folder open to its owner alone.
    QVERIFY(::chmod(runtime_->path().toLocal8Bit().constData(), 0700) == 0);
    runtimeEnv_.emplace("XDG_RUNTIME_DIR", runtime_->path().toLocal8Bit());
}

void TestBrowserStores::placesInTreeOrderFromTheLiveBrowser()
{
    QTemporaryDir dir;
    const std::string places = pathIn(dir, "places.sqlite");
    Pairs expected;
    PlacesDb browser(places);
    expected = buildPlaces(browser);
    // Puts the seven sample bookmarks into the main file, so that what is added afterwards can be
    // told apart as coming from the log.
    browser.checkpoint();
    // The browser runs: it holds the database alone, and its newest
    // bookmarks are only in the write-ahead log.
    browser.holdAsBrowser();
    // Position 1 in the mobile folder, after the one from buildPlaces, so its pair belongs at the
    // end of the expected list.
    browser.bookmark(PlacesDb::kMobile, 1, QStringLiteral("Only in the log"), "https://wal.example/");
    expected.append({QStringLiteral("Only in the log"), QStringLiteral("https://wal.example/")});
    // Proves the set-up: with an empty log the test would pass without showing that the log is
    // read.
    QVERIFY(QFile(QString::fromStdString(places + "-wal")).size() > 0);
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open_v2(places.c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // An ordinary read-only connection is turned away as busy. This shows that the lock is real
    // and that simply opening the browser's file would not do.
    QCOMPARE(sqlite3_exec(other, "SELECT count(*) FROM moz_bookmarks", nullptr, nullptr, nullptr), SQLITE_BUSY);
    sqlite3_close(other);

    // The list is made after the extra connection is closed and includes the log, so an added or
    // removed side file is noticed as well as a changed one.
    const QStringList names = entriesOf(dir.path());
    std::vector<FileSnapshot> before;
    for (const QString& name : names)
        before.push_back(FileSnapshot::of(pathIn(dir, name.toUtf8().constData())));

    qint64 count = 0;
    QCOMPARE(readPairs(places, &count), expected);
    // Eight: the seven from buildPlaces and the one in the log.
    QCOMPARE(count, expected.size());

    // Nothing of the browser's was written, locked, checkpointed or touched.
    QCOMPARE(entriesOf(dir.path()), names);
    for (int i = 0; i < names.size(); ++i)
        QVERIFY2(FileSnapshot::of(pathIn(dir, names[i].toUtf8().constData())).sameAs(before[size_t(i)]),
                 qPrintable(names[i]));
    // The private copy must be gone as soon as the read is over, not at the end of the program.
    QCOMPARE(entriesOf(runtime_->path()), QStringList());
    // The browser goes on writing as before.
    browser.bookmark(PlacesDb::kMobile, 2, QStringLiteral("After"), "https://after.example/");
}

void TestBrowserStores::chromiumInTreeOrder()
{
    QTemporaryDir dir;
    const std::string file = pathIn(dir, "Bookmarks");
    // Folder sits between two addresses and holds an empty folder and a deeper one. The walk must
    // go down into it before Bar 2, and the empty folder must add nothing.
    const QJsonArray bar{chromiumUrl(QStringLiteral("Bar 1"), QStringLiteral("https://bar1.example/")),
                         chromiumFolder(QStringLiteral("Folder"),
                                        {chromiumUrl(QStringLiteral("Ünïcödé ☃"), QStringLiteral("https://snow.example/")),
                                         chromiumFolder(QStringLiteral("Empty"), {}),
                                         chromiumFolder(QStringLiteral("Deeper"),
                                                        {chromiumUrl(kTilde, QStringLiteral("https://wave.example/"))})}),
                         chromiumUrl(QStringLiteral("Bar 2"), QStringLiteral("https://bar2.example/"))};
    const QJsonArray other{chromiumUrl(QStringLiteral("その他"), QStringLiteral("https://other.example/"))};
    const QJsonArray synced{chromiumUrl(QStringLiteral("Phone"), QStringLiteral("https://phone.example/"))};
    // The arguments are the bar, the other bookmarks and the synced ones, the same order in which
    // their contents are expected.
    writeAll(file, chromiumBookmarks(bar, other, synced));
    const FileSnapshot before = FileSnapshot::of(file);

    qint64 count = 0;
    const Pairs expected{{QStringLiteral("Bar 1"), QStringLiteral("https://bar1.example/")},
                         {QStringLiteral("Ünïcödé ☃"), QStringLiteral("https://snow.example/")},
                         {kTilde, QStringLiteral("https://wave.example/")},
                         {QStringLiteral("Bar 2"), QStringLiteral("https://bar2.example/")},
                         {QStringLiteral("その他"), QStringLiteral("https://other.example/")},
                         {QStringLiteral("Phone"), QStringLiteral("https://phone.example/")}};
    QCOMPARE(readPairs(file, &count), expected);
    // Four from the bar, one from the other bookmarks and one synced; folders are not counted.
    QCOMPARE(count, 6);
    QVERIFY(FileSnapshot::of(file).sameAs(before));
}

// The kind tells badStores() which file to make. The reason need only be the beginning of the
// message.
void TestBrowserStores::badStores_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    const QString corrupt = QStringLiteral("ﾃﾞｰﾀﾍﾞｰｽが壊れているか、途中で切れています");
    QTest::newRow("sqlite header, then garbage") << "garbage" << corrupt;
    QTest::newRow("truncated database") << "truncated" << corrupt;
    QTest::newRow("another schema")
        << "schema"
        << QStringLiteral("Firefox のブックマークのﾃﾞｰﾀﾍﾞｰｽではありません (moz_bookmarks と moz_places がありません)");
    // Both tables are there, but a database without its root folder gets the same reason as one
    // without the tables.
    QTest::newRow("tables without the roots")
        << "no roots"
        << QStringLiteral("Firefox のブックマークのﾃﾞｰﾀﾍﾞｰｽではありません (moz_bookmarks と moz_places がありません)");
    QTest::newRow("JSON, not bookmarks")
        << "json" << QStringLiteral("ブックマークのﾌｧｲﾙではありません (JSON に roots がありません)");
    // Without the position, which the full message adds; the test compares the beginning.
    QTest::newRow("JSON cut short") << "broken json" << QStringLiteral("JSON として読めません");
    QTest::newRow("huge database") << "huge db" << QStringLiteral("ﾌｧｲﾙが大きすぎます (1024 MB まで)");
    QTest::newRow("huge JSON") << "huge json" << QStringLiteral("ﾌｧｲﾙが大きすぎます (128 MB まで)");
    QTest::newRow("plain text") << "text" << QStringLiteral("ブラウザのブックマークのﾌｧｲﾙではありません");
}

void TestBrowserStores::badStores()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const std::string file = pathIn(dir, "store");
    if (kind == "garbage") {
        // The 16 bytes of the real header make the file pass for SQLite, so the damage is found
        // only once the database is used.
        writeAll(file, QByteArray("SQLite format 3\0", 16) + QByteArray(4000, '\x5A'));
    } else if (kind == "truncated" || kind == "no roots") {
        {
            // Two kinds share this database. With 2000 bookmarks it spans many pages, so cutting
            // it in half loses real content and not just free space.
            PlacesDb db(file);
            db.begin();
            for (int i = 0; i < 2000; ++i)
                db.bookmark(PlacesDb::kMenu, i, QStringLiteral("t%1").arg(i), "https://x.example/" + QByteArray::number(i));
            db.commit();
            // Takes away the row from which the tree starts and leaves all the others.
            if (kind == "no roots")
                db.exec("DELETE FROM moz_bookmarks WHERE guid = 'root________'");
            // The log is written back and the journal mode changed, so the whole database is in
            // one file. Otherwise part of the content could be in a log that the cut below does
            // not touch.
            db.checkpoint();
            db.exec("PRAGMA journal_mode=DELETE");
        }
        // Done after the block, when the connection is closed and the file has its final size.
        if (kind == "truncated")
            QCOMPARE(::truncate(file.c_str(), QFile(QString::fromStdString(file)).size() / 2), 0);
    } else if (kind == "schema") {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // A table with the right name is not enough: moz_places is missing and moz_bookmarks has a
        // foreign column.
        sqlite3_exec(db, "CREATE TABLE moz_bookmarks (x); CREATE TABLE notes (y)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    } else if (kind == "json") {
        writeAll(file, R"({"version": 1, "bookmarks": []})");
    } else if (kind == "broken json") {
        // 40 bytes end in the middle of the document, so the objects opened by then are never
        // closed.
        writeAll(file, chromiumBookmarks({chromiumUrl("a", "https://a.example/")}, {}, {}).left(40));
    } else if (kind == "huge db") {
        // 1073741825 bytes, one over the limit of 1024 MB.
        makeSparse(file, QByteArray("SQLite format 3\0", 16), (off_t(1) << 30) + 1);
    } else if (kind == "huge json") {
        // One byte over 128 MB. The zeros after the head are no valid JSON either, so the expected
        // reason also shows that the size is judged before the syntax.
        makeSparse(file, "{\"roots\": ", (off_t(128) << 20) + 1);
    } else {
        writeAll(file, "just some words\n");
    }
    // A refused store must be left alone just like one that is read, and its private copy must not
    // stay behind either.
    const FileSnapshot before = FileSnapshot::of(file);
    QVERIFY2(refusal(file).startsWith(reason), qPrintable(refusal(file)));
    QVERIFY(FileSnapshot::of(file).sameAs(before));
    QCOMPARE(entriesOf(runtime_->path()), QStringList());
}

// A child process makes a private folder with a file in it, reports the path through a pipe and
// sends itself SIGINT. The parent then checks that the folder is gone and that the signal still
// ended the child.
void TestBrowserStores::privateFolderGoesOnCtrlC()
{
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    // The signal is meant to kill, so it has to hit a process other than the one running the
    // tests.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        navoki::browsers::PrivateFolder folder;
        // A file inside makes the cleanup harder: an rmdir alone fails on a folder that is not
        // empty.
        QFile copy(QString::fromStdString(folder.file("copy")));
        if (!copy.open(QIODevice::WriteOnly) || copy.write("bytes") != 5)
            ::_exit(3);
        copy.close();
        // The line break marks the end of the path; the parent cuts it off again with n - 1.
        const std::string path = folder.path() + '\n';
        // The path must go out before the signal, since nothing after raise() should run. The exit
        // codes 3, 4 and 5 tell the failures apart and are not deaths by signal, so the parent
        // notices them.
        if (::write(ends[1], path.data(), path.size()) != ssize_t(path.size()))
            ::_exit(4);
        ::raise(SIGINT);
        ::_exit(5);  // never reached: Ctrl+C still ends the program
    }
    ::close(ends[1]);
    char buffer[600] = {};
    // The parent has closed its own writing end, so this read returns 0 rather than waiting for
    // ever if the child ends without writing.
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer - 1);
    ::close(ends[0]);
    int status = 0;
    // Waiting comes before looking at the folder, because the child removes it on its way out and
    // might not be done yet.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(n > 1);
    const QString folder = QString::fromUtf8(buffer, n - 1);
    QVERIFY(folder.startsWith(runtime_->path() + QStringLiteral("/navoki-browser-")));
    // Tidying up and then leaving with an ordinary exit code would fail here: a shell must be able
    // to see that the program ended by Ctrl+C.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGINT);
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(entriesOf(runtime_->path()), QStringList());
}

// Builds one home with several browsers, installed in the usual way, as snap and as flatpak, and
// compares the stores found and the problems reported, both in order.
void TestBrowserStores::storesOfAHome()
{
    QTemporaryDir root;
    const QString home = root.path() + QStringLiteral("/home");
    const QString config = home + QStringLiteral("/.config");
    const QString outside = root.path() + QStringLiteral("/elsewhere");
    // The database is closed when the lambda returns, so the search finds finished files and no
    // open connections.
    const auto places = [](const QString& folder) {
        QDir().mkpath(folder);
        PlacesDb db((folder + QStringLiteral("/places.sqlite")).toStdString());
        db.bookmark(PlacesDb::kMenu, 0, QStringLiteral("x"), "https://x.example/");
    };
    const QString firefox = home + QStringLiteral("/.mozilla/firefox");
    places(firefox + QStringLiteral("/abcd.default-release"));
    places(home + QStringLiteral("/profiles/work"));
    places(outside + QStringLiteral("/stranger"));
    // loop-a points to loop-b and, on the next line, loop-b back to loop-a, so following either
    // never arrives anywhere.
    QVERIFY(QFile::link(firefox + QStringLiteral("/loop-b"), firefox + QStringLiteral("/loop-a")));
    QVERIFY(QFile::link(firefox + QStringLiteral("/loop-a"), firefox + QStringLiteral("/loop-b")));
    // Five profiles for five cases: a relative path, an absolute path inside the home folder, one
    // outside it, a looping link and a folder that does not exist. The sections Install and
    // General describe no profile and must not turn into one.
    writeFileMakingFolders(firefox + QStringLiteral("/profiles.ini"),
                           "[Install4F96D1932A9F858E]\nDefault=abcd.default-release\n\n"
                           "[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd.default-release\n\n"
                           "[Profile1]\nName=work\nIsRelative=0\nPath=" +
                               (home + QStringLiteral("/profiles/work")).toUtf8() +
                               "\n\n[Profile2]\nName=stranger\nIsRelative=0\nPath=" +
                               (outside + QStringLiteral("/stranger")).toUtf8() +
                               "\n\n[Profile3]\nName=looping\nIsRelative=1\nPath=loop-a\n\n"
                               "[Profile4]\nName=gone\nIsRelative=1\nPath=never.made\n\n[General]\nVersion=2\n");
    const QString snap = home + QStringLiteral("/snap/firefox/common/.mozilla/firefox");
    places(snap + QStringLiteral("/s.default"));
    writeFileMakingFolders(snap + QStringLiteral("/profiles.ini"), "[Profile0]\nName=default\nIsRelative=1\nPath=s.default\n");
    const QString flatpak = home + QStringLiteral("/.var/app/org.mozilla.firefox/.mozilla/firefox");
    places(flatpak + QStringLiteral("/f.default"));
    // There is no IsRelative here, and the profile is still expected below the folder of
    // profiles.ini: a missing key counts as relative.
    writeFileMakingFolders(flatpak + QStringLiteral("/profiles.ini"), "[Profile0]\nName=flat\nPath=f.default\n");

    const QByteArray twoBookmarks =
        chromiumBookmarks({chromiumUrl("a", "https://a.example/")}, {chromiumUrl("b", "https://b.example/")}, {});
    // Local State gives the folders their display names: Default is shown as Person 1, and Profile
    // 1 as 仕事.
    writeFileMakingFolders(config + QStringLiteral("/chromium/Local State"),
                           chromiumLocalState({{"Default", "Person 1"}, {"Profile 1", "仕事"}}));
    writeFileMakingFolders(config + QStringLiteral("/chromium/Default/Bookmarks"), twoBookmarks);
    writeFileMakingFolders(config + QStringLiteral("/chromium/Profile 1/Bookmarks"), twoBookmarks);
    // No Local State: the default profile still counts.
    writeFileMakingFolders(config + QStringLiteral("/google-chrome/Default/Bookmarks"), twoBookmarks);
    writeFileMakingFolders(home + QStringLiteral("/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/"
                                                 "Local State"),
                           chromiumLocalState({{"Default", "Brave"}}));
    writeFileMakingFolders(home + QStringLiteral("/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/"
                                                 "Default/Bookmarks"),
                           twoBookmarks);
    // Also without Local State, so the folder name Default is expected as the profile's display
    // name.
    writeFileMakingFolders(home + QStringLiteral("/snap/chromium/common/chromium/Default/Bookmarks"), twoBookmarks);

    // The config folder is passed separately from the home folder; here it is the usual .config
    // inside it.
    const auto found = navoki::browsers::findStores({home.toStdString(), config.toStdString()});
    QStringList names;
    // Joins the fields into one line per store and cuts off the temporary home folder, whose name
    // differs from run to run.
    for (const auto& store : found.stores)
        names << store.name + QLatin1Char('|') + store.browser + QLatin1Char('|') + store.profile + QLatin1Char('|') +
                     QString::fromStdString(store.path).mid(home.size());
    // Firefox comes first, then Chrome, Chromium and Brave, which is not the order in which the
    // files were made. For Chromium the part after the colon is the folder name, not the display
    // name: chromium:Profile 1 goes with 仕事.
    QCOMPARE(names,
             QStringList({
                 "firefox:default-release|Firefox|default-release|/.mozilla/firefox/abcd.default-release/places.sqlite",
                 "firefox:work|Firefox|work|/profiles/work/places.sqlite",
                 "firefox-snap:default|Firefox (snap)|default|/snap/firefox/common/.mozilla/firefox/s.default/"
                 "places.sqlite",
                 "firefox-flatpak:flat|Firefox (flatpak)|flat|/.var/app/org.mozilla.firefox/.mozilla/firefox/f.default/"
                 "places.sqlite",
                 "chrome:Default|Google Chrome|Default|/.config/google-chrome/Default/Bookmarks",
                 "chromium:Default|Chromium|Person 1|/.config/chromium/Default/Bookmarks",
                 "chromium:Profile 1|Chromium|仕事|/.config/chromium/Profile 1/Bookmarks",
                 "chromium-snap:Default|Chromium (snap)|Default|/snap/chromium/common/chromium/Default/Bookmarks",
                 "brave-flatpak:Default|Brave (flatpak)|Brave|/.var/app/com.brave.Browser/config/BraveSoftware/"
                 "Brave-Browser/Default/Bookmarks",
             }));
    QStringList problems;
    for (const auto& problem : found.problems)
        problems << QString::fromStdString(problem.path).mid(root.path().size()) + QLatin1Char('|') + problem.reason;
    // The profile that was never made is in neither list: a missing folder is passed over in
    // silence, while a path out of the home folder and a link loop are reported.
    QCOMPARE(problems, QStringList({
                           "/elsewhere/stranger|ﾌﾟﾛﾌｧｲﾙがﾎｰﾑ ﾌｫﾙﾀﾞの外を指しています",
                           "/home/.mozilla/firefox/loop-a|ﾌﾟﾛﾌｧｲﾙへのｼﾝﾎﾞﾘｯｸ ﾘﾝｸがﾙｰﾌﾟしています",
                       }));
}

void TestBrowserStores::unreadableProfile()
{
    QTemporaryDir root;
    // QTemporaryDir lets in its owner alone. Unless the folders on the way are opened, the other
    // user would be stopped before reaching the profile, and the test would check the wrong thing.
    QVERIFY(::chmod(root.path().toLocal8Bit().constData(), 0755) == 0);
    const QString home = root.path() + QStringLiteral("/home");
    const QString profile = home + QStringLiteral("/.config/chromium/Default");
    writeFileMakingFolders(profile + QStringLiteral("/Bookmarks"), chromiumBookmarks({}, {}, {}));
    // Set explicitly, so that the result does not depend on the umask under which the folders were
    // made.
    for (const QString& folder : {home, home + "/.config", home + "/.config/chromium"})
        QVERIFY(::chmod(folder.toLocal8Bit().constData(), 0755) == 0);
    // Mode 0 does not stop root, which is why the search below runs as an unprivileged user.
    QVERIFY(::chmod(profile.toLocal8Bit().constData(), 0) == 0);
    navoki::browsers::StorePlaces found;
    if (!asUnprivilegedUser([&] { found = navoki::browsers::findStores({home.toStdString(), home.toStdString() + "/.config"}); }))
        QSKIP("cannot run as an unprivileged user here");
    // Opened again before the comparisons, which may leave the function early, so that the folder
    // can be entered when the temporary tree is removed.
    QVERIFY(::chmod(profile.toLocal8Bit().constData(), 0755) == 0);
    QCOMPARE(found.stores.size(), size_t(0));
    // An unreadable profile must not vanish like a missing one: it gives one problem, with the
    // path of the profile folder and not of the Bookmarks file in it.
    QCOMPARE(found.problems.size(), size_t(1));
    QCOMPARE(QString::fromStdString(found.problems[0].path), profile);
    QCOMPARE(found.problems[0].reason, QStringLiteral("ﾌﾟﾛﾌｧｲﾙのﾌｫﾙﾀﾞを読めません"));
}

QTEST_GUILESS_MAIN(TestBrowserStores)
#include "tst_browser_stores.moc"
