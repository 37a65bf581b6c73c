// `--import` killed at its file calls: right before each of them in turn
// (SIGKILL), and stopped at the start of its write, where SIGINT, SIGTERM,
// SIGHUP or SIGKILL end it. Whatever the moment, the book holds its old
// content or every new line whole (a book written in place may be torn, with
// its old content in a recovery copy), every version its history lists is
// the old content, and the next import, not killed, adds each line once and
// takes away what the killed ones left. An import that another one beats to
// making the book reads its bookmarks again and adds nothing twice.

#include "bookmarks/commands.h"
#include "faults/fault_injection.h"
#include "store/book_history.h"
#include "store/book_writer.h"
#include "support/child_process.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;

namespace {

enum class Book { New, Plain, EarlyCtrlZ, HardLinked };

const QByteArray kOld = "Old                      http://old.example/\r\n"
                        "Older                    http://older.example/";

// The book's bytes before the import, and after it.
QByteArray bookBefore(Book book)
{
    switch (book) {
    case Book::New: return "<missing>";
    case Book::Plain: return kOld;
    case Book::EarlyCtrlZ: return kOld + "\r\n\x1a" + QByteArray(200, 't');
    case Book::HardLinked: return kOld + "\x1a";
    }
    return {};
}

QByteArray bookAfter(Book book, const QByteArray& added)
{
    switch (book) {
    case Book::New: return added;
    case Book::Plain: return kOld + "\r\n" + added;
    case Book::EarlyCtrlZ: return kOld + "\r\n" + added + "\x1a" + QByteArray(200, 't');
    case Book::HardLinked: return kOld + "\r\n" + added;
    }
    return {};
}

void addBooks()
{
    QTest::addColumn<Book>("book");
    QTest::newRow("a new book") << Book::New;
    QTest::newRow("a book") << Book::Plain;
    QTest::newRow("a book with a Ctrl-Z before its last 128 bytes") << Book::EarlyCtrlZ;
    QTest::newRow("written in place: a second hard link") << Book::HardLinked;
}

// A book and a bookmarks file of `count` links (200 unless told).
class Shelf {
public:
    explicit Shelf(Book book, int count = 200) : book_(book), links_(count)
    {
        path_ = pathIn(dir_, "book.txt");
        QByteArray links = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n";
        for (int i = 0; i < count; ++i) {
            const QByteArray n = QByteArray::number(i);
            links += "<DT><A HREF=\"http://www.example-" + n + ".jp/\">Link " + n + "</A>\n";
            QByteArray line = "Link " + n;
            added_ += line + QByteArray(24 - line.size(), ' ') + " http://www.example-" + n + ".jp/\r\n";
        }
        html_ = pathIn(input_, "bookmarks.html");
        writeAll(html_, links + "</DL><p>\n");
        reset();
        if (book == Book::HardLinked)
            QVERIFY(::link(path_.c_str(), pathIn(dir_, "second.txt").c_str()) == 0);
    }

    const std::string& path() const { return path_; }
    QByteArray before() const { return bookBefore(book_); }
    QByteArray after() const { return bookAfter(book_, added_); }

    // The book as it was, without recovery copies or versions of it.
    void reset()
    {
        if (book_ == Book::New)
            QFile::remove(QString::fromStdString(path_));
        else
            writeAll(path_, before());
        for (const std::string& copy : navoki::recoveryCopiesOf(path_))
            QFile::remove(QString::fromStdString(copy));
        QDir(QString::fromStdString(navoki::BookHistory(path_).folder())).removeRecursively();
    }

    // The import, as `Navoki --import` runs it; its exit code and output.
    std::string import() const
    {
        QString out;
        QString err;
        QTextStream o(&out);
        QTextStream e(&err);
        const int code = navoki::runImport(html_, path_, false, o, e);
        return std::to_string(code) + " " + (out + err).toStdString();
    }

    // What the book's folder holds besides the book, its second name and the
    // temporary files of killed writers.
    QStringList strayEntries(bool temporariesToo) const
    {
        QStringList left = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.removeAll(QStringLiteral("book.txt"));
        left.removeAll(QStringLiteral("second.txt"));
        if (!temporariesToo)
            left = left.filter(QRegularExpression(QStringLiteral(R"(^(?!\.book\.txt\.navoki-[A-Za-z0-9]{6}$))")));
        return left;
    }

    // The size of the largest file in the book's folder: the book, or a
    // temporary file that a rewrite is filling.
    qint64 largestFile() const
    {
        qint64 largest = 0;
        for (const QFileInfo& f : QDir(dir_.path()).entryInfoList(QDir::Files | QDir::Hidden))
            largest = std::max(largest, f.size());
        return largest;
    }

