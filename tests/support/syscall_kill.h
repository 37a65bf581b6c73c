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
#include <sys/syscall.h>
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

// Whether the system call about to be made can change what a file holds or
// which files there are: between two such calls the disk stands still, so a
// kill before each of them meets every state a crash could leave.
inline bool changesFiles(const __ptrace_syscall_info& info)
{
    const auto nr = static_cast<long>(info.entry.nr);
    const auto opens = [](unsigned long long flags) { return (flags & (O_CREAT | O_TRUNC | O_TMPFILE)) != 0; };
    switch (nr) {
#ifdef SYS_open
    case SYS_open: return opens(info.entry.args[1]);
    case SYS_creat:
    case SYS_rename:
    case SYS_link:
    case SYS_unlink:
    case SYS_mkdir:
    case SYS_rmdir:
    case SYS_symlink:
    case SYS_chmod:
    case SYS_chown:
    case SYS_lchown:
    case SYS_truncate: return true;
#endif
    case SYS_openat: return opens(info.entry.args[2]);
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_linkat:
    case SYS_unlinkat:
    case SYS_mkdirat:
    case SYS_symlinkat:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_ftruncate:
    case SYS_fallocate:
    case SYS_fchmod:
    case SYS_fchmodat:
    case SYS_fchown:
    case SYS_fchownat:
    case SYS_fsetxattr:
    case SYS_setxattr:
    case SYS_copy_file_range:
    case SYS_sendfile:
    case SYS_utimensat: return true;
    default: return false;
    }
}

// Runs `fn` (returning a std::string report) in a new process that is killed
// right before the `n`-th (1-based, counted from the start of `fn`) of its
// system calls that `counts` (every call by default).
template <typename Fn>
TracedRun runKilledBeforeCall(long n, Fn&& fn, bool (*counts)(const __ptrace_syscall_info&) = nullptr)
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
            (!counts || counts(info)) && ++calls == n) {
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
