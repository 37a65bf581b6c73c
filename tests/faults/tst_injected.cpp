// The rewrite and the append, failed at each of their file steps in turn with
// a full disk (ENOSPC) and an I/O error (EIO), plainly or after a short write.
// After every failure the book is as it was, down to its identity (so that
// the next rewrite does not take it for changed elsewhere), the error names
// the errno, and no temporary file or recovery copy is left, nor a book that
// did not exist before; a step whose failure is passed over must still leave
// the complete new content. A hard-linked book is rewritten in place, so its
// rows fail the steps of that path, and put the old content back.

#include "faults/fault_injection.h"
#include "store/book_file.h"
#include "store/book_writer.h"
#include "store/io_error.h"
#include "support/book_writes.h"
#include "support/child_process.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

using namespace navoki;
using testing_support::pathIn;
using testing_support::RewriteBook;
using testing_support::readAll;
using testing_support::writeAll;

Q_DECLARE_METATYPE(faults::Mode)

namespace {

constexpr int kStepBound = 2000;

QStringList folderEntries(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
}

// What a run of the operation did.
struct Run {
    std::optional<int> errorNumber;  // set when it threw IoError
    QString errorText;
    std::optional<faults::Call> injected;
    std::set<std::string> callNames;
};

template <typename Op>
Run runWithFault(int step, int err, faults::Mode mode, Op&& op)
{
    Run run;
    faults::arm(step, err, mode);
    try {
        op();
    } catch (const IoError& e) {
        run.errorNumber = e.number();
        run.errorText = QString::fromUtf8(e.what());
    }
    faults::disarm();
    run.injected = faults::injected();
    for (const auto& c : faults::calls())
        run.callNames.insert(c.name);
    return run;
}

QString describe(int step, const faults::Call& c)
{
    return QStringLiteral("step %1: %2 on %3").arg(step).arg(QString::fromStdString(c.name),
                                                          QString::fromStdString(c.target));
}

// Dates the book back, so that any write to it shows in its modification
// time however coarse the clock; its identity as a load would record it.
FileIdentity agedIdentityOf(const std::string& book)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    struct stat st {};
    if (::utimensat(AT_FDCWD, book.c_str(), times, 0) != 0 || ::stat(book.c_str(), &st) != 0)
        qFatal("cannot date back %s", book.c_str());
    return FileIdentity::of(st);
}

bool identityIs(const FileIdentity& identity, const std::string& book)
{
    struct stat st {};
    return ::stat(book.c_str(), &st) == 0 && identity.sameStatus(st);
}

}  // namespace

class TestInjectedFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { stateHome_.emplace(); }
    void rewriteFailsAtEveryStep_data();
    void rewriteFailsAtEveryStep();
    void appendFailsAtEveryStep_data();
    void appendFailsAtEveryStep();

private:
    std::optional<testing_support::OwnStateHome> stateHome_;
};

namespace {

void addErrnoRows(const char* book, const std::function<void(QTestData&)>& fill)
{
    const struct {
        const char* name;
        int err;
        int number;
    } errnos[] = {{"ENOSPC", ENOSPC, kDiskFull}, {"EIO", EIO, kUnmappedBase + EIO}};
    const struct {
        const char* name;
        faults::Mode mode;
    } modes[] = {{"fail", faults::Mode::Fail}, {"short write", faults::Mode::ShortWriteThenFail}};
    for (const auto& e : errnos) {
        for (const auto& m : modes) {
            QTestData& row = QTest::addRow("%s, %s, %s", book, e.name, m.name) << e.err << e.number << m.mode;
            fill(row);
        }
    }
}

}  // namespace

