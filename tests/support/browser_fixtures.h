#pragma once

// Browser bookmark stores made by the tests themselves: Firefox's
// places.sqlite in the browser's own schema, built with the SQLite library,
// and Chromium's Bookmarks JSON; a home folder laid out as the browsers lay
// out theirs; and the environment pointed at it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <sqlite3.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace testing_support {

// One places.sqlite, open as the browser holds it. The roots are those a new
// profile has, under their fixed guids; folders, bookmarks and separators
// are added at the positions given, so a test can add them out of order.
class PlacesDb {
public:
    static constexpr int kRoot = 1, kMenu = 2, kToolbar = 3, kTags = 4, kUnfiled = 5, kMobile = 6;

    explicit PlacesDb(const std::string& path)
    {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            qFatal("cannot make %s", path.c_str());
        exec("PRAGMA journal_mode=WAL");
        exec("CREATE TABLE IF NOT EXISTS moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, "
             "rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL, "
             "typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER, "
             "guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL)");
        exec("CREATE TABLE IF NOT EXISTS moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT "
             "NULL, parent INTEGER, position INTEGER, title LONGVARCHAR, keyword_id INTEGER, folder_type TEXT, "
             "dateAdded INTEGER, lastModified INTEGER, guid TEXT, syncStatus INTEGER NOT NULL DEFAULT 0, "
             "syncChangeCounter INTEGER NOT NULL DEFAULT 1)");
        exec("CREATE INDEX IF NOT EXISTS moz_bookmarks_itemindex ON moz_bookmarks (fk, type)");
        exec("CREATE INDEX IF NOT EXISTS moz_bookmarks_parentindex ON moz_bookmarks (parent, position)");
        exec("CREATE UNIQUE INDEX IF NOT EXISTS moz_bookmarks_guid_uniqueindex ON moz_bookmarks (guid)");
        if (count("SELECT count(*) FROM moz_bookmarks") == 0) {
            exec("INSERT INTO moz_bookmarks (id, type, parent, position, title, guid) VALUES "
                 "(1, 2, 0, 0, '', 'root________'), (2, 2, 1, 0, 'menu', 'menu________'), "
                 "(3, 2, 1, 1, 'toolbar', 'toolbar_____'), (4, 2, 1, 2, 'tags', 'tags________'), "
                 "(5, 2, 1, 3, 'unfiled', 'unfiled_____'), (6, 2, 1, 4, 'mobile', 'mobile______')");
        }
    }
    ~PlacesDb() { sqlite3_close(db_); }
    PlacesDb(const PlacesDb&) = delete;
    PlacesDb& operator=(const PlacesDb&) = delete;

    // As a running browser: no checkpoint of its own, and the database
    // held with an exclusive lock from its next write on.
    void holdAsBrowser()
    {
        exec("PRAGMA wal_autocheckpoint=0");
        exec("PRAGMA locking_mode=EXCLUSIVE");
    }
    void checkpoint() { exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

    int folder(int parent, int position, const QString& title)
    {
        return add(2, parent, position, title, 0);
    }
    int bookmark(int parent, int position, const QString& title, const QByteArray& url)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO moz_places (url, title) VALUES (?, 'page title')", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, url.constData(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_DONE)
            qFatal("cannot add a place: %s", sqlite3_errmsg(db_));
        sqlite3_finalize(s);
        return add(1, parent, position, title, static_cast<int>(sqlite3_last_insert_rowid(db_)));
    }
    // A bookmark of a place already there (as a tag's entry is).
    int bookmarkOf(int parent, int position, int bookmarkId)
    {
        const int fk = count(("SELECT fk FROM moz_bookmarks WHERE id = " + std::to_string(bookmarkId)).c_str());
        return add(1, parent, position, QString(), fk);
    }
    int separator(int parent, int position) { return add(3, parent, position, QString(), 0); }

    void exec(const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK)
            qFatal("%s: %s", sql, error);
    }
    int count(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
        const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
        sqlite3_finalize(s);
        return n;
    }
    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }

private:
    int add(int type, int parent, int position, const QString& title, int fk)
    {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_,
                           "INSERT INTO moz_bookmarks (type, fk, parent, position, title, guid) "
                           "VALUES (?, ?, ?, ?, ?, hex(randomblob(6)))",
                           -1, &s, nullptr);
        sqlite3_bind_int(s, 1, type);
        if (fk)
            sqlite3_bind_int(s, 2, fk);
        sqlite3_bind_int(s, 3, parent);
        sqlite3_bind_int(s, 4, position);
        const QByteArray text = title.toUtf8();
        if (!title.isNull())
            sqlite3_bind_text(s, 5, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_DONE)
            qFatal("cannot add a bookmark: %s", sqlite3_errmsg(db_));
        sqlite3_finalize(s);
        return static_cast<int>(sqlite3_last_insert_rowid(db_));
    }

    sqlite3* db_ = nullptr;
};

