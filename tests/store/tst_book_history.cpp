// The history of a book: its versions (kept from bytes, from an open file,
// by a link or a rename, and through replaceBook on both of its paths), the
// limits and the order in which versions go, a history folder that cannot be
// written (nothing kept, nothing written to the book), kills at every system
// call of a keep, a reader listing while another process keeps, and the undo
// and redo steps across restarts, against outside changes and after changes
// that a kill kept from happening or from being recorded.

#include "store/book_file.h"
#include "store/book_text.h"
#include "store/book_history.h"
#include "store/book_lock.h"
#include "store/book_writer.h"
#include "store/io_error.h"
#include "support/child_process.h"
#include "support/history_checks.h"
#include "support/small_disk.h"
#include "support/syscall_kill.h"
#include "support/temp_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace navoki;
using namespace testing_support;

namespace {

// The tests that need a folder refused hand it to this user and group, which differ from root, the
// user that those tests need to run as.
constexpr uid_t kNobody = 65534;

// "Ｂ行 かきく" in Shift-JIS, as a line's title field holds it.
const std::string kTitle = "\x82\x61\x8d\x73 \x82\xa9\x82\xab\x82\xad";

// A line's length depends on its index and not on the fill letter: 24 for the padded title, 20 for
// the blank and the address, 40 fill letters and the digits, so 85 for indexes 0 to 9. bookOf('x',
// 2) is therefore as long as bookOf('b', 2), which outsideChange needs for its rows of the same
// size with other bytes.
QByteArray bookOf(char fill, int count)
{
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::string title = std::string(1, fill) + " title " + std::to_string(i);
        // Pads "a title 0", 9 characters, with 15 blanks. An int's digits fit in the 16 places
        // left after the first 8, so no title is cut.
        title.resize(24, ' ');
        lines.push_back(title + " http://example.com/" + std::string(40, fill) + std::to_string(i));
    }
    return bookBytes(lines);
}

// Counts with the program's own splitter. changeBook hands this count over with the old content,
// and stepsAcrossRestarts compares it with the count that each version reports.
std::size_t lineCount(const QByteArray& bytes)
{
    std::vector<std::string> lines;
    splitBookText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), lines,
                  std::numeric_limits<std::size_t>::max());
    return lines.size();
}

// The view owns nothing, so the byte array has to outlive it. A temporary handed in directly lives
// to the end of the full expression, which is long enough for a keepBytes call in the same
// statement.
std::string_view viewOf(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Uses lstat, so a link is described itself and not its target. On failure the caller gets a
// zeroed struct with inode 0, and comparisons of inodes then fail instead of reading stale memory.
struct stat statOf(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        st.st_ino = 0;
    return st;
}

FileIdentity identityOf(const std::string& path)
{
    return testing_support::identityOfBook(path);
}

// Points XDG_STATE_HOME at `path` for the object's life.
class StateHomeAt {
public:
    // The old value is saved in the initializer, before the body overwrites the variable. Nested
    // objects come undone in reverse order, so a second one made after a Shelf gives the variable
    // back to the Shelf's folder first.
    explicit StateHomeAt(const QString& path) : previous_(qgetenv("XDG_STATE_HOME"))
    {
        qputenv("XDG_STATE_HOME", path.toLocal8Bit());
    }
    ~StateHomeAt() { qputenv("XDG_STATE_HOME", previous_); }

private:
    QByteArray previous_;
};

// A book in a folder of its own, with a state folder of its own.
class Shelf {
public:
    // The book is written in the body, when the state folder is already in force. A test that
    // wants its book or its state elsewhere still makes a Shelf, for the half that it does use.
    explicit Shelf(const QByteArray& content, const char* name = "book.txt")
        : book_(pathIn(dir_, name)), home_(state_.path())
    {
        writeAll(book_, content);
    }
    const std::string& book() const { return book_; }
    QString folder() const { return dir_.path(); }
    QString state() const { return state_.path(); }

private:
    // The order of these members matters. book_ is built from dir_ and home_ from state_, so the
    // folders come first; on the way out home_ restores the environment before the folders are
    // deleted.
    QTemporaryDir dir_;
    QTemporaryDir state_;
    std::string book_;
    StateHomeAt home_;
};

enum class Move { Change, Undo, Redo };

// One change of the book as the book session makes it: its identity as
// loaded, then under the book's lock its old content kept through
// replaceBook, and the step recorded with the identities before and after;
// then the limits, which never drop a version that a step puts back.
void changeBook(const std::string& book, const QByteArray& content, const Change& change, Move move = Move::Change,
                const std::optional<Step>& step = {}, HistoryLimits limits = {})
{
    // A rename path gives the book a new inode, so the identity before the change can't be had
    // once replaceBook has run.
    const FileIdentity before = identityOf(book);
    const QByteArray old = readAll(book);
    BookLock lock(book, BookLock::Kind::Exclusive);
    BookHistory history(book, limits);
    // The count is that of the old content, because the version holds what the change replaces and
    // not what it writes.
    VersionKeeper keeper = history.keeper(change, lineCount(old));
    const std::string bytes = content.toStdString();
    replaceBook(book, FileText{bytes, nullptr, {}, nullptr}, keeper);
    // Read while the lock is still held, so that another process changing the book under the same
    // lock can't slip in between the write and the recorded identity.
    const FileIdentity after = identityOf(book);
    // Undo and Redo dereference the step, so a caller that passes one of these moves must pass a
    // step too. An ordinary change passes none.
    switch (move) {
    case Move::Change: history.recordChange(before, after); break;
    case Move::Undo: history.recordUndo(*step, before, after); break;
    case Move::Redo: history.recordRedo(*step, before, after); break;
    }
    // A step names the version it puts back, since that may be the oldest one and so the first to
    // go. For an ordinary change the list is empty and the limits apply to the versions without
    // exception.
    history.applyLimits(step ? std::vector<std::string>{step->version.fileName} : std::vector<std::string>{});
}

// Undoes (or redoes) the last change as the session would, each time with a
// history of a fresh run; false when no step is offered.
bool takeStep(const std::string& book, Move move, HistoryLimits limits = {})
{
    // Nothing is carried over from an earlier call, so the steps found here must have come from
    // the history's folder.
    const BookHistory history(book, limits);
    const std::optional<Step> step =
        move == Move::Undo ? history.undoStep(identityOf(book)) : history.redoStep(identityOf(book));
    // Leaves the book and the history as they were, so a refused step adds no version to the
    // counts that the tests check.
    if (!step)
        return false;
    // The whole content is in memory before changeBook starts, so the later limits can't take away
    // what is about to be written.
    const QByteArray content = QByteArray::fromStdString(history.contentOf(step->version));
    const ChangeKind kind = move == Move::Undo ? ChangeKind::Undo : ChangeKind::Redo;
    // The version kept by a step gets the kind Undo or Redo but takes over the title of the
    // version put back, so the title of the original change travels along the chain.
    changeBook(book, content, Change{kind, step->version.change.title}, move, step, limits);
    return true;
}

QByteArray contentOf(const BookHistory& history, const Version& v)
{
    return QByteArray::fromStdString(history.contentOf(v));
}

// Each listed version's change kind, newest first.
QList<int> kindsOf(const std::vector<Version>& versions)
{
    // The kinds become plain ints so that a test can compare the whole list with one QCOMPARE
    // against a list written out by hand.
    QList<int> out;
    for (const Version& v : versions)
        out << static_cast<int>(v.change.kind);
    return out;
}

// Keeps an OldContentKeeper's keep, then dies, as a kill or a power cut
// right after it would.
class KeepThenDie : public OldContentKeeper {
public:
    // Holds a reference, so the inner keeper must outlive this object. SIGKILL can't be caught and
    // runs no destructors, so nothing gets the chance to take the kept version back.
    explicit KeepThenDie(OldContentKeeper& inner) : inner_(inner) {}
    // Passed on without dying, as is discard. The kill has to fall right after a keep, when the
    // version exists and the book is still unchanged.
    nlink_t release(int book, const struct stat& st) override { return inner_.release(book, st); }
    void keepReplaced(const std::string& path, int book, const struct stat& st) override
    {
        inner_.keepReplaced(path, book, st);
        ::raise(SIGKILL);
    }
    // Dies like keepReplaced, so the same class serves both ways in which replaceBook can change a
    // book, by a rename and in place.
    void keepFromCopy(const std::string& copy) override
    {
        inner_.keepFromCopy(copy);
        ::raise(SIGKILL);
    }
    bool discard() override { return inner_.discard(); }

private:
    OldContentKeeper& inner_;
};

// The two Across values make the same calls as Link and Rename. Just the place of the source file
// differs, and with it the result that is expected.
enum class Keeping { Bytes, Copy, Link, Rename, LinkAcross, RenameAcross };
// These are set-ups, not arguments of replaceBook. A second hard link makes it write in place, a
// mount over the book makes its rename fail, and a book on another file system forces a copy for
// the version. Bytes stands for keepBytes alone, which leaves the book unchanged.
enum class Path { Bytes, Rename, InPlace, RenameAcross, MountPoint };
enum class Obstacle { FileInTheWay, LinkInTheWay, OthersFolder, ReadOnly, FullDisk };
// Each value names the thing that the kill kept from happening. The first two leave the old book,
// the last leaves a changed book that the steps know nothing of.
enum class Never { Replaced, WrittenInPlace, Recorded };

}  // namespace

