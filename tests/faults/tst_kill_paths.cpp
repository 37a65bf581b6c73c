// Rewrites killed with SIGKILL on both ways a book is rewritten: a new file
// renamed over it, and in place after a synced copy of the old content has
// gone to the recovery folder (a book with a second hard link; a book in a
// folder where the writer may not add a file; a book whose owner the writer
// could not give back). The writer is killed right before each of its file
// calls in turn, and at random moments. After every kill the book holds
// exactly the old or the new content, or it is torn and a recovery copy
// holds the old content; every copy that recoveryCopiesOf lists is whole.
// Temporary files that a killed writer leaves are removed by the next
// rewrite of that book, and nothing else is. The same for the two writers
// that hold no book's lock: the sort's work file and a book being made. What
// a killed one leaves is removed by the next one, however young; what a live
// one is writing (stopped before its lock, or before its rename) stays, and
// it goes on to put its file in place.

#include "faults/fault_injection.h"
#include "store/book_file.h"
#include "store/book_writer.h"
#include "support/book_writes.h"
#include "support/child_process.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <sys/stat.h>

using namespace navoki;
using namespace testing_support;

namespace {

constexpr uid_t kNobody = 65534;

enum class Way { Rename, HardLink, ReadOnlyFolder, OtherOwner };

// A writer that holds no book's lock: the sort's work file, or a new book.
enum class Unlocked { WorkFile, NewBook };

const char* fileNameOf(Unlocked what)
{
    return what == Unlocked::WorkFile ? "URLTemp.TXT" : "book.txt";
}

// What the writer does: the work file is written whole, the lines are
// appended to the book (which makes it when missing).
void writeUnlocked(Unlocked what, const std::string& path, const std::vector<std::string>& lines)
{
    if (what == Unlocked::WorkFile)
        writeWorkFile(path, lines);
    else
        appendEntryLines(path, lines);
}

std::vector<std::string> bookOf(char fill, int lines)
{
    std::vector<std::string> out;
    for (int i = 0; i < lines; ++i) {
        std::string title = std::string(1, fill) + " title " + std::to_string(i);
        title.resize(24, ' ');
        out.push_back(title + " http://example.com/" + std::string(50, fill) + std::to_string(i));
    }
    return out;
}

QStringList folderEntries(const std::string& folder)
{
    return QDir(QString::fromStdString(folder))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// One book set up for one way of rewriting, with its own recovery folder.
class Shelf {
public:
    explicit Shelf(Way way) : way_(way)
    {
        QVERIFY(::chmod(qPrintable(dir_.path()), 0755) == 0);
        folder_ = dir_.path().toStdString() + "/shelf";
        QVERIFY(::mkdir(folder_.c_str(), way == Way::OtherOwner ? 0777 : 0755) == 0);
        QVERIFY(::chmod(folder_.c_str(), way == Way::OtherOwner ? 0777 : 0755) == 0);
        book_ = folder_ + "/book.txt";
        writeAll(book_, "");
        if (way == Way::HardLink) {
            otherName_ = folder_ + "/other name.txt";
            QVERIFY(::link(book_.c_str(), otherName_.c_str()) == 0);
        }
        if (way == Way::ReadOnlyFolder)
            QVERIFY(::chown(book_.c_str(), kNobody, kNobody) == 0);
        QVERIFY(::chmod(book_.c_str(), way == Way::OtherOwner ? 0666 : 0644) == 0);
        if (asNobody())
            QVERIFY(::chown(qPrintable(state_.path()), kNobody, kNobody) == 0);
        oldStateHome_ = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", state_.path().toLocal8Bit());
        struct stat st {};
        QVERIFY(::stat(book_.c_str(), &st) == 0);
        inode_ = st.st_ino;
    }
    ~Shelf() { qputenv("XDG_STATE_HOME", oldStateHome_); }

    bool asNobody() const { return way_ == Way::ReadOnlyFolder || way_ == Way::OtherOwner; }
    const std::string& book() const { return book_; }
    const std::string& folder() const { return folder_; }

    // Sets the book's bytes in place (same file, same owner), and clears the
    // recovery folder.
    void reset(const QByteArray& bytes)
    {
        writeAll(book_, bytes);
        for (const auto& copy : recoveryCopiesOf(book_))
            QFile::remove(QString::fromStdString(copy));
    }

    // What a killed rewrite from `before` to `after` left behind; counts it.
    void check(const QByteArray& before, const QByteArray& after, const QString& where)
    {
        const QByteArray now = readAll(book_);
        const std::vector<std::string> copies = recoveryCopiesOf(book_);
        for (const auto& copy : copies)
            QVERIFY2(readAll(copy) == before,
                     qPrintable(where + ": a listed recovery copy is not the old content: " +
                                QString::fromStdString(copy)));
        if (now == before) {
            ++sawOld;
        } else if (now == after) {
            ++sawNew;
        } else {
            QVERIFY2(!copies.empty(), qPrintable(where + QStringLiteral(": the book is torn (%1 bytes) and no "
                                                                        "recovery copy holds the old content")
                                                             .arg(now.size())));
            ++sawTorn;
        }
        if (!otherName_.empty()) {
            struct stat st {};
            QVERIFY(::stat(book_.c_str(), &st) == 0);
            QVERIFY2(st.st_ino == inode_, qPrintable(where + ": the hard-linked book was replaced"));
            QVERIFY2(readAll(otherName_) == now, qPrintable(where + ": the two names differ"));
        }
    }

    // What the recovery folder holds besides listed copies.
    QStringList unlistedRecoveryFiles() const
    {
        QStringList left = QDir(QString::fromStdString(recoveryFolder()))
                               .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const auto& copy : recoveryCopiesOf(book_))
            left.removeAll(QString::fromStdString(posixName(copy)));
        return left;
    }

    QStringList expectedEntries() const
    {
        return otherName_.empty() ? QStringList{"book.txt"} : QStringList{"book.txt", "other name.txt"};
    }

    int sawOld = 0;
    int sawNew = 0;
    int sawTorn = 0;

private:
    static std::string posixName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

    Way way_;
    QTemporaryDir dir_;
    QTemporaryDir state_;
    QByteArray oldStateHome_;
    std::string folder_;
    std::string book_;
    std::string otherName_;
    ino_t inode_ = 0;
};

// The rename path meets random kills in faults_kill_rewrite; a book of root
// rewritten by nobody takes the same in-place steps as a hard-linked one.
void addWays(bool killBeforeEveryCall)
{
    QTest::addColumn<Way>("way");
    if (killBeforeEveryCall)
        QTest::newRow("rename") << Way::Rename;
    QTest::newRow("in place: second hard link") << Way::HardLink;
    QTest::newRow("in place: folder closed to nobody") << Way::ReadOnlyFolder;
    if (!killBeforeEveryCall)
        QTest::newRow("in place: nobody, book of root") << Way::OtherOwner;
}

bool killedBySigkill(const Child& child)
{
    return WIFSIGNALED(child.status()) && WTERMSIG(child.status()) == SIGKILL;
}

}  // namespace

