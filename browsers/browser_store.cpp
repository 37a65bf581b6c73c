/*
 * Recognises a browser's bookmark store by its first bytes and hands its bookmarks to a callback
 * in the order of the tree, returning their number. A Firefox database is copied into a private
 * folder, with its log, and SQLite opens only that copy; a Chromium file is read into memory and
 * parsed. Both readers stamp the files before and after reading and start over once if a stamp has
 * changed. The callback is first called when the stamps agree, so a second attempt repeats no
 * bookmark.
 */
#include "browsers/browser_store.h"

#include "browsers/private_copy.h"
#include "store/io_error.h"
#include "store/posix_io.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace navoki::browsers {

namespace {

const QString kTooLarge = QStringLiteral("ﾌｧｲﾙが大きすぎます (%1 MB まで)");
const QString kRewritten =
    QStringLiteral("読んでいる間にﾌｧｲﾙが書き換えられました。少し待ってからもう一度実行して下さい");
const QString kNotPlaces =
    QStringLiteral("Firefox のブックマークのﾃﾞｰﾀﾍﾞｰｽではありません (moz_bookmarks と moz_places がありません)");
const QString kCorrupt = QStringLiteral("ﾃﾞｰﾀﾍﾞｰｽが壊れているか、途中で切れています");
const QString kUnreadableDb = QStringLiteral("ﾃﾞｰﾀﾍﾞｰｽを読めません (%1)");
const QString kBadJson = QStringLiteral("JSON として読めません (%1 文字目: %2)");
const QString kNotChromium = QStringLiteral("ブックマークのﾌｧｲﾙではありません (JSON に roots がありません)");
const QString kNotStore = QStringLiteral("ブラウザのブックマークのﾌｧｲﾙではありません");

constexpr char kSqliteHeader[] = "SQLite format 3";  // with its NUL, 16 bytes

// What tells that a file was changed: the same file, of the same size,
// written last at the same moment.
struct Stamp {
    // False for a missing file, whose other fields stay zero. Two such stamps are equal, so a log
    // that is absent before and after counts as unchanged.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // The time of the last status change also shows a write after which the modification time was
    // set back.
    timespec changed{};

