// A store that the browser writes while it is read. The program is linked
// with --wrap for pread, so a test can have "the browser" write its file
// right after a read of it: Chromium rewrites Bookmarks whole under another
// name and renames it over the old one; Firefox appends to its log.
#include "browsers/browser_store.h"
#include "support/browser_fixtures.h"
#include "support/temp_files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// The file whose reads set off a write, and how many more times.
std::string watched;
// Each write takes one off, so a test sets how many readings get spoiled; at 0 the wrappers only
// pass reads through.
int writesLeft = 0;
std::function<void()> browserWrites;
bool writing = false;

// Called after every wrapped read. It compares inodes, not names: once a rename has put a new file
// at the watched path, reads through a descriptor of the old file no longer match, and the next
// write waits until the reader opens the path again.
void afterRead(int fd, std::size_t count)
{
    struct stat read {};
    struct stat now {};
    // The first look at a file (its first bytes) is no reading of it yet.
    if (writing || writesLeft <= 0 || count <= 64 || ::fstat(fd, &read) != 0 ||
        ::stat(watched.c_str(), &now) != 0 || read.st_ino != now.st_ino)
        return;
    --writesLeft;
    // A wrapped pread made inside browserWrites comes back to afterRead; the flag keeps it from
    // starting another write within the first.
    writing = true;
    browserWrites();
    writing = false;
}

}  // namespace

extern "C" {
ssize_t __real_pread(int fd, void* buf, size_t count, off_t offset);
// With _FORTIFY_SOURCE, glibc's headers can turn a pread call into this checked form, so it needs
// a wrapper too or such reads would go unnoticed.
ssize_t __real___pread_chk(int fd, void* buf, size_t count, off_t offset, size_t size);

ssize_t __wrap_pread(int fd, void* buf, size_t count, off_t offset)
{
    const ssize_t n = __real_pread(fd, buf, count, offset);
    // The bytes are already in buf, so the caller holds the old content while the file has moved
    // on.
    afterRead(fd, count);
    return n;
}

ssize_t __wrap___pread_chk(int fd, void* buf, size_t count, off_t offset, size_t size)
{
    const ssize_t n = __real___pread_chk(fd, buf, count, offset, size);
    afterRead(fd, count);
    return n;
}
}

namespace {

// On a refusal it returns the titles handed over before the throw; on success it leaves *refusal
// untouched, so callers pass an empty string.
QStringList titlesOf(const std::string& path, QString* refusal)
{
    QStringList titles;
    try {
        navoki::browsers::readStoreAt(path, [&](const navoki::browsers::BrowserBookmark& b) { titles << b.title; });
    } catch (const navoki::browsers::StoreError& e) {
        *refusal = e.reason();
    }
    return titles;
}

const QString kRewritten =
    QStringLiteral("読んでいる間にﾌｧｲﾙが書き換えられました。少し待ってからもう一度実行して下さい");

}  // namespace

class TestRewrittenStores : public QObject {
    Q_OBJECT
private slots:
    void init();
    void chromiumRewritesBookmarks_data();
    void chromiumRewritesBookmarks();
    void firefoxWritesItsLog_data();
    void firefoxWritesItsLog();

private:
    std::optional<QTemporaryDir> runtime_;
    std::optional<EnvAt> runtimeEnv_;
};

// Runs before each data row, so every row starts with an empty runtime folder, which the closing
// entriesOf checks rely on.
void TestRewrittenStores::init()
{
    runtimeEnv_.reset();
    runtime_.emplace();
    runtimeEnv_.emplace("XDG_RUNTIME_DIR", runtime_->path().toLocal8Bit());
}

void TestRewrittenStores::chromiumRewritesBookmarks_data()
{
    QTest::addColumn<int>("writes");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("once: read again") << 1 << QStringList{"version 1"} << QString();
    // With 2 writes the second reading is spoiled as well. The empty list also demands that no
    // bookmark was handed over before the refusal.
    QTest::newRow("on every reading: refused") << 2 << QStringList() << kRewritten;
}

void TestRewrittenStores::chromiumRewritesBookmarks()
{
    QFETCH(int, writes);
    QFETCH(QStringList, titles);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const std::string file = pathIn(dir, "Bookmarks");
    const auto version = [](int n) {
        return chromiumBookmarks({chromiumUrl(QStringLiteral("version %1").arg(n), "https://v.example/")}, {}, {});
    };
    writeAll(file, version(0));
    int made = 0;
    watched = file;
    writesLeft = writes;
    browserWrites = [&] {
        writeAll(file + ".tmp", version(++made));
        QCOMPARE(std::rename((file + ".tmp").c_str(), file.c_str()), 0);
    };
    QString refused;
    QCOMPARE(titlesOf(file, &refused), titles);
    QCOMPARE(refused, refusal);
    // Shows that the writes really happened: without them the first row would have read "version
    // 0".
    QCOMPARE(made, writes);
    QCOMPARE(entriesOf(runtime_->path()), QStringList());
}

void TestRewrittenStores::firefoxWritesItsLog_data()
{
    // Same rows, but the titles column is not fetched here, as it holds the Chromium result.
    chromiumRewritesBookmarks_data();
}

void TestRewrittenStores::firefoxWritesItsLog()
{
    QFETCH(int, writes);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const std::string file = pathIn(dir, "places.sqlite");
    PlacesDb browser(file);
    browser.bookmark(PlacesDb::kMenu, 0, QStringLiteral("first"), "https://first.example/");
    browser.holdAsBrowser();
    browser.bookmark(PlacesDb::kMenu, 1, QStringLiteral("second"), "https://second.example/");
    int made = 0;
    // The write leaves this file's inode as it is, so here only writesLeft ends the writes.
    watched = file;
    writesLeft = writes;
    browserWrites = [&] {
        ++made;
        // made is already raised, so the first write passes 2, following the 0 and 1 used above.
        browser.bookmark(PlacesDb::kMenu, 1 + made, QStringLiteral("written %1").arg(made), "https://w.example/");
    };
    QString refused;
    const QStringList titles = titlesOf(file, &refused);
    QCOMPARE(refused, refusal);
    QCOMPARE(made, writes);
    if (refusal.isEmpty())
        QCOMPARE(titles, QStringList({"first", "second", "written 1"}));
    // Checked after a refusal too: neither outcome may leave anything in the runtime folder.
    QCOMPARE(entriesOf(runtime_->path()), QStringList());
}

QTEST_GUILESS_MAIN(TestRewrittenStores)
#include "tst_rewritten_stores.moc"
