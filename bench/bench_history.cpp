// Times the editor's delete of one line of a generated book of 1,000,000
// lines through the book session (BookSession::deleteRow), with the book's
// old content kept as a version, its new content kept too and the undo step
// recorded, against the same delete by a session that keeps no history, in
// the same run: on the rename path (a book of one name) and in place (a book
// with a second hard link).
// Usage: bench_history [lines] [runs]   (default 1000000 7)

#include "bench_timing.h"
#include "book_generator.h"
#include "state/book_session.h"
#include "store/book_history.h"
#include "store/file_bytes.h"
#include "store/posix_io.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::millisecondsOf;
using bench::quantile;

constexpr int kDeleted = 50;  // the listed row the delete removes

// Puts the book's bytes back where they stand (its links stay), synced.
bool resetBook(const std::string& path, const std::string& bytes)
{
    navoki::posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    return fd.get() >= 0 && navoki::posix::writeAll(fd.get(), bytes) == 0 && ::fsync(fd.get()) == 0;
}

// The id of the book's newest version; 0 without one.
std::uint64_t newestVersion(const std::string& path)
{
    const std::vector<navoki::Version> versions = navoki::BookHistory(path).versions();
    return versions.empty() ? 0 : versions.front().id;
}

// One delete of row kDeleted as the editor asks the session for it: the
// book put back and opened (not timed), everything flushed, then the whole
// flow timed: the lock and the check that the book is unchanged, the
// rewrite, the version and the step unless `session` keeps no history, and
// the reading back of the book.
double deleteOnce(navoki::BookSession& session, const std::string& path, const std::string& original)
{
    if (!resetBook(path, original)) {
        std::perror(path.c_str());
        std::exit(1);
    }
    session.open(path);
    // Nothing left to write back from before: neither pays for the other.
    ::sync();
    return millisecondsOf([&] { session.deleteRow(kDeleted); });
}

struct Figures {
    const char* way;
    double without, with, pairLow, pairMedian, pairHigh;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t lineCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    if (lineCount <= kDeleted || runs < 1) {
        std::fprintf(stderr, "usage: bench_history [lines > %d] [runs > 0]\n", kDeleted);
        return 1;
    }
    std::string tmpl = (fs::temp_directory_path() / "navoki-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    // The history beside the book, as a home folder holds both.
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);

    bench::BookGenerator gen(static_cast<unsigned>(lineCount));
    std::string original, expected;
    for (std::size_t i = 0; i < lineCount; ++i) {
        const std::string line = gen.line();
        original += line + "\r\n";
        if (i != kDeleted)
            expected += line + "\r\n";
    }

    navoki::BookSession keeping;
    navoki::BookSession notKeeping;
    notKeeping.keepNoHistoryForBenchmark();
    for (navoki::BookSession* session : {&keeping, &notKeeping})
        session->setStartDir(dir.string());

    std::vector<Figures> results;
    bool allRight = true;
    for (const bool inPlace : {false, true}) {
        // A book of each session's own, side by side in one folder, so that
        // the history sees only the changes of the session that keeps it.
        const std::string way = inPlace ? "linked" : "book";
        const std::string book = (dir / (way + ".txt")).string();
        const std::string plain = (dir / (way + " without history.txt")).string();
        for (const std::string& path : {book, plain}) {
            if (navoki::posix::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)).get() < 0) {
                std::perror(path.c_str());
                return 1;
            }
            if (inPlace && ::link(path.c_str(), (path + ".second name").c_str()) != 0) {
                std::perror("link");
                return 1;
            }
        }
        // The first of each fills the page cache and, with a version, the history.
        deleteOnce(notKeeping, plain, original);
        deleteOnce(keeping, book, original);
        std::vector<double> without, with, ratios;
        for (int r = 0; r < runs; ++r) {
            const std::uint64_t newest = newestVersion(book);
            double a = 0, b = 0;
            if (r % 2 == 0) {
                a = deleteOnce(notKeeping, plain, original);
                b = deleteOnce(keeping, book, original);
            } else {
                b = deleteOnce(keeping, book, original);
                a = deleteOnce(notKeeping, plain, original);
            }
            // The session keeping the history kept a version of what it
            // replaced and the book as it left it.
            const std::vector<navoki::Version> all = navoki::BookHistory(book).versionsWithCurrent();
            if (newestVersion(book) <= newest || all.empty() ||
                all.front().change.kind != navoki::ChangeKind::Current) {
                std::fprintf(stderr, "%s: no version kept in a pair of runs\n", book.c_str());
                allRight = false;
            }
            without.push_back(a);
            with.push_back(b);
            ratios.push_back(b / a);
        }
        // The last delete with a history kept the whole old book and the
        // new one, and the book lost exactly its 51st line.
        const navoki::BookHistory history(book);
        const std::vector<navoki::Version> versions = history.versions();
        const std::vector<navoki::Version> all = history.versionsWithCurrent();
        if (versions.empty() || history.contentOf(versions.front()) != original ||
            history.contentOf(all.front()) != expected || navoki::readFileBytes(book) != expected) {
            std::fprintf(stderr, "%s: the version or the book is not what it should be\n", book.c_str());
            allRight = false;
        }
        results.push_back({inPlace ? "in place (2 links)" : "rename path", median(without), median(with),
                           quantile(ratios, 0.25), median(ratios), quantile(ratios, 0.75)});
        std::fprintf(stderr, "%s done\n", results.back().way);
    }
    fs::remove_all(dir);

    std::printf("%zu lines, %.1f MB; BookSession::deleteRow, medians of %d runs in ms (each after a sync)\n", lineCount,
                static_cast<double>(original.size()) / 1e6, runs);
    std::printf("'without': a session that keeps no history; 'pairs': the ratio of each pair of runs, its median\n"
                "and middle half.\n");
    std::printf("%-20s %9s %9s %7s | %21s\n", "", "without", "with", "ratio", "pairs");
    for (const Figures& f : results)
        std::printf("%-20s %9.1f %9.1f %7.3f | %5.3f (%5.3f to %5.3f)\n", f.way, f.without, f.with, f.with / f.without,
                    f.pairMedian, f.pairLow, f.pairHigh);
    return allRight ? 0 : 2;
}
