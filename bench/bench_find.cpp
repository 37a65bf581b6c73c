// Times the find window's search on a generated address book (default
// 1,000,000 lines):
//  - each keystroke of queries typed one character at a time (the search
//    the window runs for the field's new text, narrowing the last results
//    when the query grows), against `grep -F -i -c` for the same text over
//    the same book converted to UTF-8;
//  - building the search index (the copy of the book's lines and the index
//    over them) against loading the same book with readBook;
//  - the memory of the index against the book's size;
//  - the hostile case: 12 lines of 4 MB that nearly match a pasted query of
//    10,000 characters everywhere, against `grep -F -i -c` on the same book;
//  - the find window's longest stall while it reads the book into its index
//    (the longest gap between the ticks of a 1 ms timer), against the time
//    the same index takes to build on the window's thread.
// Usage: bench_find [lines [runs]]   (default 1000000 5)

#include "bench_timing.h"
#include "book_generator.h"
#include "find/book_index.h"
#include "find/book_lines.h"
#include "find/text_fold.h"
#include "launcher/find_window.h"
#include "platform/desktop.h"
#include "platform/sjis.h"
#include "state/book_state.h"
#include "store/book_file.h"
#include "store/entry_line.h"
#include "store/file_bytes.h"
#include "ui_FindWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <random>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using bench::median;
using bench::millisecondsOf;

std::string sjisOf(const char* utf8)
{
    return navoki::sjis::encode(QString::fromUtf8(utf8)).bytes;
}

// Title words: kanji, hiragana, full- and half-width katakana (with voiced
// marks), ASCII; the first ones the most common.
std::vector<std::string> titleWords()
{
    std::vector<std::string> words;
    for (const char* w :
         {"株式会社", "ホームページ", "東京",     "日本", "ﾎｰﾑﾍﾟｰｼﾞ", "の",     "大阪",     "情報",     "ブログ",
          "研究所",   "ようこそ",     "個人",     "旅行", "ニュース", "ﾆｭｰｽ",   "らーめん", "ラーメン", "音楽",
          "写真",     "日記",         "おしらせ", "天気", "鉄道",     "ゲーム", "ｹﾞｰﾑ",     "図書館",   "大学",
          "料理",     "まとめ",       "ﾌﾞﾛｸﾞ",    "公式", "サイト",   "案内",   "リンク",   "ﾘﾝｸ",      "アニメ",
          "ｱﾆﾒ",      "ひみつ",       "My",       "Web",  "Club",     "Net",    "HOME"})
        words.push_back(sjisOf(w));
    return words;
}

// The benchmarks' books, with this benchmark's words and kanji from rows
// 0x89 to 0x97, which JIS level 1 fills, so that iconv takes them all.
bench::BookGenerator generatorFor(unsigned seed)
{
    return bench::BookGenerator(seed, titleWords(), 0x89, 15);
}

// The queries typed, one character at a time.
const char* const kQueries[] = {"suzuki",   "photo", "ne.jp",  "club",     "ほーむぺーじ",
                                "らーめん", "東京",  "日本の", "にゅーす", "ぶろぐ"};

