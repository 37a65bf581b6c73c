// Times `--import` of a browser's bookmarks file of 10,000 bookmarks (about
// 2 MB) into a new book against reading and parsing the same file alone with
// libxml2's HTML parser, in the same run; prints the medians and their ratio.
// Usage: bench_import [bookmarks] [runs]   (default 10000 9)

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
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 9;

    std::string tmpl = (fs::temp_directory_path() / "navoki-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir(tmpl);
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
            if (navoki::readBookmarkFile(navoki::readFileBytes(htmlPath)).bookmarks.size() != count)
                rc = 2;
        }));
        fs::remove(bookPath);
        importMs.push_back(millisecondsOf([&] {
            rc = rc ? rc
                    : navoki::runImport(QString::fromStdString(htmlPath), QString::fromStdString(bookPath), false, out,
                                        err);
        }));
    }
    std::vector<std::string> lines;
    navoki::splitBookText(navoki::readFileBytes(bookPath), lines, lines.max_size());
    fs::remove_all(dir);
    if (rc != 0 || lines.size() != g.importable) {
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
    std::printf("%-44s %8.2f %6.2fx\n", "import into a new book (read, build, append)", import, import / parse);
    return 0;
}
