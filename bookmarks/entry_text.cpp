#include "bookmarks/entry_text.h"

#include "platform/sjis.h"
#include "platform/text_rules.h"
#include "store/entry_line.h"

#include <QUrl>

#include <algorithm>
#include <array>

namespace navoki {

namespace {

constexpr char32_t kGeta = U'\u3013';

// A full-width blank is a character of a Japanese title, as in the book
// itself; every other kind of white space collapses.
bool isWhiteSpace(char32_t c)
{
    return QChar::isSpace(c) && c != U'\u3000';
}

bool isPrintableAscii(char32_t c)
{
    return c >= 0x20 && c < 0x7F;
}

// The bytes the book keeps for an address, its scheme unchecked; empty when
// the address is no URL at all.
std::string urlBytes(QString url)
{
    // As browsers read an address: tabs and line breaks inside it are
    // dropped, control characters and blanks at either end too.
    url.removeIf([](QChar c) { return c == u'\t' || c == u'\n' || c == u'\r'; });
    qsizetype from = 0;
    qsizetype to = url.size();
    while (from < to && url.at(from).unicode() <= 0x20)
        ++from;
    while (to > from && url.at(to - 1).unicode() <= 0x20)
        --to;
    url = url.mid(from, to - from);
    if (std::all_of(url.cbegin(), url.cend(), [](QChar c) { return isPrintableAscii(c.unicode()); }))
        return url.toStdString();
    const QUrl parsed(url, QUrl::TolerantMode);
    return parsed.isValid() ? parsed.toEncoded().toStdString() : std::string();
}

QString withoutControls(QString text)
{
    text.removeIf([](QChar c) { return isControlCharacter(c.unicode()); });
    return text;
}

}  // namespace

void TitleText::add(QStringView text)
{
    for (char32_t c : text.toUcs4()) {
        if (full())
            return;
        if (isWhiteSpace(c)) {
            blank_ = !text_.isEmpty();
            continue;
        }
        if (isControlCharacter(c))
            continue;
        if (blank_)
            text_ += u' ';
        blank_ = false;
        text_ += QChar::fromUcs4(c);
    }
}

bool TitleText::full() const
{
    // Every character takes at least one byte of the 24.
    return text_.size() >= 2 * static_cast<qsizetype>(kTitleFieldBytes) + 16;
}

std::string bookTitle(const QString& title)
{
    TitleText kept;
    kept.add(title);
    const QString& text = kept.text();
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c == QChar(0x3000); }))
        return {};

    sjis::Encoded encoded = sjis::encode(text);
    if (encoded.unencodable) {
        QString held;
        held.reserve(text.size());
        for (char32_t c : text.toUcs4())
            held += QChar::fromUcs4(sjis::encodedLength(QString::fromUcs4(&c, 1)) ? c : kGeta);
        encoded = sjis::encode(held);
    }

    std::string bytes = std::move(encoded.bytes);
    if (bytes.size() > kTitleFieldBytes) {
        bytes.resize(kTitleFieldBytes);
        // A double-byte character cut in two decodes to U+FFFD at the end;
        // bytes from the encoder never do otherwise.
        if (sjis::decode(bytes).endsWith(QChar(0xFFFD)))
            bytes.pop_back();
    }
    return bytes;
}

BookAddress bookAddress(const QString& href)
{
    static const std::array<QString, 4> kTaken = {QStringLiteral("http"), QStringLiteral("https"),
                                                  QStringLiteral("ftp"), QStringLiteral("file")};
    BookAddress address;
    std::string bytes = urlBytes(href);
    if (bytes.empty()) {
        address.refusal = href.trimmed().isEmpty() ? QStringLiteral("ｱﾄﾞﾚｽがありません")
                                                   : QStringLiteral("ｱﾄﾞﾚｽの形が正しくありません");
        return address;
    }
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(bytes), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid()) {
        address.refusal = QStringLiteral("ｱﾄﾞﾚｽの形が正しくありません");
    } else if (scheme.isEmpty()) {
        address.refusal = QStringLiteral("相対ｱﾄﾞﾚｽです");
    } else if (std::find(kTaken.begin(), kTaken.end(), scheme) == kTaken.end()) {
        address.refusal = QStringLiteral("%1: のｱﾄﾞﾚｽは取り込みません").arg(scheme);
    } else if (scheme != u"file" && url.host().isEmpty()) {
        address.refusal = QStringLiteral("ｱﾄﾞﾚｽにﾎｽﾄ名がありません");
    } else {
        address.url = std::move(bytes);
        address.name = scheme == u"file" ? url.fileName() : url.host();
    }
    return address;
}

std::string storedAddress(std::string_view urlPart)
{
    // Printable ASCII bytes are the same characters in Shift-JIS (code page
    // 932 keeps 0x5C and 0x7E as backslash and tilde), so most lines skip
    // the decoder.
    const bool ascii = std::all_of(urlPart.begin(), urlPart.end(),
                                   [](char c) { return isPrintableAscii(static_cast<unsigned char>(c)); });
    return urlBytes(ascii ? QString::fromLatin1(urlPart.data(), static_cast<qsizetype>(urlPart.size()))
                          : sjis::decode(urlPart));
}

QString exportedTitle(std::string_view titleField)
{
    // A blank byte is never part of a double-byte character.
    while (!titleField.empty() && titleField.back() == ' ')
        titleField.remove_suffix(1);
    return withoutControls(sjis::decode(titleField));
}

QString exportedUrl(std::string_view urlPart)
{
    return withoutControls(sjis::decode(urlPart));
}

}  // namespace navoki