Q_DECLARE_METATYPE(Way)
Q_DECLARE_METATYPE(Unlocked)

class TestKillPaths : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void killBeforeEveryCall_data() { addWays(true); }
    void killBeforeEveryCall();
    void killAtRandomMoments_data() { addWays(false); }
    void killAtRandomMoments();
    void staleTemporariesAreRemoved();
    void killedUnlockedWritersLeaveNothing_data();
    void killedUnlockedWritersLeaveNothing();
    void liveUnlockedWriterKeepsItsFile_data();
    void liveUnlockedWriterKeepsItsFile();

private:
    std::optional<OwnStateHome> stateHome_;
};

void TestKillPaths::initTestCase()
{
    stateHome_.emplace();
}

void TestKillPaths::killBeforeEveryCall()
{
    QFETCH(Way, way);
    if (way != Way::Rename && way != Way::HardLink && ::geteuid() != 0)
        QSKIP("needs root to act as nobody");
    Shelf shelf(way);
    if (QTest::currentTestFailed())
        return;
    // More than 100 lines, so that the kept lines are written too.
    const std::vector<std::string> lines = bookOf('a', 1500);
    std::vector<std::string> rotated = lines;
    std::rotate(rotated.begin(), rotated.begin() + 1, rotated.begin() + 100);
    const QByteArray before = testing_support::bookBytes(lines);
    const QByteArray after = testing_support::bookBytes(rotated);

    // The rewrite of a loaded book, as the delete and move commands make it;
    // the child kills itself right before its step-th file call.
    for (int step = 1;; ++step) {
        QVERIFY2(step < 500, "the rewrite never got through");
        shelf.reset(before);
        Child child([&] {
            if (shelf.asNobody() && !becomeNobody())
                return std::string("cannot become nobody");
            const LoadedBook loaded = readBook(shelf.book());
            std::vector<std::string> listed(loaded.lines);
            std::rotate(listed.begin(), listed.begin() + 1, listed.end());
            faults::arm(step, 0, faults::Mode::Kill);
            CheckedRewrite rewrite(shelf.book(), loaded.identity);
            rewrite.write(FileText{{}, &listed, loaded.kept});
            faults::disarm();
            return std::string("done");
        });
        child.finish();
        const QString where = QStringLiteral("killed before call %1").arg(step);
        if (!killedBySigkill(child)) {
            // Every call has had its kill: the rewrite now completes, and
            // takes the temporary files of the killed ones with it.
            QCOMPARE(QByteArray::fromStdString(child.report()), QByteArray("done"));
            QCOMPARE(readAll(shelf.book()), after);
            QVERIFY(recoveryCopiesOf(shelf.book()).empty());
            QCOMPARE(folderEntries(shelf.folder()), shelf.expectedEntries());
            QCOMPARE(shelf.unlistedRecoveryFiles(), QStringList{});
            break;
        }
        shelf.check(before, after, where);
        if (QTest::currentTestFailed())
            return;
    }
    qInfo("old content %d times, new %d times, torn with a recovery copy %d times", shelf.sawOld, shelf.sawNew,
          shelf.sawTorn);
    if (way != Way::Rename)
        QVERIFY(shelf.sawTorn > 0);  // the in-place write was met half done
}

