// Times the record sort engine on generated address books:
//  - Sortting against std::stable_sort with the engine's own comparison;
//  - the whole sort command on an open book (lock and check, work file, the
//    four operations, rewrite of the book) against GNU sort with the same
//    100-byte key, and its peak memory against the book's size.
// Usage: bench_sort [line counts...]   (default 1000 100000 1000000)

#include "bench_timing.h"
#include "book_generator.h"
#include "store/book_file.h"
#include "store/book_sort.h"
#include "store/entry_line.h"
#include "store/file_bytes.h"
#include "store/record_sort.h"
#include "tests/support/book_writes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using bench::BookGenerator;
using navoki::RecordSortEngine;

namespace {

using bench::Clock;
using bench::median;
using bench::millisecondsOf;

int runGnuSort(const std::string& in, const std::string& out)
{
    std::vector<std::string> args = {"sort", "-s", "-t", "\x01", "-k1.1,1.100", "-o", out, in};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore = {"LC_ALL=C"};
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).substr(0, 7) != "LC_ALL=")
            envStore.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, "sort", nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes a written file and its folder entry durable, as the book rewrite does.
void syncFile(const std::string& path)
{
    for (const std::string& p : {path, fs::path(path).parent_path().string()}) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
}

struct CommandTimes {
    double total;
    double files;  // writing the work file, rewriting the book, deleting the work file
};

// The sort command's path on an open book, as the editor runs it: the lock
// and the check that the book is unchanged, the work file, the four
// operations, the rewrite of the book and the deletion of the work file.
// `unsorted` is put back into the book and loaded first (not timed).
CommandTimes sortBook(RecordSortEngine& engine, const std::vector<std::string>& unsorted, const std::string& workPath,
                      const std::string& bookPath)
{
    testing_support::RewriteBook(bookPath, unsorted);
    // A book opened to be sorted was usually last changed long before.
    const struct timeval anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimes(bookPath.c_str(), anHourAgo);
    navoki::LoadedBook book = navoki::readBook(bookPath);
    // Every timed command starts with nothing left to write back from the
    // one before, so that none pays for another's writing.
    ::sync();

    const auto t0 = Clock::now();
    navoki::CheckedRewrite rewrite(bookPath, book.identity);
    navoki::WholeBookSort sort(book.lines, std::move(book.kept), {}, engine, workPath);
    const auto t1 = Clock::now();
    engine.ReadRecord(workPath);
    engine.GetSortKey();
    engine.Sortting();
    engine.GetSortData();
    const navoki::FileText sorted = sort.sorted();
    const auto t2 = Clock::now();
    rewrite.write(sorted);
    fs::remove(workPath);
    const auto t3 = Clock::now();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    return {ms(t3 - t0), ms(t1 - t0) + ms(t3 - t2)};
}

// One whole-book sort of the book at `bookPath`, from loading it to the end
// of the rewrite: what a fresh process runs for peakMemoryOfSort.
int sortOnce(const std::string& bookPath, const std::string& workPath)
{
    RecordSortEngine engine;
    navoki::LoadedBook book = navoki::readBook(bookPath);
    navoki::CheckedRewrite rewrite(bookPath, book.identity);
    navoki::WholeBookSort sort(book.lines, std::move(book.kept), {}, engine, workPath);
    engine.ReadRecord(workPath);
    engine.GetSortKey();
    engine.Sortting();
    engine.GetSortData();
    rewrite.write(sort.sorted());
    fs::remove(workPath);
    // The process's own high-water mark: wait4's figure for a child also
    // counts the parent it was spawned from.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::string_view(line).starts_with("VmHWM:"))
            std::printf("%ld\n", std::strtol(line + 6, nullptr, 10));
    }
    if (status)
        std::fclose(status);
    return 0;
}

