// Several processes write one book at the same time: appenders adding
// numbered lines, and rewriters that load the book, rotate its listed lines
// by one and write it back with everything past the 100th line kept; all of
// one user, or of two users (the book's owner, who replaces it by a rename,
// and another, who may write it but not add files beside it and so writes it
// in place) in a folder the other may read or only pass through. At the end
// every line is in the book exactly once and whole. Then the lock itself:
// held by another process or by another open file of this one, it makes
// loads, appends and rewrites wait, and then give up with error 32 having
// written nothing.

#include "store/book_file.h"
#include "store/book_lock.h"
#include "store/book_text.h"
#include "store/io_error.h"
#include "support/book_writes.h"
#include "support/child_process.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <vector>

using namespace navoki;
using namespace testing_support;

namespace {

// A line that names its writer and number, long enough that a torn or
// joined line cannot pass for another one.
std::string numberedLine(const std::string& who, int n)
{
    std::string title = who + " " + std::to_string(n);
    title.resize(24, ' ');
    return title + " http://example.com/" + who + "/" + std::to_string(n) + "/" + std::string(40, char('a' + n % 26));
}

std::vector<std::string> startingLines(int count)
{
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(numberedLine("start", i));
    return lines;
}

QStringList folderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Appends `count` numbered lines one by one, with short pauses between them
// as between a user's saves (back to back, one writer would keep the lock
// nearly all the time and the others would only get it after it is done).
// A lock that stays busy too long (error 32) has written nothing, so that
// append is tried again.
std::string appendLines(const std::string& book, const std::string& who, int count, unsigned seed)
{
    int busy = 0;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 10000);
    for (int i = 0; i < count; ++i) {
        ::usleep(static_cast<useconds_t>(pause(random)));
        for (;;) {
            try {
                AppendEntryLine(book, numberedLine(who, i));
                break;
            } catch (const IoError& e) {
                if (e.number() != kSharingViolation)
                    return "error " + std::to_string(e.number()) + " at line " + std::to_string(i);
                ++busy;
            }
        }
    }
    return "ok busy=" + std::to_string(busy);
}

// `count` times: loads the book, and rewrites it with its listed lines
// rotated by one; a book changed since the load is loaded again. A short
// pause between the load and the rewrite, as a user's between opening a
// book and giving a command, lets the appenders change the book meanwhile.
std::string rotateLines(const std::string& book, int count, unsigned seed)
{
    int changed = 0;
    int busy = 0;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause(0, 15000);
    for (int i = 0; i < count; ++i) {
        for (;;) {
            try {
                const LoadedBook loaded = readBook(book);
                ::usleep(static_cast<useconds_t>(pause(random)));
                CheckedRewrite rewrite(book, loaded.identity);
                std::vector<std::string> listed(loaded.lines);
                if (!listed.empty())
                    std::rotate(listed.begin(), listed.begin() + 1, listed.end());
                rewrite.write(FileText{{}, &listed, loaded.kept});
                break;
            } catch (const BookChangedError&) {
                ++changed;
            } catch (const IoError& e) {
                if (e.number() != kSharingViolation)
                    return "error " + std::to_string(e.number()) + " in rewrite " + std::to_string(i);
                ++busy;
            }
        }
    }
    return "ok changed=" + std::to_string(changed) + " busy=" + std::to_string(busy);
}

enum class Holder { OtherProcess, OtherOpenFile, OtherProcessThroughHardLink };

// The owner of the book in the two-user rows, and the other user.
constexpr uid_t kOwner = 64999;
constexpr uid_t kOther = 65534;

}  // namespace

Q_DECLARE_METATYPE(Holder)

class TestConcurrentWriters : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void writersAtOnce_data();
    void writersAtOnce();
    void lockHeldElsewhere_data();
    void lockHeldElsewhere();
    void writerWaitsForTheHolder();

private:
    std::optional<OwnStateHome> stateHome_;
};

void TestConcurrentWriters::initTestCase()
{
    stateHome_.emplace();
}

