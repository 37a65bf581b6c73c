// Times one delete's rewrite of a generated book of 1,000,000 lines with its
// old content kept as a version in the book's history, against the same
// rewrite without, in the same run: on the rename path (a book of one name)
// and in place (a book with a second hard link).
// Usage: bench_history [lines] [runs]   (default 1000000 7)

#include "bench_timing.h"
#include "book_generator.h"
#include "store/book_file.h"
#include "store/book_history.h"
#include "store/entry_line.h"
#include "store/file_bytes.h"
#include "store/posix_io.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::millisecondsOf;
using bench::quantile;

constexpr std::size_t kDeleted = 50;  // the listed line the delete removes

// Puts the book's bytes back where they stand (its links stay), synced.
bool resetBook(const std::string& path, const std::string& bytes)
{
    navoki::posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    return fd.get() >= 0 && navoki::posix::writeAll(fd.get(), bytes) == 0 && ::fsync(fd.get()) == 0;
}

// Times the history's own part of a rewrite: the keeper's calls from
// inside replaceBook.
class TimedKeeper : public navoki::OldContentKeeper {
public:
    TimedKeeper(navoki::OldContentKeeper& inner, double& ms) : inner_(inner), ms_(ms) {}
    bool release(int book, const struct stat& st) override
    {
        bool released = false;
        ms_ += millisecondsOf([&] { released = inner_.release(book, st); });
        return released;
    }
    void keepReplaced(const std::string& path, int book, const struct stat& st) override
    {
        ms_ += millisecondsOf([&] { inner_.keepReplaced(path, book, st); });
    }
    void keepFromCopy(const std::string& copy) override
    {
        ms_ += millisecondsOf([&] { inner_.keepFromCopy(copy); });
    }
    bool discard() override { return inner_.discard(); }

private:
    navoki::OldContentKeeper& inner_;
    double& ms_;
};

struct Timing {
    double total = 0;
    double inHistory = 0;  // keeping the version and recording the step
};

// One delete of the book at `path` as the editor makes it: the book loaded
// (not timed), then the lock and the check that the book is unchanged, the
// rewrite, and with `keep` the version kept through replaceBook and the step
// recorded.
Timing deleteOnce(const std::string& path, const std::string& original, std::size_t lines, bool keep)
{
    if (!resetBook(path, original)) {
        std::perror(path.c_str());
        std::exit(1);
    }
    const navoki::LoadedBook book = navoki::readBook(path);
    std::vector<std::string> listed(book.lines);
    const std::string title = navoki::SplitEntryLine(listed[kDeleted]).title;
    listed.erase(listed.begin() + kDeleted);
    const navoki::FileText text{{}, &listed, book.kept, nullptr};
    // Nothing left to write back from before: neither pays for the other.
    ::sync();
    Timing t;
    t.total = millisecondsOf([&] {
        navoki::CheckedRewrite rewrite(path, book.identity);
        if (!keep) {
            rewrite.write(text);
            return;
        }
        std::optional<navoki::BookHistory> history;
        t.inHistory += millisecondsOf([&] { history.emplace(path); });
        navoki::VersionKeeper keeper = history->keeper(navoki::Change{navoki::ChangeKind::Delete, title}, lines);
        TimedKeeper timed(keeper, t.inHistory);
        navoki::replaceBook(path, text, timed);
        struct stat st {};
        ::stat(path.c_str(), &st);
        t.inHistory += millisecondsOf([&] { history->recordChange(book.identity, navoki::FileIdentity::of(st)); });
    });
    return t;
}

struct Figures {
    const char* way;
    double without, with, pairLow, pairMedian, pairHigh, inHistory;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t lineCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::string tmpl = (fs::temp_directory_path() / "navoki-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    // The history beside the book, as a home folder holds both.
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);

    bench::BookGenerator gen(static_cast<unsigned>(lineCount));
    std::vector<std::string> lines(lineCount);
    std::string original, expected;
    for (std::size_t i = 0; i < lineCount; ++i) {
        lines[i] = gen.line();
        original += lines[i] + "\r\n";
        if (i != kDeleted)
            expected += lines[i] + "\r\n";
    }

    std::vector<Figures> results;
    bool allRight = true;
    for (const bool inPlace : {false, true}) {
        const std::string book = (dir / (inPlace ? "linked.txt" : "book.txt")).string();
        if (navoki::posix::UniqueFd(::open(book.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)).get() < 0) {
            std::perror(book.c_str());
            return 1;
        }
        if (inPlace && ::link(book.c_str(), (dir / "second name.txt").c_str()) != 0) {
            std::perror("link");
            return 1;
        }
        // The first of each fills the page cache and, with a version, the history.
        deleteOnce(book, original, lineCount, false);
        deleteOnce(book, original, lineCount, true);
        std::vector<double> without, with, ratios, inHistory;
        for (int r = 0; r < runs; ++r) {
            Timing a, b;
            if (r % 2 == 0) {
                a = deleteOnce(book, original, lineCount, false);
                b = deleteOnce(book, original, lineCount, true);
            } else {
                b = deleteOnce(book, original, lineCount, true);
                a = deleteOnce(book, original, lineCount, false);
            }
            without.push_back(a.total);
            with.push_back(b.total);
            ratios.push_back(b.total / a.total);
            inHistory.push_back(b.inHistory);
        }
        // The last delete kept a version: the whole old book, and the book lost one line.
        const navoki::BookHistory history(book);
        const std::vector<navoki::Version> versions = history.versions();
        if (versions.empty() || history.contentOf(versions.front()) != original ||
            navoki::readFileBytes(book) != expected) {
            std::fprintf(stderr, "%s: the version or the book is not what it should be\n", book.c_str());
            allRight = false;
        }
        results.push_back({inPlace ? "in place (2 links)" : "rename path", median(without), median(with),
                           quantile(ratios, 0.25), median(ratios), quantile(ratios, 0.75), median(inHistory)});
        std::fprintf(stderr, "%s done\n", results.back().way);
    }
    fs::remove_all(dir);

    std::printf("%zu lines, %.1f MB; a delete's rewrite, medians of %d runs in ms (each after a sync)\n", lineCount,
                static_cast<double>(original.size()) / 1e6, runs);
    std::printf("'pairs': the ratio of each pair of runs, its median and middle half; 'in history': the part of\n"
                "'with' spent keeping the version and recording the step, and its share of 'without'.\n");
    std::printf("%-20s %9s %9s %7s | %21s | %10s %6s\n", "", "without", "with", "ratio", "pairs", "in history",
                "share");
    for (const Figures& f : results)
        std::printf("%-20s %9.1f %9.1f %7.3f | %5.3f (%5.3f to %5.3f) | %10.1f %6.3f\n", f.way, f.without, f.with,
                    f.with / f.without, f.pairMedian, f.pairLow, f.pairHigh, f.inHistory, f.inHistory / f.without);
    return allRight ? 0 : 2;
}
