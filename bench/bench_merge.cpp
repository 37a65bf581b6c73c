// The merge of a sync tool's conflict copy into a large book, against
// `git merge-file` on the same three files in the same run.
//
// A book of 1,000,000 lines (the common base, kept in the book's history),
// the book with 0.5% of its lines changed, and a conflict copy that differs
// from the base in 1% of its lines (changed, deleted, added), spread through
// the book. Each run is a process of its own: `Navoki --merge BOOK COPY
// --force` as the program runs it (finding the base in the history, merging,
// writing the book and keeping its version, moving the copy into the
// history), and `git merge-file -p BOOK BASE COPY` (merging, printing the
// result to /dev/null). Reported: the median time of each, their ratio, and
// the peak memory of the merge (the growth of its resident size) against the
// size of the three files.
//
//   bench_merge [lines]

#include "bench/bench_timing.h"
#include "bench/book_generator.h"
#include "bookmarks/merge_commands.h"
#include "merge/copy_merge.h"
#include "state/book_session.h"
#include "store/file_bytes.h"

#include <QString>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Measured {
    double ms = 0;
    double peakMb = 0;
    int code = -1;
    double cpuMs = 0;  // user and system time of the process
};

double cpuMsOf(const struct rusage& usage)
{
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The merge alone, as git merge-file does it: the three files read (the base
// found in the history), merged, and the result written to /dev/null.
int planChild(const std::string& book, const std::string& copy)
{
    Measured m;
    const long before = statusKb("VmRSS:");
    m.ms = bench::millisecondsOf([&] {
        const std::string content = navoki::readFileBytes(book);
        const navoki::CopyMerge merge = navoki::planMerge(book, content, copy);
        std::ofstream("/dev/null", std::ios::binary)
            .write(merge.plan.bytes.data(), static_cast<std::streamsize>(merge.plan.bytes.size()));
        m.code = merge.base ? 0 : 1;
    });
    m.peakMb = static_cast<double>(statusKb("VmHWM:") - before) / 1024.0;
    return ::write(STDOUT_FILENO, &m, sizeof m) == sizeof m ? 0 : 3;
}

// The merge's side, in a process of its own: its time, how far its resident
// size grew, and its exit code, written to standard output.
int mergeChild(const std::string& book, const std::string& copy)
{
    QString discard;
    QTextStream out(&discard);
    QTextStream err(stderr);
    Measured m;
    const long before = statusKb("VmRSS:");
    m.ms = bench::millisecondsOf([&] { m.code = navoki::runMerge(book, {copy}, false, true, out, err); });
    m.peakMb = static_cast<double>(statusKb("VmHWM:") - before) / 1024.0;
    return ::write(STDOUT_FILENO, &m, sizeof m) == sizeof m ? 0 : 3;
}

Measured mergeInChild(const std::string& book, const std::string& copy, const char* mode = "--merge-child")
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], STDOUT_FILENO);
        ::execl("/proc/self/exe", "bench_merge", mode, book.c_str(), copy.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    Measured m;
    if (::read(fds[0], &m, sizeof m) != sizeof m)
        m.code = -1;
    ::close(fds[0]);
    struct rusage usage {};
    ::wait4(pid, nullptr, 0, &usage);
    m.cpuMs = cpuMsOf(usage);
    return m;
}

