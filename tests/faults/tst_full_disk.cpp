// Real full disks: a small tmpfs filled up to leave a little less room each
// time, so that the rewrite and the append meet the end of the space at
// every point of their writing; and a tmpfs without a free inode. Either the
// operation completes, or it fails with error 112 and leaves the book and
// the folder as they were. A hard-linked book is rewritten in place, after a
// copy of its old content has gone to the recovery folder: on a roomy disk,
// or on the full one, where a copy that cannot be written stops the rewrite
// before the book is touched. Needs root to mount; skipped otherwise.

#include "store/book_file.h"
#include "store/book_writer.h"
#include "store/io_error.h"
#include "support/book_writes.h"
#include "support/child_process.h"
#include "support/io_errors.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/mount.h>
#include <unistd.h>

using namespace navoki;
using testing_support::errorNumberOf;
using testing_support::pathIn;
using testing_support::RewriteBook;
using testing_support::readAll;
using testing_support::writeAll;

namespace {

// A tmpfs mounted on a temporary folder for the life of the object.
class SmallDisk {
public:
    explicit SmallDisk(const char* options)
    {
        mountPoint_ = dir_.path().toLocal8Bit();
        mounted_ = ::mount("tmpfs", mountPoint_.constData(), "tmpfs", 0, options) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(mountPoint_.constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const QTemporaryDir& dir() const { return dir_; }
    std::string path(const char* name) const { return pathIn(dir_, name); }
    QStringList entries() const
    {
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name);
    }

private:
    QTemporaryDir dir_;
    QByteArray mountPoint_;
    bool mounted_ = false;
};

// Writes `path` until the disk refuses more, then gives back `margin` bytes.
void fillLeaving(const std::string& path, off_t margin)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    const std::string chunk(512, 'f');
    off_t size = 0;
    for (;;) {
        const ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n <= 0)
            break;
        size += n;
    }
    QVERIFY(errno == ENOSPC);
    QCOMPARE(::ftruncate(fd, std::max<off_t>(0, size - margin)), 0);
    ::close(fd);
}

std::vector<std::string> numbered(const char* word, int count, std::size_t width)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string l = word + std::to_string(i);
        l.resize(width, '.');
        out.push_back(l);
    }
    return out;
}

QByteArrayList toList(const std::vector<std::string>& lines)
{
    QByteArrayList out;
    for (const auto& l : lines)
        out.push_back(QByteArray::fromStdString(l));
    return out;
}

}  // namespace

class TestFullDisk : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { stateHome_.emplace(); }
    void fillingUp_data();
    void fillingUp();
    void noFreeInode();

private:
    std::optional<testing_support::OwnStateHome> stateHome_;
};

void TestFullDisk::fillingUp_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArrayList>("lines");  // the line to append, or the lines to rewrite with
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("hardLinked");      // so rewritten in place
    QTest::addColumn<bool>("recoveryOnDisk");  // the recovery folder on the full disk too
    QTest::addColumn<bool>("alwaysFits");      // the new content takes no more room than the old

    const QByteArray book = testing_support::bookBytes(numbered("old entry ", 60, 70));  // about 4 KB
    const QByteArray line(9000, 'L');
    QTest::newRow("append a long line") << true << book << QByteArrayList{line} << book + line + "\r\n" << false
                                        << false << false;
    QTest::newRow("append to a book without a line end")
        << true << book + "unended" << QByteArrayList{line} << book + "unended\r\n" + line + "\r\n" << false << false
        << false;
    const auto larger = numbered("new entry ", 150, 90);
    const auto smaller = numbered("kept ", 40, 70);
    for (const bool hardLinked : {false, true}) {
        for (const bool recoveryOnDisk : {false, true}) {
            if (recoveryOnDisk && !hardLinked)
                continue;
            const char* how = !hardLinked       ? ""
                              : recoveryOnDisk ? ", in place, recovery on the full disk"
                                               : ", in place";
            QTest::addRow("rewrite larger%s", how)
                << false << book << toList(larger) << testing_support::bookBytes(larger) << hardLinked << recoveryOnDisk << false;
            // Written in place with its copy elsewhere, a smaller book needs
            // no new room at all.
            QTest::addRow("rewrite smaller%s", how) << false << book << toList(smaller) << testing_support::bookBytes(smaller) << hardLinked
                                                    << recoveryOnDisk << (hardLinked && !recoveryOnDisk);
        }
    }
}