    // The access time is left out on purpose: reading the file may move it, and the comparison
    // would then fail through our own work.
    bool operator==(const Stamp& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

Stamp stampOf(const struct stat& st)
{
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Stamps the file that is held open, whatever the path names by now; `stampAt` answers the other
// question.
Stamp stampOf(int fd, const std::string& path)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throwIoError(errno, path);
    return stampOf(st);
}

// The file at `path` now; a missing one has no stamp.
Stamp stampAt(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only a name that does not exist counts as a missing file. Anything else, such as a
        // folder that may not be searched, is an error, or a log that is there would be left out
        // unnoticed.
        if (errno == ENOENT)
            return {};
        throwIoError(errno, path);
    }
    return stampOf(st);
}

// Reading a browser's file leaves its access time as it was, where we may
// ask for that (our own files, or as root).
void keepAccessTime(int fd)
{
    // For a descriptor that is already open, perhaps without O_NOATIME. The result is ignored:
    // where the system refuses the flag, the file is simply read without it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NOATIME);
}

posix::UniqueFd openForReading(const std::string& path)
{
    struct stat st {};
    int fd = posix::openRegular(path, O_RDONLY | O_NOATIME, st);
    // Linux refuses O_NOATIME with EPERM to anyone but the file's owner or a privileged process,
    // so the file is opened again without it. Other errors are final.
    if (fd < 0 && errno == EPERM)
        fd = posix::openRegular(path, O_RDONLY, st);
    if (fd < 0)
        throwIoError(errno, path);
    return posix::UniqueFd(fd);
}

void refuseLarge(std::int64_t bytes, std::int64_t limit)
{
    // A file of exactly `limit` bytes still passes. The shift turns bytes into the MB of the
    // message: 67108864 >> 20 is 64.
    if (bytes > limit)
        throw StoreError(kTooLarge.arg(limit >> 20));
}

void copyInto(int from, off_t size, const std::string& from_path, const std::string& to)
{
    // O_EXCL and O_NOFOLLOW make this fail when the name is already there, even as a link, so each
    // copy needs a fresh name. Mode 0600 keeps the bookmarks from other users.
    posix::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0)
        throwIoError(errno, to);
    // Copies `size` bytes as stamped. EIO is put down to the source and every other error, such as
    // a full disk, to the copy.
    if (const int err = posix::copyBytes(from, out.get(), size))
        throwIoError(err, err == EIO ? from_path : to);
    // Closing is checked, since some file systems report a failed write only then.
    posix::closeChecked(out, to);
}

// --- Firefox ---------------------------------------------------------------

struct CloseDb {
    // `sqlite3_close_v2` accepts a connection that still has statements and frees it when the last
    // one is finalized.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

[[noreturn]] void failDb(sqlite3* db, int rc)
{
    // The low byte of an extended result code is its primary code: SQLITE_CORRUPT_VTAB is 267, and
    // 267 & 0xFF gives 11, SQLITE_CORRUPT.
    const int primary = rc & 0xFF;
    if (primary == SQLITE_NOMEM)
        throw std::bad_alloc();
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        throw StoreError(kCorrupt);
    // Without a connection there is no message of its own to ask for, so the general text for the
    // code is used.
    const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw StoreError(kUnreadableDb.arg(QString::fromUtf8(text)));
}

// Builds the URI that SQLite opens read-only. Characters that would end the path or start an
// escape are written as %XX: "/tmp/a b#1" becomes "file:/tmp/a%20b%231?mode=ro". The bytes are
// taken as unsigned, because a negative one would index outside `digits`.
std::string uriOf(const std::string& path)
{
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            uri += '%';
            uri += digits[c >> 4];
            uri += digits[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?mode=ro";
}

std::string_view columnText(sqlite3_stmt* s, int column)
{
    // The text is fetched before its length, as the call may convert the value and so change the
    // length. The view holds only until the statement is stepped or finalized; NULL gives an empty
    // one.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
                : std::string_view();
}

// Where a row of moz_bookmarks stands, and where its text is.
struct PlaceRow {
    std::int64_t id = 0;
    std::int64_t parent = 0;
    std::int64_t position = 0;
    // An offset and not a pointer, because the shared buffer moves as it grows. The address
    // follows the title directly: with `textAt` 100, a title of 5 bytes and an address of 20, they
    // fill bytes 100 to 104 and 105 to 124.
    std::size_t textAt = 0;
    std::uint32_t titleBytes = 0;
    std::uint32_t urlBytes = 0;
    int type = 0;
    bool skipped = false;  // the root, or the tags, whose folders only repeat bookmarks
};

constexpr int kTypeBookmark = 1;
constexpr int kTypeFolder = 2;
constexpr char kRootGuid[] = "root________";
constexpr char kTagsGuid[] = "tags________";

// Reads the database copy at `copy` in the tree's order.
std::int64_t readPlacesCopy(const std::string& copy, const BookmarkSink& found)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(uriOf(copy).c_str(), &raw,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    // Takes the handle before the result is looked at, since SQLite usually returns one even when
    // opening fails, and it has to be closed.
    std::unique_ptr<sqlite3, CloseDb> db(raw);
    if (opened != SQLITE_OK)
        failDb(raw, opened);
    // A hostile file's schema runs nothing of its own.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);

    const auto prepare = [&](const char* sql) {
        sqlite3_stmt* s = nullptr;
        const int rc = sqlite3_prepare_v2(raw, sql, -1, &s, nullptr);
        std::unique_ptr<sqlite3_stmt, Finalize> statement(s);
        if (rc != SQLITE_OK) {
            // SQLITE_ERROR is what preparing gives for a table or column that does not exist, so
            // these fixed statements failing with it mean a database of another kind.
            if ((rc & 0xFF) == SQLITE_ERROR)
                throw StoreError(kNotPlaces);
            failDb(raw, rc);
        }
        return statement;
    };
    {
        // Counting gives exactly one row even when nothing matches, so any result but SQLITE_ROW
        // is an error. Both tables must be there, and a view of the same name does not count.
        auto tables = prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                              "('moz_bookmarks', 'moz_places')");
        const int rc = sqlite3_step(tables.get());
        if (rc != SQLITE_ROW)
            failDb(raw, rc);
        if (sqlite3_column_int(tables.get(), 0) != 2)
            throw StoreError(kNotPlaces);
    }

    {
        // The walk below starts from this row. With none there would be no starting point, and
        // with two the later one read would win.
        auto root = prepare("SELECT count(*) FROM moz_bookmarks WHERE guid = 'root________'");
        const int rc = sqlite3_step(root.get());
        if (rc != SQLITE_ROW)
            failDb(raw, rc);
        if (sqlite3_column_int(root.get(), 0) != 1)
            throw StoreError(kNotPlaces);
    }

    // Every row once, in the database's order: where it stands in the tree,
    // and for a bookmark its title and address, kept in one buffer.
    auto rows = prepare("SELECT b.id, b.type, b.parent, b.position, b.guid, b.title, "
                        "CASE WHEN b.type = 1 THEN p.url END "
                        "FROM moz_bookmarks b LEFT JOIN moz_places p ON p.id = b.fk");
    std::vector<PlaceRow> places;
    std::string text;
    std::int64_t root = 0;
    int rc;
    while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
        PlaceRow row;
        row.id = sqlite3_column_int64(rows.get(), 0);
        row.type = sqlite3_column_int(rows.get(), 1);
        row.parent = sqlite3_column_int64(rows.get(), 2);
        row.position = sqlite3_column_int64(rows.get(), 3);
        const std::string_view guid = columnText(rows.get(), 4);
        if (guid == kRootGuid)
            root = row.id;
        // Skipped rows stay in `places`, but the walk passes over them and so never reaches what
        // lies below. The root's own children are reached because the walk begins with them, not
        // with the root's row.
        row.skipped = guid == kTagsGuid || guid == kRootGuid;
        if (row.type == kTypeBookmark) {
            // The LEFT JOIN keeps a bookmark whose place is missing; its address is then empty.
            const std::string_view url = columnText(rows.get(), 6);
            // A query is no bookmark; it is not even kept.
            if (url.starts_with("place:"))
                continue;
            const std::string_view title = columnText(rows.get(), 5);
            row.textAt = text.size();
            row.titleBytes = title.size();
            row.urlBytes = url.size();
            text += title;
            text += url;
        }
        places.push_back(row);
    }
    // The loop ends on any result but a row. Only SQLITE_DONE means that all were read; otherwise
    // the tree would be handed on with parts lacking.
    if (rc != SQLITE_DONE)
        failDb(raw, rc);
    // The statement goes before its connection, so that the database is really closed here. From
    // now on only `places` and `text` are used.
    rows.reset();
    db.reset();