    // What an import that was stopped short left; counts it.
    void check(const QString& where)
    {
        const QByteArray now = readAll(path_);
        const std::vector<std::string> copies = navoki::recoveryCopiesOf(path_);
        for (const std::string& copy : copies)
            QVERIFY2(readAll(copy) == before(), qPrintable(where + ": a recovery copy is not the old content"));
        const navoki::BookHistory history(path_);
        for (const navoki::Version& v : history.versions())
            QVERIFY2(QByteArray::fromStdString(history.contentOf(v)) == before(),
                     qPrintable(where + ": a version is not the old content"));
        if (now == before()) {
            ++sawOld;
        } else if (now == after()) {
            ++sawNew;
        } else {
            QVERIFY2(book_ == Book::HardLinked && !copies.empty(),
                     qPrintable(where + QStringLiteral(": the book is torn (%1 bytes)").arg(now.size())));
            ++sawTorn;
        }
        if (book_ == Book::HardLinked)
            QVERIFY2(readAll(pathIn(dir_, "second.txt")) == now, qPrintable(where + ": the two names differ"));
        QVERIFY2(strayEntries(false).isEmpty(), qPrintable(where + ": left " + strayEntries(false).join(", ")));
    }

    // The next import, not killed, adds every line once and leaves nothing.
    void checkCompletes()
    {
        reset();
        const std::string report = import();
        QVERIFY2(report.starts_with("0 " + std::to_string(links_) + " 件を取り込み、0 件を飛ばしました\n"),
                 report.c_str());
        QCOMPARE(readAll(path_), after());
        QVERIFY(navoki::recoveryCopiesOf(path_).empty());
        QCOMPARE(strayEntries(true), QStringList());
    }

    int sawOld = 0;
    int sawNew = 0;
    int sawTorn = 0;

private:
    Book book_;
    int links_;
    QTemporaryDir dir_;
    QTemporaryDir input_;
    std::string path_;
    std::string html_;
    QByteArray added_;
};

bool killedBy(const Child& child, int signal)
{
    return WIFSIGNALED(child.status()) && WTERMSIG(child.status()) == signal;
}

// Whether the child has ended, leaving it to be reaped by finish().
bool ended(const Child& child)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child.pid();
}

}  // namespace

Q_DECLARE_METATYPE(Book)

class TestKillImport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { stateHome_.emplace(); }
    void killBeforeEveryCall_data() { addBooks(); }
    void killBeforeEveryCall();
    void signalAtTheStartOfTheWrite_data();
    void signalAtTheStartOfTheWrite();
    void signalWhileTheBookGrows_data();
    void signalWhileTheBookGrows();
    void anImportBeatenToANewBookAddsNothingTwice();

private:
    std::optional<OwnStateHome> stateHome_;
};

void TestKillImport::killBeforeEveryCall()
{
    QFETCH(Book, book);
    Shelf shelf(book);
    if (QTest::currentTestFailed())
        return;
    for (int step = 1;; ++step) {
        QVERIFY2(step < 3000, "the import never got through");
        shelf.reset();
        Child child([&] {
            faults::arm(step, 0, faults::Mode::Kill);
            const std::string report = shelf.import();
            faults::disarm();
            return report;
        });
        child.finish();
        if (!killedBy(child, SIGKILL)) {
            // Every call has had its kill: the import now completes.
            QVERIFY2(child.report().starts_with("0 200 件を取り込み"), child.report().c_str());
            QCOMPARE(readAll(shelf.path()), shelf.after());
            break;
        }
        shelf.check(QStringLiteral("killed before call %1").arg(step));
        if (QTest::currentTestFailed())
            return;
    }
    qInfo("old content %d times, every new line %d times, torn with a recovery copy %d times", shelf.sawOld,
          shelf.sawNew, shelf.sawTorn);
    QVERIFY(shelf.sawOld > 0);
    shelf.checkCompletes();
}

