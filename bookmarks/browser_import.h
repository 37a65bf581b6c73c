#pragma once

#include "bookmarks/bookmark_file.h"
#include "browsers/store_places.h"

#include <QTextStream>

#include <cstdint>
#include <functional>
#include <string>

namespace navoki {

// Reads the bookmarks of the file open at `fd`, whichever of the kinds an
// import takes it is, told by its content: a bookmarks HTML file, Firefox's
// places.sqlite, or a Chromium-family Bookmarks file. A browser's store
// gives its bookmarks in the order of its folder tree; each one's `line` is
// its number in that order. A store that cannot be read ends the command
// with its reason, named by `path`.
// `bytesRead` as for readBookmarkFile, for a bookmarks HTML file.
BookmarkProblem readAnyBookmarkFile(int fd, const std::string& path, const std::function<void(const Bookmark&)>& found,
                                    const std::function<void(std::uint64_t)>& bytesRead = {});

// The file an import reads for `from`: `from` itself, or, when no file has
// that name, the store of the browser profile that `Navoki --browsers`
// lists by it ("firefox:default-release"). An unknown name ends the command.
std::string bookmarkSourcePath(const std::string& from);

// One store of a browser profile, or a profile that could not be read.
struct ListedStore {
    browsers::StoreLocation location;  // for a profile that could not be read, only its path
    long long count = 0;               // its bookmarks
    QString problem;                   // why it could not be read; empty when it was
};

// Every store of the user's browsers with the number of its bookmarks, then
// every profile that could not be read, with the reason.
std::vector<ListedStore> listStores();

// `Navoki --browsers`; returns the process exit code. Lists every bookmark
// store of the user's browsers on `out`, one line each: its name for
// --import, the browser, the profile, the number of bookmarks and the path.
// Each profile that could not be read is named on `err`, with its reason,
// and makes the exit code 1.
int runBrowsers(QTextStream& out, QTextStream& err);

}  // namespace navoki
