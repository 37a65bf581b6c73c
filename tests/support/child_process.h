#pragma once

// Forked child processes for tests that need a second writer, a process to
// kill, or a call that might block: the child runs a function and sends its
// one-line report back through a pipe; the parent waits for it against a
// deadline, so a child that hangs is killed and reported instead of hanging
// the suite.

#include <QTemporaryDir>
#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace testing_support {

// In a forked child: runs `fn`, writes its report (or "exception: <what>")
// to `fd`, and ends the process without running the parent's exit handlers.
template <typename Fn>
[[noreturn]] void reportAndExit(int fd, Fn&& fn)
{
    std::string report;
    try {
        report = fn();
    } catch (const std::exception& e) {
        report = std::string("exception: ") + e.what();
    } catch (...) {
        report = "exception";
    }
    std::string_view left(report);
    while (!left.empty()) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n <= 0)
            break;
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
}

class Child {
public:
    // Runs `fn` (returning a std::string report) in a new process. An
    // exception thrown by `fn` becomes the report "exception: <what>".
    template <typename Fn>
    explicit Child(Fn&& fn)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            qFatal("pipe: %s", std::strerror(errno));
        pid_ = ::fork();
        if (pid_ < 0)
            qFatal("fork: %s", std::strerror(errno));
        if (pid_ == 0) {
            ::close(fds[0]);
            reportAndExit(fds[1], fn);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    ~Child()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    pid_t pid() const { return pid_; }

    // Collects the report until the child closes its end, waiting at most
    // `limit`; a child still running then is killed. True when it finished.
    bool finish(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool closed = false;
        while (!closed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{out_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                closed = true;
            else
                report_.append(buffer, static_cast<std::size_t>(n));
        }
        if (!closed)
            ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
        return closed && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    }

    // Waits until the child has stopped itself (SIGSTOP); false when it
    // ended instead.
    bool waitUntilStopped()
    {
        int status = 0;
        while (::waitpid(pid_, &status, WUNTRACED) < 0) {
            if (errno != EINTR)
                return false;
        }
        if (WIFSTOPPED(status))
            return true;
        status_ = status;
        reaped_ = true;
        return false;
    }

    // Lets a stopped child go on.
    void resume() { ::kill(pid_, SIGCONT); }

    // Kills the child now and reaps it.
    void killNow()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
    }

    const std::string& report() const { return report_; }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string report_;
};

// Turns a child process into another user for good, as `setpriv --reuid
// --regid --clear-groups` would (a child of a test run as root); false when
// that is not possible.
inline bool becomeUser(uid_t uid, gid_t gid)
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

inline bool becomeNobody()
{
    return becomeUser(65534, 65534);
}

}  // namespace testing_support