void TestKillPaths::killAtRandomMoments()
{
    QFETCH(Way, way);
    if (way != Way::Rename && way != Way::HardLink && ::geteuid() != 0)
        QSKIP("needs root to act as nobody");
    constexpr int kTrials = 8;
    Shelf shelf(way);
    if (QTest::currentTestFailed())
        return;
    const std::vector<std::string> first = bookOf('a', 6000);
    const std::vector<std::string> second = bookOf('b', 5500);
    const QByteArray firstBytes = testing_support::bookBytes(first);
    const QByteArray secondBytes = testing_support::bookBytes(second);
    shelf.reset(firstBytes);

    std::mt19937 random(20240611);
    long oneRewrite = 0;  // microseconds, measured in the first trial
    for (int trial = 0; trial < kTrials; ++trial) {
        const bool firstOnDisk = readAll(shelf.book()) == firstBytes;
        // The child rewrites back and forth and reports each completed rewrite.
        int done[2];
        QCOMPARE(::pipe(done), 0);
        Child child([&] {
            ::close(done[0]);
            if (shelf.asNobody() && !becomeNobody())
                return std::string("cannot become nobody");
            for (bool writeFirst = !firstOnDisk;; writeFirst = !writeFirst) {
                RewriteBook(shelf.book(), writeFirst ? first : second);
                const char one = 1;
                if (::write(done[1], &one, 1) != 1)
                    return std::string("cannot report");
            }
        });
        ::close(done[1]);
        char byte = 0;
        QCOMPARE(::read(done[0], &byte, 1), ssize_t{1});
        if (oneRewrite == 0) {
            // Time one rewrite, so that the kills below spread over a whole one.
            const auto t0 = std::chrono::steady_clock::now();
            QCOMPARE(::read(done[0], &byte, 1), ssize_t{1});
            oneRewrite = std::max<long>(
                1000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                          .count());
        }
        ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<long>(0, oneRewrite * 6 / 5)(random)));
        child.killNow();
        // Every completed rewrite has been reported: the one cut short (if
        // any) started from the content the reports lead to.
        int completed = 0;
        while (::read(done[0], &byte, 1) == 1)
            ++completed;
        ::close(done[0]);
        QVERIFY2(killedBySigkill(child), child.report().c_str());
        // Each completed rewrite swapped the content on disk.
        completed += trial == 0 ? 2 : 1;
        const bool firstLast = (completed % 2 == 1) != firstOnDisk;
        const QByteArray& before = firstLast ? firstBytes : secondBytes;
        const QByteArray& after = firstLast ? secondBytes : firstBytes;
        shelf.check(before, after, QStringLiteral("trial %1").arg(trial));
        if (QTest::currentTestFailed())
            return;
        const QByteArray now = readAll(shelf.book());
        shelf.reset(now == firstBytes || now == secondBytes ? now : before);
    }
    qInfo("old content %d times, new %d times, torn with a recovery copy %d times", shelf.sawOld, shelf.sawNew,
          shelf.sawTorn);
    // The next rewrite, not killed, takes what the killed ones left behind.
    Child last([&] {
        if (shelf.asNobody() && !becomeNobody())
            return std::string("cannot become nobody");
        RewriteBook(shelf.book(), second);
        return std::string("done");
    });
    QVERIFY(last.finish());
    QCOMPARE(QByteArray::fromStdString(last.report()), QByteArray("done"));
    QCOMPARE(readAll(shelf.book()), secondBytes);
    QVERIFY(recoveryCopiesOf(shelf.book()).empty());
    QCOMPARE(shelf.unlistedRecoveryFiles(), QStringList{});
    QCOMPARE(folderEntries(shelf.folder()), shelf.expectedEntries());
}