// `git merge-file -p` in a process of its own: its time and peak resident size.
Measured gitMergeFile(const fs::path& book, const fs::path& base, const fs::path& copy)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string b = book.string(), o = base.string(), c = copy.string();
    const char* argv[] = {"git", "merge-file", "-p", b.c_str(), o.c_str(), c.c_str(), nullptr};
    Measured m;
    pid_t pid = 0;
    const auto t0 = bench::Clock::now();
    if (posix_spawnp(&pid, "git", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return m;
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    m.ms = std::chrono::duration<double, std::milli>(bench::Clock::now() - t0).count();
    m.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    m.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.cpuMs = cpuMsOf(usage);
    posix_spawn_file_actions_destroy(&actions);
    return m;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--merge-child") == 0)
        return mergeChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--plan-child") == 0)
        return planChild(argv[2], argv[3]);
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1'000'000;

    char folderName[] = "/tmp/bench_merge.XXXXXX";
    if (!::mkdtemp(folderName))
        return 1;
    const fs::path folder(folderName);
    ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    const fs::path bookPath = folder / "book.txt";
    const fs::path basePath = folder / "base.txt";
    const fs::path copyPath = folder / "book.sync-conflict-20240101-120000-ABCDEF7.txt";
    const fs::path gitBook = folder / "git-book.txt";
    const fs::path gitCopy = folder / "git-copy.txt";

    bench::BookGenerator generator(32);
    std::vector<std::string> base;
    base.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        base.push_back(generator.line());
    // The book: one line in 200 changed. The copy: one line in 100 changed,
    // deleted or followed by a new one, in turn, away from the book's.
    std::vector<std::string> book = base;
    for (std::size_t i = 3; i < count; i += 200)
        book[i] = generator.line();
    std::vector<std::string> copy;
    copy.reserve(count + count / 300);
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 100 != 50) {
            copy.push_back(base[i]);
            continue;
        }
        switch ((i / 100) % 3) {
        case 0: copy.push_back(generator.line()); break;
        case 1: break;
        case 2:
            copy.push_back(base[i]);
            copy.push_back(generator.line());
            break;
        }
    }
    const std::string baseText = joined(base);
    const std::string bookText = joined(book);
    const std::string copyText = joined(copy);
    writeFile(basePath, baseText);
    writeFile(gitBook, bookText);
    writeFile(gitCopy, copyText);
    const double filesMb = static_cast<double>(baseText.size() + bookText.size() + copyText.size()) / (1024.0 * 1024.0);

    // The book with its base as the newest version of its history.
    const auto reset = [&] {
        fs::remove_all(folder / "state");
        writeFile(bookPath, baseText);
        navoki::BookSession session;
        session.editBook(bookPath.string(), navoki::Change{navoki::ChangeKind::Register, {}},
                         [&](std::string_view) { return std::optional<std::string>(bookText); });
        writeFile(copyPath, copyText);
    };

    std::vector<double> ours, git, oursCpu, gitCpu, plan, planCpu;
    Measured oursLast, gitLast, planLast;
    for (int run = 0; run < 3; ++run) {
        reset();
        planLast = mergeInChild(bookPath.string(), copyPath.string(), "--plan-child");
        plan.push_back(planLast.ms);
        planCpu.push_back(planLast.cpuMs);
        oursLast = mergeInChild(bookPath.string(), copyPath.string());
        ours.push_back(oursLast.ms);
        oursCpu.push_back(oursLast.cpuMs);
        gitLast = gitMergeFile(gitBook, basePath, gitCopy);
        git.push_back(gitLast.ms);
        gitCpu.push_back(gitLast.cpuMs);
    }
    const double planMs = bench::median(plan);
    const double oursMs = bench::median(ours);
    const double gitMs = bench::median(git);
    std::printf("book of %zu lines, copy differing in 1%% of them, base from the history; 3 files %.1f MiB\n", count,
                filesMb);
    std::printf("%-36s %9.1f ms  (CPU %.1f ms, %s)\n", "merge: read, base, merge, write out", planMs,
                bench::median(planCpu), planLast.code == 0 ? "base found" : "NO BASE");
    std::printf("%-36s %9.1f ms  (CPU %.1f ms, exit code %d)\n", "Navoki --merge (whole command)", oursMs,
                bench::median(oursCpu), oursLast.code);
    std::printf("%-36s %9.1f ms  (CPU %.1f ms, exit code %d: conflicts)\n", "git merge-file -p", gitMs,
                bench::median(gitCpu), gitLast.code);
    std::printf("%-36s %9.2f  (at most 0.50)\n", "time ratio, merge / git", planMs / gitMs);
    std::printf("%-36s %9.2f\n", "time ratio, whole command / git", oursMs / gitMs);
    std::printf("%-36s %9.1f MiB  %.2fx the three files (at most 3)\n", "peak memory, merge", planLast.peakMb,
                planLast.peakMb / filesMb);
    std::printf("%-36s %9.1f MiB  %.2fx the three files (at most 3), git merge-file %.1f MiB\n",
                "peak memory, whole command", oursLast.peakMb, oursLast.peakMb / filesMb, gitLast.peakMb);
    fs::remove_all(folder);
    return 0;
}
