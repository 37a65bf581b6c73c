// Times `--import` of a browser's bookmarks file of 10,000 bookmarks (about
// 2 MB) into a new book against reading and parsing the same file alone with
// libxml2's HTML parser, in the same run; prints the medians and their ratio.
// Then the peak memory of one import of a large file (in a process of its
// own) against the file plus the book it makes, and of the same import into a
// book of that size, which is read whole and rewritten; the time and peak memory
// of hostile files of 10 MB each against a plain bookmarks file of 10 MB.
// Usage: bench_import [bookmarks] [runs] [large MB] [shape runs]
//        (default 10000 9 100 3)

#include "bench_timing.h"
#include "bookmarks/bookmark_file.h"
#include "bookmarks/commands.h"
#include "store/book_file.h"
#include "store/book_text.h"
#include "store/file_bytes.h"

#include <QCoreApplication>
#include <QString>
#include <QTextStream>

#include <libxml/HTMLparser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::millisecondsOf;

const std::vector<std::string> kWords = {
    "ホームページ", "東京", "日本",     "大阪", "情報", "研究所", "個人",  "の",     "旅行",  "ラーメン", "音楽",
    "写真",         "日記", "ニュース", "天気", "鉄道", "図書館", "大学",  "ゲーム", "料理",  "ﾌﾞﾛｸﾞ",    "ﾆｭｰｽ",
    "Home",         "Web",  "Club",     "News", "Blog", "Wiki",   "&amp;", "Tech",   "Photo", "Travel",
};

// A file in the shape Firefox and Chromium export: folders of 1,000 links,
// every other one split into subfolders of 100, <DT>s never closed, dates and
// icon addresses on every link, a description on a few; some titles too long
// for the book, some addresses outside ASCII, a few bookmarklets and repeated
// addresses that the import skips.
struct Generated {
    std::string html;
    std::size_t importable = 0;
};

Generated generate(std::size_t count)
{
    std::mt19937 rng(20240615);
    Generated g;
    std::unordered_set<std::string> urls;
    std::string& h = g.html;
    h += "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
         "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
    bool inSubfolder = false;
    for (std::size_t i = 0; i < count; ++i) {
        const bool split = (i / 1000) % 2 == 0;
        if (i % 100 == 0 && inSubfolder) {
            h += "        </DL><p>\n";
            inSubfolder = false;
        }
        if (i % 1000 == 0) {
            if (i)
                h += "    </DL><p>\n";
            h += "    <DT><H3 ADD_DATE=\"1700000000\" LAST_MODIFIED=\"1700000000\">Folder " + std::to_string(i / 1000) +
                 "</H3>\n    <DL><p>\n";
        }
        if (i % 100 == 0 && split) {
            h +=
                "        <DT><H3 ADD_DATE=\"1700000000\">" + kWords[rng() % kWords.size()] + "</H3>\n        <DL><p>\n";
            inSubfolder = true;
        }
        std::string title;
        for (unsigned w = 0, n = 1 + rng() % 4; w < n; ++w)
            title += kWords[rng() % kWords.size()] + (rng() % 2 ? " " : "");
        std::string url;
        const unsigned kind = rng() % 100;
        if (kind < 1)
            url = "javascript:void(location.href='https://share.example.com/?u='+encodeURIComponent(location.href))";
        else if (kind < 3 && i > 0)
            url = "https://www.example-" + std::to_string(rng() % i) + ".co.jp/~user/index.html";
        else if (kind < 13)
            url = "https://www.example-" + std::to_string(i) + ".jp/検索?q=" + kWords[rng() % kWords.size()];
        else
            url = "https://www.example-" + std::to_string(i) + ".co.jp/~user/page-" + std::to_string(rng() % 10000) +
                  ".html";
        if (url.compare(0, 11, "javascript:") != 0 && urls.insert(url).second)
            ++g.importable;
        h += "            <DT><A HREF=\"" + url + "\" ADD_DATE=\"" + std::to_string(1600000000 + i) +
             "\" LAST_MODIFIED=\"" + std::to_string(1600000000 + i) +
             "\" ICON_URI=\"https://www.example.co.jp/favicon.ico\">" + title + "</A>\n";
        if (rng() % 50 == 0)
            h += "            <DD>" + kWords[rng() % kWords.size()] + " description\n";
    }
    if (inSubfolder)
        h += "        </DL><p>\n";
    h += "    </DL><p>\n</DL><p>\n";
    return g;
}

