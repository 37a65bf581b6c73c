// What a rewrite keeps of a book besides its bytes (hard links, mode, owner,
// extended attributes, ACLs), what the store does with files that are not
// books (FIFOs, devices: refused at once, never waited on), running out of
// memory, and the sort's work file, which is always a new file of ours
// whatever was planted at its name.

#include "store/book_file.h"
#include "store/book_writer.h"
#include "store/file_bytes.h"
#include "store/io_error.h"
#include "support/book_writes.h"
#include "support/child_process.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

using namespace navoki;
using namespace testing_support;

namespace {

// This id serves as user and group in the chown calls and as the named user in the ACL entry, so
// the file owner and the ACL speak of the same account.
constexpr uid_t kNobody = 65534;

// Hidden and System are needed so that a leftover dot file, a FIFO or a dangling link shows up in
// the list. The names come sorted, with capitals before small letters, so callers can compare
// whole lists.
QStringList folderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct stat statOf(const std::string& path)
{
    // lstat does not follow a symbolic link, so a link that was replaced by a regular file is seen
    // as such. A failure ends the test program, so callers never get the zeroed struct.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        qFatal("lstat %s: %s", path.c_str(), std::strerror(errno));
    return st;
}

// Every extended attribute of `path` (the ACLs among them), name -> value.
QMap<QByteArray, QByteArray> attributesOf(const std::string& path)
{
    QMap<QByteArray, QByteArray> out;
    QByteArray names(4096, '\0');
    const ssize_t size = ::llistxattr(path.c_str(), names.data(), static_cast<std::size_t>(names.size()));
    // No attributes and a failed call both give an empty map. A test that relies on an attribute
    // must therefore check that it is there, as rewriteKeepsMetadata does before the rewrite.
    if (size <= 0)
        return out;
    // The kernel returns the names one after another, each closed by a NUL. Two names thus split
    // into three pieces, the last one empty, which the loop skips.
    for (const QByteArray& name : names.left(size).split('\0')) {
        if (name.isEmpty())
            continue;
        QByteArray value(65536, '\0');
        const ssize_t n =
            ::lgetxattr(path.c_str(), name.constData(), value.data(), static_cast<std::size_t>(value.size()));
        // An attribute that is listed but cannot be read keeps its name in the map with a marker
        // as value, so its loss would still show when two maps are compared.
        out.insert(name, n < 0 ? QByteArray("<unreadable>") : value.left(n));
    }
    return out;
}

// An access ACL in the kernel's form: owner rw, user nobody rw, group r,
// mask rw, others nothing (mode bits 0660 once set).
QByteArray aclGrantingNobody(bool forFolder)
{
    struct Entry {
        quint16 tag;
        quint16 perm;
        quint32 id;
    };
    const quint32 none = 0xFFFFFFFF;
    // A folder also needs the execute bit to be entered, hence 7 (rwx) in place of 6 (rw).
    const quint16 rw = forFolder ? 7 : 6;
    // The kernel wants the entries in this order of tags: owner, named user, owning group, mask,
    // others. The mask is required once a user is named, and it caps that user's rights: rw under
    // a mask of rw stays rw. Entries that name nobody in particular carry the undefined id.
    const Entry entries[] = {{0x01, rw, none}, {0x02, rw, kNobody}, {0x04, 4, none}, {0x10, rw, none}, {0x20, 0, none}};
    QByteArray out;
    const quint32 version = 2;
    out.append(reinterpret_cast<const char*>(&version), 4);
    // The fields are appended one by one, without any padding of the struct: 2 + 2 + 4 = 8 bytes
    // an entry, so the value is 4 + 5 * 8 = 44 bytes long.
    for (const Entry& e : entries) {
        out.append(reinterpret_cast<const char*>(&e.tag), 2);
        out.append(reinterpret_cast<const char*>(&e.perm), 2);
        out.append(reinterpret_cast<const char*>(&e.id), 4);
    }
    return out;
}

// A folder that the user nobody may write, for the recovery copies of a
// rewrite that nobody makes; XDG_STATE_HOME points there for the object's
// life.
class NobodysStateHome {
public:
    NobodysStateHome() : previous_(qgetenv("XDG_STATE_HOME"))
    {
        // dir_ is declared before previous_ and so exists by now. It belongs to whoever runs the
        // test, and without the chown the user nobody could not create anything in it.
        if (::chown(qPrintable(dir_.path()), kNobody, kNobody) != 0)
            qFatal("chown: %s", std::strerror(errno));
        qputenv("XDG_STATE_HOME", dir_.path().toLocal8Bit());
    }
    // The variable is put back before the members go, so it no longer names the folder when dir_
    // deletes it.
    ~NobodysStateHome() { qputenv("XDG_STATE_HOME", previous_); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

// The report of a store call made in a child: "ok", "error N", or what
// else it threw.
template <typename Fn>
std::string outcomeOf(Fn&& fn)
{
    // Only IoError becomes a report here; any other exception goes on to the caller. What fn
    // returns is dropped, so calls with a result, such as readBook, fit too.
    try {
        fn();
    } catch (const IoError& e) {
        return "error " + std::to_string(e.number());
    }
    return "ok";
}

enum class Special { Fifo, NullDevice, ZeroDevice, LinkToFifo };
enum class Operation { Load, Append, Rewrite, ReadBytes };
// What stands at the work file's name before the sort writes there.
enum class Planted { Nothing, FileOfNobody, HardLink, SymbolicLink, Fifo };

}  // namespace

// The declarations let the enums be columns of a test table. They specialise a Qt template, so
// they must stand at global scope, after the unnamed namespace is closed and before the first
// addColumn that uses the type.
Q_DECLARE_METATYPE(Special)
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Planted)

class TestBookSafety : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this slot before the tests. A slot with a partner named _data is then run once
    // for each row that the partner adds.
    void initTestCase();

