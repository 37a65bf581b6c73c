/*
 * Keeps one line of figures on a terminal while a command runs. `update` stores the latest figures
 * and draws once `nextDraw_` is reached; `finish` wipes the line and sets `fd_` to -1, after which
 * `update` returns at once. The destructor calls `finish`, so the line is also cleared when an
 * exception ends the work.
 */
#include "bookmarks/progress.h"

#include <QByteArray>

#include <cerrno>
#include <unistd.h>

namespace navoki {

namespace {

constexpr std::chrono::milliseconds kRedraw(200);

// The whole of `bytes`, or as much as the terminal takes: progress that
// cannot be shown is no error of the command's.
void writeOut(int fd, const QByteArray& bytes)
{
    const char* at = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 ends the loop too, as it would otherwise spin without getting on.
        if (n <= 0)
            return;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Back to the line's start, and the line erased.
const QByteArray kClearLine("\r\x1b[K");

}  // namespace

TerminalProgress::TerminalProgress(QString doing, int fd, std::chrono::milliseconds after)
    : doing_(std::move(doing)), fd_(::isatty(fd) ? fd : -1), start_(std::chrono::steady_clock::now()),
      nextDraw_(start_ + after), after_(after)
{
}

TerminalProgress::~TerminalProgress()
{
    finish();
}

QString TerminalProgress::text(const QString& doing, std::uint64_t bytes, std::uint64_t entries)
{
    // Megabytes are decimal: 2500000 bytes show as 2.5 MB.
    return QStringLiteral("%1… %2 MB 読み込み、%3 件")
        .arg(doing)
        .arg(static_cast<double>(bytes) / 1e6, 0, 'f', 1)
        .arg(entries);
}

void TerminalProgress::update(std::uint64_t bytes, std::uint64_t entries)
{
    if (fd_ < 0)
        return;
    bytes_ = bytes;
    entries_ = entries;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextDraw_)
        return;
    // Counted from now and not from the time that was due, so a long gap between updates leads to
    // one redraw, not a burst.
    nextDraw_ = now + kRedraw;
    show();
}

void TerminalProgress::show()
{
    writeOut(fd_, kClearLine + text(doing_, bytes_, entries_).toUtf8());
    shown_ = true;
}

void TerminalProgress::finish()
{
    if (fd_ >= 0 && shown_)
        writeOut(fd_, kClearLine);
    fd_ = -1;
    shown_ = false;
}

}  // namespace navoki