// A generated file of about `bytes` in the shape of generate().
std::string plainOf(std::size_t bytes)
{
    std::size_t count = bytes / 200;
    std::string html = generate(count).html;
    while (html.size() < bytes) {
        count = count * bytes / html.size() + 1;
        html = generate(count).html;
    }
    return html;
}

std::string repeated(const std::string& unit, std::size_t bytes)
{
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes)
        out += unit;
    return out;
}

const std::string kHead = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                          "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                          "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
const std::string kLink = "<DT><A HREF=\"http://x.example/\">X</A>\n";

struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> make;
};

// Files that once made the import slow, big, or both.
std::vector<Shape> hostileShapes()
{
    const auto attributes = [](std::size_t bytes) {
        std::string tag = "<DT><A HREF=\"http://x.example/\"";
        for (std::size_t i = 0; tag.size() < bytes; ++i)
            tag += " a" + std::to_string(i) + "=1";
        return kHead + tag + ">X</A>\n";
    };
    const auto links = [](std::size_t bytes) {
        std::string line;
        for (std::size_t i = 0; line.size() < bytes; ++i)
            line += "<DT><A HREF=\"http://www.example-" + std::to_string(i) + ".co.jp/\">Title " + std::to_string(i) +
                    "</A>";
        return kHead + line;
    };
    return {
        {"attributes on one link", attributes},
        {"unclosed <B>, nested", [](std::size_t n) { return kHead + repeated("<B>", n) + kLink; }},
        {"unclosed <DT><DIV>, nested", [](std::size_t n) { return kHead + repeated("<DT><DIV>", n) + kLink; }},
        {"nested <B>, then stray </I>",
         [](std::size_t n) { return kHead + repeated("<B>", n * 3 / 7) + repeated("</I>", n * 4 / 7) + kLink; }},
        {"nested <B>, then <BODY>s",
         [](std::size_t n) { return kHead + repeated("<B>", n / 2) + repeated("<BODY>", n / 2); }},
        {"stray end tags only", [](std::size_t n) { return kHead + repeated("</X>", n) + kLink; }},
        {"only <A> tags", [](std::size_t n) { return kHead + repeated("<A>", n); }},
        {"only unclosed <A HREF> tags", [](std::size_t n) { return kHead + repeated("<A HREF=http://x/>", n); }},
        {"a data: icon of the whole size",
         [](std::size_t n) {
             return kHead + "<DT><A HREF=\"http://x.example/\" ICON=\"data:" + std::string(n, 'Q') + "\">X</A>\n";
         }},
        {"a data: address of the whole size",
         [](std::size_t n) { return kHead + "<DT><A HREF=\"data:" + std::string(n, 'Q') + "\">X</A>\n" + kLink; }},
        {"an http address of the whole size",
         [](std::size_t n) { return kHead + "<DT><A HREF=\"http://x.example/" + std::string(n, 'p') + "\">X</A>\n"; }},
        {"one comment", [](std::size_t n) { return kHead + "<!--" + std::string(n, 'c') + "-->" + kLink; }},
        {"one title",
         [](std::size_t n) { return kHead + "<DT><A HREF=\"http://x.example/\">" + std::string(n, 't') + "</A>\n"; }},
        {"one line of links", links},
        {"named references",
         [](std::size_t n) { return kHead + "<DT><A HREF=\"http://x/\">" + repeated("&diams;&zz;", n); }},
        {"numeric references in an address",
         [](std::size_t n) { return kHead + "<DT><A HREF=\"http://x/" + repeated("&#65;&#1;", n) + "\">X</A>\n"; }},
        {"'<' characters", [](std::size_t n) { return kHead + repeated("<", n) + kLink; }},
        {"an unclosed quote", [](std::size_t n) { return kHead + kLink + "<A HREF=\"" + std::string(n, 'x'); }},
        {"one script", [](std::size_t n) { return kHead + "<SCRIPT>" + std::string(n, 's') + "</SCRIPT>" + kLink; }},
    };
}

