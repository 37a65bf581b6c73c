#pragma once

// Kills a child process right before one of its system calls, as a crash or
// a power cut would stop it there: the child runs a function under this
// process's ptrace, which counts the system calls it enters and kills it with
// SIGKILL as it is about to make the n-th. Stepping n through 1, 2, 3, ...
// meets every point between two calls of an operation, whatever calls it
// makes (link, mkdir and the *at calls too).

#include "support/child_process.h"

#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

enum class TracedEnd {
    Killed,     // killed right before the n-th call
    Finished,   // `fn` returned before its n-th call
    Untraceable // this system does not let a test trace its child
};

struct TracedRun {
    TracedEnd end = TracedEnd::Untraceable;
    std::string report;  // what `fn` returned, or "exception: <what>"
};

// Runs `fn` (returning a std::string report) in a new process that is killed
// right before its `n`-th system call (1-based, counted from the start of
// `fn`).
template <typename Fn>
TracedRun runKilledBeforeCall(long n, Fn&& fn)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        qFatal("pipe: %s", std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0)
        qFatal("fork: %s", std::strerror(errno));
    if (pid == 0) {
        ::close(fds[0]);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(3);
        ::raise(SIGSTOP);
        reportAndExit(fds[1], fn);
    }
    ::close(fds[1]);
    TracedRun run;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(fds[0]);
        return run;
    }
    long calls = 0;
    int pass = 0;  // a signal of the child's own, handed on
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0 || ::waitpid(pid, &status, 0) != pid)
            qFatal("tracing the child: %s", std::strerror(errno));
        pass = 0;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            run.end = TracedEnd::Finished;
            break;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY &&
            ++calls == n) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.end = TracedEnd::Killed;
            break;
        }
    }
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        run.report.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    return run;
}

}  // namespace testing_support