void TestInjectedFaults::rewriteFailsAtEveryStep_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("number");
    QTest::addColumn<faults::Mode>("mode");
    QTest::addColumn<QByteArray>("before");  // "<missing>" for no book
    QTest::addColumn<bool>("viaLink");
    QTest::addColumn<bool>("hardLinked");
    QTest::addColumn<int>("newLines");

    QByteArray numbered;
    for (int i = 1; i <= 20; ++i)
        numbered += "line " + QByteArray::number(i) + "\r\n";
    addErrnoRows("existing book", [&](QTestData& r) { r << numbered << false << false << 3000; });
    addErrnoRows("missing book", [&](QTestData& r) { r << QByteArray("<missing>") << false << false << 5; });
    addErrnoRows("book behind a link", [&](QTestData& r) { r << numbered << true << false << 40; });
    addErrnoRows("no new lines", [&](QTestData& r) { r << numbered << false << false << 0; });
    addErrnoRows("hard-linked book", [&](QTestData& r) { r << numbered << false << true << 3000; });
}

void TestInjectedFaults::rewriteFailsAtEveryStep()
{
    QFETCH(int, err);
    QFETCH(int, number);
    QFETCH(faults::Mode, mode);
    QFETCH(QByteArray, before);
    QFETCH(bool, viaLink);
    QFETCH(bool, hardLinked);
    QFETCH(int, newLines);

    std::vector<std::string> lines;
    for (int i = 0; i < newLines; ++i)
        lines.push_back("new entry " + std::to_string(i) + std::string(60, 'n'));
    const QByteArray after = testing_support::bookBytes(lines);

    std::set<std::string> failedCalls;
    for (int step = 1;; ++step) {
        QVERIFY2(step < kStepBound, "the rewrite never got through");
        QTemporaryDir dir;
        const std::string book = pathIn(dir, "book.txt");
        if (before != "<missing>")
            writeAll(book, before);
        std::string target = book;
        if (viaLink) {
            target = pathIn(dir, "link.txt");
            std::filesystem::create_symlink("book.txt", target);
        }
        QDir(QString::fromStdString(recoveryFolder())).removeRecursively();
        const std::string secondName = pathIn(dir, "second.txt");
        if (hardLinked)
            QCOMPARE(::link(book.c_str(), secondName.c_str()), 0);
        const QStringList entries = folderEntries(dir);
        const FileIdentity identity = before == "<missing>" ? FileIdentity() : agedIdentityOf(book);

        const Run run = runWithFault(step, err, mode, [&] { RewriteBook(target, lines); });
        QCOMPARE(folderEntries(dir), before == "<missing>" && !run.errorNumber ? QStringList{"book.txt"} : entries);
        if (hardLinked)
            QCOMPARE(readAll(secondName), readAll(book));
        // Only a failure to remove the spent copy may leave one behind.
        if (!run.injected || run.injected->name != "unlink")
            QVERIFY(recoveryCopiesOf(book).empty());
        QCOMPARE(QDir(QString::fromStdString(recoveryFolder())).entryList(QDir::Files | QDir::Hidden).size(),
                 qsizetype(recoveryCopiesOf(book).size()));
        if (!run.injected) {
            // Every step passed: the operation is done, and every kind of
            // call that matters was tried.
            QVERIFY(!run.errorNumber);
            QCOMPARE(readAll(book), after);
            // A new book takes its name only while no other has it.
            const char* const replacing = hardLinked ? "ftruncate" : before == "<missing>" ? "renameat2" : "rename";
            for (const char* name : {"open", "fsync", replacing})
                QVERIFY2(failedCalls.count(name), name);
            if (newLines > 0)
                QVERIFY(failedCalls.count("write"));
            break;
        }
        failedCalls.insert(run.injected->name);
        const QString where = describe(step, *run.injected);
        if (run.errorNumber) {
            QVERIFY2(*run.errorNumber == number, qPrintable(where + ": error " + QString::number(*run.errorNumber)));
            QCOMPARE(run.errorText, QString::fromUtf8(IoError::textFor(number).c_str()));
            QVERIFY2(readAll(book) == before, qPrintable(where + ": the book changed"));
            if (identity.known)
                QVERIFY2(identityIs(identity, book), qPrintable(where + ": the book looks changed"));
        } else {
            QVERIFY2(run.injected->mayBeIgnored, qPrintable(where + ": the failure was reported as success"));
            QVERIFY2(readAll(book) == after, qPrintable(where + ": passed over, but the book is not the new content"));
        }
    }
}

