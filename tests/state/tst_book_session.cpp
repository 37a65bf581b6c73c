// The book session's flows without windows: each flow against success, a
// failed write or read, a book changed by another program since it was
// loaded, and a lock held by another writer. After each, the book's bytes,
// the session's table and the notifications the observers heard.

#include "state/book_session.h"
#include "store/book_lock.h"
#include "store/io_error.h"
#include "support/session_checks.h"
#include "support/temp_files.h"

#include <QtTest>

#include <csignal>
#include <filesystem>
#include <optional>
#include <sys/resource.h>

using namespace navoki;
using testing_support::bookBytes;
using testing_support::listed;
using testing_support::pathIn;
using testing_support::readAll;
using testing_support::Recorder;
using testing_support::runSort;
using testing_support::writeAll;

namespace {

// What a flow ended with: "" for success, "changed", or "error N".
template <typename Flow>
QString outcomeOf(Flow&& flow)
{
    try {
        flow();
    } catch (const BookChangedError&) {
        return QStringLiteral("changed");
    } catch (const IoError& e) {
        return QStringLiteral("error %1").arg(e.number());
    }
    return {};
}

// Makes every write to a regular file beyond its first byte fail (EFBIG),
// as a full disk would, while it lives.
class WritesFail {
public:
    WritesFail()
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = old_;
        tiny.rlim_cur = 1;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~WritesFail()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    struct rlimit old_;
    void (*oldHandler_)(int);
};

}  // namespace

class TestBookSession : public QObject {
    Q_OBJECT
private slots:
    // The delete makes the start folder current; a test's folder is gone afterwards.
    void cleanup() { std::filesystem::current_path(QDir::tempPath().toStdString()); }
    void flows_data();
    void flows();
    void observersHearInOrder();
    void sortWithoutABook();
    void deleteChangesToTheStartFolder();
};

void TestBookSession::flows_data()
{
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("heard");
    QTest::addColumn<QByteArrayList>("file");    // the book's lines afterwards
    QTest::addColumn<QByteArrayList>("table");   // the session's listed lines afterwards

    const QByteArrayList before{"C", "A", "B"};
    const QByteArrayList other{"C", "A", "B", "X"};  // another program appended X
    const QString efbig = QStringLiteral("error %1").arg(kUnmappedBase + EFBIG);
    const QString busy = QStringLiteral("error %1").arg(kSharingViolation);

    QTest::newRow("open") << "open" << "success" << "" << QStringList{"Opened"} << before << before;
    QTest::newRow("open: missing") << "open" << "failure" << "error 2" << QStringList{} << before << before;
    QTest::newRow("open: changed") << "open" << "changed" << "" << QStringList{"Opened"} << other << other;
    QTest::newRow("open: locked") << "open" << "locked" << busy << QStringList{} << before << before;

    QTest::newRow("reload") << "reload" << "success" << "" << QStringList{"Reloaded"} << before << before;
    QTest::newRow("reload: removed") << "reload" << "failure" << "error 2" << QStringList{} << QByteArrayList{}
                                     << before;
    QTest::newRow("reload: changed") << "reload" << "changed" << "" << QStringList{"Reloaded"} << other << other;
    QTest::newRow("reload: locked") << "reload" << "locked" << busy << QStringList{} << before << before;

    const QByteArrayList saved{"C", "A", "B", "N"};
    QTest::newRow("save") << "save" << "success" << "" << QStringList{"Registered"} << saved << saved;
    QTest::newRow("save: disk full") << "save" << "failure" << efbig << QStringList{} << before << before;
    // An append adds to whatever the book holds: nothing of it is overwritten.
    QTest::newRow("save: changed") << "save" << "changed" << "" << QStringList{"Registered"} << (other + QByteArrayList{"N"})
                                   << (other + QByteArrayList{"N"});
    QTest::newRow("save: locked") << "save" << "locked" << busy << QStringList{} << before << before;

    const QByteArrayList deleted{"C", "B"};
    QTest::newRow("delete") << "delete" << "success" << "" << QStringList{"Deleted 1"} << deleted << deleted;
    QTest::newRow("delete: disk full") << "delete" << "failure" << efbig << QStringList{} << before << before;
    QTest::newRow("delete: changed") << "delete" << "changed" << "changed" << QStringList{"ReadAgain"} << other
                                     << other;
    QTest::newRow("delete: locked") << "delete" << "locked" << busy << QStringList{} << before << before;

    const QByteArrayList moved{"B", "C", "A"};
    QTest::newRow("move") << "move" << "success" << "" << QStringList{"Moved 2 0"} << moved << moved;
    QTest::newRow("move: disk full") << "move" << "failure" << efbig << QStringList{} << before << before;
    QTest::newRow("move: changed") << "move" << "changed" << "changed" << QStringList{"ReadAgain"} << other << other;
    QTest::newRow("move: locked") << "move" << "locked" << busy << QStringList{} << before << before;

    const QByteArrayList sorted{"A", "B", "C"};
    QTest::newRow("sort") << "sort" << "success" << "" << QStringList{"Sorted"} << sorted << sorted;
    QTest::newRow("sort: disk full") << "sort" << "failure" << efbig << QStringList{} << before << before;
    QTest::newRow("sort: changed") << "sort" << "changed" << "changed" << QStringList{"ReadAgain"} << other << other;
    QTest::newRow("sort: locked") << "sort" << "locked" << busy << QStringList{} << before << before;
}