// `grep -F -i -c query file` with LC_ALL=C.UTF-8; its count, or -1.
long grepCount(const std::string& query, const std::string& file, const std::string& outPath)
{
    std::vector<std::string> args = {"grep", "-F", "-i", "-c", "--", query, file};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = {"LC_ALL=C.UTF-8"};
    for (char** e = environ; *e; ++e) {
        if (!std::string_view(*e).starts_with("LC_ALL="))
            envStore.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // grep exits 1 when no line matches.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -1;
    return std::strtol(navoki::readFileBytes(outPath).c_str(), nullptr, 10);
}

// Bytes the C allocator has handed out and not taken back.
std::size_t allocatedBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The find window runs on the offscreen platform unless a display is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::size_t lineCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    std::string tmpl = (fs::temp_directory_path() / "navoki-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    const std::string bookPath = (dir / "book.txt").string();
    const std::string utf8Path = (dir / "book-utf8.txt").string();
    const std::string grepOut = (dir / "grep-count").string();

    bench::BookGenerator gen = generatorFor(20240601u);
    std::string book;
    for (std::size_t i = 0; i < lineCount; ++i) {
        book += gen.line();
        book += "\r\n";
    }
    writeFile(bookPath, book);
    const std::string iconv = "iconv -f CP932 -t UTF-8 '" + bookPath + "' > '" + utf8Path + "'";
    if (std::system(iconv.c_str()) != 0) {
        std::fprintf(stderr, "iconv failed\n");
        return 1;
    }
    const double bookMB = static_cast<double>(book.size()) / 1e6;
    book.clear();
    book.shrink_to_fit();

    // The fold table is built once per process, at the first index.
    const double tableMs = millisecondsOf([] { (void)navoki::find::maxFoldedPerByte(); });

    // Loading against building; the page cache is warm after the first load.
    std::vector<double> loadMs, linesMs, indexMs;
    navoki::LoadedBook loaded = navoki::readBook(bookPath);
    std::size_t indexBytes = 0, indexAllocated = 0, linesBytes = 0;
    std::shared_ptr<const navoki::find::BookIndex> index;
    std::shared_ptr<const navoki::find::BookLines> lines;
    for (int r = 0; r < runs; ++r) {
        loaded = navoki::LoadedBook();
        loadMs.push_back(millisecondsOf([&] { loaded = navoki::readBook(bookPath); }));
        lines.reset();
        index.reset();
        const std::string_view kept(loaded.kept.data(), loaded.keptLinesSize);
        linesMs.push_back(millisecondsOf(
            [&] { lines = std::make_shared<const navoki::find::BookLines>(std::span(loaded.lines), kept); }));
        const std::size_t before = allocatedBytes();
        indexMs.push_back(millisecondsOf([&] { index = std::make_shared<const navoki::find::BookIndex>(*lines); }));
        indexAllocated = allocatedBytes() - before;
        indexBytes = index->memoryBytes();
        linesBytes = lines->memoryBytes();
    }

    // Keystrokes: every prefix of every query, in the order typed, each run
    // starting from an empty field; grep for the same texts.
    std::vector<double> keyMs, grepMs;
    std::vector<QString> typed;
    bool countsAgree = true;
    for (int r = 0; r < runs; ++r) {
        for (const char* q : kQueries) {
            const QString query = QString::fromUtf8(q);
            navoki::find::BookSearch search(index);
            for (qsizetype n = 1; n <= query.size(); ++n) {
                const QString prefix = query.left(n);
                keyMs.push_back(millisecondsOf([&] {
                    search.setQuery(prefix);
                    while (!search.advance(1 << 16)) {}
                }));
                long count = 0;
                grepMs.push_back(millisecondsOf([&] { count = grepCount(prefix.toStdString(), utf8Path, grepOut); }));
                // The generated titles hold no full-width Latin letters, so an
                // ASCII query finds what grep finds.
                bool ascii = true;
                for (QChar c : prefix)
                    ascii = ascii && c.unicode() < 0x80;
                if (r == 0 && ascii && count != static_cast<long>(search.results().size())) {
                    std::fprintf(stderr, "'%s': %zu lines found, grep counts %ld\n", qPrintable(prefix),
                                 search.results().size(), count);
                    countsAgree = false;
                }
                if (r == 0)
                    typed.push_back(prefix);
            }
        }
    }
    // The find window reading the generated book, as the launcher hands it
    // over: its longest stall, against the index built on its own thread.
    navoki::BookState state;
    state.BookFileName = bookPath;
    navoki::commitLoad(state, bookPath, navoki::readBook(bookPath));
    std::vector<double> stallMs, inlineMs, handMs;
    {
        navoki::QtDesktop desktop;
        for (int r = 0; r < runs; ++r) {
            inlineMs.push_back(millisecondsOf([&] {
                auto copy = std::make_shared<const navoki::find::BookLines>(navoki::find::BookLines::of(state));
                navoki::find::BookIndex built(*copy);
            }));
            navoki::FindWindow window(desktop);
            window.show();
            QElapsedTimer clock;
            double longest = 0;
            qint64 last = 0;
            QTimer ticks;
            ticks.setInterval(1);
            QObject::connect(&ticks, &QTimer::timeout, [&] {
                const qint64 now = clock.nsecsElapsed();
                longest = std::max(longest, static_cast<double>(now - last) / 1e6);
                last = now;
            });
            ticks.start();
            QCoreApplication::processEvents();
            clock.start();
            last = 0;
            handMs.push_back(millisecondsOf([&] { window.refresh(state); }));
            window.ui()->EditFind->setText(QStringLiteral("navoki"));
            while (window.searching())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            // One more tick after the last slice.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            stallMs.push_back(longest);
        }
    }
    state = navoki::BookState();

    // The hostile case: every place of the least common byte of the query
    // agrees with it for 5,000 bytes.
    const std::string hostilePath = (dir / "hostile.txt").string();
    const std::string hostileUtf8 = (dir / "hostile-utf8.txt").string();
    std::string hostile;
    for (int i = 0; i < 12; ++i) {
        std::string title = "Hostile " + std::to_string(i + 1);
        navoki::padTitleField(title);
        hostile += navoki::BuildEntryLine(title, "http://" + std::string((4 << 20) - 40, 'a')) + "\r\n";
    }
    writeFile(hostilePath, hostile);
    writeFile(hostileUtf8, hostile);  // ASCII: the same bytes in UTF-8
    const double hostileMB = static_cast<double>(hostile.size()) / 1e6;
    hostile.clear();
    hostile.shrink_to_fit();
    const std::string hostileQuery = std::string(5000, 'a') + 'e' + std::string(4999, 'a');
    std::vector<double> hostileMs, hostileGrepMs;
    std::size_t hostileFound = 0, hostileComparisons = 0;
    long hostileGrep = 0;
    {
        navoki::BookState h;
        h.BookFileName = hostilePath;
        navoki::commitLoad(h, hostilePath, navoki::readBook(hostilePath));
        const navoki::find::BookLines hostileLines = navoki::find::BookLines::of(h);
        const auto hostileIndex = std::make_shared<const navoki::find::BookIndex>(hostileLines);
        const QString query = QString::fromStdString(hostileQuery);
        for (int r = 0; r < runs; ++r) {
            navoki::find::BookSearch search(hostileIndex);
            hostileMs.push_back(millisecondsOf([&] {
                search.setQuery(query);
                while (!search.advance(1 << 16, 1 << 22)) {}
            }));
            hostileFound = search.results().size();
            hostileComparisons = search.comparisons();
            hostileGrepMs.push_back(
                millisecondsOf([&] { hostileGrep = grepCount(hostileQuery, hostileUtf8, grepOut); }));
        }
    }
    fs::remove_all(dir);

    std::printf("%zu lines, %.1f MB (Shift-JIS); medians of %d runs, in ms\n\n", lineCount, bookMB, runs);
    std::printf("Keystrokes (%zu texts typed one character at a time, each run from an empty field):\n", typed.size());
    std::printf("  search               %9.2f\n", median(keyMs));
    std::printf("  grep -F -i -c UTF-8  %9.2f\n", median(grepMs));
    std::printf("  ratio                %9.2f   (goal: at most 0.50)\n", median(keyMs) / median(grepMs));
    std::printf("  slowest keystroke    %9.2f   (the 90th percentile %.2f)\n", bench::quantile(keyMs, 1.0),
                bench::quantile(keyMs, 0.9));
    std::printf("\nBuilding (the fold table, once per process: %.2f):\n", tableMs);
    std::printf("  readBook             %9.2f\n", median(loadMs));
    std::printf("  copy of the lines    %9.2f\n", median(linesMs));
    std::printf("  index                %9.2f   ratio to readBook %.2f (goal: at most 1.00)\n", median(indexMs),
                median(indexMs) / median(loadMs));
    std::printf("  copy and index       %9.2f   ratio to readBook %.2f\n", median(linesMs) + median(indexMs),
                (median(linesMs) + median(indexMs)) / median(loadMs));
    std::printf("\nMemory, MB (ratio to the book's %.1f MB):\n", bookMB);
    std::printf("  index                %9.1f   %.2f (goal: at most 2.00); allocator's count %.1f\n",
                static_cast<double>(indexBytes) / 1e6, static_cast<double>(indexBytes) / 1e6 / bookMB,
                static_cast<double>(indexAllocated) / 1e6);
    std::printf("  copy of the lines    %9.1f   %.2f\n", static_cast<double>(linesBytes) / 1e6,
                static_cast<double>(linesBytes) / 1e6 / bookMB);
    std::printf("\nThe find window reading the book (a 1 ms timer's longest gap, from the book handed over\n"
                "to the first search done):\n");
    std::printf("  longest stall        %9.2f   (goal: at most 50)\n", median(stallMs));
    std::printf("  refresh() returns in %9.2f   (the book is copied a piece at each turn of the event loop)\n",
                median(handMs));
    std::printf("  index built in place %9.2f   (the stall without the thread)\n", median(inlineMs));
    std::printf("\nHostile: 12 lines of 4 MB (%.1f MB), a query of 10,000 characters that agrees with them for\n"
                "5,000 at every place:\n",
                hostileMB);
    std::printf("  search               %9.2f   (%zu found, %zu comparisons: %.2f a byte)\n", median(hostileMs),
                hostileFound, hostileComparisons, static_cast<double>(hostileComparisons) / (hostileMB * 1e6));
    std::printf("  grep -F -i -c        %9.2f   (%ld found)\n", median(hostileGrepMs), hostileGrep);
    std::printf("  ratio                %9.2f   (goal: at most 0.50)\n", median(hostileMs) / median(hostileGrepMs));
    if (hostileGrep < 0 || static_cast<std::size_t>(hostileGrep) != hostileFound)
        countsAgree = false;
    return countsAgree ? 0 : 2;
}
