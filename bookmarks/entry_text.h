#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace navoki {

// A title's text as the title field takes it, gathered piece by piece: runs
// of white space as one blank, none at either end; control characters
// dropped; no more kept than the field can hold, so that a title of any
// length costs little.
class TitleText {
public:
    void add(QStringView text);
    // Enough is kept: more text would change nothing of the field.
    bool full() const;
    const QString& text() const { return text_; }

private:
    QString text_;
    bool blank_ = false;
};

// The title field's bytes for a bookmark's title (the text TitleText keeps of
// it), before padding: a character Shift-JIS cannot hold as 〓 (the geta
// mark); cut to 24 bytes between two characters. Empty when nothing of the
// title is left but full-width blanks.
std::string bookTitle(const QString& title);

// An address as an entry line keeps it, or why it is not imported.
struct BookAddress {
    std::string url;  // the entry line's URL part; empty when refused
    QString name;     // the host (a file: address's file name), to stand for a missing title
    QString refusal;  // why the address is not imported; empty when taken
};

// Takes http, https, ftp and file addresses. An address of printable ASCII
// is kept as written; any other is kept in its percent-encoded form, so no
// character is lost to Shift-JIS.
BookAddress bookAddress(const QString& href);

// The address an entry line's URL part holds, in the form bookAddress gives
// an address, so that the two compare.
std::string storedAddress(std::string_view urlPart);

// An entry line's title field (without the blanks that pad it) and URL part
// as text for a bookmarks file.
QString exportedTitle(std::string_view titleField);
QString exportedUrl(std::string_view urlPart);

}  // namespace navoki
