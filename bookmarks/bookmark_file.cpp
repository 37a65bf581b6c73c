#include "bookmarks/bookmark_file.h"

#include "platform/sjis.h"

#include <QByteArrayList>
#include <QStringDecoder>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>

namespace navoki {

namespace {

// Recover from whatever is malformed, say nothing, and never fetch a thing.
// The parser nests every unclosed <DT> in the one before, so a folder of a
// few hundred links is deeper than its default limit of 256 levels, at which
// it would stop reading without a word; XML_PARSE_HUGE lifts that limit.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                              HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;

// Browsers look for a <META> charset in the first 1024 bytes only.
constexpr std::size_t kCharsetScanBytes = 1024;

struct FreeDoc {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, FreeDoc>;

struct FreeXml {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

// `encoding` is taken as given: a <META> in the text never switches it.
DocPtr parseHtml(std::string_view bytes, const char* encoding)
{
    return DocPtr(htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding, kParseOptions));
}

// The node after `node` in document order: its first child, else the next
// sibling of it or of the nearest parent that has one.
xmlNode* nextInDocument(xmlNode* node)
{
    if (node->type == XML_ELEMENT_NODE && node->children)
        return node->children;
    for (; node; node = node->parent) {
        if (node->next)
            return node->next;
    }
    return nullptr;
}

bool isElement(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name);
}

// The parser gives element and attribute names in lower case.
QString attribute(xmlNode* node, const char* name)
{
    std::unique_ptr<xmlChar, FreeXml> value(xmlGetProp(node, BAD_CAST name));
    return value ? QString::fromUtf8(reinterpret_cast<const char*>(value.get())) : QString();
}

// The text of a link and of the inline elements in it (<B>, <SPAN>, ...). A
// block element inside it (<DD>, <DT>, <DL>, <HR>) only gets there when the
// link was never closed; it belongs to what follows the link. Walked without
// recursion: the nesting has no limit.
void appendLinkText(const xmlNode* link, std::string& text)
{
    const xmlNode* node = link->children;
    while (node) {
        if (node->type == XML_TEXT_NODE && node->content)
            text += reinterpret_cast<const char*>(node->content);
        if (node->type == XML_ELEMENT_NODE && node->children) {
            const htmlElemDesc* desc = htmlTagLookup(node->name);
            if (!desc || desc->isinline) {
                node = node->children;
                continue;
            }
        }
        while (node != link && !node->next)
            node = node->parent;
        node = node == link ? nullptr : node->next;
    }
}

// "text/html; charset=Shift_JIS" -> "Shift_JIS".
QByteArray charsetParameter(const QByteArray& contentType)
{
    for (QByteArray part : contentType.split(';')) {
        part = part.trimmed();
        if (!part.toLower().startsWith("charset"))
            continue;
        part = part.mid(7).trimmed();
        if (part.startsWith('='))
            return part.mid(1).replace('"', "").replace('\'', "").trimmed();
    }
    return {};
}

// The character set a <META charset> or <META http-equiv="Content-Type">
// near the start names; empty when there is none.
QByteArray declaredCharset(std::string_view bytes)
{
    // ISO-8859-1 keeps every byte as it is; the markup looked at is ASCII in
    // every character set that a bookmarks file may be in.
    DocPtr doc = parseHtml(bytes.substr(0, kCharsetScanBytes), "ISO-8859-1");
    for (xmlNode* node = doc ? doc->children : nullptr; node; node = nextInDocument(node)) {
        if (!isElement(node, "meta"))
            continue;
        QByteArray charset = attribute(node, "charset").toLatin1().trimmed();
        if (charset.isEmpty() &&
            attribute(node, "http-equiv").trimmed().compare(u"content-type", Qt::CaseInsensitive) == 0)
            charset = charsetParameter(attribute(node, "content").toLatin1());
        if (!charset.isEmpty())
            return charset;
    }
    return {};
}

// The decoder for a declared character set, read as browsers read it:
// Latin-1 and ASCII as windows-1252, a UTF-16 label on bytes without a byte
// order mark as UTF-8.
QStringDecoder decoderFor(const QByteArray& label)
{
    QStringDecoder decoder(label.constData());
    const QByteArray name = decoder.isValid() ? QByteArray(decoder.name()) : QByteArray();
    if (name == "ISO-8859-1" || name == "US-ASCII")
        return QStringDecoder("windows-1252");
    if (name.startsWith("UTF-16") || name.startsWith("UTF-32"))
        return QStringDecoder(QStringConverter::Utf8);
    return decoder;
}

// A byte order mark first, then a declared character set; without one, UTF-8
// when the bytes are valid UTF-8, else Shift-JIS, what browsers in a Japanese
// setting assume for a file that says nothing.
QString decodeHtml(std::string_view bytes)
{
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(view))
        return QStringDecoder(*bom).decode(view);
    if (const QByteArray declared = declaredCharset(bytes); !declared.isEmpty()) {
        QStringDecoder decoder = decoderFor(declared);
        // Every Shift-JIS label goes through the program's own codec.
        if (decoder.isValid() && qstrcmp(decoder.name(), "Shift_JIS") == 0)
            return sjis::decode(bytes);
        if (decoder.isValid())
            return decoder.decode(view);
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(view);
    return utf8.hasError() ? sjis::decode(bytes) : text;
}

}  // namespace

BookmarkFile readBookmarkFile(std::string_view bytes)
{
    BookmarkFile file;
    const QString decoded = decodeHtml(bytes);
    if (decoded.trimmed().isEmpty()) {
        file.problem = QStringLiteral("the file is empty");
        return file;
    }
    if (decoded.contains(QChar(u'\0'))) {
        file.problem = QStringLiteral("a binary file, not HTML");
        return file;
    }

    const QByteArray utf8 = decoded.toUtf8();
    if (utf8.size() > INT_MAX) {
        file.problem = QStringLiteral("the file is too large");
        return file;
    }
    DocPtr doc = parseHtml(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), "UTF-8");
    bool hasList = false;
    std::string text;
    for (xmlNode* node = doc ? doc->children : nullptr; node; node = nextInDocument(node)) {
        if (isElement(node, "dl")) {
            hasList = true;
        } else if (isElement(node, "a")) {
            text.clear();
            appendLinkText(node, text);
            // The parser counts lines up to 65535 only.
            const long line = xmlGetLineNo(node);
            file.bookmarks.push_back({QString::fromStdString(text), attribute(node, "href"), line < 65535 ? line : 0});
        }
    }
    if (!hasList && file.bookmarks.empty())
        file.problem = QStringLiteral("not a bookmarks file: no <DL> list and no <A> link in it");
    return file;
}

QByteArray bookmarkFileText(const QString& folder, const std::vector<Bookmark>& bookmarks)
{
    QString html = QStringLiteral("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                                  "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                                  "<TITLE>Bookmarks</TITLE>\n"
                                  "<H1>Bookmarks</H1>\n"
                                  "<DL><p>\n");
    html += QStringLiteral("    <DT><H3>") + folder.toHtmlEscaped() + QStringLiteral("</H3>\n    <DL><p>\n");
    for (const Bookmark& b : bookmarks) {
        html += QStringLiteral("        <DT><A HREF=\"") + b.href.toHtmlEscaped() + QStringLiteral("\">") +
                b.title.toHtmlEscaped() + QStringLiteral("</A>\n");
    }
    html += QStringLiteral("    </DL><p>\n</DL><p>\n");
    return html.toUtf8();
}

}  // namespace navoki