    void rewriteKeepsMetadata_data();
    void rewriteKeepsMetadata();

    void specialFilesAreRefusedAtOnce_data();
    void specialFilesAreRefusedAtOnce();
    void runningOutOfMemory_data();
    void runningOutOfMemory();

    void workFileIsAlwaysNew_data();
    void workFileIsAlwaysNew();
    void workFileInAClosedFolder();

private:
    // Optional, so that the state home is set up in initTestCase and not already when the test
    // object is built; it lasts until that object is destroyed.
    std::optional<OwnStateHome> stateHome_;
};

void TestBookSafety::initTestCase()
{
    stateHome_.emplace();
}

void TestBookSafety::rewriteKeepsMetadata_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ownedByNobody");
    QTest::addColumn<bool>("userAttributes");
    QTest::addColumn<bool>("acl");
    QTest::addColumn<bool>("hardLinked");
    QTest::addColumn<bool>("writtenByNobody");  // in a folder open to all
    QTest::addColumn<bool>("folderDefaultAcl");
    QTest::addColumn<QByteArray>("privileged");  // a trusted or security attribute, set by root
    QTest::addColumn<bool>("privilegedLost");

    QTest::newRow("mode 0640") << 0640 << false << false << false << false << false << false << QByteArray() << false;
    QTest::newRow("mode 0604") << 0604 << false << false << false << false << false << false << QByteArray() << false;
    QTest::newRow("user attributes") << 0644 << false << true << false << false << false << false << QByteArray()
                                     << false;
    QTest::newRow("ACL granting nobody") << 0640 << false << false << true << false << false << false << QByteArray()
                                         << false;
    QTest::newRow("second hard link") << 0644 << false << false << false << true << false << false << QByteArray()
                                      << false;
    QTest::newRow("ACL, attributes and a second hard link") << 0640 << false << true << true << true << false << false
                                                            << QByteArray() << false;
    QTest::newRow("owned by nobody, rewritten by root") << 0640 << true << true << false << false << false << false
                                                        << QByteArray() << false;
    // Mode 0666 is what lets nobody write a book of root's at all. As nobody cannot give a new
    // file to root, the owner can only be kept by writing into the old file.
    QTest::newRow("owned by root, rewritten by nobody") << 0666 << false << false << false << false << true << false
                                                        << QByteArray() << false;
    // The book has no ACL of its own and must come out without one, though a new file made in this
    // folder would inherit the default ACL.
    QTest::newRow("no ACL, in a folder with a default ACL") << 0640 << false << false << false << false << false
                                                            << true << QByteArray() << false;
    // What the README promises for the attributes only root may set.
    QTest::newRow("trusted attribute, rewritten by root") << 0644 << false << true << false << false << false << false
                                                          << QByteArray("trusted.navoki.test") << false;
    QTest::newRow("security attribute, rewritten by root") << 0644 << false << true << false << false << false
                                                           << false << QByteArray("security.navoki.test") << false;
    // Linux lets an ordinary user read a security attribute but not set it, so the writer can tell
    // that a new file would lack it.
    QTest::newRow("security attribute, rewritten by its owner nobody: in place")
        << 0644 << true << true << false << false << true << false << QByteArray("security.navoki.test") << false;
    // Linux does not even list trusted attributes to a process without the privilege for them. The
    // writer cannot notice the loss, and the row expects a new file without the attribute.
    QTest::newRow("trusted attribute, rewritten by its owner nobody: lost, unseen")
        << 0644 << true << true << false << false << true << false << QByteArray("trusted.navoki.test") << true;
}

