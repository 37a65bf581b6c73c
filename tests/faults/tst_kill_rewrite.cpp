// A process that rewrites a large book over and over is killed with SIGKILL
// at a random moment, many times. Each time the book must be exactly one of
// the two contents the process alternates between, never a mix or a part.

#include "store/book_file.h"
#include "support/book_writes.h"
#include "support/temp_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace navoki;
using testing_support::pathIn;
using testing_support::RewriteBook;
using testing_support::readAll;

namespace {

std::vector<std::string> bookOf(char fill, int lines)
{
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(lines));
    for (int i = 0; i < lines; ++i) {
        std::string title = std::string(1, fill) + " title " + std::to_string(i);
        title.resize(24, ' ');
        out.push_back(title + " http://example.com/" + std::string(60, fill) + std::to_string(i));
    }
    return out;
}

}  // namespace

class TestKillRewrite : public QObject {
    Q_OBJECT

private slots:
    void killedRewriteLeavesOldOrNew();
};

void TestKillRewrite::killedRewriteLeavesOldOrNew()
{
    constexpr int kRounds = 50;
    QTemporaryDir dir;
    const std::string book = pathIn(dir, "book.txt");
    // About 3 MB each; the two differ in every line.
    const std::vector<std::string> first = bookOf('a', 30000);
    const std::vector<std::string> second = bookOf('b', 28000);
    const QByteArray firstBytes = testing_support::bookBytes(first);
    const QByteArray secondBytes = testing_support::bookBytes(second);
    RewriteBook(book, first);

    // The time of one rewrite sets the range of the random delays, so that
    // the kills fall anywhere inside a rewrite. It only spreads the kills;
    // nothing below depends on it.
    const auto t0 = std::chrono::steady_clock::now();
    RewriteBook(book, first);
    const auto oneRewrite = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    const long maxDelay = std::clamp<long>(static_cast<long>(oneRewrite.count()) * 3 / 2, 1000, 300000);

    std::mt19937 random(20240607);
    std::uniform_int_distribution<long> delay(0, maxDelay);
    std::uniform_int_distribution<int> completions(0, 2);
    int sawFirst = 0;
    int sawSecond = 0;
    for (int round = 0; round < kRounds; ++round) {
        const bool firstOnDisk = readAll(book) == firstBytes;
        // The child reports each rewrite it completes with one byte.
        int done[2];
        QCOMPARE(::pipe(done), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(done[0]);
            for (bool writeFirst = !firstOnDisk;; writeFirst = !writeFirst) {
                try {
                    RewriteBook(book, writeFirst ? first : second);
                } catch (...) {
                    ::_exit(2);
                }
                const char one = 1;
                if (::write(done[1], &one, 1) != 1)
                    ::_exit(3);
            }
        }
        ::close(done[1]);
        // Let it complete a few rewrites, then kill it somewhere in the next.
        const int wait = completions(random);
        for (int i = 0; i < wait; ++i) {
            char one = 0;
            QCOMPARE(::read(done[0], &one, 1), ssize_t{1});
        }
        ::usleep(static_cast<useconds_t>(delay(random)));
        QCOMPARE(::kill(child, SIGKILL), 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        ::close(done[0]);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the rewriting process ended on its own");

        const QByteArray now = readAll(book);
        if (now == firstBytes)
            ++sawFirst;
        else if (now == secondBytes)
            ++sawSecond;
        else
            QFAIL(qPrintable(QStringLiteral("round %1: the book is torn (%2 bytes)").arg(round).arg(now.size())));
    }

    // A killed process cannot remove its temporary file; report what is left.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    qInfo("first content %d times, second content %d times; %lld temporary file(s) left by killed processes",
          sawFirst, sawSecond, static_cast<long long>(left.size() - 1));
    QVERIFY(left.contains("book.txt"));
    for (const QString& name : left)
        QVERIFY2(name == "book.txt" || name.startsWith(".book.txt."), qPrintable(name));
}

QTEST_GUILESS_MAIN(TestKillRewrite)
#include "tst_kill_rewrite.moc"
