// Times `--import` of a browser's own store against a yardstick measured in
// the same run:
// - a places.sqlite of 100,000 bookmarks in 1,000 folders: reading it (copy
//   with its log, tree order) and the whole import into a new book, against
//   `sqlite3 -readonly` printing the same URLs and titles to a file;
// - the peak memory of that import, in a process of its own, against the
//   database plus the book it makes;
// - a Bookmarks JSON of the same 100,000 bookmarks against the same as a
//   bookmarks HTML file, each imported into a new book.
// Usage: bench_browsers [bookmarks] [runs]   (default 100000 5)

#include "bench_timing.h"
#include "bookmarks/commands.h"
#include "browsers/browser_store.h"
#include "support/browser_fixtures.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using bench::median;
using bench::millisecondsOf;

namespace {

// One generated bookmark. All three source files are written from the same list of these, so their
// imports carry the same titles and addresses.
struct Item {
    QString title;
    QString url;
};

// 100,000 bookmarks in 1,000 folders of 100: Japanese and Latin titles, some
// longer than the title field, every address its own.
std::vector<Item> items(int count)
{
    static const char* words[] = {"ホームページ", "東京", "日本", "情報", "研究所",
                                  "ﾌﾞﾛｸﾞ",        "Home", "Web",  "News", "Travel"};
    std::vector<Item> out;
    for (int i = 0; i < count; ++i) {
        QString title;
        // Takes one to four words, stepping through the table by 3. For i = 3 the indexes are 21,
        // 24, 27 and 30 modulo 10, that is 1, 4, 7 and 0.
        for (int w = 0; w < 1 + i % 4; ++w)
            title += QString::fromUtf8(words[(i * 7 + w * 3) % 10]) + QLatin1Char(' ');
        // Trimming drops the space after the last word, so the number follows it directly. The
        // number in the host name keeps addresses distinct, although page numbers repeat after
        // 977.
        out.push_back({title.trimmed() + QString::number(i),
                       QStringLiteral("https://www.example-%1.co.jp/~user/page-%2.html").arg(i).arg(i % 977)});
    }
    return out;
}

void makePlaces(const std::string& path, const std::vector<Item>& all, int folders)
{
    testing_support::PlacesDb db(path);
    // One transaction holds all the inserts, which spares SQLite a commit for each row.
    db.begin();
    const int perFolder = static_cast<int>(all.size()) / folders;
    int folder = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // A new folder starts at each multiple of perFolder. With 100 to a folder, bookmark 250
        // lands in folder 2 at position 50.
        if (i % static_cast<std::size_t>(perFolder) == 0)
            folder = db.folder(testing_support::PlacesDb::kMenu, static_cast<int>(i) / perFolder,
                               QStringLiteral("Folder %1").arg(i / static_cast<std::size_t>(perFolder)));
        db.bookmark(folder, static_cast<int>(i % static_cast<std::size_t>(perFolder)), all[i].title,
                    all[i].url.toUtf8());
    }
    db.commit();
    db.checkpoint();
    // SQLite refuses to leave write-ahead logging inside a transaction, so this follows the
    // commit. Afterwards the database is one file with no log beside it, and its file size covers
    // all the data.
    db.exec("PRAGMA journal_mode=DELETE");
}

QByteArray jsonOf(const std::vector<Item>& all, int folders)
{
    QJsonArray roots;
    const std::size_t perFolder = all.size() / static_cast<std::size_t>(folders);
    for (std::size_t f = 0; f < static_cast<std::size_t>(folders); ++f) {
        QJsonArray children;
        // Each folder takes its own slice of the list: with 100 to a folder, folder 2 holds items
        // 200 to 299.
        for (std::size_t i = f * perFolder; i < (f + 1) * perFolder; ++i)
            children.append(testing_support::chromiumUrl(all[i].title, all[i].url));
        roots.append(testing_support::chromiumFolder(QStringLiteral("Folder %1").arg(f), children));
    }
    // All the folders go under the first root; the other two stay empty.
    return testing_support::chromiumBookmarks(roots, {}, {});
}

QByteArray htmlOf(const std::vector<Item>& all, int folders)
{
    QByteArray h = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                   "charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n";
    const std::size_t perFolder = all.size() / static_cast<std::size_t>(folders);
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Each folder after the first must close the list of the one before it. At i = 0 there is
        // none to close.
        if (i % perFolder == 0)
            h += (i ? "    </DL><p>\n" : "") + QByteArray("    <DT><H3>Folder ") + QByteArray::number(i / perFolder) +
                 "</H3>\n    <DL><p>\n";
        // Titles are escaped for HTML. The generated addresses hold no quotes or ampersands, so
        // they go in as they are.
        h += "        <DT><A HREF=\"" + all[i].url.toUtf8() + "\" ADD_DATE=\"1700000000\">" +
             all[i].title.toHtmlEscaped().toUtf8() + "</A>\n";
    }
    // The loop leaves the last folder's list open, so two lists are closed here: that one and the
    // outer one.
    return h + "    </DL><p>\n</DL><p>\n";
}

int importInto(const std::string& from, const std::string& book)
{
    // Each import must start without a book, or later runs would meet the bookmarks of earlier
    // ones. Removing a file that does not exist is no error.
    fs::remove(book);
    // The import's messages are kept in strings, so standard output stays free for the number that
    // the --peak-import process prints.
    QString out;
    QString err;
    QTextStream o(&out);
    QTextStream e(&err);
    const int code = navoki::runImport(from, book, false, o, e);
    if (code != 0)
        std::fprintf(stderr, "import failed: %s\n", qPrintable(err));
    return code;
}