void TestInjectedFaults::appendFailsAtEveryStep_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("number");
    QTest::addColumn<faults::Mode>("mode");
    QTest::addColumn<QByteArray>("before");  // "<missing>" for no book
    QTest::addColumn<QByteArray>("cut");     // what a Ctrl-Z cut leaves of it
    QTest::addColumn<QByteArray>("after");

    const QByteArray line = "Example                  http://example.com/a-rather-long-path";
    addErrnoRows("ends with CR LF", [&](QTestData& r) {
        r << QByteArray("one\r\ntwo\r\n") << QByteArray("one\r\ntwo\r\n") << QByteArray("one\r\ntwo\r\n" + line + "\r\n");
    });
    addErrnoRows("ends with Ctrl-Z", [&](QTestData& r) {
        r << QByteArray("one\r\ntwo\r\n\x1a\x1a") << QByteArray("one\r\ntwo\r\n")
          << QByteArray("one\r\ntwo\r\n" + line + "\r\n");
    });
    addErrnoRows("last line unended", [&](QTestData& r) {
        r << QByteArray("one\r\ntwo") << QByteArray("one\r\ntwo") << QByteArray("one\r\ntwo\r\n" + line + "\r\n");
    });
    addErrnoRows("empty book", [&](QTestData& r) { r << QByteArray("") << QByteArray("") << QByteArray(line + "\r\n"); });
    addErrnoRows("missing book", [&](QTestData& r) {
        r << QByteArray("<missing>") << QByteArray("") << QByteArray(line + "\r\n");
    });
}

void TestInjectedFaults::appendFailsAtEveryStep()
{
    QFETCH(int, err);
    QFETCH(int, number);
    QFETCH(faults::Mode, mode);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, cut);
    QFETCH(QByteArray, after);
    const std::string line = "Example                  http://example.com/a-rather-long-path";

    std::set<std::string> failedCalls;
    for (int step = 1;; ++step) {
        QVERIFY2(step < kStepBound, "the append never got through");
        QTemporaryDir dir;
        const std::string book = pathIn(dir, "book.txt");
        if (before != "<missing>")
            writeAll(book, before);
        const FileIdentity identity = before == "<missing>" ? FileIdentity() : agedIdentityOf(book);

        const Run run = runWithFault(step, err, mode, [&] { AppendEntryLine(book, line); });
        if (!run.injected) {
            QVERIFY(!run.errorNumber);
            QCOMPARE(readAll(book), after);
            QCOMPARE(folderEntries(dir), QStringList{"book.txt"});
            for (const char* name : {"open", "write", "fsync"})
                QVERIFY2(failedCalls.count(name), name);
            if (!before.isEmpty() && before != "<missing>")
                QVERIFY(failedCalls.count("pread"));
            if (cut != before && before != "<missing>")
                QVERIFY(failedCalls.count("ftruncate"));
            break;
        }
        failedCalls.insert(run.injected->name);
        const QString where = describe(step, *run.injected);
        const QByteArray now = readAll(book);
        if (run.errorNumber) {
            QVERIFY2(*run.errorNumber == number, qPrintable(where + ": error " + QString::number(*run.errorNumber)));
            QCOMPARE(run.errorText, QString::fromUtf8(IoError::textFor(number).c_str()));
            // As before, or with a Ctrl-Z cut already made; never part of the
            // new line, nor an empty book where there was none.
            const bool asBefore = now == before || now == cut;
            QVERIFY2(asBefore, qPrintable(where + ": reported as a failure, but the book now holds " +
                                          QString::fromLatin1(now.toPercentEncoding())));
            QCOMPARE(folderEntries(dir), before == "<missing>" ? QStringList() : QStringList{"book.txt"});
            if (identity.known && now == before)
                QVERIFY2(identityIs(identity, book), qPrintable(where + ": the book looks changed"));
        } else {
            QVERIFY2(run.injected->mayBeIgnored, qPrintable(where + ": the failure was reported as success"));
            QVERIFY2(now == after, qPrintable(where + ": passed over, but the line is not appended"));
            QCOMPARE(folderEntries(dir), QStringList{"book.txt"});
        }
    }
}

QTEST_GUILESS_MAIN(TestInjectedFaults)
#include "tst_injected.moc"