void TestBookSafety::rewriteKeepsMetadata()
{
    QFETCH(int, mode);
    QFETCH(bool, ownedByNobody);
    QFETCH(bool, userAttributes);
    QFETCH(bool, acl);
    QFETCH(bool, hardLinked);
    QFETCH(bool, writtenByNobody);
    QFETCH(bool, folderDefaultAcl);
    QFETCH(QByteArray, privileged);
    QFETCH(bool, privilegedLost);
    if ((ownedByNobody || writtenByNobody || acl || !privileged.isEmpty()) && ::geteuid() != 0)
        QSKIP("needs root to give files to nobody, to act as nobody, or to set privileged attributes");

    QTemporaryDir dir;
    // Nobody needs 0777 to create and rename files here. In the other rows 0755 still opens the
    // folder, which QTemporaryDir makes for its owner alone, so that nobody can reach the book in
    // the ACL check at the end.
    QCOMPARE(::chmod(qPrintable(dir.path()), writtenByNobody ? 0777 : 0755), 0);
    const std::string book = pathIn(dir, "book.txt");
    const std::string secondName = pathIn(dir, "second.txt");
    writeAll(book, "old\r\n");
    QCOMPARE(::chmod(book.c_str(), static_cast<mode_t>(mode)), 0);
    if (ownedByNobody)
        QCOMPARE(::chown(book.c_str(), kNobody, kNobody), 0);
    if (userAttributes) {
        // The length is given because the value holds a NUL: 6 + 1 + 5 = 12 bytes. Without it the
        // array would end at the NUL, and a copy cut short there would go unnoticed.
        const QByteArray value("binary\0value", 12);
        if (::setxattr(book.c_str(), "user.navoki.test", value.constData(), static_cast<std::size_t>(value.size()),
                       0) != 0)
            QSKIP(qPrintable(QStringLiteral("no user attributes on this file system: ") + std::strerror(errno)));
        QCOMPARE(::setxattr(book.c_str(), "user.second", "2", 1, 0), 0);
    }
    if (acl) {
        const QByteArray bytes = aclGrantingNobody(false);
        // Setting the ACL also changes the mode, since the group bits then show the mask: 0640
        // becomes 0660. The snapshot of the book must therefore be taken after this step.
        if (::setxattr(book.c_str(), "system.posix_acl_access", bytes.constData(),
                       static_cast<std::size_t>(bytes.size()), 0) != 0)
            QSKIP(qPrintable(QStringLiteral("no ACLs on this file system: ") + std::strerror(errno)));
    }
    if (folderDefaultAcl) {
        // Set after the book exists, so only new files (a temporary one)
        // would take it.
        const QByteArray bytes = aclGrantingNobody(true);
        if (::setxattr(qPrintable(dir.path()), "system.posix_acl_default", bytes.constData(),
                       static_cast<std::size_t>(bytes.size()), 0) != 0)
            QSKIP(qPrintable(QStringLiteral("no ACLs on this file system: ") + std::strerror(errno)));
    }
    if (!privileged.isEmpty() && ::setxattr(book.c_str(), privileged.constData(), "p", 1, 0) != 0)
        QSKIP(qPrintable(QStringLiteral("no such attributes on this file system: ") + std::strerror(errno)));
    if (hardLinked)
        QCOMPARE(::link(book.c_str(), secondName.c_str()), 0);

    // Taken once the setup is complete, so that the comparison below sees only what the rewrite
    // changed.
    const struct stat before = statOf(book);
    QMap<QByteArray, QByteArray> attributes = attributesOf(book);
    // These two checks prove that the setup took effect. Otherwise an attribute missing both
    // before and after would pass as kept.
    QCOMPARE(attributes.contains("user.navoki.test"), userAttributes);
    QCOMPARE(attributes.contains("system.posix_acl_access"), acl);

    const std::vector<std::string> lines{"new one", "new two"};
    if (writtenByNobody) {
        // The object must outlive the rewrite, which needs a state folder that nobody can write;
        // it ends with this block.
        NobodysStateHome state;
        QVERIFY(asUnprivilegedUser([&] { RewriteBook(book, lines); }));
    } else {
        RewriteBook(book, lines);
    }

    QCOMPARE(readAll(book), QByteArray("new one\r\nnew two\r\n"));
    const struct stat after = statOf(book);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    // An attribute the writer cannot see is not carried over to the new file.
    if (privilegedLost)
        attributes.remove(privileged);
    QCOMPARE(attributesOf(book), attributes);
    // A second name, an owner the writer could not give back, and an
    // attribute it may not set keep the file itself: it is written in place.
    const bool inPlace = hardLinked || (writtenByNobody && (!ownedByNobody || privileged.startsWith("security.")));
    if (inPlace)
        QCOMPARE(after.st_ino, before.st_ino);
    // A changed inode shows that the attribute was lost because a new file took the book's place.
    if (privilegedLost)
        QVERIFY(after.st_ino != before.st_ino);
    // Had the book been replaced, the second name would still show the old bytes and the link
    // count would be 1.
    if (hardLinked) {
        QCOMPARE(readAll(secondName), readAll(book));
        QCOMPARE(after.st_nlink, nlink_t(2));
    }
    QVERIFY(recoveryCopiesOf(book).empty());
    QCOMPARE(folderEntries(dir.path()), hardLinked ? (QStringList{"book.txt", "second.txt"}) : QStringList{"book.txt"});

    if (acl) {
        // The ACL still works: nobody may append to a book of root's group.
        QVERIFY(asUnprivilegedUser([&] { AppendEntryLine(book, "by nobody"); }));
        QCOMPARE(readAll(book), QByteArray("new one\r\nnew two\r\nby nobody\r\n"));
    }
}