long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

struct Measured {
    double ms = 0;
    double peakMb = 0;  // the growth of the resident size over the run
    int code = -1;
};

// One import in a fresh process of its own (this program again, so that no
// memory of this one is reused there, and its peak is its own): its time,
// and how far its resident size grew from right before the import to its
// peak (VmHWM).
Measured importInChild(const std::string& html, const std::string& book, bool newBook = true)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    if (newBook)
        std::filesystem::remove(book);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], STDOUT_FILENO);
        ::execl("/proc/self/exe", "bench_import", "--import-child", html.c_str(), book.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    Measured m;
    if (::read(fds[0], &m, sizeof m) != sizeof m)
        m.code = -1;
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return m;
}

// The child's side: the resident size before, the time and the exit code,
// written to standard output.
int importChild(const std::string& html, const std::string& book)
{
    QString discard;
    QTextStream out(&discard);
    QTextStream err(stderr);
    Measured m;
    const long before = statusKb("VmRSS:");
    m.ms = millisecondsOf([&] { m.code = navoki::runImport(html, book, false, out, err); });
    m.peakMb = static_cast<double>(statusKb("VmHWM:") - before) / 1024.0;
    return ::write(STDOUT_FILENO, &m, sizeof m) == sizeof m ? 0 : 3;
}

// A book of at least `bytes`, of lines whose addresses no generated
// bookmarks file holds.
void writeBookOf(const std::string& path, std::size_t bytes)
{
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        std::string title = "Book line " + std::to_string(i);
        title.resize(24, ' ');
        text += title + " http://book.example/" + std::to_string(i) + "/page.html\r\n";
    }
    std::ofstream(path, std::ios::binary) << text;
}