// Peak memory of one whole-book sort of `lines` in a new process of this
// program (so that nothing of this one counts), in kB.
long peakMemoryOfSort(const std::vector<std::string>& lines, const std::string& workPath, const std::string& bookPath)
{
    testing_support::RewriteBook(bookPath, lines);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string flag = "--sort-once";
    std::string book = bookPath;
    std::string work = workPath;
    const std::string report = workPath + ".peak";
    char* argv[] = {self.data(), flag.data(), book.data(), work.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    const long peak = std::strtol(navoki::readFileBytes(report).c_str(), nullptr, 10);
    fs::remove(report);
    return peak;
}

struct Figures {
    std::size_t lines;
    double engine, stableSort, first, later, files, gnu, gnuSynced;
    double bookMB, peakMB;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--sort-once")
        return sortOnce(argv[2], argv[3]);
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {1000, 100000, 1000000};

    std::string tmpl = (fs::temp_directory_path() / "navoki-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    const std::string workPath = (dir / "URLTemp.TXT").string();
    const std::string bookPath = (dir / "book.txt").string();
    const std::string gnuIn = (dir / "gnu-in.txt").string();
    const std::string gnuOut = (dir / "gnu-out.txt").string();

    std::vector<Figures> results;
    bool allSame = true;
    for (std::size_t n : sizes) {
        const int reps = n >= 1000000 ? 5 : n >= 100000 ? 7 : 15;
        BookGenerator gen(static_cast<unsigned>(n));
        std::vector<std::string> lines(n);
        for (auto& l : lines)
            l = gen.line();

        // Sortting against std::stable_sort, on the same loaded records. Each
        // run uses a fresh engine, so Sortting pays for its working memory as
        // std::stable_sort does for its buffer.
        testing_support::RewriteBook(workPath, lines);
        std::vector<double> engineMs, stableMs;
        std::vector<std::int64_t> bySortting, byStableSort;
        for (int r = 0; r < reps; ++r) {
            RecordSortEngine engine;
            engine.ReadRecord(workPath);
            engine.GetSortKey();
            byStableSort.assign(engine.RecordOrder.begin() + 1, engine.RecordOrder.end());
            engineMs.push_back(millisecondsOf([&] { engine.Sortting(); }));
            stableMs.push_back(millisecondsOf([&] {
                std::stable_sort(byStableSort.begin(), byStableSort.end(),
                                 [&](std::int64_t a, std::int64_t b) { return engine.sortsBefore(a, b); });
            }));
            bySortting.assign(engine.RecordOrder.begin() + 1, engine.RecordOrder.end());
        }
        if (bySortting != byStableSort) {
            std::fprintf(stderr, "%zu lines: engine and std::stable_sort disagree\n", n);
            allSame = false;
        }

        // The whole book: the sort command against GNU sort on the same file,
        // once as the first sort of a run (a fresh engine) and once as a later
        // one (an engine that has sorted this book before).
        testing_support::RewriteBook(gnuIn, lines);
        std::vector<double> firstMs, laterMs, filesMs, gnuMs, gnuSyncedMs;
        RecordSortEngine reused;
        sortBook(reused, lines, workPath, bookPath);
        const double bookMB = static_cast<double>(fs::file_size(gnuIn)) / (1024.0 * 1024.0);
        const double peakMB = static_cast<double>(peakMemoryOfSort(lines, workPath, bookPath)) / 1024.0;
        for (int r = 0; r < reps; ++r) {
            {
                RecordSortEngine fresh;
                const CommandTimes t = sortBook(fresh, lines, workPath, bookPath);
                firstMs.push_back(t.total);
                filesMs.push_back(t.files);
            }
            laterMs.push_back(sortBook(reused, lines, workPath, bookPath).total);
            int rc = 0;
            ::sync();
            gnuMs.push_back(millisecondsOf([&] { rc = runGnuSort(gnuIn, gnuOut); }));
            ::sync();
            gnuSyncedMs.push_back(millisecondsOf([&] {
                rc = rc ? rc : runGnuSort(gnuIn, gnuOut);
                syncFile(gnuOut);
            }));
            if (rc != 0) {
                std::fprintf(stderr, "GNU sort failed (%d)\n", rc);
                return 1;
            }
        }
        if (navoki::readFileBytes(bookPath) != navoki::readFileBytes(gnuOut)) {
            std::fprintf(stderr, "%zu lines: sorted book differs from GNU sort's output\n", n);
            allSame = false;
        }
        results.push_back({n, median(engineMs), median(stableMs), median(firstMs), median(laterMs), median(filesMs),
                           median(gnuMs), median(gnuSyncedMs), bookMB, peakMB});
        std::fprintf(stderr, "%zu lines done (%d runs each)\n", n, reps);
    }
    fs::remove_all(dir);

    std::printf("Medians in ms. GNU sort: LC_ALL=C sort -s -t $'\\x01' -k1.1,1.100 -o out in\n");
    std::printf("\n%10s | %10s %12s %7s\n", "lines", "Sortting", "stable_sort", "ratio");
    for (const auto& f : results)
        std::printf("%10zu | %10.2f %12.2f %7.2f\n", f.lines, f.engine, f.stableSort, f.engine / f.stableSort);
    std::printf("\nWhole book: work file, ReadRecord, GetSortKey, Sortting, GetSortData, rewrite of the book,\n"
                "deletion of the work file. 'first': on a fresh engine; 'later': on an engine that sorted before;\n"
                "'files': the first sort's time spent writing (with fsync) and deleting files;\n"
                "'GNU+sync': GNU sort followed by an fsync of its output and folder.\n");
    std::printf("%10s | %9s %9s %9s | %9s %9s | %6s %6s %6s\n", "lines", "first", "later", "files", "GNU sort",
                "GNU+sync", "f/GNU", "l/GNU", "f/G+s");
    for (const auto& f : results) {
        std::printf("%10zu | %9.2f %9.2f %9.2f | %9.2f %9.2f | %6.2f %6.2f %6.2f\n", f.lines, f.first, f.later, f.files,
                    f.gnu, f.gnuSynced, f.first / f.gnu, f.later / f.gnu, f.first / f.gnuSynced);
    }
    std::printf("\nPeak memory of one whole-book sort (a process that loads the book, sorts and rewrites it),\n"
                "against the book's size:\n");
    std::printf("%10s | %9s %9s %7s\n", "lines", "book MB", "peak MB", "ratio");
    for (const auto& f : results)
        std::printf("%10zu | %9.1f %9.1f %7.2f\n", f.lines, f.bookMB, f.peakMB, f.peakMB / f.bookMB);
    return allSame ? 0 : 2;
}