void TestBookSafety::specialFilesAreRefusedAtOnce_data()
{
    QTest::addColumn<Special>("special");
    QTest::addColumn<Operation>("operation");

    const struct {
        const char* name;
        Special special;
    } specials[] = {{"FIFO", Special::Fifo},
                    {"null device", Special::NullDevice},
                    {"zero device", Special::ZeroDevice},
                    {"link to a FIFO", Special::LinkToFifo}};
    const struct {
        const char* name;
        Operation operation;
    } operations[] = {{"load", Operation::Load},
                      {"append", Operation::Append},
                      {"rewrite", Operation::Rewrite},
                      {"read bytes", Operation::ReadBytes}};
    // Four kinds of file times four operations give 16 rows, named like "FIFO, load".
    for (const auto& s : specials)
        for (const auto& o : operations)
            QTest::addRow("%s, %s", s.name, o.name) << s.special << o.operation;
}

void TestBookSafety::specialFilesAreRefusedAtOnce()
{
    QFETCH(Special, special);
    QFETCH(Operation, operation);

    // Device nodes of our own (root only) rather than the system's, which a
    // faulty rewrite could replace.
    QTemporaryDir dir;
    // The devices and the link stand at this name. The FIFO itself is always made as fifo, and the
    // plain FIFO row is pointed at it below.
    std::string target = pathIn(dir, "special");
    switch (special) {
    case Special::Fifo:
    case Special::LinkToFifo: QCOMPARE(::mkfifo(pathIn(dir, "fifo").c_str(), 0666), 0); break;
    case Special::NullDevice:
    case Special::ZeroDevice: {
        const dev_t device = ::makedev(1, special == Special::NullDevice ? 3 : 5);
        if (::mknod(target.c_str(), S_IFCHR | 0666, device) != 0) {
            // Without root the system's own device has to serve. Loading, appending and reading
            // may be tried on it, but a rewrite that went wrong could replace it, so that row is
            // skipped.
            if (operation == Operation::Rewrite)
                QSKIP("cannot make a device node here (needs root)");
            target = special == Special::NullDevice ? "/dev/null" : "/dev/zero";
        }
        break;
    }
    }
    if (special == Special::Fifo)
        target = pathIn(dir, "fifo");
    // The target is relative, so it is looked up in the link's own folder and leads to the FIFO
    // made above.
    if (special == Special::LinkToFifo)
        std::filesystem::create_symlink("fifo", target);
    // In the link row this describes the link and not the FIFO, so the comparison afterwards also
    // shows that the link was not replaced.
    const struct stat before = statOf(target);
    const QStringList entries = folderEntries(dir.path());

    // A call that waits on the file would never come back: the child is
    // killed at the deadline and the row fails.
    Child child([&] {
        return outcomeOf([&] {
            switch (operation) {
            case Operation::Load: readBook(target); break;
            case Operation::Append: AppendEntryLine(target, "line"); break;
            case Operation::Rewrite: RewriteBook(target, {"line"}); break;
            case Operation::ReadBytes: readFileBytes(target); break;
            }
        });
    });
    QVERIFY2(child.finish(std::chrono::seconds(20)), "the call blocked on the file");
    // The same error is expected in every row, whichever operation met the file and whether or not
    // it was reached through a link.
    QCOMPARE(QByteArray::fromStdString(child.report()), QByteArray("error 5"));
    const struct stat after = statOf(target);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_rdev, before.st_rdev);
    QCOMPARE(folderEntries(dir.path()), entries);
}