void TestBookSession::flows()
{
    QFETCH(QString, flow);
    QFETCH(QString, condition);
    QFETCH(QString, outcome);
    QFETCH(QStringList, heard);
    QFETCH(QByteArrayList, file);
    QFETCH(QByteArrayList, table);

    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, bookBytes(QByteArrayList{"C", "A", "B"}));
    BookSession session;
    session.setStartDir(dir.path().toStdString());
    Recorder recorder;
    session.addObserver(recorder);
    session.open(book);
    recorder.heard.clear();
    const std::string target = flow == "open" && condition == "failure" ? pathIn(dir, "missing.txt") : book;

    if (condition == "changed") {
        QFile f(QString::fromStdString(book));
        QVERIFY(f.open(QIODevice::Append));
        f.write("X\r\n");
    } else if (condition == "failure" && flow == "reload") {
        QVERIFY(std::filesystem::remove(book));
    }
    std::optional<BookLock> held;
    if (condition == "locked")
        held.emplace(book, BookLock::Kind::Exclusive);
    std::optional<WritesFail> full;
    if (condition == "failure" && flow != "open" && flow != "reload")
        full.emplace();

    const QString got = outcomeOf([&] {
        if (flow == "open")
            session.open(target);
        else if (flow == "reload")
            session.reload();
        else if (flow == "save")
            session.saveLine(book, "N");
        else if (flow == "delete")
            session.deleteRow(1);
        else if (flow == "move")
            session.moveRow(2, 0);
        else
            runSort(session);
    });
    full.reset();
    held.reset();

    QCOMPARE(got, outcome);
    QCOMPARE(recorder.heard, heard);
    QCOMPARE(readAll(book), file.isEmpty() ? QByteArray("<missing>") : bookBytes(file));
    QCOMPARE(listed(session.book()), table);
    QCOMPARE(session.book().BookFileName, book);
    // Nothing is left beside the book: no temporary file, no work file.
    QStringList expected;
    if (!file.isEmpty())
        expected << "book.txt";
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), expected);

    // Whatever happened, the next rewrite finds the table in step with the
    // file: it goes ahead, or says what is wrong, and never writes old lines
    // over new ones.
    if (!file.isEmpty()) {
        recorder.heard.clear();
        QCOMPARE(outcomeOf([&] { session.moveRow(0, 1); }), QString());
        QByteArrayList swapped = table;
        swapped.swapItemsAt(0, 1);
        QCOMPARE(readAll(book), bookBytes(swapped));
    }
}

void TestBookSession::observersHearInOrder()
{
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, bookBytes(QByteArrayList{"B", "A"}));
    BookSession session;
    QStringList order;
    struct Named : BookObserver {
        QStringList& order;
        QString name;
        Named(QStringList& o, QString n) : order(o), name(std::move(n)) {}
        void bookChanged(const BookChange&) override { order << name; }
    } first(order, "first"), second(order, "second"), gone(order, "gone");
    session.addObserver(first);
    session.addObserver(gone);
    session.addObserver(second);
    session.removeObserver(gone);
    session.open(book);
    QCOMPARE(order, (QStringList{"first", "second"}));
}

void TestBookSession::sortWithoutABook()
{
    // No book opened or saved: the general form of the I/O error, and no
    // work file in the start folder.
    QTemporaryDir dir;
    BookSession session;
    session.setStartDir(dir.path().toStdString());
    Recorder recorder;
    session.addObserver(recorder);
    QCOMPARE(outcomeOf([&] { session.sortBook(); }), QStringLiteral("error %1").arg(kInvalidName));
    QVERIFY(recorder.heard.isEmpty());
    QVERIFY(QDir(dir.path()).isEmpty());
}

void TestBookSession::deleteChangesToTheStartFolder()
{
    QTemporaryDir dir;
    QTemporaryDir start;
    const std::string book = pathIn(dir, "book.txt");
    writeAll(book, bookBytes(QByteArrayList{"A", "B"}));
    BookSession session;
    session.open(book);

    // A start folder that has gone is reported before anything is written.
    session.setStartDir(pathIn(start, "gone/deeper"));
    QCOMPARE(outcomeOf([&] { session.deleteRow(0); }), QStringLiteral("error %1").arg(kPathNotFound));
    QCOMPARE(readAll(book), bookBytes(QByteArrayList{"A", "B"}));

    session.setStartDir(start.path().toStdString());
    session.deleteRow(0);
    QCOMPARE(QString::fromStdString(std::filesystem::current_path().string()), start.path());
    QCOMPARE(readAll(book), bookBytes(QByteArrayList{"B"}));
}

QTEST_GUILESS_MAIN(TestBookSession)
#include "tst_book_session.moc"
