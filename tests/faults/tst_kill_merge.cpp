// `--merge` killed right before each of the store's file calls in turn
// (SIGKILL), as a crash or a power cut would stop it. Whatever the moment,
// the book holds its old content or the merged one; the conflict copy leaves
// the folder only once the merge is written, and stays whole until then;
// every version the history lists holds the old book, the base or the copy.
// The next merge, not killed, ends with the merged book and no copy.

#include "bookmarks/merge_commands.h"
#include "faults/fault_injection.h"
#include "store/book_history.h"
#include "store/book_writer.h"
#include "support/child_process.h"
#include "support/conflict_books.h"
#include "support/state_home.h"
#include "support/temp_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <optional>
#include <sys/wait.h>

using namespace testing_support;

namespace {

const QByteArray kBase = joinLines({"a", "b", "c", "d"});
const QByteArray kBook = joinLines({"a", "b", "c", "d", "X"});
const QByteArray kCopy = joinLines({"a", "Y", "c", "d"});
const QByteArray kMerged = joinLines({"a", "Y", "c", "d", "X"});

class Shelf {
public:
    Shelf() : book_(pathIn(dir_, "book.txt")), copy_(syncthingCopy(dir_, 1)) {}

    const std::string& book() const { return book_; }
    const std::string& copy() const { return copy_; }

    // The book with its base in the history, the copy beside it.
    void reset()
    {
        for (const std::string& copy : navoki::recoveryCopiesOf(book_))
            QFile::remove(QString::fromStdString(copy));
        QDir(QString::fromStdString(navoki::BookHistory(book_).folder())).removeRecursively();
        bookWithHistory(book_, {kBase, kBook});
        writeAll(copy_, kCopy);
    }

    std::string merge() const
    {
        QString out;
        QTextStream o(&out);
        QTextStream e(&out);
        return std::to_string(navoki::runMerge(book_, {}, false, false, o, e)) + " " + out.toStdString();
    }

    void check(const QString& where)
    {
        const QByteArray now = readAll(book_);
        QVERIFY2(now == kBook || now == kMerged, qPrintable(where + ": the book is " + now));
        const bool copyThere = QFile::exists(QString::fromStdString(copy_));
        if (copyThere)
            QVERIFY2(readAll(copy_) == kCopy, qPrintable(where + ": the copy is not whole"));
        else
            QVERIFY2(now == kMerged, qPrintable(where + ": the copy went before the merge was written"));
        const navoki::BookHistory history(book_);
        bool copyKept = false;
        for (const navoki::Version& v : history.versions()) {
            const QByteArray content = QByteArray::fromStdString(history.contentOf(v));
            QVERIFY2(content == kBase || content == kBook || content == kCopy,
                     qPrintable(where + ": a version holds " + content));
            copyKept = copyKept || content == kCopy;
        }
        QVERIFY2(copyThere || copyKept, qPrintable(where + ": the copy is lost"));
        sawOld += now == kBook;
        sawMerged += now == kMerged;
    }

    int sawOld = 0;
    int sawMerged = 0;

private:
    QTemporaryDir dir_;
    std::string book_;
    std::string copy_;
};

}  // namespace

class TestKillMerge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { stateHome_.emplace(); }
    void killBeforeEveryCall();

private:
    std::optional<OwnStateHome> stateHome_;
};

void TestKillMerge::killBeforeEveryCall()
{
    Shelf shelf;
    for (int step = 1;; ++step) {
        QVERIFY2(step < 3000, "the merge never got through");
        shelf.reset();
        Child child([&] {
            faults::arm(step, 0, faults::Mode::Kill);
            const std::string report = shelf.merge();
            faults::disarm();
            return report;
        });
        child.finish();
        if (!(WIFSIGNALED(child.status()) && WTERMSIG(child.status()) == SIGKILL)) {
            // Every call has had its kill: the merge now completes.
            QVERIFY2(child.report().starts_with("0 "), child.report().c_str());
            QCOMPARE(readAll(shelf.book()), kMerged);
            QVERIFY(!QFile::exists(QString::fromStdString(shelf.copy())));
            break;
        }
        shelf.check(QStringLiteral("killed before call %1").arg(step));
        if (QTest::currentTestFailed())
            return;
        // Merged again, not killed: nothing is lost and nothing is left.
        const std::string again = shelf.merge();
        QVERIFY2(again.starts_with("0 "), again.c_str());
        QCOMPARE(readAll(shelf.book()), kMerged);
        QVERIFY(!QFile::exists(QString::fromStdString(shelf.copy())));
    }
    qInfo("old content %d times, merged %d times", shelf.sawOld, shelf.sawMerged);
    QVERIFY(shelf.sawOld > 0);
    QVERIFY(shelf.sawMerged > 0);
}

QTEST_GUILESS_MAIN(TestKillMerge)
#include "tst_kill_merge.moc"