void TestBookSafety::runningOutOfMemory_data()
{
    QTest::addColumn<QByteArray>("start");  // the bytes before a hole of 1 GiB
    QTest::addColumn<bool>("append");

    // The hole reads as NUL bytes and has no line end, so the second line is 1 GiB long.
    QTest::newRow("load: one huge line") << QByteArray("a\r\n") << false;
    // 100 lines of 3 bytes fill the first 300 bytes, so the whole hole falls into the part that is
    // kept byte for byte.
    QTest::newRow("load: a huge tail past the 100th line") << QByteArray("a\r\n").repeated(100) << false;
    // The Ctrl-Z is the fourth byte. A line put before it has that byte and the whole hole behind
    // it.
    QTest::newRow("append before an early Ctrl-Z") << QByteArray("a\r\n\x1a") << true;
}

void TestBookSafety::runningOutOfMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer needs more address space than the limit leaves");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("AddressSanitizer needs more address space than the limit leaves");
#endif
#endif
    QFETCH(QByteArray, start);
    QFETCH(bool, append);

    // A sparse file: large, but it costs no disk.
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, start);
    // Sixteen times the 64 MiB that the child is given, so the hole cannot fit into memory.
    constexpr off_t kHole = off_t(1) << 30;
    // Truncating to a larger size adds the hole: 3 bytes at the start make a file of 1073741827
    // bytes.
    QCOMPARE(::truncate(book.c_str(), static_cast<off_t>(start.size()) + kHole), 0);
    QCOMPARE(::chmod(book.c_str(), 0644), 0);
    const struct stat before = statOf(book);

    // The limit is set in the child because it covers the whole process, and an ordinary user
    // could not raise the hard limit again for the tests that follow.
    Child child([&] {
        // Room for what the process has now and 64 MiB more.
        rlimit limit{};
        QFile status("/proc/self/statm");
        long pages = 0;
        if (status.open(QIODevice::ReadOnly))
            pages = status.readAll().split(' ').value(0).toLong();
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * 4096 + (rlim_t(64) << 20);
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            return std::string("cannot limit the memory");
        return outcomeOf([&] {
            if (append) {
                AppendEntryLine(book, "new line");
            } else {
                readBook(book);
            }
        });
    });
    QVERIFY2(child.finish(std::chrono::seconds(60)), child.report().c_str());
    // outcomeOf turns only an IoError into such a report, so the store itself must have changed
    // the failed allocation into its own error; a bare std::bad_alloc would not match.
    QCOMPARE(QByteArray::fromStdString(child.report()), QByteArray("error 8"));
    const struct stat after = statOf(book);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_ino, before.st_ino);
    // The time is compared down to the nanosecond, as writing back the same bytes would leave size
    // and inode alone.
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QFile f(QString::fromStdString(book));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Only the start is read back, since the rest is 1 GiB of zeros; the size was compared above.
    QCOMPARE(f.read(start.size()), start);
    QCOMPARE(folderEntries(dir.path()), QStringList{"book.txt"});
}

