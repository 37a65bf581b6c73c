#include "bookmarks/bookmark_file.h"

#include "bookmarks/entry_text.h"
#include "bookmarks/markup_stream.h"
#include "platform/sjis.h"
#include "store/io_error.h"
#include "store/posix_io.h"

#include <QByteArrayList>
#include <QStringDecoder>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

namespace navoki {

namespace {

// The first 1024 bytes are parsed for a <META> charset, as browsers look for
// one there only; libxml2's tree is fine for so little.
constexpr int kParseOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC;
constexpr std::size_t kCharsetScanBytes = 1024;
constexpr std::size_t kReadPiece = 256 * 1024;
// Links opened inside a link that still take its text.
constexpr std::size_t kNestedLinks = 64;

struct FreeDoc {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, FreeDoc>;

struct FreeXml {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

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
    bytes = bytes.substr(0, kCharsetScanBytes);
    DocPtr doc(htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "ISO-8859-1", kParseOptions));
    throwIfXmlAllocationFailed();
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
// Latin-1 and ASCII as windows-1252, UTF-7 too (browsers have no UTF-7,
// whose text could hide markup), a UTF-16 label on bytes without a byte
// order mark as UTF-8.
QStringDecoder decoderFor(const QByteArray& label)
{
    QStringDecoder decoder(label.constData());
    const QByteArray name = decoder.isValid() ? QByteArray(decoder.name()).toUpper() : QByteArray();
    if (name == "ISO-8859-1" || name == "US-ASCII" || name.contains("UTF-7") || name.contains("UTF7") ||
        name == "IMAP-MAILBOX-NAME")
        return QStringDecoder("windows-1252");
    if (name.startsWith("UTF-16") || name.startsWith("UTF-32"))
        return QStringDecoder(QStringConverter::Utf8);
    return decoder;
}

// Reads the file at `fd` from its start a piece at a time, handing each to
// `use` until it returns false.
template <typename Use>
void readPieces(int fd, const std::string& path, Use&& use)
{
    std::string buffer(kReadPiece, '\0');
    for (off_t at = 0;;) {
        const ssize_t n = posix::preadFull(fd, buffer.data(), buffer.size(), at);
        if (n < 0)
            throwIoError(errno, path);
        if (n == 0 || !use(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return;
        at += n;
    }
}

bool isValidUtf8(int fd, const std::string& path)
{
    // The decoder converts only when its result is taken.
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text;
    readPieces(fd, path, [&](std::string_view piece) {
        text = utf8.decode(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
        return !utf8.hasError();
    });
    // A character cut off by the end of the file shows once more follows.
    text = utf8.decode(QByteArrayView("\n", 1));
    return !utf8.hasError();
}

// Decodes the file a piece at a time: a byte order mark first, then a
// declared character set; without one, UTF-8 when the bytes are valid UTF-8,
// else Shift-JIS, what browsers in a Japanese setting assume for a file that
// says nothing. Every Shift-JIS label goes through the program's own codec.
class PieceDecoder {
public:
    PieceDecoder(int fd, const std::string& path)
    {
        std::string head(kCharsetScanBytes, '\0');
        const ssize_t n = posix::preadFull(fd, head.data(), head.size(), 0);
        if (n < 0)
            throwIoError(errno, path);
        head.resize(static_cast<std::size_t>(n));
        if (std::optional<QStringConverter::Encoding> bom =
                QStringConverter::encodingForData(QByteArrayView(head.data(), static_cast<qsizetype>(head.size())))) {
            decoder_ = QStringDecoder(*bom);
            return;
        }
        if (const QByteArray declared = declaredCharset(head); !declared.isEmpty()) {
            QStringDecoder decoder = decoderFor(declared);
            if (decoder.isValid() && qstrcmp(decoder.name(), "Shift_JIS") == 0) {
                sjis_ = true;
                return;
            }
            if (decoder.isValid()) {
                decoder_ = std::move(decoder);
                return;
            }
        }
        sjis_ = !isValidUtf8(fd, path);
        if (!sjis_)
            decoder_ = QStringDecoder(QStringConverter::Utf8);
    }

    QString decode(std::string_view bytes)
    {
        QString text;
        if (sjis_) {
            carry_.append(bytes);
            const std::size_t whole = sjis::wholeCharactersLength(carry_);
            text = sjis::decode(std::string_view(carry_).substr(0, whole));
            carry_.erase(0, whole);
        } else {
            text = decoder_.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        }
        // A surrogate pair cut by the piece goes on whole with the next one.
        if (!held_.isNull()) {
            text.prepend(held_);
            held_ = QChar();
        }
        if (!text.isEmpty() && text.back().isHighSurrogate()) {
            held_ = text.back();
            text.chop(1);
        }
        return text;
    }

    QString finish()
    {
        QString text = sjis_ ? sjis::decode(carry_) : QString();
        if (!held_.isNull())
            text.prepend(held_);
        return text;
    }

private:
    bool sjis_ = false;
    QStringDecoder decoder_;
    std::string carry_;
    QChar held_;
};

// The links of a document and their text, from the parser's events. A
// link's text is the text in it and in the inline elements in it (<B>,
// <SPAN>, ...); a block element inside it (<DD>, <DT>, <DL>, <HR>) only gets
// there when the link was never closed, and its text belongs to what follows
// the link.
class LinkReader : public MarkupHandler {
public:
    explicit LinkReader(const std::function<void(const Bookmark&)>& found) : found_(found) {}

    bool hasList() const { return hasList_; }
    bool hasLinks() const { return hasLinks_; }

    void elementStarted(const MarkupElement& element) override
    {
        if (element.name == "dl")
            hasList_ = true;
        if (!element.isInline)
            blocks_.push_back(depth_);
        if (element.name == "a") {
            hasLinks_ = true;
            open_.push_back({next_++, depth_, {}, {QString(), QString::fromUtf8(element.href), element.line}});
        }
        ++depth_;
    }

    void elementEnded() override
    {
        --depth_;
        if (!blocks_.empty() && blocks_.back() == depth_)
            blocks_.pop_back();
        if (!open_.empty() && open_.back().depth == depth_)
            closeLink();
    }

    void text(std::string_view utf8) override
    {
        QString piece;
        std::size_t taken = 0;
        for (auto it = open_.rbegin(); it != open_.rend() && taken < kNestedLinks; ++it, ++taken) {
            if (!blocks_.empty() && blocks_.back() > it->depth)
                return;
            if (it->title.full())
                continue;
            if (piece.isNull())
                piece = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
            it->title.add(piece);
        }
    }

private:
    struct Link {
        std::size_t order;
        std::size_t depth;
        TitleText title;
        Bookmark bookmark;
    };

    // Links are reported in the order they start: one inside another waits
    // for the outer one.
    void closeLink()
    {
        Link link = std::move(open_.back());
        open_.pop_back();
        link.bookmark.title = link.title.text();
        if (!open_.empty()) {
            waiting_.push_back(std::move(link));
            return;
        }
        found_(link.bookmark);
        std::sort(waiting_.begin(), waiting_.end(), [](const Link& a, const Link& b) { return a.order < b.order; });
        for (const Link& inner : waiting_)
            found_(inner.bookmark);
        waiting_.clear();
    }

    const std::function<void(const Bookmark&)>& found_;
    std::size_t depth_ = 0;
    std::size_t next_ = 0;
    std::vector<std::size_t> blocks_;  // where block elements are open
    std::vector<Link> open_;
    std::vector<Link> waiting_;
    bool hasList_ = false;
    bool hasLinks_ = false;
};

}  // namespace

BookmarkProblem readBookmarkFile(int fd, const std::string& path, const std::function<void(const Bookmark&)>& found,
                                 const std::function<void(std::uint64_t)>& bytesRead)
{
    std::uint64_t read = 0;
    watchXmlAllocations();
    PieceDecoder decoder(fd, path);
    LinkReader links(found);
    MarkupStream markup(links);
    bool text = false;
    bool binary = false;
    const auto take = [&](const QString& piece) {
        if (piece.contains(QChar(u'\0'))) {
            binary = true;
            return false;
        }
        if (!text)
            text = std::any_of(piece.cbegin(), piece.cend(), [](QChar c) { return !c.isSpace(); });
        const QByteArray utf8 = piece.toUtf8();
        markup.feed(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        return true;
    };
    readPieces(fd, path, [&](std::string_view bytes) {
        read += bytes.size();
        if (bytesRead)
            bytesRead(read);
        return take(decoder.decode(bytes));
    });
    if (!binary)
        take(decoder.finish());
    if (binary)
        return BookmarkProblem::Binary;
    if (!text)
        return BookmarkProblem::Empty;
    markup.finish();
    if (!links.hasList() && !links.hasLinks())
        return BookmarkProblem::NotBookmarks;
    return BookmarkProblem::None;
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