void TestKillImport::signalAtTheStartOfTheWrite_data()
{
    QTest::addColumn<Book>("book");
    QTest::addColumn<QString>("call");  // the call the import is stopped before
    QTest::addColumn<int>("nth");       // ... the nth time it is made
    QTest::addColumn<int>("links");
    QTest::addColumn<int>("signal");
    struct Start {
        const char* bookName;
        Book book;
        const char* call;
        int nth;
        int links = 200;
    };
    // A book written in place is first copied to the recovery folder (the
    // first write), then emptied (ftruncate) and written (the second write).
    const Start starts[] = {
        {"new book", Book::New, "write", 1},       {"new book", Book::New, "fsync", 1},
        {"book", Book::Plain, "write", 1},         {"book", Book::Plain, "fsync", 1},
        {"in place", Book::HardLinked, "write", 1}, {"in place", Book::HardLinked, "ftruncate", 1},
        {"in place", Book::HardLinked, "write", 2},
        // Lines of more than one write's worth (1 MiB): an import that
        // appended to the book stopped here with half a line in it.
        {"book, 1.6 MB of lines", Book::Plain, "write", 2, 30000},
    };
    const std::pair<const char*, int> endings[] = {
        {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGKILL", SIGKILL}};
    for (const Start& start : starts) {
        for (const auto& [signalName, s] : endings)
            QTest::addRow("%s, before %s #%d, %s", start.bookName, start.call, start.nth, signalName)
                << start.book << start.call << start.nth << start.links << s;
    }
}

// Stopped right before the first write or sync of its new content (in place:
// before its copy of the old content, the emptying of the book, or the
// book's first write), the import gets a signal that ends it.
void TestKillImport::signalAtTheStartOfTheWrite()
{
    QFETCH(Book, book);
    QFETCH(QString, call);
    QFETCH(int, nth);
    QFETCH(int, links);
    QFETCH(int, signal);
    Shelf shelf(book, links);
    if (QTest::currentTestFailed())
        return;
    Child child([&] {
        // As in the real program, which leaves them to end it: no test
        // framework's handlers.
        for (const int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, SIG_DFL);
        faults::armStopAt(call.toStdString(), nth);
        const std::string report = shelf.import();
        faults::disarm();
        return report;
    });
    QVERIFY2(child.waitUntilStopped(), "the import never made that call");
    // The write has begun: only the book's folder or the recovery folder
    // holds something new.
    QVERIFY(::kill(child.pid(), signal) == 0);
    child.resume();
    child.finish();
    QVERIFY2(killedBy(child, signal), child.report().c_str());
    shelf.check(QStringLiteral("ended by signal %1 before %2 #%3").arg(signal).arg(call).arg(nth));
    if (QTest::currentTestFailed())
        return;
    shelf.checkCompletes();
}

void TestKillImport::signalWhileTheBookGrows_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGKILL") << SIGKILL;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

// A large import (5 MB of new lines), ended by a signal as soon as a file in
// the book's folder grows: its new content is being written. An import that
// appended to the book ended it mid-line every time.
void TestKillImport::signalWhileTheBookGrows()
{
    QFETCH(int, signal);
    Shelf shelf(Book::Plain, 100000);
    if (QTest::currentTestFailed())
        return;
    int caught = 0;
    for (int trial = 0; trial < 4; ++trial) {
        shelf.reset();
        const qint64 before = shelf.largestFile();
        Child child([&] {
            for (const int s : {SIGINT, SIGTERM, SIGHUP})
                std::signal(s, SIG_DFL);
            return shelf.import();
        });
        bool grew = false;
        while (!grew && !ended(child))
            grew = shelf.largestFile() > before;
        if (grew)
            ::kill(child.pid(), signal);
        child.finish();
        if (grew && killedBy(child, signal))
            ++caught;
        shelf.check(QStringLiteral("ended by signal %1 as the book grew, trial %2").arg(signal).arg(trial));
        if (QTest::currentTestFailed())
            return;
    }
    qInfo("ended while writing %d of 4 times: old content %d, every new line %d", caught, shelf.sawOld, shelf.sawNew);
    shelf.checkCompletes();
}

// Two imports make one new book: the one that loses reads the book the other
// made, reads its bookmarks again, and finds every address there.
void TestKillImport::anImportBeatenToANewBookAddsNothingTwice()
{
    Shelf shelf(Book::New);
    Child child([&] {
        faults::armStopAt("renameat2", 1);
        const std::string report = shelf.import();
        faults::disarm();
        return report;
    });
    QVERIFY2(child.waitUntilStopped(), "the import never came to take the book's name");
    QVERIFY(!QFile::exists(QString::fromStdString(shelf.path())));
    const std::string first = shelf.import();
    QVERIFY2(first.starts_with("0 200 件を取り込み、0 件を飛ばしました\n"), first.c_str());
    child.resume();
    QVERIFY(child.finish());
    QVERIFY2(child.report() == "0 0 件を取り込み、200 件を飛ばしました\n", child.report().c_str());
    QCOMPARE(readAll(shelf.path()), shelf.after());
    QCOMPARE(shelf.strayEntries(true), QStringList());
}

QTEST_GUILESS_MAIN(TestKillImport)
#include "tst_kill_import.moc"
