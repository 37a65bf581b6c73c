#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace navoki::browsers {

// One bookmark of a browser's own store, as the browser keeps it (UTF-8
// decoded, nothing else changed).
struct BrowserBookmark {
    QString title;
    QString url;
};

// What a file holds, told by its first bytes, never by its name.
enum class StoreKind {
    Other,          // anything else (a bookmarks HTML file, or not bookmarks)
    FirefoxPlaces,  // an SQLite database ("SQLite format 3\0"): Firefox's places.sqlite
    ChromiumJson,   // a JSON object: a Chromium-family "Bookmarks" file
};

StoreKind storeKindOf(int fd);

// Why a store could not be read: a message for the user, in Japanese.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString& reason) : std::runtime_error(reason.toStdString()), reason_(reason) {}
    const QString& reason() const { return reason_; }

private:
    QString reason_;
};

// A JSON file that is not a Chromium bookmarks file (no "roots"): it may be
// read as something else.
class NotAStoreError : public StoreError {
public:
    using StoreError::StoreError;
};

// How big a store may be before it is refused: a places.sqlite with its
// write-ahead log, and a Bookmarks file, which is read whole.
inline constexpr std::int64_t kMaxPlacesBytes = std::int64_t(1) << 30;
inline constexpr std::int64_t kMaxJsonBytes = std::int64_t(128) << 20;

using BookmarkSink = std::function<void(const BrowserBookmark&)>;

// Hands `found` each bookmark of the store open at `fd` (named `path`), in
// the order of the browser's folder tree, by position, folders flattened;
// folders, separators and place: queries are not bookmarks. Firefox's
// database is copied with its write-ahead log into a private folder and the
// copy is read, so that the browser's lock, its recent bookmarks and its
// files are all respected; nothing of the browser's is written, locked or
// checkpointed. A file that changes while it is copied or read is read
// once more, then refused. Throws StoreError for content that is not such
// a store, IoError for a failed read. Returns the number of bookmarks.
std::int64_t readStore(StoreKind kind, int fd, const std::string& path, const BookmarkSink& found);

// Opens `path` (a regular file only) and reads it as the store its content
// shows; StoreError when it is neither store.
std::int64_t readStoreAt(const std::string& path, const BookmarkSink& found);

}  // namespace navoki::browsers
