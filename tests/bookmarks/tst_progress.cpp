// The progress line of long terminal commands: shown on a terminal only,
// after the delay, and cleared at the end; nothing at all on a pipe.

#include "bookmarks/progress.h"

#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

using namespace navoki;
using namespace std::chrono_literals;

namespace {

// A pseudo-terminal: what is written to `terminal` is read from `reader`.
struct Terminal {
    int reader = -1;
    int terminal = -1;
    Terminal()
    {
        reader = posix_openpt(O_RDWR | O_NOCTTY);
        if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0)
            return;
        terminal = ::open(ptsname(reader), O_RDWR | O_NOCTTY);
    }
    ~Terminal()
    {
        if (terminal >= 0)
            ::close(terminal);
        if (reader >= 0)
            ::close(reader);
    }
};

// What is there to read from `fd` now, without waiting for more.
QByteArray readAvailable(int fd)
{
    QByteArray out;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            return out;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return out;
        out.append(buffer, n);
    }
}

const QByteArray kClear("\r\x1b[K");

}  // namespace

class TestProgress : public QObject {
    Q_OBJECT
private slots:
    void text();
    void shownOnATerminalAndCleared();
    void nothingBeforeTheDelay();
    void nothingOnAPipe();
};

void TestProgress::text()
{
    QCOMPARE(TerminalProgress::text(QStringLiteral("取り込み中"), 12'345'678, 4321),
             QStringLiteral("取り込み中… 12.3 MB 読み込み、4321 件"));
    QCOMPARE(TerminalProgress::text(QStringLiteral("書き出し中"), 0, 0), QStringLiteral("書き出し中… 0.0 MB 読み込み、0 件"));
}

void TestProgress::shownOnATerminalAndCleared()
{
    Terminal t;
    if (t.terminal < 0)
        QSKIP("no pseudo-terminal here");
    {
        TerminalProgress progress(QStringLiteral("取り込み中"), t.terminal, 0ms);
        progress.update(2'000'000, 10);
        const QByteArray first = readAvailable(t.reader);
        QCOMPARE(first, kClear + QStringLiteral("取り込み中… 2.0 MB 読み込み、10 件").toUtf8());
        progress.finish();
        QCOMPARE(readAvailable(t.reader), kClear);
        progress.update(3'000'000, 12);
    }
    // Finished, it writes nothing more, not even when it goes.
    QCOMPARE(readAvailable(t.reader), QByteArray());

    // Gone without finish, it clears the line it showed.
    {
        TerminalProgress progress(QStringLiteral("書き出し中"), t.terminal, 0ms);
        progress.update(1, 1);
        QVERIFY(readAvailable(t.reader).startsWith(kClear));
    }
    QCOMPARE(readAvailable(t.reader), kClear);
}

void TestProgress::nothingBeforeTheDelay()
{
    Terminal t;
    if (t.terminal < 0)
        QSKIP("no pseudo-terminal here");
    {
        TerminalProgress progress(QStringLiteral("取り込み中"), t.terminal, 1h);
        for (int i = 0; i < 1000; ++i)
            progress.update(std::uint64_t(i) * 1000, std::uint64_t(i));
    }
    QCOMPARE(readAvailable(t.reader), QByteArray());
}

void TestProgress::nothingOnAPipe()
{
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    {
        TerminalProgress progress(QStringLiteral("取り込み中"), fds[1], 0ms);
        progress.update(5'000'000, 100);
        progress.finish();
    }
    ::close(fds[1]);
    char c;
    QCOMPARE(::read(fds[0], &c, 1), ssize_t(0));
    ::close(fds[0]);
}

QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