void TestBookSafety::workFileIsAlwaysNew_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::newRow("nothing there") << Planted::Nothing;
    QTest::newRow("a file of nobody, mode 0666") << Planted::FileOfNobody;
    QTest::newRow("a hard link to another file") << Planted::HardLink;
    QTest::newRow("a symbolic link to another file") << Planted::SymbolicLink;
    QTest::newRow("a FIFO") << Planted::Fifo;
}

void TestBookSafety::workFileIsAlwaysNew()
{
    QFETCH(Planted, planted);
    if (planted == Planted::FileOfNobody && ::geteuid() != 0)
        QSKIP("needs root to give a file to nobody");

    QTemporaryDir dir;
    const std::string work = pathIn(dir, "URLTemp.TXT");
    // Both kinds of link lead to this file. If the work file were written through one of them, its
    // text would change.
    const std::string other = pathIn(dir, "other.txt");
    writeAll(other, "someone else's\r\n");
    switch (planted) {
    case Planted::Nothing: break;
    case Planted::FileOfNobody:
        writeAll(work, "planted\r\n");
        QCOMPARE(::chown(work.c_str(), kNobody, kNobody), 0);
        QCOMPARE(::chmod(work.c_str(), 0666), 0);
        break;
    case Planted::HardLink: QCOMPARE(::link(other.c_str(), work.c_str()), 0); break;
    case Planted::SymbolicLink: std::filesystem::create_symlink("other.txt", work); break;
    case Planted::Fifo: QCOMPARE(::mkfifo(work.c_str(), 0666), 0); break;
    }
    // Taken after the planting, so in the hard link row the count is 2 here. It must be back to 1
    // at the end, because the work file's name no longer leads to this file.
    const struct stat otherBefore = statOf(other);

    // Writing into a FIFO would wait for a reader forever.
    Child child([&] { return outcomeOf([&] { writeWorkFile(work, std::vector<std::string>{"x line", "y line"}); }); });
    QVERIFY2(child.finish(std::chrono::seconds(20)), "the call blocked on the planted file");
    QCOMPARE(QByteArray::fromStdString(child.report()), QByteArray("ok"));

    const struct stat st = statOf(work);
    // statOf does not follow links, so a symbolic link left in place fails here even though its
    // target is a regular file.
    QVERIFY(S_ISREG(st.st_mode));
    // The mask also covers the setuid, setgid and sticky bits, so none of them may be set.
    // Together with the owner check this rules out that the planted 0666 file was reused.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(st.st_uid, ::geteuid());
    QCOMPARE(st.st_nlink, nlink_t(1));
    QVERIFY(st.st_ino != otherBefore.st_ino);
    QCOMPARE(readAll(work), QByteArray("x line\r\ny line\r\n"));
    QCOMPARE(readAll(other), QByteArray("someone else's\r\n"));
    QCOMPARE(statOf(other).st_nlink, nlink_t(1));
    // Nothing but the two names may remain, so a temporary file left behind would fail the row.
    QCOMPARE(folderEntries(dir.path()), (QStringList{"URLTemp.TXT", "other.txt"}));
}

void TestBookSafety::workFileInAClosedFolder()
{
    QTemporaryDir dir;
    QCOMPARE(::chmod(qPrintable(dir.path()), 0755), 0);
    const std::string work = pathIn(dir, "URLTemp.TXT");
    writeAll(work, "planted\r\n");
    // Anyone may write into this file, but under 0755 only the folder's owner may remove it or
    // create another. Nobody could thus reuse the planted file but not make a new one, and the
    // call has to fail.
    QCOMPARE(::chmod(work.c_str(), 0666), 0);
    const struct stat before = statOf(work);

    std::string outcome;
    const std::vector<std::string> lines{"line"};
    // The outcome comes back through a captured reference, which works only because the function
    // runs in this process.
    if (!asUnprivilegedUser([&] { outcome = outcomeOf([&] { writeWorkFile(work, lines); }); }))
        QSKIP("needs root to act as nobody");
    QCOMPARE(QByteArray::fromStdString(outcome), QByteArray("error 5"));
    QCOMPARE(readAll(work), QByteArray("planted\r\n"));
    // The same inode, the old text and no further name show that the failed call left the folder
    // as it was.
    QCOMPARE(statOf(work).st_ino, before.st_ino);
    QCOMPARE(folderEntries(dir.path()), QStringList{"URLTemp.TXT"});
}

// The tests need no display, so this main creates only a QCoreApplication. The moc file is
// included below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestBookSafety)
#include "tst_book_safety.moc"
