#pragma once

#include <QString>

#include <chrono>
#include <cstdint>

namespace navoki {

// How far a long terminal command has got, on one line of standard error
// (or of `fd`): shown only when it is a terminal and the work has run for
// `after`, redrawn a few times a second, and cleared at the end, so that
// the command's own messages follow on a clean line. Nothing at all is
// written to anything but a terminal.
class TerminalProgress {
public:
    // `doing` names the work: "取り込み中", "書き出し中".
    explicit TerminalProgress(QString doing, int fd = 2, std::chrono::milliseconds after = std::chrono::seconds(1));
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // The bytes read (or gone through) and the entries made so far.
    void update(std::uint64_t bytes, std::uint64_t entries);
    // Clears the line, if one was shown; later updates show nothing.
    void finish();

    // The text shown for these figures.
    static QString text(const QString& doing, std::uint64_t bytes, std::uint64_t entries);

private:
    void show();

    QString doing_;
    int fd_ = -1;  // -1: not a terminal, or finished
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point nextDraw_;
    std::chrono::milliseconds after_;
    std::uint64_t bytes_ = 0;
    std::uint64_t entries_ = 0;
    bool shown_ = false;
};

}  // namespace navoki