void TestKillPaths::staleTemporariesAreRemoved()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    const QByteArray before = testing_support::bookBytes(bookOf('a', 150));
    writeAll(book, before);

    // Killed right before its rename, a rewrite leaves its whole temporary file.
    Child child([&] {
        faults::armKillAt("rename", 1);
        RewriteBook(book, bookOf('b', 120));
        return std::string("done");
    });
    child.finish();
    QVERIFY(killedBySigkill(child));
    QCOMPARE(readAll(book), before);
    const QStringList left = folderEntries(dir.path().toStdString());
    QCOMPARE(left.size(), 2);
    const QString temporary = left.at(0);
    QVERIFY2(QRegularExpression(R"(^\.book\.txt\.navoki-[A-Za-z0-9]{6}$)").match(temporary).hasMatch(),
             qPrintable(temporary));

    // Files that only look alike, or are not ours, stay.
    const QStringList others = {".book.txt.other", ".other.txt.navoki-ABCDEF", ".book.txt.navoki-ABC",
                                ".book.txt.navoki-NOBODY", "book.txt.navoki-ABCDEF"};
    for (const QString& name : others)
        writeAll(pathIn(dir, qPrintable(name)), "not ours");
    QCOMPARE(::chown(pathIn(dir, ".book.txt.navoki-NOBODY").c_str(), kNobody, kNobody), 0);
    QVERIFY(QDir(dir.path()).mkdir(".book.txt.navoki-FOLDER"));

    const std::vector<std::string> lines = bookOf('c', 130);
    RewriteBook(book, lines);
    QCOMPARE(readAll(book), testing_support::bookBytes(lines));
    QStringList expected = others;
    expected << ".book.txt.navoki-FOLDER" << "book.txt";
    expected.sort();
    QCOMPARE(folderEntries(dir.path().toStdString()), expected);
    for (const QString& name : others)
        QCOMPARE(readAll(pathIn(dir, qPrintable(name))), QByteArray("not ours"));
}

void TestKillPaths::killedUnlockedWritersLeaveNothing_data()
{
    QTest::addColumn<Unlocked>("what");
    QTest::newRow("the sort's work file") << Unlocked::WorkFile;
    QTest::newRow("a new book") << Unlocked::NewBook;
}