// The declarations let QTest::addColumn and QFETCH carry these types. They stand outside the
// unnamed namespace because the macro specializes a template of Qt's.
Q_DECLARE_METATYPE(Keeping)
Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Obstacle)
Q_DECLARE_METATYPE(Never)
Q_DECLARE_METATYPE(QList<qulonglong>)

class TestBookHistory : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds its tests as private slots and calls each one once per row of the slot with
    // the same name and _data at its end. Each test makes its own Shelf, so none leans on what
    // another left.
    void keepingWays_data();
    void keepingWays();
    void replaceBookKeeps_data();
    void replaceBookKeeps();
    void limits_data();
    void limits();
    void unwritableHistory_data();
    void unwritableHistory();
    void failedChangeKeepsNoVersion_data();
    void failedChangeKeepsNoVersion();
    void unrecordableStep();
    void killsWhileKeeping_data();
    void killsWhileKeeping();
    void readerNeverSeesHalfAVersion();
    void twoWritersKeepOneChain();
    void foreignFiles();

    void stepsAcrossRestarts();
    void restoreTwiceUndoesTheFirst();
    void droppedVersionsLeaveStepsConsistent();
    void outsideChange_data();
    void outsideChange();
    void changeThatNeverHappened_data();
    void changeThatNeverHappened();
};

void TestBookHistory::keepingWays_data()
{
    QTest::addColumn<Keeping>("keeping");
    QTest::newRow("bytes in memory") << Keeping::Bytes;
    QTest::newRow("copy of an open file") << Keeping::Copy;
    QTest::newRow("link, same file system") << Keeping::Link;
    QTest::newRow("rename (a recovery copy taken over)") << Keeping::Rename;
    // Neither a hard link nor a rename can cross file systems, so these two rows expect a copy
    // with an inode of its own although they ask for a link or a rename.
    QTest::newRow("link across file systems: a copy") << Keeping::LinkAcross;
    QTest::newRow("rename across file systems: a copy") << Keeping::RenameAcross;
}

void TestBookHistory::keepingWays()
{
    QFETCH(Keeping, keeping);
    const bool across = keeping == Keeping::LinkAcross || keeping == Keeping::RenameAcross;
    // Stays empty for the rows that need no mount, so these also run without root. The disk is
    // declared before the shelf and so goes after it.
    std::optional<SmallDisk> disk;
    if (across) {
        disk.emplace("4m");
        if (!disk->mounted())
            QSKIP("needs root to mount a tmpfs");
    }
    const QByteArray content = bookOf('k', 300);
    Shelf shelf(content);
    // The file to take lives beside the history (in the state folder) or on another file system.
    const std::string source = across ? disk->file("copy.txt") : (shelf.state() + "/copy.txt").toStdString();
    writeAll(source, content);
    // Taken before the keep, because a rename takes this name away. The inode and device are
    // compared with the version's further down.
    const struct stat sourceStat = statOf(source);

    BookHistory history(shelf.book());
    const Change change{ChangeKind::Recovered, kTitle};
    // Holds what the keep returned, which is then checked against a listing, so that both have to
    // name the same file.
    Version kept;
    switch (keeping) {
    case Keeping::Bytes: kept = history.keepBytes(viewOf(content), change, 300); break;
    case Keeping::Copy: {
        posix::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        kept = history.keepCopy(fd.get(), change, 300);
        break;
    }
    case Keeping::Link:
    case Keeping::LinkAcross: kept = history.keepFile(source, BookHistory::Take::Link, change, 300); break;
    case Keeping::Rename:
    case Keeping::RenameAcross: kept = history.keepFile(source, BookHistory::Take::Rename, change, 300); break;
    }

    const std::vector<Version> listed = history.versions();
    QCOMPARE(listed.size(), std::size_t{1});
    const Version& v = listed.front();
    // The number is the place in the list, counted from 1 for the newest. It isn't the id, which
    // stays with a version when others come or go.
    QCOMPARE(v.number, 1);
    QCOMPARE(v.fileName, kept.fileName);
    QCOMPARE(int(v.change.kind), int(ChangeKind::Recovered));
    QCOMPARE(QByteArray::fromStdString(v.change.title), QByteArray::fromStdString(kTitle));
    QCOMPARE(v.lines, std::size_t{300});
    QCOMPARE(v.size, std::uint64_t(content.size()));
    // The ten minutes leave room for a slow run, yet a time that is off by a time zone's hour
    // would still fail.
    QVERIFY(std::abs(v.kept - std::time(nullptr)) < 600);
    QCOMPARE(contentOf(history, v), content);

    const std::string versionPath = history.folder() + "/" + v.fileName;
    const bool linked = keeping == Keeping::Link || keeping == Keeping::Rename;
    const struct stat versionStat = statOf(versionPath);
    // An inode number is unique within one device only, so both have to match. The comparison
    // works in both directions: a link or a rename must share the file, and the other four ways
    // must not.
    QCOMPARE(versionStat.st_ino == sourceStat.st_ino && versionStat.st_dev == sourceStat.st_dev, linked);
    const bool moved = keeping == Keeping::Rename || keeping == Keeping::RenameAcross;
    // A rename across file systems has to remove the source after copying it, so it must look the
    // same to the caller as a real rename. The other ways leave the source in place.
    QCOMPARE(QFile::exists(QString::fromStdString(source)), !moved);

    // One folder per book, named after it and the SHA-256 of its real path,
    // the user's own, recording its book.
    const QString folderName = QFileInfo(QString::fromStdString(history.folder())).fileName();
    QVERIFY2(QRegularExpression("^book\\.txt\\.[0-9a-f]{32}$").match(folderName).hasMatch(), qPrintable(folderName));
    QCOMPARE(QString::fromStdString(posix::folderOf(history.folder())), shelf.state() + "/navoki/history");
    // The mask takes in the set-id and sticky bits as well, so the mode has to be exactly 0700 and
    // not just closed to others.
    QCOMPARE(statOf(history.folder()).st_mode & 07777, mode_t{0700});
    QCOMPARE(statOf(posix::folderOf(history.folder())).st_mode & 07777, mode_t{0700});
    // The full listing is compared, so a temporary file left over from the keep would fail here.
    // The version comes first because its name starts with digits, which sort before letters.
    QCOMPARE(entriesOf(QString::fromStdString(history.folder())),
             (QStringList{QString::fromStdString(v.fileName), QStringLiteral("book")}));
    QCOMPARE(readAll(history.folder() + "/book"), QByteArray::fromStdString(realBookPath(shelf.book()) + "\n"));
}

void TestBookHistory::replaceBookKeeps_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("linkedFolder");
    QTest::newRow("rename path: the old file linked") << Path::Rename << QByteArray("book.txt") << false;
    QTest::newRow("in place: the recovery copy linked") << Path::InPlace << QByteArray("book.txt") << false;
    QTest::newRow("rename path, book on another file system: a copy")
        << Path::RenameAcross << QByteArray("book.txt") << false;
    // The name is 226 + 4 = 230 bytes. With the dot and the 32 hex digits that a history folder's
    // name carries it would be 263, more than the 255 bytes that common Linux file systems allow,
    // so the name can't go into the folder's in full.
    QTest::newRow("in place, a name of 230 bytes") << Path::InPlace << QByteArray(226, 'n') + ".txt" << false;
    QTest::newRow("rename path, a name of 230 bytes") << Path::Rename << QByteArray(226, 'n') + ".txt" << false;
    QTest::newRow("rename path, book reached through a linked folder")
        << Path::Rename << QByteArray("book.txt") << true;
    // The literal is split after the escapes because a hex escape takes in all the hex digits that
    // follow it: without the split, the letter b would become part of the escape before it.
    const QByteArray oddName("\x83" "u\x83" "b\x83" "N -\nodd .txt");  // Shift-JIS, a blank, a dash, a line feed
    QTest::newRow("rename path, an odd name") << Path::Rename << oddName << false;
    QTest::newRow("in place, an odd name") << Path::InPlace << oddName << false;
    // The copy kept before the rename is taken back, and the recovery copy kept instead.
    QTest::newRow("rename refused (the book is a mount point), then in place")
        << Path::MountPoint << QByteArray("book.txt") << false;
}