    // Each folder's children together, by their positions.
    std::sort(places.begin(), places.end(), [](const PlaceRow& x, const PlaceRow& y) {
        if (x.parent != y.parent)
            return x.parent < y.parent;
        return x.position != y.position ? x.position < y.position : x.id < y.id;
    });
    using Range = std::pair<std::size_t, std::size_t>;
    // The rows of one folder as a half-open range of indexes. With parents 1, 1, 2, 2, 2, 5,
    // folder 2 gives (2, 5), and folder 3, which has no children, gives the empty range (5, 5).
    const auto childrenOf = [&](std::int64_t folder) {
        const auto first = std::partition_point(places.begin(), places.end(),
                                                [folder](const PlaceRow& r) { return r.parent < folder; });
        auto last = first;
        while (last != places.end() && last->parent == folder)
            ++last;
        return Range(static_cast<std::size_t>(first - places.begin()), static_cast<std::size_t>(last - places.begin()));
    };

    // Depth first from the root. The root itself is never entered again, so
    // a database whose parents loop back to it ends; no other loop can be
    // reached from it, as each row has one parent.
    std::int64_t count = 0;
    // Each entry is the rest of a folder still to be visited. A stack of our own lets folders nest
    // deeply without using up the call stack.
    std::vector<Range> stack{childrenOf(root)};
    while (!stack.empty()) {
        // Both names refer into the top entry, and `push_back` below may move the entries. `at` is
        // therefore advanced before a folder is pushed, and neither is used after it.
        auto& [at, end] = stack.back();
        if (at == end) {
            stack.pop_back();
            continue;
        }
        const PlaceRow& row = places[at++];
        if (row.skipped)
            continue;
        if (row.type == kTypeBookmark) {
            ++count;
            const char* bytes = text.data() + row.textAt;
            found({QString::fromUtf8(bytes, static_cast<qsizetype>(row.titleBytes)),
                   QString::fromUtf8(bytes + row.titleBytes, static_cast<qsizetype>(row.urlBytes))});
        } else if (row.type == kTypeFolder) {
            // The children are visited next, before the rest of this folder. Rows of other types,
            // such as separators, match neither branch and are passed over.
            stack.push_back(childrenOf(row.id));
        }
    }
    return count;
}

std::int64_t readPlaces(int fd, const std::string& path, const BookmarkSink& found)
{
    keepAccessTime(fd);
    // In write-ahead mode the latest changes may stand only in this log, and the database file
    // alone would lack them. SQLite finds a log by name, which is why the copies are called "copy"
    // and "copy-wal".
    const std::string walPath = path + "-wal";
    for (int attempt = 0;; ++attempt) {
        // A new folder for each attempt, since `copyInto` refuses a name that exists. It lives
        // until the end of the attempt, and so through `readPlacesCopy`.
        PrivateFolder folder;
        const Stamp db = stampOf(fd, path);
        const Stamp wal = stampAt(walPath);
        // The limit holds for both files together; a missing log adds 0.
        refuseLarge(static_cast<std::int64_t>(db.size) + wal.size, kMaxPlacesBytes);
        copyInto(fd, db.size, path, folder.file("copy"));
        if (wal.exists) {
            // The log belongs to the file we hold only when it is beside it.
            posix::UniqueFd log = openForReading(walPath);
            copyInto(log.get(), wal.size, walPath, folder.file("copy-wal"));
        }
        // Both files are compared after both are copied: a log moved into the database in between
        // would leave a pair that do not belong together.
        if (stampOf(fd, path) == db && stampAt(walPath) == wal)
            return readPlacesCopy(folder.file("copy"), found);
        if (attempt > 0)
            throw StoreError(kRewritten);
    }
}

// --- Chromium ----------------------------------------------------------------

std::int64_t readNode(const QJsonObject& node, const BookmarkSink& found)
{
    // A field that is missing or of another type turns into an empty string, array or object, so
    // an incomplete node needs no check: without a type it counts 0. A "url" node counts 1, and a
    // folder counts the sum of its children.
    const QString type = node.value(QLatin1String("type")).toString();
    if (type == QLatin1String("url")) {
        found({node.value(QLatin1String("name")).toString(), node.value(QLatin1String("url")).toString()});
        return 1;
    }
    std::int64_t count = 0;
    if (type == QLatin1String("folder")) {
        const QJsonArray children = node.value(QLatin1String("children")).toArray();
        for (const QJsonValue& child : children)
            count += readNode(child.toObject(), found);
    }
    return count;
}

std::int64_t readJson(int fd, const std::string& path, const BookmarkSink& found)
{
    keepAccessTime(fd);
    posix::UniqueFd again;
    for (int attempt = 0;; ++attempt) {
        // The first attempt reads the caller's descriptor. The second needs the file opened anew,
        // because after a rename the old descriptor still holds the replaced file.
        const int from = attempt == 0 ? fd : again.get();
        // Two stamps for two kinds of change: this one shows that another file has taken the name,
        // `before` that the open file itself was written to.
        const Stamp named = stampAt(path);
        const Stamp before = stampOf(from, path);
        refuseLarge(before.size, kMaxJsonBytes);
        QByteArray bytes(static_cast<qsizetype>(before.size), Qt::Uninitialized);
        // Reads from offset 0 whatever the descriptor's own position is. Fewer bytes than stamped
        // means the file shrank, which the test below treats as a change.
        const ssize_t n = posix::preadFull(from, bytes.data(), static_cast<std::size_t>(bytes.size()), 0);
        if (n < 0)
            throwIoError(errno, path);
        bytes.truncate(n);
        // Chromium writes the file whole, under another name, then renames
        // it over the old one: what is read must be one file, unchanged.
        if (stampOf(from, path) == before && stampAt(path) == named && n == before.size) {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
            // The document keeps its own data, so the text is let go before the bookmarks are
            // handed out.
            bytes = QByteArray();
            // Qt counts the offset from 0 and the message from 1: an error at the very start is
            // shown as 1.
            if (error.error != QJsonParseError::NoError)
                throw StoreError(kBadJson.arg(error.offset + 1).arg(error.errorString()));
            const QJsonValue roots = document.object().value(QLatin1String("roots"));
            // Valid JSON without a "roots" object is some other program's file, which gets an
            // error type of its own, so that a caller can tell it from a damaged store.
            if (!document.isObject() || !roots.isObject())
                throw NotAStoreError(kNotChromium);
            std::int64_t count = 0;
            // Named one by one, so the order is fixed and other members of "roots" are ignored. A
            // root that is missing adds 0.
            for (const char* root : {"bookmark_bar", "other", "synced"})
                count += readNode(roots.toObject().value(QLatin1String(root)).toObject(), found);
            return count;
        }
        if (attempt > 0)
            throw StoreError(kRewritten);
        again = openForReading(path);
        keepAccessTime(again.get());
    }
}

}  // namespace