// Chromium's bookmark nodes.
inline QJsonObject chromiumUrl(const QString& name, const QString& url)
{
    return {{"type", "url"}, {"name", name}, {"url", url}, {"id", "1"}};
}
inline QJsonObject chromiumFolder(const QString& name, const QJsonArray& children)
{
    return {{"type", "folder"}, {"name", name}, {"children", children}, {"id", "2"}};
}
// A Bookmarks file with the three roots.
inline QByteArray chromiumBookmarks(const QJsonArray& bar, const QJsonArray& other, const QJsonArray& synced)
{
    const QJsonObject roots{{"bookmark_bar", chromiumFolder(QStringLiteral("Bookmarks bar"), bar)},
                            {"other", chromiumFolder(QStringLiteral("Other bookmarks"), other)},
                            {"synced", chromiumFolder(QStringLiteral("Mobile bookmarks"), synced)}};
    return QJsonDocument(QJsonObject{{"checksum", "0"}, {"roots", roots}, {"version", 1}}).toJson();
}
// A Local State naming `profiles` (folder, shown name).
inline QByteArray chromiumLocalState(const std::vector<std::pair<QString, QString>>& profiles)
{
    QJsonObject cache;
    for (const auto& [folder, name] : profiles)
        cache.insert(folder, QJsonObject{{"name", name}});
    return QJsonDocument(QJsonObject{{"profile", QJsonObject{{"info_cache", cache}}}}).toJson();
}

inline void writeFileMakingFolders(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Points an environment variable at `value` for the object's life.
class EnvAt {
public:
    EnvAt(const char* name, const QByteArray& value) : name_(name), previous_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~EnvAt()
    {
        if (had_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
    }
    EnvAt(const EnvAt&) = delete;
    EnvAt& operator=(const EnvAt&) = delete;

private:
    const char* name_;
    QByteArray previous_;
    bool had_;
};

// A file's bytes and times, to show it was left as it was.
struct FileSnapshot {
    QByteArray bytes;
    bool exists = false;
    struct stat st {};

    static FileSnapshot of(const std::string& path)
    {
        FileSnapshot s;
        s.exists = ::stat(path.c_str(), &s.st) == 0;
        // A huge (sparse) file is compared by its status only.
        QFile f(QString::fromStdString(path));
        if (s.exists && s.st.st_size <= (16 << 20) && f.open(QIODevice::ReadOnly))
            s.bytes = f.readAll();
        // Taken after the bytes: reading them may set the access time.
        ::stat(path.c_str(), &s.st);
        return s;
    }
    bool sameAs(const FileSnapshot& o) const
    {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return exists == o.exists && bytes == o.bytes && st.st_size == o.st.st_size && st.st_ino == o.st.st_ino &&
               same(st.st_mtim, o.st.st_mtim) && same(st.st_ctim, o.st.st_ctim) && same(st.st_atim, o.st.st_atim);
    }
};

// The same bookmarks in both stores: a title longer than the field, a WAVE
// DASH and half-width katakana, a title-less one, a script, one the book has
// and one the store has twice.
inline void fillSamplePlaces(PlacesDb& db)
{
    db.begin();
    const int folder = db.folder(PlacesDb::kMenu, 0, QStringLiteral("Folder"));
    db.bookmark(folder, 0, QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "https://long.example/");
    db.separator(folder, 1);
    db.bookmark(folder, 2, QStringLiteral("波〜ﾃｽﾄ"), "https://wave.example/");
    db.bookmark(PlacesDb::kMenu, 1, QStringLiteral("Script"), "javascript:alert(1)");
    db.bookmark(PlacesDb::kToolbar, 0, QStringLiteral("Known"), "http://old.example/");
    db.bookmark(PlacesDb::kToolbar, 1, QStringLiteral("Query"), "place:tag=x");
    db.bookmark(PlacesDb::kUnfiled, 0, QString(), "ftp://files.example/");
    db.commit();
}

inline QByteArray sampleChromiumBookmarks()
{
    return chromiumBookmarks(
        {chromiumFolder(QStringLiteral("Folder"),
                        {chromiumUrl(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), QStringLiteral("https://long.example/")),
                         chromiumUrl(QStringLiteral("波〜ﾃｽﾄ"), QStringLiteral("https://wave.example/"))}),
         chromiumUrl(QStringLiteral("Script"), QStringLiteral("javascript:alert(1)"))},
        {chromiumUrl(QStringLiteral("Known"), QStringLiteral("http://old.example/")),
         chromiumUrl(QString(), QStringLiteral("ftp://files.example/"))},
        {});
}

// A home with one Firefox and one Chromium profile, each holding the store.
struct BrowserHome {
    QTemporaryDir dir;
    QString home = dir.path() + QStringLiteral("/home");
    std::optional<EnvAt> homeEnv;
    std::optional<EnvAt> configEnv;
    QString places = home + QStringLiteral("/.mozilla/firefox/x1.default-release/places.sqlite");
    QString bookmarks = home + QStringLiteral("/.config/chromium/Profile 1/Bookmarks");

    BrowserHome()
    {
        QDir().mkpath(QFileInfo(places).path());
        {
            PlacesDb db(places.toStdString());
            fillSamplePlaces(db);
        }
        writeFileMakingFolders(home + QStringLiteral("/.mozilla/firefox/profiles.ini"),
                               "[Profile0]\nName=default-release\nIsRelative=1\nPath=x1.default-release\n");
        writeFileMakingFolders(home + QStringLiteral("/.config/chromium/Local State"),
                               chromiumLocalState({{"Profile 1", "仕事"}}));
        writeFileMakingFolders(bookmarks, sampleChromiumBookmarks());
        homeEnv.emplace("HOME", home.toUtf8());
        configEnv.emplace("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    }
};


}  // namespace testing_support