void TestBookHistory::replaceBookKeeps()
{
    QFETCH(Path, path);
    QFETCH(QByteArray, name);
    QFETCH(bool, linkedFolder);
    std::optional<SmallDisk> disk;
    if (path == Path::RenameAcross) {
        disk.emplace("4m");
        if (!disk->mounted())
            QSKIP("needs root to mount a tmpfs");
    }
    const QByteArray before = bookOf('a', 150);
    const QByteArray after = bookOf('b', 140);
    Shelf shelf(before, name.constData());
    // For a book on the small disk the shelf supplies just the state folder, and its own book
    // plays no part.
    const std::string book = disk ? disk->file(name.constData()) : shelf.book();
    writeAll(book, before);
    const std::string secondName = posix::folderOf(book) + "/second name.txt";
    // A rename would give the new content to one name and leave the old file under the other. With
    // two names replaceBook therefore has to write into the file itself.
    if (path == Path::InPlace)
        QCOMPARE(::link(book.c_str(), secondName.c_str()), 0);
    std::optional<QTemporaryDir> mounted;
    // Declared after the shelf and the mounted folder, so it is destroyed before them and the
    // mount is gone when they are deleted. As a destructor it also runs when a failed check
    // returns early.
    struct Unmount {
        std::string at;
        ~Unmount()
        {
            if (!at.empty())
                ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount;
    if (path == Path::MountPoint) {
        mounted.emplace();
        const std::string source = pathIn(*mounted, "mounted.txt");
        writeAll(source, before);
        // A bind mount puts one file over another. The kernel refuses a rename onto a mount point,
        // which sends replaceBook from its rename path to writing in place.
        if (::mount(source.c_str(), book.c_str(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("needs root to mount a file over the book");
        // Set once the mount has succeeded. Until then the name is empty and the destructor has
        // nothing to undo.
        unmount.at = book;
    }
    std::string reachedAs = book;
    if (linkedFolder) {
        reachedAs = (shelf.state() + "/shelf link/").toStdString() + name.toStdString();
        QCOMPARE(::symlink(qPrintable(shelf.folder()), qPrintable(shelf.state() + "/shelf link")), 0);
    }
    // Taken after the second link and the mount are in place. For the mount point this is the
    // inode of the mounted file, the one that must still be there afterwards.
    const struct stat old = statOf(book);
    const QStringList bookFolderBefore = entriesOf(QString::fromStdString(posix::folderOf(book)));

    {
        // The block ends the lock and this history before the checks, which then read the result
        // through a new history, from the folder alone.
        BookLock lock(reachedAs, BookLock::Kind::Exclusive);
        BookHistory history(reachedAs);
        VersionKeeper keeper = history.keeper(Change{ChangeKind::Delete, kTitle}, 150);
        const std::string bytes = after.toStdString();
        replaceBook(reachedAs, FileText{bytes, nullptr, {}, nullptr}, keeper);
    }

    QCOMPARE(readAll(book), after);
    BookHistory history(book);
    // The folder is derived from the real path, so a book reached through a link and the same book
    // reached directly must share one history.
    QCOMPARE(BookHistory(reachedAs).folder(), history.folder());
    const std::vector<Version> versions = history.versions();
    QCOMPARE(versions.size(), std::size_t{1});
    QCOMPARE(contentOf(history, versions.front()), before);
    QCOMPARE(int(versions.front().change.kind), int(ChangeKind::Delete));
    QCOMPARE(versions.front().lines, std::size_t{150});
    const struct stat now = statOf(book);
    const struct stat version = statOf(history.folder() + "/" + versions.front().fileName);
    switch (path) {
    case Path::Rename:
        // The old file itself became the version; the book is a new file of one name.
        QCOMPARE(version.st_ino, old.st_ino);
        // This can't fail through a reused inode number, because the version still holds the old
        // file and so keeps its number taken.
        QVERIFY(now.st_ino != old.st_ino);
        QCOMPARE(now.st_nlink, nlink_t{1});
        break;
    case Path::InPlace:
        // The same inode and both names show that the file was written into and not replaced. The
        // version is then a different file, the former recovery copy, with one name left.
        QCOMPARE(now.st_ino, old.st_ino);
        QCOMPARE(now.st_nlink, nlink_t{2});
        QCOMPARE(readAll(secondName), after);
        QCOMPARE(version.st_nlink, nlink_t{1});  // the recovery copy's name is gone
        break;
    case Path::RenameAcross:
        // Inode numbers of two file systems may happen to be equal, so it is enough that either
        // the number or the device differs.
        QVERIFY(version.st_ino != old.st_ino || version.st_dev != old.st_dev);
        // A copy is a new file and gets the history's own mode, whereas a linked version is the
        // old book file itself and brings its mode along.
        QCOMPARE(version.st_mode & 07777, mode_t{0600});
        break;
    case Path::MountPoint:
        // The mounted file must have been written in place. Its content is then also visible under
        // its own name in the other folder.
        QCOMPARE(now.st_ino, old.st_ino);
        QCOMPARE(readAll(pathIn(*mounted, "mounted.txt")), after);
        break;
    case Path::Bytes: break;
    }
    QVERIFY(recoveryCopiesOf(book).empty());
    // The listing before was made with the second name already present, so equality shows that
    // nothing was added beside the book and nothing was lost.
    QCOMPARE(entriesOf(QString::fromStdString(posix::folderOf(book))), bookFolderBefore);
    QCOMPARE(entriesOf(QString::fromStdString(recoveryFolder())), QStringList{"history"});
}

void TestBookHistory::limits_data()
{
    QTest::addColumn<qulonglong>("maxVersions");
    QTest::addColumn<qulonglong>("maxBytes");
    QTest::addColumn<QList<qulonglong>>("sizes");      // of the versions kept, oldest first
    QTest::addColumn<QList<qulonglong>>("survivors");  // their ids, newest first

    // Fifty-three versions of 10 bytes, of which ids 53 down to 4 stay. That is 50 versions, so
    // this row holds only while kHistoryMaxVersions is 50 and kHistoryMaxBytes has room for the
    // 510 bytes present before the last drop.
    QList<qulonglong> fiftyThree;
    QList<qulonglong> newestFifty;
    for (int i = 1; i <= 53; ++i)
        fiftyThree << 10;
    for (qulonglong id = 53; id >= 4; --id)
        newestFifty << id;
    QTest::newRow("the count limit")
        << qulonglong(kHistoryMaxVersions) << qulonglong(kHistoryMaxBytes) << fiftyThree << newestFifty;
    // The fourth version brings the total to 120 bytes; dropping the oldest leaves 90, which fits.
    QTest::newRow("the byte limit") << 50ull << 100ull << QList<qulonglong>{30, 30, 30, 30}
                                    << QList<qulonglong>{4, 3, 2};
    // The third version makes 140 bytes. Without the first it is 50 + 50 = 100, which is not above
    // the limit, so both stay.
    QTest::newRow("exactly at the byte limit") << 50ull << 100ull << QList<qulonglong>{40, 50, 50}
                                               << QList<qulonglong>{3, 2};
    // The total is 210 bytes, and 150 even after both older versions have gone. The newest version
    // stays although it breaks the limit by itself.
    QTest::newRow("one version larger than the byte limit stays alone")
        << 50ull << 100ull << QList<qulonglong>{30, 30, 150} << QList<qulonglong>{3};
    // The first version may stay while it is alone. The second makes 160 bytes, so the first goes,
    // and the third ends at 20.
    QTest::newRow("a large version goes once smaller ones follow")
        << 50ull << 100ull << QList<qulonglong>{150, 10, 10} << QList<qulonglong>{3, 2};
    // Empty versions add nothing to the bytes, so only the count limit of 2 can drop the first of
    // the three.
    QTest::newRow("an empty version counts") << 2ull << 100ull << QList<qulonglong>{0, 0, 0}
                                             << QList<qulonglong>{3, 2};
}

void TestBookHistory::limits()
{
    QFETCH(qulonglong, maxVersions);
    QFETCH(qulonglong, maxBytes);
    QFETCH(QList<qulonglong>, sizes);
    QFETCH(QList<qulonglong>, survivors);
    Shelf shelf("");
    BookHistory history(shelf.book(), HistoryLimits{std::size_t(maxVersions), std::uint64_t(maxBytes)});
    // The n-th version kept: its number, then dots up to its size.
    const auto contentFor = [&](qulonglong n) {
        // Justifying with truncation gives exactly the wanted size: "1" and 29 dots for 30 bytes,
        // and nothing at all for size 0. The leading number tells versions of one size apart.
        return QByteArray::number(n).leftJustified(int(sizes[int(n) - 1]), '.', true);
    };
    // As the session does: the limits after each change is written.
    for (int i = 0; i < sizes.size(); ++i) {
        // The temporary content lives until the call has returned, which is as long as the view of
        // it is needed.
        history.keepBytes(viewOf(contentFor(qulonglong(i) + 1)), Change{ChangeKind::Sort, {}}, 0);
        history.applyLimits();
    }
    QList<qulonglong> ids;
    for (const Version& v : history.versions()) {
        ids << v.id;
        // After drops the number and the id part ways: in the row for the count limit the newest
        // version has number 1 and id 53, the oldest number 50 and id 4.
        QCOMPARE(v.number, int(ids.size()));
        QCOMPARE(contentOf(history, v), contentFor(v.id));
    }
    QCOMPARE(ids, survivors);
    // Counts the files and not the listed versions, so a dropped version must really have left the
    // folder.
    QCOMPARE(entriesOf(QString::fromStdString(history.folder())).size(), survivors.size() + 1);  // and its record
}

void TestBookHistory::unwritableHistory_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<Path>("path");
    QTest::addColumn<int>("error");
    // Each of the four obstacles is tried with each of the three ways, which makes twelve rows.
    // The full disk is added by hand because it has no row for writing in place.
    for (const auto& [path, name] : {std::pair{Path::Bytes, "keepBytes"},
                                     std::pair{Path::Rename, "replaceBook, rename path"},
                                     std::pair{Path::InPlace, "replaceBook, in place"}}) {
        QTest::addRow("a file in the way, %s", name) << Obstacle::FileInTheWay << path << int(kPathNotFound);
        QTest::addRow("a link in the way, %s", name) << Obstacle::LinkInTheWay << path << int(kPathNotFound);
        QTest::addRow("a folder of another user, %s", name) << Obstacle::OthersFolder << path << int(kAccessDenied);
        QTest::addRow("read-only history folder, %s", name) << Obstacle::ReadOnly << path << int(kAccessDenied);
    }
    // A copy in place needs the room the version would take: the recovery copy fails first.
    QTest::newRow("full disk, keepBytes") << Obstacle::FullDisk << Path::Bytes << int(kDiskFull);
    // The book lies in an ordinary temporary folder and the history on the small disk. A link
    // can't reach across, so the version has to be copied, and the copy doesn't fit.
    QTest::newRow("full disk, replaceBook from another file system")
        << Obstacle::FullDisk << Path::Rename << int(kDiskFull);
}

void TestBookHistory::unwritableHistory()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(Path, path);
    QFETCH(int, error);
    if ((obstacle == Obstacle::ReadOnly || obstacle == Obstacle::OthersFolder) && ::geteuid() != 0)
        QSKIP("needs root to act as nobody (root writes any folder) or to give a folder away");
    std::optional<SmallDisk> disk;
    if (obstacle == Obstacle::FullDisk) {
        disk.emplace("64k");
        if (!disk->mounted())
            QSKIP("needs root to mount a tmpfs");
    }
    // The lines alone come to more than 170,000 bytes, against 65,536 on the disk of 64k.
    const QByteArray before = bookOf('a', 2000);  // larger than the small disk
    Shelf shelf(before);
    // Takes the state away from the shelf's folder for the full disk. It is declared after the
    // shelf and therefore restores the variable before the shelf does.
    std::optional<StateHomeAt> home;
    if (disk)
        home.emplace(disk->path());
    const QString state = disk ? disk->path() : shelf.state();
    QVERIFY(QDir(state).mkpath("navoki"));
    switch (obstacle) {
    case Obstacle::FileInTheWay: writeAll((state + "/navoki/history").toStdString(), "not a folder"); break;
    case Obstacle::LinkInTheWay: {
        // The state folder and its history folder may be links; a book's own
        // folder may not.
        QVERIFY(QDir(state).mkdir("elsewhere"));
        QVERIFY(QDir(state).mkpath("navoki/history"));
        // Asking for the folder must not create it, or the link made next under that name would
        // fail.
        const QString own = QString::fromStdString(BookHistory(shelf.book()).folder());
        QVERIFY(QFile::link(state + "/elsewhere", own));
        break;
    }
    case Obstacle::OthersFolder:
        QVERIFY(QDir(state).mkpath("navoki/history"));
        // The folder is open to everybody, so its permissions give no ground for a refusal. What
        // remains is that it belongs to another user.
        QCOMPARE(::chmod(qPrintable(state + "/navoki/history"), 0777), 0);
        QCOMPARE(::chown(qPrintable(state + "/navoki/history"), kNobody, kNobody), 0);
        break;
    case Obstacle::ReadOnly:
        // These folders go to nobody so that the unprivileged user can reach and write them. The
        // history folder is then the one place left where writing fails.
        for (const QString& p : {shelf.folder(), state, state + "/navoki"}) {
            QCOMPARE(::chmod(qPrintable(p), 0777), 0);
            QCOMPARE(::chown(qPrintable(p), kNobody, kNobody), 0);
        }
        QVERIFY(QDir(state).mkpath("navoki/history"));
        QCOMPARE(::chown(qPrintable(state + "/navoki/history"), kNobody, kNobody), 0);
        // The folder can still be read and entered but not written, so that the listing works and
        // just the keep is refused.
        QCOMPARE(::chmod(qPrintable(state + "/navoki/history"), 0500), 0);
        QCOMPARE(::chown(shelf.book().c_str(), kNobody, kNobody), 0);
        break;
    case Obstacle::FullDisk: break;
    }
    if (path == Path::InPlace)
        QCOMPARE(::link(shelf.book().c_str(), (shelf.folder() + "/second.txt").toStdString().c_str()), 0);
    // Taken after the links and changes of owner, so that the comparison below covers the attempt
    // and not the preparation.
    const struct stat old = statOf(shelf.book());
    const QStringList bookFolder = entriesOf(shelf.folder());

    std::string folder;
    std::optional<HistoryError> caught;
    bool otherError = false;
    // The results go into variables outside the lambda. asUnprivilegedUser has to run it in this
    // same process, because what a forked child stored there would be lost.
    const auto attempt = [&] {
        BookHistory history(shelf.book());
        // Noted before the attempt, because the expected message names the folder even when it
        // could not be made.
        folder = history.folder();
        try {
            if (path == Path::Bytes) {
                history.keepBytes(viewOf(before), Change{ChangeKind::Import, {}}, 2000);
            } else {
                BookLock lock(shelf.book(), BookLock::Kind::Exclusive);
                VersionKeeper keeper = history.keeper(Change{ChangeKind::Sort, {}}, 2000);
                const std::string bytes = bookOf('b', 10).toStdString();
                replaceBook(shelf.book(), FileText{bytes, nullptr, {}, nullptr}, keeper);
            }
        } catch (const HistoryError& e) {
            // This handler stands before the general one because the first that matches is taken.
            // Any other exception is noted separately and fails the test.
            caught.emplace(e);
        } catch (const std::exception&) {
            otherError = true;
        }
    };
    if (obstacle == Obstacle::ReadOnly)
        QVERIFY(asUnprivilegedUser(attempt));
    else
        attempt();

    QVERIFY2(caught && !otherError, "no HistoryError");
    QCOMPARE(caught->number(), error);
    // A file where a folder should be is named, and said to be no folder.
    const std::string why = obstacle == Obstacle::FileInTheWay
                                ? (state + "/navoki/history").toStdString() + " はﾌｫﾙﾀﾞではありません"
                                : IoError::textFor(error);
    QCOMPARE(QString::fromUtf8(caught->what()),
             QString::fromStdString("履歴のﾌｫﾙﾀﾞ " + folder + " に書き込めません (" + why + ")"));
    // Nothing kept, nothing written to the book, nothing left beside it.
    QVERIFY(BookHistory(shelf.book()).versions().empty());
    QCOMPARE(readAll(shelf.book()), before);
    const struct stat now = statOf(shelf.book());
    QCOMPARE(now.st_ino, old.st_ino);
    QCOMPARE(now.st_nlink, old.st_nlink);
    // Together with the inode and the link count, the time shows that the book was not even
    // rewritten with the same bytes and that no link to it was left behind.
    QCOMPARE(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
    QCOMPARE(entriesOf(shelf.folder()), bookFolder);
    QVERIFY(recoveryCopiesOf(shelf.book()).empty());
    // At most the record of the book the folder is for.
    if (QFileInfo(QString::fromStdString(folder)).isDir() && !QFileInfo(QString::fromStdString(folder)).isSymLink())
        QCOMPARE(entriesOf(QString::fromStdString(folder)).filter(QRegularExpression("^(?!book$)")), QStringList{});
    if (obstacle == Obstacle::LinkInTheWay)
        QCOMPARE(entriesOf(state + "/elsewhere"), QStringList{});  // nothing went through the link
}

void TestBookHistory::failedChangeKeepsNoVersion_data()
{
    QTest::addColumn<Path>("path");
    QTest::newRow("rename path: the new file does not fit") << Path::Rename;
    QTest::newRow("in place: the write does not fit, the book is put back") << Path::InPlace;
}

void TestBookHistory::failedChangeKeepsNoVersion()
{
    QFETCH(Path, path);
    SmallDisk disk("512k");
    if (!disk.mounted())
        QSKIP("needs root to mount a tmpfs");
    const QByteArray before = bookOf('a', 1000);  // about 80 KB
    // Used for its state folder, which lies off the small disk. The history then has room, and
    // just the write of the book runs out of it.
    Shelf shelf("");
    const std::string book = disk.file("book.txt");
    writeAll(book, before);
    if (path == Path::InPlace)
        QCOMPARE(::link(book.c_str(), disk.file("second.txt").c_str()), 0);
    const QStringList entries = entriesOf(disk.path());

    // Stays 0 when nothing is thrown, so a change that wrongly succeeds fails the comparison with
    // kDiskFull.
    int error = 0;
    try {
        BookLock lock(book, BookLock::Kind::Exclusive);
        BookHistory history(book);
        VersionKeeper keeper = history.keeper(Change{ChangeKind::Import, {}}, 1000);
        // Well over the 524,288 bytes of the whole disk, so the write fails on both paths however
        // little else is stored there.
        const std::string bytes = bookOf('b', 8000).toStdString();  // about 640 KB
        replaceBook(book, FileText{bytes, nullptr, {}, nullptr}, keeper);
    } catch (const HistoryError&) {
        // The error must come from the book. A HistoryError here would tell the user that the
        // history folder is at fault.
        QFAIL("the history was written");
    } catch (const IoError& e) {
        error = e.number();
    }
    QCOMPARE(error, int(kDiskFull));
    QCOMPARE(readAll(book), before);
    QCOMPARE(entriesOf(disk.path()), entries);
    QVERIFY(recoveryCopiesOf(book).empty());
    // The book holds what a version would hold: none is listed.
    QVERIFY(BookHistory(book).versions().empty());
}

void TestBookHistory::unrecordableStep()
{
    SmallDisk disk("64k");
    if (!disk.mounted())
        QSKIP("needs root to mount a tmpfs");
    const QByteArray s0 = bookOf('a', 3), s1 = bookOf('b', 2), s2 = bookOf('c', 1);
    Shelf shelf(s0);
    // Moves the state onto the small disk while the book stays in the shelf's folder. Filling the
    // disk therefore hits the history and not the book.
    StateHomeAt home(disk.path());
    const std::string& book = shelf.book();
    // Leaves one recorded step that fits the book holding s1. The failed recording below must not
    // make this step pass for one that fits s2.
    changeBook(book, s1, Change{ChangeKind::Delete, kTitle});

    // The version is kept and the book changed; then the disk fills up.
    const FileIdentity before = identityOf(book);
    // changeBook can't be used for this change, because the disk has to fill up between its
    // replaceBook and its recordChange.
    BookLock lock(book, BookLock::Kind::Exclusive);
    BookHistory history(book);
    VersionKeeper keeper = history.keeper(Change{ChangeKind::Delete, kTitle}, 2);
    const std::string bytes = s2.toStdString();
    replaceBook(book, FileText{bytes, nullptr, {}, nullptr}, keeper);
    const std::string filler = disk.file("filler");
    // The loop ends at the first append that fails. The history already takes up part of the disk,
    // so this comes before the filler reaches 65,536 bytes, and the bound merely keeps the loop
    // from running on.
    while (QFile(QString::fromStdString(filler)).size() < 64 * 1024) {
        QFile f(QString::fromStdString(filler));
        // The flush matters: a write may just land in the file's buffer and succeed, and the full
        // disk shows up when the buffer goes out.
        if (!f.open(QIODevice::Append) || f.write(QByteArray(4096, 'f')) != 4096 || !f.flush())
            break;
    }
    try {
        history.recordChange(before, identityOf(book));
        QFAIL("the step was recorded on a full disk");
    } catch (const HistoryError& e) {
        QCOMPARE(e.number(), int(kDiskFull));
        QVERIFY(QString::fromUtf8(e.what()).contains(QString::fromStdString(history.folder())));
    }
    // The change stands and its version is listed; the steps left do not fit the book.
    QCOMPARE(readAll(book), s2);
    QCOMPARE(contentOf(history, history.versions().front()), s1);
    // The recorded steps still expect the book as it was with s1. Offering one would put s0 over
    // s2 and pass over the change in between.
    QVERIFY(!history.undoStep(identityOf(book)));
    // The half-written new steps must be removed again, even though the recording failed.
    QCOMPARE(entriesOf(QString::fromStdString(history.folder())).filter(".steps-"), QStringList{});
}

void TestBookHistory::killsWhileKeeping_data()
{
    QTest::addColumn<Path>("path");
    QTest::newRow("keepBytes") << Path::Bytes;
    QTest::newRow("a change, rename path") << Path::Rename;
    QTest::newRow("a change, in place") << Path::InPlace;
    QTest::newRow("a change, book on another file system") << Path::RenameAcross;
}

void TestBookHistory::killsWhileKeeping()
{
    QFETCH(Path, path);
    std::optional<SmallDisk> disk;
    if (path == Path::RenameAcross) {
        disk.emplace("4m");
        if (!disk->mounted())
            QSKIP("needs root to mount a tmpfs");
    }
    const QByteArray before = bookOf('a', 150);
    const QByteArray after = bookOf('b', 140);
    Shelf shelf(before);
    const std::string book = disk ? disk->file("book.txt") : shelf.book();
    writeAll(book, before);
    const QString bookFolder = QString::fromStdString(posix::folderOf(book));
    if (path == Path::InPlace)
        QCOMPARE(::link(book.c_str(), (bookFolder + "/second.txt").toStdString().c_str()), 0);
    const QStringList bookEntries = entriesOf(bookFolder);

    int killed = 0;
    // Each round runs the same work in a child and kills it one system call later than the round
    // before. When the child gets through, every call has been tried.
    for (long call = 1;; ++call) {
        // Bounds the loop in case the work never finishes, for instance when each run makes more
        // calls than the last.
        QVERIFY2(call < 1000, "the keep never got through");
        // Each run starts from the same book and no versions, so that it
        // makes the same calls; what killed runs left besides stays.
        writeAll(book, before);
        // A recovery copy left by the run before would make the check for a torn book below pass
        // without this run having made one.
        for (const std::string& copy : recoveryCopiesOf(book))
            QFile::remove(QString::fromStdString(copy));
        const BookHistory old(book);
        for (const Version& v : old.versions())
            QFile::remove(QString::fromStdString(old.folder() + "/" + v.fileName));
        const TracedRun run = runKilledBeforeCall(call, [&] {
            if (path == Path::Bytes)
                BookHistory(book).keepBytes(viewOf(before), Change{ChangeKind::Import, {}}, 150);
            else
                changeBook(book, after, Change{ChangeKind::Delete, kTitle});
            return std::string("done");
        });
        if (run.end == TracedEnd::Untraceable)
            QSKIP("this system does not let a test trace its child");
        const QString where = QStringLiteral("killed before call %1").arg(call);

        // Every version listed is whole: each is the content before a change.
        const BookHistory history(book);
        for (const Version& v : history.versions()) {
            // A version cut short by the kill must not be listed at all. Since each run starts
            // from the same content, a listed version can be compared with it directly.
            QVERIFY2(contentOf(history, v) == before, qPrintable(where + ": a listed version is not whole"));
            QCOMPARE(v.lines, std::size_t{150});
        }
        const QByteArray now = readAll(book);
        // A kill may leave the old book or the new one. Anything in between is possible just while
        // writing in place, and then the recovery copy has to hold the whole old content.
        if (now != before && now != after) {
            QVERIFY2(path == Path::InPlace, qPrintable(where + ": the book is torn"));
            QVERIFY2(!recoveryCopiesOf(book).empty() && readAll(recoveryCopiesOf(book).front()) == before,
                     qPrintable(where + ": a torn book without its recovery copy"));
        }
        // A step is offered only for a change that happened and was recorded.
        if (const std::optional<Step> step = history.undoStep(identityOf(book))) {
            // The step is recorded after the write. With keepBytes alone no step is recorded, so
            // none may be offered there at any point.
            QVERIFY2(now == after, qPrintable(where + ": an undo offered for a change that did not happen"));
            QCOMPARE(contentOf(history, step->version), before);
        }
        if (run.end == TracedEnd::Finished) {
            QCOMPARE(QByteArray::fromStdString(run.report), QByteArray("done"));
            break;
        }
        ++killed;
    }
    // Guards against a test that proves nothing: if the child had finished before the first kill,
    // the checks would have seen just a completed run.
    QVERIFY(killed > 10);
    // The next keep takes whatever the killed ones left: only versions and
    // the steps stay in the history's folder, nothing beside the book.
    writeAll(book, before);
    // This runs changeBook for the keepBytes row too, which is why a steps file is expected in
    // each row.
    changeBook(book, after, Change{ChangeKind::Delete, kTitle});
    const BookHistory history(book);
    QStringList expected;
    for (const Version& v : history.versions())
        expected << QString::fromStdString(v.fileName);
    expected << "steps" << "book";
    // The folder's listing is compared element by element, so the expected names need the same
    // order.
    expected.sort();
    QCOMPARE(entriesOf(QString::fromStdString(history.folder())), expected);
    QCOMPARE(entriesOf(bookFolder), bookEntries);
    // A version still sharing the book's file would raise this count by one.
    QCOMPARE(statOf(book).st_nlink, nlink_t{path == Path::InPlace ? 2u : 1u});
}

void TestBookHistory::readerNeverSeesHalfAVersion()
{
    Shelf shelf("");
    // Versions of about 4 MB, each filled with its own number, kept by another process.
    const auto contentFor = [](std::uint64_t n) {
        // Letters repeat after 26 versions, so 1 and 27 are both filled with b. The number at the
        // end tells them apart and also shows that the tail of the 4,194,304 bytes arrived.
        return QByteArray(4 << 20, char('a' + n % 26)) + QByteArray::number(qulonglong(n));
    };
    constexpr int kVersions = 40;
    const QString marker = shelf.state() + "/done";
    Child keeper([&] {
        // The destructor writes the marker, so it is also written when a keep throws. Otherwise
        // the reader's loop would wait for it without end.
        struct Done {
            QString marker;
            ~Done() { writeAll(marker.toStdString(), ""); }
        } done{marker};
        BookHistory history(shelf.book(), HistoryLimits{5, kHistoryMaxBytes});
        for (std::uint64_t n = 1; n <= kVersions; ++n)
            history.keepBytes(viewOf(contentFor(n)), Change{ChangeKind::Import, {}}, 1);
        return std::string("done");
    });
    int seen = 0;
    // One object serves the whole loop and the check at the end, so versions() must look into the
    // folder at each call and not remember an earlier listing.
    BookHistory history(shelf.book());
    for (bool last = false; !last;) {
        // The marker is looked up before the listing. Once it is seen, one more full pass follows,
        // and that pass reads the folder as the keeper left it.
        last = QFileInfo::exists(marker);
        for (const Version& v : history.versions()) {
            QByteArray content;
            try {
                content = contentOf(history, v);
            } catch (const IoError&) {
                continue;  // dropped since it was listed
            }
            // Ids count from 1 in the order of the keeps, so the id is also the number that the
            // content was made from.
            QVERIFY2(content == contentFor(v.id), qPrintable(QStringLiteral("version %1 is not whole").arg(v.id)));
            ++seen;
        }
    }
    QVERIFY(keeper.finish());
    QCOMPARE(QByteArray::fromStdString(keeper.report()), QByteArray("done"));
    // Without this check the test would pass even if each version had vanished before it could be
    // read.
    QVERIFY(seen > 0);
    QCOMPARE(history.versions().front().id, std::uint64_t(kVersions));
}

void TestBookHistory::twoWritersKeepOneChain()
{
    // Each change writes a book named by its title; two processes change the
    // book at once, each under the book's lock.
    const auto contentFor = [](const std::string& title) { return QByteArray::fromStdString(title).repeated(500); };
    Shelf shelf(contentFor("start"));
    const std::string& book = shelf.book();
    const auto writer = [&](char who) {
        // The letter is a parameter of the outer lambda and gone once that returns, so it is
        // copied. The rest belongs to the test and outlives both children.
        return [&, who] {
            for (int i = 0; i < 12; ++i) {
                const std::string title = std::string(1, who) + std::to_string(i);
                // The title names the content that this change writes, while the version kept with
                // it holds the content before. The chain check below rests on this shift by one.
                changeBook(book, contentFor(title), Change{ChangeKind::Move, title});
            }
            return std::string("done");
        };
    };
    Child a(writer('a'));
    Child b(writer('b'));
    QVERIFY(a.finish());
    QVERIFY(b.finish());
    QCOMPARE(QByteArray::fromStdString(a.report()), QByteArray("done"));
    QCOMPARE(QByteArray::fromStdString(b.report()), QByteArray("done"));

    // Every change kept what the one before it wrote: one chain, nothing lost.
    const BookHistory history(book);
    const std::vector<Version> versions = history.versions();
    // Two writers with 12 changes each make 24 versions, fewer than the count limit, so none may
    // be missing.
    QCOMPARE(versions.size(), std::size_t{24});
    QCOMPARE(readAll(book), contentFor(versions.front().change.title));
    QCOMPARE(contentOf(history, versions.back()), contentFor("start"));
    // If a0 is written first and then b0, the first version has the title a0 and holds "start",
    // the second the title b0 and holds a0's content. So each version must hold what the next
    // older one's title names; a change that slipped in unseen would break this.
    for (std::size_t i = 0; i + 1 < versions.size(); ++i)
        QCOMPARE(contentOf(history, versions[i]), contentFor(versions[i + 1].change.title));
}

void TestBookHistory::foreignFiles()
{
    Shelf shelf(bookOf('a', 3));
    BookHistory history(shelf.book());
    // Gets id 1. It is kept without a change of the book, so it brings no step with it.
    history.keepBytes("first", Change{ChangeKind::Register, {}}, 1);
    const QString folder = QString::fromStdString(history.folder());
    // Look-alikes, a link and a folder under a version's name, and leftovers of killed keeps.
    const QStringList lookAlikes = {"notes.txt", "0000000009-1-bogus-1-.txt", "0000000009-1-delete-1-0.txt",
                                    "0000000009-1-delete-x-.txt", ".partial-ABC", "x0000000009-1-sort-1-.txt",
                                    "999999999999999999999-1-sort-1-.txt"};
    // Each name misses a version's form somewhere, as with the kind "bogus" or an id of 21 digits,
    // which is more than 64 bits can hold. Such files are neither listed nor removed.
    for (const QString& name : lookAlikes)
        writeAll((folder + "/" + name).toStdString(), "foreign");
    // This name and the next are well formed, so the name alone doesn't decide: a version has to
    // be a regular file, not a link or a folder.
    QVERIFY(QFile::link("/etc/passwd", folder + "/0000000010-1-delete-1-.txt"));
    QVERIFY(QDir(folder).mkdir("0000000011-1-delete-1-.txt"));
    // Taken for the leftover of a killed keep and cleared away, unlike ".partial-ABC" above, whose
    // ending is three characters shorter and which therefore stays.
    writeAll((folder + "/.partial-ABCDEF").toStdString(), "half a ver");
    writeAll((folder + "/.steps-ABCDEF").toStdString(), "half");
    // A damaged steps file must lead to no step and no error, and must not hinder the next change.
    writeAll((folder + "/steps").toStdString(), "navoki history steps 1\nexpect 1 2\nundo x\n");

    QCOMPARE(history.versions().size(), std::size_t{1});
    QVERIFY(!history.undoStep(identityOf(shelf.book())));
    // A change goes on as if the steps were empty; the foreign files stay.
    changeBook(shelf.book(), bookOf('b', 2), Change{ChangeKind::Delete, kTitle});
    const std::vector<Version> versions = history.versions();
    QCOMPARE(versions.size(), std::size_t{2});
    // The next id after 1 is 2, so the foreign files with 9, 10 and 11 in their names don't count
    // towards it.
    QCOMPARE(versions.front().id, std::uint64_t{2});
    QVERIFY(takeStep(shelf.book(), Move::Undo));
    QCOMPARE(readAll(shelf.book()), bookOf('a', 3));
    QStringList entries = entriesOf(folder);
    for (const QString& name : lookAlikes)
        QVERIFY2(entries.contains(name), qPrintable(name));
    QVERIFY(entries.contains("0000000010-1-delete-1-.txt"));
    QVERIFY(entries.contains("0000000011-1-delete-1-.txt"));
    QVERIFY(!entries.contains(".partial-ABCDEF"));
    QVERIFY(!entries.contains(".steps-ABCDEF"));
}

void TestBookHistory::stepsAcrossRestarts()
{
    const QByteArray s0 = bookOf('a', 5), s1 = bookOf('a', 4), s2 = bookOf('c', 4), s3 = bookOf('d', 1);
    Shelf shelf(s0);
    const std::string& book = shelf.book();
    QVERIFY(!BookHistory(book).undoStep(identityOf(book)));

    changeBook(book, s1, Change{ChangeKind::Delete, kTitle});
    changeBook(book, s2, Change{ChangeKind::Sort, {}});
    QVERIFY(!BookHistory(book).redoStep(identityOf(book)));

    // Each step below is taken by a history made afresh, as a new run would.
    QVERIFY(takeStep(book, Move::Undo));
    QCOMPARE(readAll(book), s1);
    QVERIFY(takeStep(book, Move::Undo));
    QCOMPARE(readAll(book), s0);
    // Two changes allow two undos. This refused third one keeps no version, or the list of ten at
    // the end would be longer.
    QVERIFY(!takeStep(book, Move::Undo));
    QVERIFY(takeStep(book, Move::Redo));
    QCOMPARE(readAll(book), s1);
    QVERIFY(takeStep(book, Move::Redo));
    QCOMPARE(readAll(book), s2);
    QVERIFY(!takeStep(book, Move::Redo));
    QVERIFY(takeStep(book, Move::Undo));
    QCOMPARE(readAll(book), s1);

    // An ordinary change ends the redo chain; its undo comes back to s1, the one before to s0.
    changeBook(book, s3, Change{ChangeKind::Move, kTitle});
    QVERIFY(!BookHistory(book).redoStep(identityOf(book)));
    QVERIFY(takeStep(book, Move::Undo));
    QCOMPARE(readAll(book), s1);
    QVERIFY(takeStep(book, Move::Undo));
    QCOMPARE(readAll(book), s0);
    QVERIFY(!takeStep(book, Move::Undo));

    // Every content the book had is kept, newest first, with the change that replaced it.
    const BookHistory history(book);
    const std::vector<Version> versions = history.versions();
    using K = ChangeKind;
    // Ten moves wrote the book, so ten versions exist. From the oldest: Delete, Sort, two undos,
    // two redos, an undo, Move and two more undos. The steps refused in between left nothing.
    const QList<int> kinds = {int(K::Undo), int(K::Undo), int(K::Move), int(K::Undo), int(K::Redo),
                              int(K::Redo), int(K::Undo), int(K::Undo), int(K::Sort), int(K::Delete)};
    QCOMPARE(kindsOf(versions), kinds);
    // Read from the end: the delete replaced s0, the sort s1, the undos s2 and s1, the redos s0
    // and s1, the third undo s2, the move s1, and the last two undos s3 and s1.
    const QList<QByteArray> contents = {s1, s3, s1, s2, s1, s0, s1, s2, s1, s0};
    for (std::size_t i = 0; i < versions.size(); ++i) {
        QCOMPARE(contentOf(history, versions[i]), contents[int(i)]);
        QCOMPARE(versions[i].lines, lineCount(contents[int(i)]));
    }
    // The Shift-JIS bytes must come back unchanged and not converted to another encoding.
    QCOMPARE(QByteArray::fromStdString(versions.back().change.title), QByteArray::fromStdString(kTitle));
}

void TestBookHistory::restoreTwiceUndoesTheFirst()
{
    const QByteArray s0 = bookOf('a', 5), s1 = bookOf('b', 4), s2 = bookOf('c', 3);
    Shelf shelf(s0);
    const std::string& book = shelf.book();
    changeBook(book, s1, Change{ChangeKind::Delete, kTitle});
    changeBook(book, s2, Change{ChangeKind::Delete, kTitle});
    QVERIFY(takeStep(book, Move::Undo));
    QVERIFY(BookHistory(book).redoStep(identityOf(book)));

    // Restoring version 3 (s0) is a change of its own: it ends the redo chain.
    const auto restore = [&](int number) {
        const BookHistory history(book);
        // Version numbers start at 1 and the list at 0. A number past the end throws instead of
        // reading beyond the list.
        const Version v = history.versions().at(std::size_t(number - 1));
        changeBook(book, contentOf(history, v), Change{ChangeKind::Restore, {}});
    };
    // After two changes and an undo the versions hold s2, s1 and s0, newest first, so number 3 is
    // s0 while the book holds s1.
    restore(3);
    QCOMPARE(readAll(book), s0);
    QVERIFY(!BookHistory(book).redoStep(identityOf(book)));
    QCOMPARE(int(BookHistory(book).versions().front().change.kind), int(ChangeKind::Restore));
    // The first restore kept s1 as the new number 1 and moved the others down by one. Restoring
    // number 1 therefore takes the first restore back.
    restore(1);
    QCOMPARE(readAll(book), s1);
    // Each restore can be undone in turn.
    QVERIFY(takeStep(book, Move::Undo));
    QCOMPARE(readAll(book), s0);
    QVERIFY(takeStep(book, Move::Undo));
    QCOMPARE(readAll(book), s1);
}

void TestBookHistory::droppedVersionsLeaveStepsConsistent()
{
    // Three versions at most: every undo and redo keeps one and drops the oldest.
    const QByteArray s[] = {bookOf('a', 1), bookOf('b', 1), bookOf('c', 1), bookOf('d', 1), bookOf('e', 1),
                            bookOf('f', 1)};
    Shelf shelf(s[0]);
    const std::string& book = shelf.book();
    const HistoryLimits three{3, kHistoryMaxBytes};
    const auto step = [&](Move move) { return takeStep(book, move, three); };
    // Pass i keeps s[i - 1] as version i. The limit of three drops the first after pass 4 and the
    // second after pass 5.
    for (int i = 1; i <= 5; ++i)
        changeBook(book, s[i], Change{ChangeKind::Delete, {}}, Move::Change, {}, three);
    // The versions of s2, s3 and s4 are left; the first undo drops that of
    // s2, so two undos are offered. No step drops the version it puts back.
    QVERIFY(step(Move::Undo));
    QCOMPARE(readAll(book), s[4]);
    // The versions of s3, s4 and s5 are left at this point. The undo puts s3 back and keeps s4
    // once more, which makes four, and the oldest is that of s3. This is the case for which
    // changeBook names the step's version to applyLimits.
    QVERIFY(step(Move::Undo));
    QCOMPARE(readAll(book), s[3]);
    // The next undo would need s2, whose version is gone, so nothing may be offered, although the
    // change itself had once been recorded.
    QVERIFY(!step(Move::Undo));
    QVERIFY(step(Move::Redo));
    QCOMPARE(readAll(book), s[4]);
    // s5 exists only as the version that the first undo kept, so the steps since then must not
    // have dropped it.
    QVERIFY(step(Move::Redo));
    QCOMPARE(readAll(book), s[5]);
    QVERIFY(!step(Move::Redo));
    QVERIFY(step(Move::Undo));
    QCOMPARE(readAll(book), s[4]);
    QVERIFY(step(Move::Undo));
    QCOMPARE(readAll(book), s[3]);
    QVERIFY(step(Move::Redo));
    QCOMPARE(readAll(book), s[4]);
    QCOMPARE(BookHistory(book).versions().size(), std::size_t{3});
}

void TestBookHistory::outsideChange_data()
{
    // The "-" is a mark for the test itself and is not written to the book.
    QTest::addColumn<QByteArray>("outside");   // what another program writes; empty: nothing, "-": removal
    QTest::addColumn<bool>("inPlace");          // written in the same file
    QTest::addColumn<bool>("sameTime");         // with the modification time put back
    QTest::addColumn<bool>("hashedNow");        // the identity handed over carries a hash
    QTest::addColumn<bool>("offered");
    QTest::newRow("unchanged") << QByteArray() << false << false << true << true;
    QTest::newRow("unchanged, identity without a hash") << QByteArray() << false << false << false << true;
    // Both books have two lines with the indexes 0 and 1, so their sizes are equal and size alone
    // can't tell them apart.
    QTest::newRow("same size, other bytes, in place") << bookOf('x', 2) << true << false << true << false;
    QTest::newRow("same size and time, other bytes") << bookOf('x', 2) << true << true << true << false;
    QTest::newRow("same size and time, other bytes, identity without a hash")
        << bookOf('x', 2) << true << true << false << false;
    // Equal bytes aren't enough: the step expects the very file that the change left, and this one
    // has another inode.
    QTest::newRow("replaced by another file, same bytes") << bookOf('b', 2) << false << false << true << false;
    QTest::newRow("a line appended") << bookOf('b', 3) << true << false << true << false;
    QTest::newRow("removed") << QByteArray("-") << false << false << true << false;
}

void TestBookHistory::outsideChange()
{
    QFETCH(QByteArray, outside);
    QFETCH(bool, inPlace);
    QFETCH(bool, sameTime);
    QFETCH(bool, hashedNow);
    QFETCH(bool, offered);
    const QByteArray s0 = bookOf('a', 3), s1 = bookOf('b', 2);
    Shelf shelf(s0);
    const std::string& book = shelf.book();
    // Two changes come first, so that an undo that is wrongly offered after the outside change, or
    // a second one after the new start, would have something to go back to.
    changeBook(book, s0 + bookOf('z', 1), Change{ChangeKind::Register, {}});
    changeBook(book, s1, Change{ChangeKind::Delete, kTitle});
    // Taken right after the last change. It supplies the times to put back and the inode and size
    // that the step must expect.
    const struct stat changed = statOf(book);

    if (outside == "-") {
        QVERIFY(QFile::remove(QString::fromStdString(book)));
    } else if (!outside.isEmpty() && inPlace) {
        writeAll(book, outside);
    } else if (!outside.isEmpty()) {
        // Written beside the book, so that the rename stays within one file system and replaces
        // the book with a new inode.
        const std::string other = book + ".other";
        writeAll(other, outside);
        QCOMPARE(::rename(other.c_str(), book.c_str()), 0);
    }
    if (sameTime) {
        const timespec times[2] = {changed.st_atim, changed.st_mtim};
        // Puts the times back to the nanosecond. The file's status change time can't be set this
        // way and still moves on.
        QCOMPARE(::utimensat(AT_FDCWD, book.c_str(), times, 0), 0);
    }
    FileIdentity now = identityOf(book);
    // Makes the identity look as if the content had not been read. A changed book must be refused
    // all the same, and an unchanged one still offered its step.
    if (!hashedNow)
        now.hashed = false;
    const std::optional<Step> step = BookHistory(book).undoStep(now);
    QCOMPARE(bool(step), offered);
    if (step) {
        QCOMPARE(contentOf(BookHistory(book), step->version), s0 + bookOf('z', 1));
        // The step expects the file as the last change left it, not as the version being put back
        // once was.
        QCOMPARE(step->expected.inode, changed.st_ino);
        QCOMPARE(step->expected.size, changed.st_size);
    }
    // With the step offered the steps are still good, and with the book removed there is nothing
    // to change, so neither case has a new start to check.
    if (offered || outside == "-")
        return;

    // A change made on the changed book starts the steps anew: its own undo, and no further.
    const QByteArray changedBook = readAll(book);
    changeBook(book, bookOf('q', 1), Change{ChangeKind::Sort, {}});
    QVERIFY(takeStep(book, Move::Undo));
    QCOMPARE(readAll(book), changedBook);
    // Undoing further would go back to content from before the outside change and silently skip
    // it, so the older step must be gone.
    QVERIFY(!takeStep(book, Move::Undo));
}

void TestBookHistory::changeThatNeverHappened_data()
{
    QTest::addColumn<Never>("never");
    QTest::newRow("killed after the keep, before the rename") << Never::Replaced;
    QTest::newRow("killed after the keep, before the write in place") << Never::WrittenInPlace;
    QTest::newRow("killed after the change, before its step was recorded") << Never::Recorded;
}

void TestBookHistory::changeThatNeverHappened()
{
    QFETCH(Never, never);
    const QByteArray s0 = bookOf('a', 3), s1 = bookOf('b', 2), s2 = bookOf('c', 1), s3 = bookOf('d', 4);
    Shelf shelf(s0);
    const std::string& book = shelf.book();
    const std::string second = (shelf.folder() + "/second.txt").toStdString();
    if (never == Never::WrittenInPlace)
        QCOMPARE(::link(book.c_str(), second.c_str()), 0);
    changeBook(book, s1, Change{ChangeKind::Delete, kTitle});
    // One name, or two for the row written in place. The next change after the kill must end with
    // the same count.
    const nlink_t links = statOf(book).st_nlink;

    // The kill needs a process of its own, or it would take the test down as well.
    Child child([&] {
        BookLock lock(book, BookLock::Kind::Exclusive);
        BookHistory history(book);
        VersionKeeper keeper = history.keeper(Change{ChangeKind::Move, kTitle}, 2);
        const std::string bytes = s2.toStdString();
        // The keeper runs undisturbed here and the book is fully replaced. The kill falls between
        // that and the recordChange that would have followed.
        if (never == Never::Recorded) {
            replaceBook(book, FileText{bytes, nullptr, {}, nullptr}, keeper);
            ::raise(SIGKILL);
        }
        KeepThenDie dying(keeper);
        replaceBook(book, FileText{bytes, nullptr, {}, nullptr}, dying);
        // Reached just when the kill didn't happen. The check of the child's status then fails, as
        // the child has ended normally.
        return std::string("not killed");
    });
    child.finish();
    QVERIFY(WIFSIGNALED(child.status()));

    // Nothing is lost: the content the change would have replaced is listed.
    const BookHistory history(book);
    const std::vector<Version> versions = history.versions();
    // s0 from the first change and s1 from the killed one. When the change never happened, s1 is
    // listed although the book still holds it.
    QCOMPARE(versions.size(), std::size_t{2});
    QCOMPARE(contentOf(history, versions.front()), s1);
    QCOMPARE(int(versions.front().change.kind), int(ChangeKind::Move));
    const std::optional<Step> undo = history.undoStep(identityOf(book));
    if (never == Never::Recorded) {
        // The change happened but its step is unknown: no undo is offered for it, nor for the one before.
        QCOMPARE(readAll(book), s2);
        // The recorded step expects the book with s1, but the book holds s2. Offering it would
        // jump to s0 and lose the unrecorded change from view.
        QVERIFY(!undo);
    } else {
        // The change never happened: the undo offered is still that of the change before.
        QCOMPARE(readAll(book), s1);
        // The killed keep added a version but no step, and the book is still the file that the
        // recorded step expects.
        QVERIFY(undo);
        QCOMPARE(contentOf(history, undo->version), s0);
        QCOMPARE(int(undo->version.change.kind), int(ChangeKind::Delete));
    }

    // The next change writes the book the usual way and its undo comes back to where it started.
    const QByteArray start = readAll(book);
    changeBook(book, s3, Change{ChangeKind::Sort, {}});
    QCOMPARE(readAll(book), s3);
    // A keep killed before the rename leaves the version as a second link to the book's own file.
    // That link must not pass for a second name of the book, nor remain in the count.
    QCOMPARE(statOf(book).st_nlink, links);
    if (never == Never::WrittenInPlace)
        QCOMPARE(readAll(second), s3);
    // If a version still shared the book's inode, a later write in place would change the version
    // along with the book.
    for (const Version& v : BookHistory(book).versions())
        QVERIFY(statOf(history.folder() + "/" + v.fileName).st_ino != statOf(book).st_ino);
    QVERIFY(takeStep(book, Move::Undo));
    QCOMPARE(readAll(book), start);
    // After this undo the step of the first change is next, back to s0. Where the killed change
    // went unrecorded the chain was started anew, so nothing further is offered.
    QCOMPARE(bool(BookHistory(book).undoStep(identityOf(book))), never != Never::Recorded);
}

// Runs the tests with a core application and no display, which is all that files and child
// processes need. The moc file included after it is required because the Q_OBJECT class is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestBookHistory)
#include "tst_book_history.moc"