long peakKbOfThisProcess()
{
    // VmHWM is the highest resident memory the process has reached. It does not drop when memory
    // is freed, so the import is measured in a process that has done nothing else. The result is
    // -1 if the line cannot be read.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    }
    if (status)
        std::fclose(status);
    return kb;
}

// The peak memory of this program run afresh with `arguments`: it prints it.
long peakKbOf(const std::string& self, const std::string& arguments)
{
    // The shell runs this command, so the program's path is quoted here; callers quote the paths
    // inside the arguments themselves.
    const std::string command = "'" + self + "' " + arguments;
    std::FILE* out = ::popen(command.c_str(), "r");
    long kb = -1;
    if (out) {
        if (std::fscanf(out, "%ld", &kb) != 1)
            kb = -1;
        ::pclose(out);
    }
    return kb;
}

long fileKb(const std::string& path)
{
    // Rounds down to whole KiB: 2,047 bytes count as 1.
    return static_cast<long>(fs::file_size(path) / 1024);
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Run afresh to measure the peak memory: of the program alone, or of one
    // import into a new book.
    if (argc == 2 && std::string(argv[1]) == "--peak-alone") {
        // The application object already exists here, so this baseline includes Qt's own start.
        std::printf("%ld\n", peakKbOfThisProcess());
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--peak-import") {
        importInto(argv[2], argv[3]);
        std::printf("%ld\n", peakKbOfThisProcess());
        return 0;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int folders = 1000;
    // The process number keeps benchmarks running at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("bench_browsers." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string places = (dir / "places.sqlite").string();
    const std::string json = (dir / "Bookmarks").string();
    const std::string html = (dir / "bookmarks.html").string();
    const std::string book = (dir / "book.txt").string();
    const std::string printed = (dir / "printed.txt").string();
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);

    const std::vector<Item> all = items(count);
    makePlaces(places, all, folders);
    testing_support::writeFileMakingFolders(QString::fromStdString(json), jsonOf(all, folders));
    testing_support::writeFileMakingFolders(QString::fromStdString(html), htmlOf(all, folders));

    // The yardstick: the join gives each bookmark its address, and type 1 leaves the folders out.
    const std::string query =
        "sqlite3 -readonly '" + places +
        "' \"SELECT p.url, b.title FROM moz_bookmarks b JOIN moz_places p ON p.id = b.fk WHERE b.type = 1\" > '" +
        printed + "'";
    std::vector<double> sqlite;
    std::vector<double> read;
    std::vector<double> import;
    std::vector<double> fromJson;
    std::vector<double> fromHtml;
    // The measurements take turns within each run, so a slow spell of the machine does not fall on
    // one of them alone.
    for (int r = 0; r < runs; ++r) {
        // This time includes starting the shell and sqlite3.
        sqlite.push_back(millisecondsOf([&] {
            if (std::system(query.c_str()) != 0)
                std::fprintf(stderr, "sqlite3 failed\n");
        }));
        // Reads the store without writing a book, so the cost of reading can be told from the
        // whole import. The summed lengths show that something arrived.
        read.push_back(millisecondsOf([&] {
            std::size_t n = 0;
            navoki::browsers::readStoreAt(places, [&](const navoki::browsers::BrowserBookmark& b) {
                n += static_cast<std::size_t>(b.title.size() + b.url.size());
            });
            if (n == 0)
                std::fprintf(stderr, "nothing read\n");
        }));
        import.push_back(millisecondsOf([&] { importInto(places, book);
    }));
    fromJson.push_back(millisecondsOf([&] { importInto(json, book); }));
    fromHtml.push_back(millisecondsOf([&] { importInto(html, book); }));
}
std::printf("%d bookmarks in %d folders, %d runs, medians in ms\n", count, folders, runs);
std::printf("places.sqlite: sqlite3 -readonly printing %.1f | reading the store %.1f (%.2fx) | "
            "import into a new book %.1f (%.2fx)\n",
            median(sqlite), median(read), median(read) / median(sqlite), median(import),
            median(import) / median(sqlite));
std::printf("Bookmarks JSON import %.1f | the same as HTML %.1f | ratio %.2f\n", median(fromJson), median(fromHtml),
            median(fromJson) / median(fromHtml));

// The last book made in the loop came from the HTML file. Importing the database again gives the
// book size that belongs to this comparison.
importInto(places, book);
const long bookKb = fileKb(book);
const long dbKb = fileKb(places);
// The link is resolved here because in the shell started by popen it would name the shell. It also
// works however the program was started.
const std::string self = fs::canonical("/proc/self/exe").string();
const long baseKb = peakKbOf(self, "--peak-alone");
const long peakKb = peakKbOf(self, "--peak-import '" + places + "' '" + book + "'");
// For example, a peak of 90,000 KiB over a baseline of 30,000, with 40,000 for database and book,
// gives 2.25 and, above the process, 1.50.
std::printf("peak memory of the import %ld KiB (the process before it %ld KiB) | database %ld KiB + book %ld KiB "
            "= %ld KiB | ratio %.2f (above the process: %.2f)\n",
            peakKb, baseKb, dbKb, bookKb, dbKb + bookKb, double(peakKb) / double(dbKb + bookKb),
            double(peakKb - baseKb) / double(dbKb + bookKb));
// The folder goes last, since the separate import process still reads the database and writes the
// book in it.
fs::remove_all(dir);
return 0;
}