void TestFullDisk::fillingUp()
{
    QFETCH(bool, append);
    QFETCH(QByteArray, before);
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, after);
    QFETCH(bool, hardLinked);
    QFETCH(bool, recoveryOnDisk);
    QFETCH(bool, alwaysFits);
    std::vector<std::string> newLines;
    for (const QByteArray& l : lines)
        newLines.push_back(l.toStdString());

    SmallDisk disk("size=96k,mode=0755");
    if (!disk.mounted())
        QSKIP("cannot mount a small tmpfs here (needs root)");
    const std::string book = disk.path("book.txt");
    const std::string filler = disk.path("filler");
    const std::string secondName = disk.path("second.txt");
    QStringList entries{"book.txt", "filler"};
    if (hardLinked) {
        writeAll(book, before);
        QCOMPARE(::link(book.c_str(), secondName.c_str()), 0);
        entries << "second.txt";
    }
    const QByteArray stateHome = qgetenv("XDG_STATE_HOME");
    const QString stateOnDisk = QString::fromStdString(disk.path("state"));
    if (recoveryOnDisk) {
        qputenv("XDG_STATE_HOME", stateOnDisk.toLocal8Bit());
        entries << "state";
    }
    struct RestoreStateHome {
        QByteArray value;
        ~RestoreStateHome() { qputenv("XDG_STATE_HOME", value); }
    } restoreStateHome{stateHome};
    const QString recovery = QString::fromStdString(recoveryFolder());

    // From no room at all to room for everything, half a kilobyte at a time.
    int completed = 0;
    int refused = 0;
    for (off_t margin = 0; margin <= 40 * 1024; margin += 512) {
        QVERIFY(::unlink(filler.c_str()) == 0 || errno == ENOENT);
        writeAll(book, before);
        QDir(recovery).removeRecursively();
        if (recoveryOnDisk)
            QVERIFY(QDir().mkpath(stateOnDisk));
        fillLeaving(filler, margin);
        if (QTest::currentTestFailed())
            return;

        const int number = errorNumberOf([&] {
            if (append)
                AppendEntryLine(book, newLines.front());
            else
                RewriteBook(book, newLines);
        });
        const QString where = QStringLiteral("with %1 bytes given back").arg(margin);
        QVERIFY2(disk.entries() == entries, qPrintable(where + ": a file was left behind"));
        QVERIFY2(QDir(recovery).entryList(QDir::Files | QDir::Hidden).isEmpty(),
                 qPrintable(where + ": a recovery copy was left behind"));
        if (hardLinked)
            QVERIFY2(readAll(secondName) == readAll(book), qPrintable(where + ": the two names differ"));
        if (number == 0) {
            ++completed;
            QVERIFY2(readAll(book) == after, qPrintable(where + ": completed, but the book is not the new content"));
        } else {
            ++refused;
            QVERIFY2(number == kDiskFull, qPrintable(where + ": error " + QString::number(number)));
            QVERIFY2(readAll(book) == before, qPrintable(where + ": failed, and the book changed"));
        }
    }
    // The sweep went from a refused operation to a completed one.
    if (alwaysFits)
        QCOMPARE(refused, 0);
    else
        QVERIFY(refused > 0);
    QVERIFY(completed > 0);
}

void TestFullDisk::noFreeInode()
{
    SmallDisk disk("size=1m,nr_inodes=8,mode=0755");
    if (!disk.mounted())
        QSKIP("cannot mount a small tmpfs here (needs root)");
    const std::string book = disk.path("book.txt");
    const QByteArray before = testing_support::bookBytes(numbered("entry ", 10, 40));
    writeAll(book, before);
    // Use up the remaining inodes with empty files.
    int files = 0;
    for (;; ++files) {
        const std::string name = disk.path(("used" + std::to_string(files)).c_str());
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            QCOMPARE(errno, ENOSPC);
            break;
        }
        ::close(fd);
    }
    const QStringList entries = disk.entries();

    // The rewrite needs a new file for its temporary copy: refused, book kept.
    QCOMPARE(errorNumberOf([&] { RewriteBook(book, {"a", "b"}); }), int(kDiskFull));
    QCOMPARE(readAll(book), before);
    QCOMPARE(disk.entries(), entries);

    // Appending to the existing book needs no new file.
    QCOMPARE(errorNumberOf([&] { AppendEntryLine(book, "appended"); }), 0);
    QCOMPARE(readAll(book), before + "appended\r\n");

    // A new book cannot be created; nothing is left.
    QCOMPARE(errorNumberOf([&] { AppendEntryLine(disk.path("new.txt"), "x"); }), int(kDiskFull));
    QCOMPARE(disk.entries(), entries);
}

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_full_disk.moc"