void TestKillPaths::killedUnlockedWritersLeaveNothing()
{
    QFETCH(Unlocked, what);
    QTemporaryDir dir;
    const std::string path = pathIn(dir, fileNameOf(what));
    const std::vector<std::string> lines = bookOf('w', 3000);
    const QByteArray whole = testing_support::bookBytes(lines);

    // Killed right before each of its file calls in turn: the file is never
    // there in part, and each writer removes what the killed ones before it
    // left, although those are only moments old.
    int leftBehind = 0;
    for (int step = 1;; ++step) {
        QVERIFY2(step < 500, "the writer never got through");
        QFile::remove(QString::fromStdString(path));
        Child child([&] {
            faults::arm(step, 0, faults::Mode::Kill);
            writeUnlocked(what, path, lines);
            faults::disarm();
            return std::string("done");
        });
        child.finish();
        const QString where = QStringLiteral("killed before call %1").arg(step);
        QStringList entries = folderEntries(dir.path().toStdString());
        if (entries.removeAll(QString::fromUtf8(fileNameOf(what))) > 0)
            QVERIFY2(readAll(path) == whole, qPrintable(where + ": the file is there in part"));
        if (!killedBySigkill(child)) {
            QCOMPARE(QByteArray::fromStdString(child.report()), QByteArray("done"));
            QCOMPARE(entries, QStringList());
            break;
        }
        QVERIFY2(entries.size() <= 1, qPrintable(where + ": left behind " + entries.join(", ")));
        leftBehind += static_cast<int>(entries.size());
    }
    QVERIFY(leftBehind > 0);  // the kills did leave temporary files
}

void TestKillPaths::liveUnlockedWriterKeepsItsFile_data()
{
    QTest::addColumn<Unlocked>("what");
    QTest::addColumn<QString>("stopBefore");  // the call the first writer stops before
    QTest::addColumn<bool>("takenAway");      // so that its temporary file is another's leftover

    QTest::newRow("work file: the first sort stops before its lock") << Unlocked::WorkFile << "flock" << true;
    QTest::newRow("work file: the first sort stops before its rename") << Unlocked::WorkFile << "rename" << false;
    QTest::newRow("new book: the first writer stops before its lock") << Unlocked::NewBook << "flock" << true;
    QTest::newRow("new book: the first writer stops before taking the name")
        << Unlocked::NewBook << "renameat2" << false;
}

void TestKillPaths::liveUnlockedWriterKeepsItsFile()
{
    QFETCH(Unlocked, what);
    QFETCH(QString, stopBefore);
    QFETCH(bool, takenAway);
    QTemporaryDir dir;
    const std::string path = pathIn(dir, fileNameOf(what));
    const std::vector<std::string> first = bookOf('f', 200);
    const std::vector<std::string> second = bookOf('s', 100);

    Child child([&] {
        faults::armStopAt(stopBefore.toStdString(), 1);
        writeUnlocked(what, path, first);
        faults::disarm();
        return std::string("done");
    });
    QVERIFY(child.waitUntilStopped());
    const QStringList whileStopped = folderEntries(dir.path().toStdString());
    QCOMPARE(whileStopped.size(), 1);
    const QString temporary = whileStopped.front();

    // The second writer meets the first one's temporary file: one made but
    // not yet locked is a leftover like any other; a locked one stays.
    writeUnlocked(what, path, second);
    QStringList entries = folderEntries(dir.path().toStdString());
    QCOMPARE(entries.contains(temporary), !takenAway);

    child.resume();
    QVERIFY(child.finish());
    QCOMPARE(QByteArray::fromStdString(child.report()), QByteArray("done"));
    // The work file is the first sort's, renamed last; the new book holds
    // the second writer's lines, then the first one's.
    if (what == Unlocked::WorkFile)
        QCOMPARE(readAll(path), testing_support::bookBytes(first));
    else
        QCOMPARE(readAll(path), testing_support::bookBytes(second) + testing_support::bookBytes(first));
    QCOMPARE(folderEntries(dir.path().toStdString()), QStringList{QString::fromUtf8(fileNameOf(what))});
}

QTEST_GUILESS_MAIN(TestKillPaths)
#include "tst_kill_paths.moc"