void TestConcurrentWriters::writersAtOnce_data()
{
    QTest::addColumn<int>("appenders");
    QTest::addColumn<int>("appends");  // lines per appender
    QTest::addColumn<int>("rewriters");
    QTest::addColumn<int>("rewrites");  // per rewriter
    QTest::addColumn<int>("folderMode");  // 0: one user; else two users, the owner's folder with this mode

    QTest::newRow("append against rewrite") << 1 << 80 << 1 << 30 << 0;
    QTest::newRow("append against append") << 2 << 80 << 0 << 0 << 0;
    QTest::newRow("append against two rewriters") << 1 << 80 << 2 << 20 << 0;
    // Each user appends and rewrites.
    QTest::newRow("two users, folder 0711") << 2 << 80 << 2 << 20 << 0711;
    QTest::newRow("two users, folder 0755") << 2 << 80 << 2 << 20 << 0755;
}

void TestConcurrentWriters::writersAtOnce()
{
    QFETCH(int, appenders);
    QFETCH(int, appends);
    QFETCH(int, rewriters);
    QFETCH(int, rewrites);
    QFETCH(int, folderMode);
    const bool twoUsers = folderMode != 0;
    if (twoUsers && ::geteuid() != 0)
        QSKIP("needs root to act as two users");

    QTemporaryDir dir;
    std::string folder = dir.path().toStdString();
    if (twoUsers) {
        // The owner's folder, which the other user may only pass through
        // (0711) or also read (0755); each user's own recovery folder.
        QCOMPARE(::chmod(folder.c_str(), 0711), 0);
        for (const uid_t user : {kOwner, kOther}) {
            const std::string sub = folder + "/" + std::to_string(user);
            QCOMPARE(::mkdir(sub.c_str(), 0700), 0);
            QCOMPARE(::chown(sub.c_str(), user, user), 0);
        }
        folder += "/shelf";
        QCOMPARE(::mkdir(folder.c_str(), 0700), 0);
        QCOMPARE(::chown(folder.c_str(), kOwner, kOwner), 0);
        QCOMPARE(::chmod(folder.c_str(), mode_t(folderMode)), 0);
    }
    const std::string book = folder + "/book.txt";
    // More than 100 lines, so that the lines past the 100th, which a rewrite
    // only carries over, take part too.
    const std::vector<std::string> start = startingLines(150);
    writeAll(book, testing_support::bookBytes(start));
    if (twoUsers) {
        QCOMPARE(::chown(book.c_str(), kOwner, kOwner), 0);
        QCOMPARE(::chmod(book.c_str(), 0666), 0);
    }

    // Every writer waits for one go, so that they start together; with two
    // users, the writers take turns at being the owner and the other.
    int go[2];
    QCOMPARE(::pipe(go), 0);
    int writers = 0;
    auto waitForGo = [&, twoUsers](int writer) {
        ::close(go[1]);
        if (twoUsers) {
            const uid_t user = writer % 2 == 0 ? kOwner : kOther;
            const std::string state = dir.path().toStdString() + "/" + std::to_string(user);
            if (::setenv("XDG_STATE_HOME", state.c_str(), 1) != 0 || !becomeUser(user, user))
                return false;
        }
        char byte;
        return ::read(go[0], &byte, 1) == 0;
    };
    std::vector<std::unique_ptr<Child>> children;
    for (int a = 0; a < appenders; ++a) {
        const std::string who = "appender" + std::to_string(a);
        children.push_back(std::make_unique<Child>([&, who, a, writer = writers++] {
            return waitForGo(writer) ? appendLines(book, who, appends, 104729u * unsigned(a + 1))
                                     : std::string("no go");
        }));
    }
    for (int r = 0; r < rewriters; ++r)
        children.push_back(std::make_unique<Child>([&, r, writer = writers++] {
            return waitForGo(writer) ? rotateLines(book, rewrites, 7919u * unsigned(r + 1)) : std::string("no go");
        }));
    ::close(go[0]);
    ::close(go[1]);

    for (auto& child : children) {
        const bool finished = child->finish(std::chrono::minutes(2));
        qInfo("writer %d: %s", int(child->pid()), child->report().c_str());
        QVERIFY2(finished, "a writer did not finish");
        QVERIFY2(child->report().starts_with("ok"), child->report().c_str());
    }

    // Count every line of the whole book.
    const QByteArray bytes = readAll(book);
    std::vector<std::string> lines;
    splitBookText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), lines, SIZE_MAX);
    QCOMPARE(testing_support::bookBytes(lines), bytes);  // every line ends with CR LF, nothing else is there
    std::map<std::string, int> seen;
    for (const auto& l : lines)
        ++seen[l];
    std::vector<std::string> expected = start;
    for (int a = 0; a < appenders; ++a)
        for (int i = 0; i < appends; ++i)
            expected.push_back(numberedLine("appender" + std::to_string(a), i));
    int lost = 0;
    int doubled = 0;
    for (const auto& l : expected) {
        const auto it = seen.find(l);
        if (it == seen.end())
            ++lost;
        else if (it->second > 1)
            doubled += it->second - 1;
    }
    const std::size_t known = std::count_if(seen.begin(), seen.end(), [&](const auto& entry) {
        return std::find(expected.begin(), expected.end(), entry.first) != expected.end();
    });
    const int torn = static_cast<int>(seen.size() - known);
    qInfo("%zu lines: %d lost, %d torn, %d doubled", lines.size(), lost, torn, doubled);
    QCOMPARE(lost, 0);
    QCOMPARE(torn, 0);
    QCOMPARE(doubled, 0);
    QCOMPARE(lines.size(), expected.size());

    // Lines of one appender that went past the listed 100 keep their order.
    for (int a = 0; a < appenders; ++a) {
        const std::string who = "appender" + std::to_string(a) + " ";
        int last = -1;
        for (std::size_t i = 100; i < lines.size(); ++i) {
            if (!lines[i].starts_with(who))
                continue;
            const int n = std::stoi(lines[i].substr(who.size()));
            QVERIFY2(n > last, qPrintable(QString::fromStdString(lines[i])));
            last = n;
        }
    }
    QCOMPARE(folderEntries(QString::fromStdString(folder)), QStringList{"book.txt"});
    if (twoUsers) {
        struct stat st {};
        QCOMPARE(::stat(book.c_str(), &st), 0);
        QCOMPARE(st.st_uid, kOwner);
        QCOMPARE(st.st_mode & 07777, mode_t(0666));
        for (const uid_t user : {kOwner, kOther})
            QCOMPARE(folderEntries(dir.path() + "/" + QString::number(user) + "/navoki"), QStringList());
    }
}

