#include "platform/sjis.h"

#include "store/book_format.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

#include <utility>

namespace navoki::sjis {

namespace {

// Qt's ICU-backed "Shift_JIS" is code page 932: 0x5C is "\", 0x7E is "~",
// 0x81 0x60 is U+FF5E and the NEC row 13 (0x87 0x40 "①") is there.
constexpr const char* kCodec = "Shift_JIS";
constexpr QChar kReplacement(0xFFFD);

// ICU marks a byte it cannot decode with U+001A; a pending lead byte at the
// end is dropped unless something follows it. Decoding the piece with a
// blank after it (never a trail byte) makes that lead byte show too.
QString decodePiece(std::string_view piece)
{
    QStringDecoder decoder(kCodec);
    QByteArray bytes(piece.data(), static_cast<qsizetype>(piece.size()));
    bytes.append(' ');
    QString text = decoder.decode(bytes);
    text.chop(1);
    text.replace(QChar(kCtrlZ), kReplacement);
    return text;
}

// Characters that Linux input methods and UTF-8 pages give under other code
// points than code page 932's own, and the CP932 character each is written
// as. ¥ and ‾ become the full-width ￥ and ￣, which keep their look: bytes 5C
// and 7E read back as a backslash and a tilde.
constexpr std::pair<char16_t, char16_t> kToCp932[] = {
    {u'\u301C', u'\uFF5E'},  // 〜 wave dash: ～
    {u'\u2016', u'\u2225'},  // ‖ double vertical line: ∥
    {u'\u2212', u'\uFF0D'},  // − minus sign: －
    {u'\u2014', u'\u2015'},  // — em dash: ―
    {u'\u00A2', u'\uFFE0'},  // ¢: ￠
    {u'\u00A3', u'\uFFE1'},  // £: ￡
    {u'\u00AC', u'\uFFE2'},  // ¬: ￢
    {u'\u00A5', u'\uFFE5'},  // ¥: ￥
    {u'\u203E', u'\uFFE3'},  // ‾ overline: ￣
};

QString withCp932Characters(QString text)
{
    for (QChar& c : text) {
        for (const auto& [from, to] : kToCp932) {
            if (c.unicode() == from)
                c = QChar(to);
        }
    }
    return text;
}

}  // namespace

QString decode(std::string_view bytes)
{
    // A real Ctrl-Z byte is kept apart from ICU's marks: it is never a trail
    // byte, so the pieces between them decode independently.
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (;;) {
        std::size_t z = bytes.find(kCtrlZ);
        text += decodePiece(bytes.substr(0, z));
        if (z == std::string_view::npos)
            return text;
        text += QChar(kCtrlZ);
        bytes.remove_prefix(z + 1);
    }
}

QString decodeShown(std::string_view bytes)
{
    if (bytes.size() <= kShownBytes)
        return decode(bytes);
    return decode(bytes.substr(0, wholeCharactersLength(bytes.substr(0, kShownBytes)))) + QChar(0x2026);
}

std::size_t wholeCharactersLength(std::string_view bytes)
{
    // Step over whole characters: a lead byte takes its trail byte along.
    std::size_t end = 0;
    while (end < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[end]);
        const std::size_t width = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC) ? 2 : 1;
        if (end + width > bytes.size())
            break;
        end += width;
    }
    return end;
}

Encoded encode(const QString& typed)
{
    const QString text = withCp932Characters(typed);
    QStringEncoder encoder(kCodec);
    QByteArray bytes = encoder.encode(text);
    if (!encoder.hasError())
        return {std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), std::nullopt};

    // Find the first character that could not be encoded, for the message;
    // the mapping leaves those as they were typed.
    for (char32_t c : text.toUcs4()) {
        QStringEncoder one(kCodec);
        const QByteArray ignored = one.encode(QString::fromUcs4(&c, 1));
        if (one.hasError())
            return {std::string(), c};
    }
    return {std::string(), char32_t(0xFFFD)};
}

std::optional<std::size_t> encodedLength(const QString& text)
{
    Encoded e = encode(text);
    if (e.unencodable)
        return std::nullopt;
    return e.bytes.size();
}

QString describeCharacter(char32_t c)
{
    return QStringLiteral("U+%1 (%2)")
        .arg(static_cast<uint>(c), 4, 16, QChar('0'))
        .toUpper()
        .arg(QString::fromUcs4(&c, 1));
}

}  // namespace navoki::sjis
