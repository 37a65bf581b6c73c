/*
 * Finds browser bookmark stores by trying fixed tables of folders under the user's home and
 * configuration folders. findStores runs one Finder over both tables: firefox() reads profile
 * sections from an INI file, chromium() reads profile ids from a JSON file, and both hand their
 * candidate folders to offer(). There a candidate becomes a store, a problem with its reason, or
 * nothing at all. The results and the set of stores already seen build up across these calls, so
 * take() has to come last.
 */
#include "browsers/store_places.h"

#include "store/posix_io.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace navoki::browsers {

namespace {

const QString kOutsideHome = QStringLiteral("ﾌﾟﾛﾌｧｲﾙがﾎｰﾑ ﾌｫﾙﾀﾞの外を指しています");
const QString kLinkLoop = QStringLiteral("ﾌﾟﾛﾌｧｲﾙへのｼﾝﾎﾞﾘｯｸ ﾘﾝｸがﾙｰﾌﾟしています");
const QString kUnreadable = QStringLiteral("ﾌﾟﾛﾌｧｲﾙのﾌｫﾙﾀﾞを読めません");

// profiles.ini and Local State are small; anything bigger is not theirs.
constexpr qsizetype kMaxSettingsBytes = 16 << 20;

// One folder where a browser may keep its profiles. Rows may share a key when the same browser has
// more than one possible folder; the key then gives their stores the same first part.
struct Place {
    const char* key;    // the name's first part
    const char* label;  // how the browser is shown
    bool config;        // under $XDG_CONFIG_HOME, else under $HOME
    const char* folder;
};

// Rows are tried from top to bottom, and a store reached twice keeps the key and label of the row
// that found it first, so the order matters.
const Place kFirefoxPlaces[] = {
    {"firefox", "Firefox", false, ".mozilla/firefox"},
    {"firefox", "Firefox", true, "mozilla/firefox"},
    {"firefox-snap", "Firefox (snap)", false, "snap/firefox/common/.mozilla/firefox"},
    {"firefox-flatpak", "Firefox (flatpak)", false, ".var/app/org.mozilla.firefox/.mozilla/firefox"},
    {"firefox-flatpak", "Firefox (flatpak)", false, ".var/app/org.mozilla.firefox/config/mozilla/firefox"},
};

const Place kChromiumPlaces[] = {
    {"chrome", "Google Chrome", true, "google-chrome"},
    {"chrome-flatpak", "Google Chrome (flatpak)", false, ".var/app/com.google.Chrome/config/google-chrome"},
    {"chromium", "Chromium", true, "chromium"},
    {"chromium-snap", "Chromium (snap)", false, "snap/chromium/common/chromium"},
    {"chromium-flatpak", "Chromium (flatpak)", false, ".var/app/org.chromium.Chromium/config/chromium"},
    {"brave", "Brave", true, "BraveSoftware/Brave-Browser"},
    {"brave-snap", "Brave (snap)", false, "snap/brave/current/.config/BraveSoftware/Brave-Browser"},
    {"brave-flatpak", "Brave (flatpak)", false, ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"},
    {"vivaldi", "Vivaldi", true, "vivaldi"},
    {"vivaldi-snap", "Vivaldi (snap)", false, "snap/vivaldi/current/.config/vivaldi"},
    {"vivaldi-flatpak", "Vivaldi (flatpak)", false, ".var/app/com.vivaldi.Vivaldi/config/vivaldi"},
    {"edge", "Microsoft Edge", true, "microsoft-edge"},
    {"edge-flatpak", "Microsoft Edge (flatpak)", false, ".var/app/com.microsoft.Edge/config/microsoft-edge"},
};

std::string folderOf(const Place& place, const UserFolders& folders)
{
    // With configHome "/home/u/.config", the row "chromium" gives "/home/u/.config/chromium"; a
    // row with config false starts from home instead.
    return (place.config ? folders.configHome : folders.home) + '/' + place.folder;
}

// A small settings file's bytes; empty when it is missing, not a regular
// file, or too big.
QByteArray settingsFile(const std::string& path)
{
    struct stat st {};
    posix::UniqueFd fd(posix::openRegular(path, O_RDONLY, st));
    // The size comes from the opened file and is checked before memory is set aside for it. A file
    // of exactly 16 MiB still passes.
    if (fd.get() < 0 || st.st_size > kMaxSettingsBytes)
        return {};
    QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    const ssize_t n = posix::preadFull(fd.get(), bytes.data(), static_cast<std::size_t>(bytes.size()), 0);
    if (n < 0)
        return {};
    // The buffer starts uninitialized, so if fewer bytes were read than st_size promised, the
    // unread tail must be cut off before anyone parses it.
    bytes.truncate(n);
    return bytes;
}

class Finder {
public:
    explicit Finder(const UserFolders& folders) : folders_(folders)
    {
        char resolved[PATH_MAX];
        // Home is resolved because offer() compares it with resolved profile paths; if home is
        // itself a symbolic link, the unresolved text would match none of them. When it can't be
        // resolved, the path is kept as given.
        home_ = ::realpath(folders.home.c_str(), resolved) ? std::string(resolved) : folders.home;
    }

    // The store `file` in the profile folder `profile`, when it is there;
    // a profile that is not ours, or cannot be read, is a problem.
    void offer(const Place& place, const QString& id, const QString& shown, const std::string& profile,
               const char* file)
    {
        char resolved[PATH_MAX];
        // Resolving first removes symbolic links and ".." parts, so the comparison with home below
        // looks at where the profile really is, not at how its path is spelled.
        if (!::realpath(profile.c_str(), resolved)) {
            // A profile named but never made, or since removed, is no store.
            if (errno == ELOOP)
                result_.problems.push_back({profile, kLinkLoop});
            else if (errno == EACCES)
                result_.problems.push_back({profile, kUnreadable});
            return;
        }
        const std::string folder(resolved);
        // The added slash makes this a match on whole folder names: with home "/home/u",
        // "/home/u/x" passes but "/home/u2/x" does not. Home itself is allowed too.
        if (folder != home_ && !folder.starts_with(home_ + '/')) {
            result_.problems.push_back({profile, kOutsideHome});
            return;
        }
        const std::string store = folder + '/' + file;
        struct stat st {};
        if (::stat(store.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            // A store file missing from a folder that can be listed and searched is passed over
            // without a problem: the profile simply has no store.
            if (errno == EACCES || ::access(folder.c_str(), R_OK | X_OK) != 0)
                result_.problems.push_back({profile, kUnreadable});
            return;
        }
        // The key is the resolved folder plus the file name, so two profile entries that lead to
        // one folder through different links count as the same store.
        if (!seen_.insert(store).second)
            return;
        result_.stores.push_back(
            {QString::fromUtf8(place.key) + QLatin1Char(':') + id, QString::fromUtf8(place.label), shown, store});
    }

    void firefox(const Place& place)
    {
        const std::string root = folderOf(place, folders_);
        const QByteArray ini = settingsFile(root + "/profiles.ini");
        bool inProfile = false;
        QString name;
        QString path;
        QString relative;
        // Ends a section: offers its profile if it was a profile section with a Path, then clears
        // the values in either case, so that nothing carries over into the next section.
        const auto flush = [&] {
            if (inProfile && !path.isEmpty()) {
                // Without an IsRelative line the path decides: "Profiles/ab.main" is taken under
                // root, "/data/ab.main" as it stands. With no Name either, the last part,
                // "ab.main", is shown.
                const bool isRelative =
                    relative.isEmpty() ? !path.startsWith(QLatin1Char('/')) : relative == QLatin1String("1");
                const std::string folder = isRelative ? root + '/' + path.toStdString() : path.toStdString();
                const QString shown = name.isEmpty() ? path.section(QLatin1Char('/'), -1) : name;
                offer(place, shown, shown, folder, "places.sqlite");
            }
            name.clear();
            path.clear();
            relative.clear();
        };
        for (const QByteArray& rawLine : ini.split('\n')) {
            const QString line = QString::fromUtf8(rawLine).trimmed();
            if (line.startsWith(QLatin1Char('['))) {
                // The flush must come before inProfile changes, since it still needs to know what
                // kind of section has just ended.
                flush();
                inProfile = line.startsWith(QLatin1String("[Profile"));
                continue;
            }
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals < 0)
                continue;
            const QString key = line.left(equals).trimmed();
            const QString value = line.mid(equals + 1).trimmed();
            if (key == QLatin1String("Name"))
                name = value;
            else if (key == QLatin1String("Path"))
                path = value;
            else if (key == QLatin1String("IsRelative"))
                relative = value;
        }
        // No header follows the last section, so it is flushed here. A missing or empty file also
        // gets this far, with inProfile still false, and offers nothing.
        flush();
    }

    void chromium(const Place& place)
    {
        const std::string root = folderOf(place, folders_);
        const QJsonObject cache = QJsonDocument::fromJson(settingsFile(root + "/Local State"))
                                      .object()
                                      .value(QLatin1String("profile"))
                                      .toObject()
                                      .value(QLatin1String("info_cache"))
                                      .toObject();
        QStringList ids = cache.keys();
        // A missing file, broken JSON or an absent info_cache all end as an empty object. The
        // usual first profile is then tried, and offer() drops it quietly if its folder doesn't
        // exist.
        if (ids.isEmpty())
            ids << QStringLiteral("Default");
        for (const QString& id : ids) {
            // A profile's folder is one name inside the browser's folder.
            if (id.isEmpty() || id.contains(QLatin1Char('/')) || id == QLatin1String(".") || id == QLatin1String(".."))
                continue;
            // A name that is missing or not a string comes back empty, and the id is shown in its
            // place.
            QString shown = cache.value(id).toObject().value(QLatin1String("name")).toString();
            if (shown.isEmpty())
                shown = id;
            offer(place, id, shown, root + '/' + id.toStdString(), "Bookmarks");
        }
    }

    StorePlaces take() { return std::move(result_); }

private:
    UserFolders folders_;
    std::string home_;
    // Shared by both tables for the whole search, not cleared between browsers.
    std::set<std::string> seen_;
    StorePlaces result_;
};

}  // namespace

UserFolders userFolders()
{
    UserFolders folders;
    const char* home = std::getenv("HOME");
    folders.home = home && home[0] ? home : "/";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask: with HOME "/home/u" and the
    // value "cfg", the result is "/home/u/.config".
    folders.configHome = config && config[0] == '/' ? std::string(config) : folders.home + "/.config";
    return folders;
}

StorePlaces findStores(const UserFolders& folders)
{
    Finder finder(folders);
    for (const Place& place : kFirefoxPlaces)
        finder.firefox(place);
    for (const Place& place : kChromiumPlaces)
        finder.chromium(place);
    return finder.take();
}

}  // namespace navoki::browsers
