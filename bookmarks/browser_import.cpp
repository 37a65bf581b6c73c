/*
 * Lets an import take a browser's own bookmark store as well as an exported HTML file, and lists
 * the stores found. The content of the open file picks the reader, and both readers hand their
 * links to the same callback as Bookmark values. A name from the listing is turned back into a
 * path by the same search that makes the listing, so what is printed can be given to an import.
 */
#include "bookmarks/browser_import.h"

#include "bookmarks/command_support.h"
#include "bookmarks/entry_text.h"
#include "browsers/browser_store.h"
#include "browsers/store_places.h"
#include "platform/command_line.h"

#include <cerrno>
#include <sys/stat.h>

namespace navoki {

namespace {

const QString kNoSuchProfile =
    QStringLiteral("そのﾌｧｲﾙも、その名前のブラウザのﾌﾟﾛﾌｧｲﾙもありません (Navoki --browsers で一覧を表示します)");
const QString kNoBrowsers = QStringLiteral("ブラウザのブックマークは見つかりませんでした");
const QString kStoreLine = QStringLiteral("%1  %2  %3  %4 件  %5");
const QString kProblem = QStringLiteral("Navoki: %1: %2");

}  // namespace

BookmarkProblem readAnyBookmarkFile(int fd, const std::string& path, const std::function<void(const Bookmark&)>& found,
                                    const std::function<void(std::uint64_t)>& bytesRead)
{
    const browsers::StoreKind kind = browsers::storeKindOf(fd);
    if (kind == browsers::StoreKind::Other)
        return readBookmarkFile(fd, path, found, bytesRead);
    long number = 0;
    try {
        browsers::readStore(kind, fd, path, [&](const browsers::BrowserBookmark& b) {
            // Cuts the title to what the title field can take, as the HTML reader does.
            TitleText title;
            title.add(b.title);
            // The counter goes up before it is used, so the first bookmark is number 1 and 0 keeps
            // its meaning of an unknown line.
            found({title.text(), b.url, ++number, true});
        });
    } catch (const browsers::NotAStoreError&) {
        // Other JSON (a Firefox backup, say) is not bookmarks either; the
        // reader of HTML files says so in its own words.
        return readBookmarkFile(fd, path, found, bytesRead);
    } catch (const browsers::StoreError& e) {
        failOn(path, e.reason());
    }
    return BookmarkProblem::None;
}

std::string bookmarkSourcePath(const std::string& from)
{
    struct stat st {};
    // Only a text with a colon and no slash that names no file is looked up as a profile:
    // firefox:default-release is, ./a:b is not. If stat fails for another reason, such as EACCES,
    // the text is still taken as a path. errno is tested last because it means something only
    // after stat has failed.
    if (from.find(':') == std::string::npos || from.find('/') != std::string::npos || ::stat(from.c_str(), &st) == 0 ||
        errno != ENOENT)
        return from;
    const QString name = QString::fromUtf8(from);
    for (const browsers::StoreLocation& store : browsers::findStores(browsers::userFolders()).stores) {
        if (store.name == name)
            return store.path;
    }
    failOn(from, kNoSuchProfile);
}

std::vector<ListedStore> listStores()
{
    const browsers::StorePlaces places = browsers::findStores(browsers::userFolders());
    std::vector<ListedStore> listed;
    for (const browsers::StoreLocation& store : places.stores) {
        ListedStore entry{store, 0, {}};
        try {
            entry.count = onFile(store.path, [&] {
                try {
                    return browsers::readStoreAt(store.path, [](const browsers::BrowserBookmark&) {});
                } catch (const browsers::StoreError& e) {
                    // Becomes a CommandFailure so that the outer handler keeps it as this row's
                    // problem and the loop goes on to the next store.
                    failOn(store.path, e.reason());
                }
            });
        } catch (const CommandFailure& failure) {
            entry.problem = failure.reason;
        }
        listed.push_back(std::move(entry));
    }
    for (const browsers::PlaceProblem& problem : places.problems) {
        ListedStore entry;
        entry.location.path = problem.path;
        entry.problem = problem.reason;
        listed.push_back(std::move(entry));
    }
    return listed;
}

int runBrowsers(QTextStream& out, QTextStream& err)
{
    return guarded(err, QStringLiteral("何も表示しませんでした"), [&] {
        int code = 0;
        const std::vector<ListedStore> listed = listStores();
        for (const ListedStore& store : listed) {
            const browsers::StoreLocation& at = store.location;
            if (!store.problem.isEmpty()) {
                // Both markers are filled in one pass, so a %2 inside the path stays as it is.
                err << kProblem.arg(terminalText(at.path), store.problem) << Qt::endl;
                code = kCommandFailed;
                continue;
            }
            out << kStoreLine.arg(terminalText(at.name), at.browser, terminalText(at.profile))
                       .arg(store.count)
                       .arg(terminalText(at.path))
                << Qt::endl;
        }
        // The list holds the failures too, so this is said only when there is neither a store nor
        // a problem.
        if (listed.empty())
            out << kNoBrowsers << Qt::endl;
        return code;
    });
}

}  // namespace navoki
