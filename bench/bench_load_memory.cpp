// Peak memory of loading a book (readBook) against the size of the book it loads. Each
// book is generated in a new folder of TMPDIR and loaded in a child process;
// the growth is the child's peak resident size (wait4's ru_maxrss) minus its
// resident size right before the load. The goal: at most 1.2 x the book's
// size plus a constant.
// Usage: bench_load_memory [sizes in MB of the line books...]   (default 100 500)

#include "store/book_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Writes `path` from pieces that `next` hands out until it returns false.
template <typename Next>
void writeBook(const std::string& path, Next next)
{
    std::ofstream out(path, std::ios::binary);
    std::string piece;
    while (next(piece)) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        piece.clear();
    }
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// A book of ordinary entry lines (a padded title, a blank, a URL; about 80
// bytes each) of about `megabytes` MB.
void writeLineBook(const std::string& path, long megabytes)
{
    const long long target = megabytes * 1000LL * 1000LL;
    long long written = 0;
    long n = 0;
    writeBook(path, [&](std::string& piece) {
        if (written >= target)
            return false;
        for (int i = 0; i < 10000; ++i, ++n) {
            std::string title = "Example site " + std::to_string(n);
            title.resize(24, ' ');
            piece += title + " http://www.example-" + std::to_string(n % 1000) + ".co.jp/~user/page" +
                     std::to_string(n) + ".html\r\n";
        }
        written += static_cast<long long>(piece.size());
        return true;
    });
}

// 100 lines of `lineMiB` MiB each: everything is in the listed lines.
void writeHugeLines(const std::string& path, long lineMiB)
{
    int line = 0;
    writeBook(path, [&](std::string& piece) {
        if (line == 100)
            return false;
        piece.assign(static_cast<std::size_t>(lineMiB) << 20, static_cast<char>('a' + line % 26));
        piece += "\r\n";
        ++line;
        return true;
    });
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

struct Result {
    long beforeKiB = 0;
    long peakKiB = 0;
    int lines = 0;
    std::size_t kept = 0;
};

// Loads `path` in a child; its resident size before the load and its peak.
bool measure(const std::string& path, Result& result)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::close(fds[0]);
        long report[3] = {residentKiB(), 0, 0};
        navoki::LoadedBook book;
        try {
            book = navoki::readBook(path);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "load failed: %s\n", e.what());
            ::_exit(1);
        }
        report[1] = static_cast<long>(book.lines.size());
        report[2] = static_cast<long>(book.kept.size());
        const bool sent = ::write(fds[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    long report[3] = {0, 0, 0};
    const bool got = ::read(fds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !got)
        return false;
    result.beforeKiB = report[0];
    result.peakKiB = usage.ru_maxrss;
    result.lines = static_cast<int>(report[1]);
    result.kept = static_cast<std::size_t>(report[2]);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {100, 500};

    std::string tmpl = (fs::temp_directory_path() / "navoki-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder(tmpl);

    struct Book {
        std::string name;
        std::string path;
    };
    std::vector<Book> books;
    for (const long mb : sizes) {
        const std::string path = (folder / ("lines-" + std::to_string(mb) + "MB.txt")).string();
        writeLineBook(path, mb);
        books.push_back({"~" + std::to_string(mb) + " MB of 80-byte lines", path});
    }
    const std::string huge = (folder / "huge-lines.txt").string();
    writeHugeLines(huge, 2);
    books.push_back({"100 lines of 2 MiB", huge});

    std::printf("%-28s %10s %7s %10s %10s %10s %7s\n", "book", "size MiB", "lines", "kept MiB", "before MiB",
                "growth MiB", "ratio");
    bool ok = true;
    for (const Book& book : books) {
        const double size = static_cast<double>(fs::file_size(book.path)) / kMiB;
        Result r;
        if (!measure(book.path, r)) {
            std::fprintf(stderr, "%s: the load failed\n", book.name.c_str());
            ok = false;
            continue;
        }
        const double growth = static_cast<double>(r.peakKiB - r.beforeKiB) / 1024.0;
        std::printf("%-28s %10.1f %7d %10.1f %10.1f %10.1f %7.3f\n", book.name.c_str(), size, r.lines,
                    static_cast<double>(r.kept) / kMiB, static_cast<double>(r.beforeKiB) / 1024.0, growth,
                    growth / size);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return ok ? 0 : 1;
}
