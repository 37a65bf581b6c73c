#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>
#include <vector>

namespace navoki {

// One link of a bookmarks file, with its text as the browser shows it
// (entities decoded, nothing else changed).
struct Bookmark {
    QString title;
    QString href;   // empty when the link has none
    long line = 0;  // where the link starts in the file, 0 when unknown
};

struct BookmarkFile {
    std::vector<Bookmark> bookmarks;  // in document order, folders flattened
    QString problem;                  // why nothing could be read; empty when read
};

// Reads the bookmarks HTML file that browsers export (<DT><A HREF=...> links
// in nested <DL> folders) with libxml2's forgiving HTML parser, so unclosed or
// missing tags cost no bookmark.
BookmarkFile readBookmarkFile(std::string_view bytes);

// A bookmarks HTML file in UTF-8 that holds `bookmarks` in one folder named
// `folder`.
QByteArray bookmarkFileText(const QString& folder, const std::vector<Bookmark>& bookmarks);

}  // namespace navoki
