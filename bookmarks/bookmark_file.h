#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace navoki {

// One link of a bookmarks file, with its text as the browser shows it
// (entities decoded, nothing else changed).
struct Bookmark {
    QString title;  // for a link read from a file, only what the title field can take of it (TitleText)
    QString href;   // empty when the link has none
    long line = 0;  // the line of the file where the link starts, 0 when unknown
    // A browser's own store has no lines: `line` is then the bookmark's
    // number in the store's order.
    bool inStore = false;
};

// Why a file gave no bookmarks at all.
enum class BookmarkProblem {
    None,
    Empty,         // nothing but white space
    Binary,        // a NUL character: no text at all
    NotBookmarks,  // no <DL> list and no <A> link
};

// Reads the bookmarks HTML file that browsers export (<DT><A HREF=...> links
// in nested <DL> folders), open at `fd`, a piece at a time, so that memory
// does not grow with the file; `found` is called for each link in document
// order, folders flattened. The character set is a byte order mark's, else
// the one a <META> in the first 1024 bytes names, else UTF-8 when the whole
// file is valid UTF-8 (one more reading of it), else Shift-JIS. The file is
// read from its start with pread, so `fd` must be a regular file. Throws
// IoError for a failed read (named by `path`) and std::bad_alloc when memory
// runs out. `bytesRead`, when given, is told how many bytes of the file the
// links were read from so far, after each piece.
BookmarkProblem readBookmarkFile(int fd, const std::string& path, const std::function<void(const Bookmark&)>& found,
                                 const std::function<void(std::uint64_t)>& bytesRead = {});

// A bookmarks HTML file in UTF-8 that holds `bookmarks` in one folder named
// `folder`.
QByteArray bookmarkFileText(const QString& folder, const std::vector<Bookmark>& bookmarks);

}  // namespace navoki