void TestConcurrentWriters::lockHeldElsewhere_data()
{
    QTest::addColumn<Holder>("holder");
    QTest::addColumn<bool>("loadWaits");

    // Each row takes the few seconds that a writer waits for the lock.
    QTest::newRow("another process writes; the book is reached through a link") << Holder::OtherProcess << true;
    QTest::newRow("another process writes; the book is reached through a hard link elsewhere")
        << Holder::OtherProcessThroughHardLink << true;
    QTest::newRow("another open file of this process reads") << Holder::OtherOpenFile << false;
}

void TestConcurrentWriters::lockHeldElsewhere()
{
    QFETCH(Holder, holder);
    QFETCH(bool, loadWaits);

    QTemporaryDir dir;
    QTemporaryDir linkDir;
    const std::string book = pathIn(dir, "book.txt");
    const QByteArray before = testing_support::bookBytes(startingLines(120));
    writeAll(book, before);
    // The lock is taken on the book file itself, so a writer that comes
    // through a link or a second name in another folder meets it too.
    std::string used = book;
    if (holder == Holder::OtherProcess) {
        used = pathIn(linkDir, "link.txt");
        std::filesystem::create_symlink(book, used);
    } else if (holder == Holder::OtherProcessThroughHardLink) {
        used = pathIn(linkDir, "second name.txt");
        QCOMPARE(::link(book.c_str(), used.c_str()), 0);
    }
    const LoadedBook loaded = readBook(used);
    const QStringList entries = folderEntries(dir.path());

    // The holder takes the lock, says so, and keeps it until told to stop.
    int ready[2];
    int stop[2];
    QCOMPARE(::pipe(ready), 0);
    QCOMPARE(::pipe(stop), 0);
    std::optional<Child> other;
    std::optional<BookLock> ownLock;
    if (holder == Holder::OtherOpenFile) {
        ownLock.emplace(book, BookLock::Kind::Shared);
    } else {
        other.emplace([&] {
            ::close(ready[0]);
            ::close(stop[1]);
            BookLock lock(book, BookLock::Kind::Exclusive);
            const char one = 1;
            if (::write(ready[1], &one, 1) != 1)
                return std::string("cannot signal");
            char byte;
            if (::read(stop[0], &byte, 1) < 0)
                _exit(3);
            return std::string("ok");
        });
        char byte = 0;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t{1});
    }

    // All four at once, each on its own thread (and so its own open file).
    auto errorOf = [](std::function<void()> op) {
        return std::async(std::launch::async, [op] {
            try {
                op();
            } catch (const IoError& e) {
                return e.number();
            } catch (const BookChangedError&) {
                return -1;
            }
            return 0;
        });
    };
    auto append = errorOf([&] { AppendEntryLine(used, "appended"); });
    auto rewrite = errorOf([&] { RewriteBook(used, {"rewritten"}); });
    auto checkedRewrite = errorOf([&] {
        CheckedRewrite rw(used, loaded.identity);
        const std::vector<std::string> lines{"rewritten"};
        rw.write(FileText{{}, &lines, loaded.kept});
    });
    auto load = errorOf([&] { readBook(used); });
    const int appendError = append.get();
    const int rewriteError = rewrite.get();
    const int checkedRewriteError = checkedRewrite.get();
    const int loadError = load.get();

    ownLock.reset();
    ::close(stop[1]);
    if (other)
        QVERIFY(other->finish());
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(stop[0]);

    QCOMPARE(appendError, int(kSharingViolation));
    QCOMPARE(rewriteError, int(kSharingViolation));
    QCOMPARE(checkedRewriteError, int(kSharingViolation));
    QCOMPARE(loadError, loadWaits ? int(kSharingViolation) : 0);
    QCOMPARE(readAll(book), before);
    QCOMPARE(folderEntries(dir.path()), entries);

    // Once the lock is free, the same append goes through.
    AppendEntryLine(used, "appended");
    QCOMPARE(readAll(book), before + "appended\r\n");
}

void TestConcurrentWriters::writerWaitsForTheHolder()
{
    // The holder writes a line of its own while it holds the lock; an append
    // started meanwhile must wait for it and land after that line.
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, "first\r\n");
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    Child holder([&] {
        ::close(ready[0]);
        BookLock lock(book, BookLock::Kind::Exclusive);
        const char one = 1;
        if (::write(ready[1], &one, 1) != 1)
            return std::string("cannot signal");
        ::usleep(300 * 1000);
        const int fd = ::open(book.c_str(), O_WRONLY | O_APPEND);
        const bool written = fd >= 0 && ::write(fd, "holder\r\n", 8) == 8;
        ::close(fd);
        return std::string(written ? "ok" : "cannot write");
    });
    ::close(ready[1]);
    char byte = 0;
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t{1});
    ::close(ready[0]);

    AppendEntryLine(book, "waiter");
    QVERIFY(holder.finish());
    QCOMPARE(QByteArray::fromStdString(holder.report()), QByteArray("ok"));
    QCOMPARE(readAll(book), QByteArray("first\r\nholder\r\nwaiter\r\n"));
}

QTEST_GUILESS_MAIN(TestConcurrentWriters)
#include "tst_concurrent_writers.moc"