// Looks at the first 64 bytes at most, without moving the descriptor's position. An empty file and
// one that cannot be read are both `Other`.
StoreKind storeKindOf(int fd)
{
    char head[64] = {};
    const ssize_t n = posix::preadFull(fd, head, sizeof head, 0);
    if (n <= 0)
        return StoreKind::Other;
    const std::string_view bytes(head, static_cast<std::size_t>(n));
    // The closing NUL is compared too, so a text that merely begins with these words is not taken
    // for a database.
    if (bytes.starts_with(std::string_view(kSqliteHeader, sizeof kSqliteHeader)))
        return StoreKind::FirefoxPlaces;
    // Passes over a byte order mark and blanks: EF BB BF, a line break and "{" take `at` from 3 to
    // 4, where the brace decides for JSON. This is only a first sorting; `readJson` still asks for
    // "roots".
    std::size_t at = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n'))
        ++at;
    return at < bytes.size() && bytes[at] == '{' ? StoreKind::ChromiumJson : StoreKind::Other;
}

std::int64_t readStore(StoreKind kind, int fd, const std::string& path, const BookmarkSink& found)
{
    switch (kind) {
    case StoreKind::FirefoxPlaces: return readPlaces(fd, path, found);
    case StoreKind::ChromiumJson: return readJson(fd, path, found);
    case StoreKind::Other: break;
    }
    throw StoreError(kNotStore);
}

std::int64_t readStoreAt(const std::string& path, const BookmarkSink& found)
{
    // One descriptor serves both for telling the kind and for reading, so the kind belongs to the
    // file that is read first even if the name changes hands in between.
    const posix::UniqueFd fd = openForReading(path);
    return readStore(storeKindOf(fd.get()), fd.get(), path, found);
}

}  // namespace navoki::browsers