double megabytesOf(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--import-child") == 0)
        return importChild(argv[2], argv[3]);
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
    const std::size_t largeMb = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100;
    const int shapeRuns = argc > 4 ? std::atoi(argv[4]) : 3;

    std::string tmpl = (fs::temp_directory_path() / "navoki-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir(tmpl);
    // The versions that imports into a book keep stay in this folder too.
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    const std::string htmlPath = (dir / "bookmarks.html").string();
    const std::string bookPath = (dir / "book.txt").string();
    const Generated g = generate(count);
    std::ofstream(htmlPath, std::ios::binary) << g.html;

    std::vector<double> parseMs;
    std::vector<double> readMs;
    std::vector<double> importMs;
    QString discard;
    QTextStream out(&discard);
    QTextStream err(stderr);
    int rc = 0;
    for (int r = 0; r < runs && rc == 0; ++r) {
        parseMs.push_back(millisecondsOf([&] {
            const std::string data = navoki::readFileBytes(htmlPath);
            // The import's options: without XML_PARSE_HUGE the parser would stop in the first long folder.
            xmlFreeDoc(htmlReadMemory(data.data(), static_cast<int>(data.size()), nullptr, nullptr,
                                      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                          HTML_PARSE_NONET | XML_PARSE_HUGE));
        }));
        readMs.push_back(millisecondsOf([&] {
            std::size_t found = 0;
            const int fd = ::open(htmlPath.c_str(), O_RDONLY | O_CLOEXEC);
            navoki::readBookmarkFile(fd, htmlPath, [&](const navoki::Bookmark&) { ++found; });
            ::close(fd);
            if (found != count)
                rc = 2;
        }));
        fs::remove(bookPath);
        importMs.push_back(
            millisecondsOf([&] { rc = rc ? rc : navoki::runImport(htmlPath, bookPath, false, out, err); }));
    }
    std::vector<std::string> lines;
    navoki::splitBookText(navoki::readFileBytes(bookPath), lines, lines.max_size());
    if (rc != 0 || lines.size() != g.importable) {
        fs::remove_all(dir);
        std::fprintf(stderr, "the import went wrong: exit code %d, %zu lines for %zu importable bookmarks\n", rc,
                     lines.size(), g.importable);
        return 2;
    }

    const double parse = median(parseMs);
    const double read = median(readMs);
    const double import = median(importMs);
    std::printf("%zu bookmarks, %.2f MB, %zu imported; medians of %d runs in ms\n", count, g.html.size() / 1e6,
                lines.size(), runs);
    std::printf("%-44s %8.2f\n", "read and parse alone (libxml2)", parse);
    std::printf("%-44s %8.2f %6.2fx\n", "read the bookmarks (decode, parse, walk)", read, read / parse);
    std::printf("%-44s %8.2f %6.2fx\n", "import into a new book (read, build, write)", import, import / parse);

    // Peak memory of a large import, against the file and the book it makes.
    {
        const std::string large = (dir / "large.html").string();
        std::ofstream(large, std::ios::binary) << plainOf(largeMb << 20);
        const Measured m = importInChild(large, bookPath);
        const double file = megabytesOf(large);
        const double book = megabytesOf(bookPath);
        std::printf("\npeak memory of one import (growth of the resident size), exit code %d\n", m.code);
        std::printf("%-44s %8.1f MiB\n", "bookmarks file", file);
        std::printf("%-44s %8.1f MiB\n", "book made", book);
        std::printf("%-44s %8.1f MiB  %.2fx the file, %.2fx file + book\n", "peak", m.peakMb, m.peakMb / file,
                    m.peakMb / (file + book));

        // The same import into a book as large as the one it made: read
        // whole under the lock, then rewritten with the new lines.
        writeBookOf(bookPath, static_cast<std::size_t>(book * 1024 * 1024));
        const double before = megabytesOf(bookPath);
        const Measured into = importInChild(large, bookPath, false);
        const double after = megabytesOf(bookPath);
        std::printf("\npeak memory of the same import into a book, exit code %d\n", into.code);
        std::printf("%-44s %8.1f MiB\n", "book before", before);
        std::printf("%-44s %8.1f MiB\n", "book after", after);
        std::printf("%-44s %8.1f MiB  %.2fx the file, %.2fx file + book after\n", "peak", into.peakMb,
                    into.peakMb / file, into.peakMb / (file + after));
        fs::remove(large);
    }

    // Hostile files of 10 MB against a plain bookmarks file of 10 MB.
    const std::size_t shapeBytes = 10 << 20;
    const std::string shapePath = (dir / "shape.html").string();
    const auto timeShape = [&](const std::string& html) {
        std::ofstream(shapePath, std::ios::binary) << html;
        std::vector<double> ms;
        double peak = 0;
        int code = 0;
        for (int r = 0; r < shapeRuns; ++r) {
            const Measured m = importInChild(shapePath, bookPath);
            ms.push_back(m.ms);
            peak = std::max(peak, m.peakMb);
            code = m.code;
        }
        return Measured{median(ms), peak, code};
    };
    const Measured plain = timeShape(plainOf(shapeBytes));
    std::printf("\nfiles of 10 MiB, medians of %d runs, each in a process of its own\n", shapeRuns);
    std::printf("%-36s %9s %7s %9s %5s\n", "file", "ms", "ratio", "peak MiB", "exit");
    std::printf("%-36s %9.1f %7.2f %9.1f %5d\n", "plain bookmarks file", plain.ms, 1.0, plain.peakMb, plain.code);
    for (const Shape& shape : hostileShapes()) {
        const Measured m = timeShape(shape.make(shapeBytes));
        std::printf("%-36s %9.1f %7.2f %9.1f %5d\n", shape.name, m.ms, m.ms / plain.ms, m.peakMb, m.code);
    }
    fs::remove_all(dir);
    return 0;
}
