#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace navoki::sjis {

// Shift-JIS (code page 932) bytes to text for display. Bytes that are not
// valid Shift-JIS, a lead byte cut off at the end included, show as U+FFFD.
// Display only: decoded text is never encoded back into a file.
QString decode(std::string_view bytes);
inline QString decode(const QByteArray& bytes)
{
    return decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// How many bytes of a line the windows show: laying out a line of megabytes
// would freeze them, and nobody reads that far in one row.
inline constexpr std::size_t kShownBytes = 4096;

// decode() of at most the first kShownBytes of `bytes`, cut between two
// characters; a cut line ends in "…".
QString decodeShown(std::string_view bytes);

// The length of the longest beginning of `bytes` that does not end inside a
// double-byte character, so that text read in pieces decodes piece by piece.
std::size_t wholeCharactersLength(std::string_view bytes);

struct Encoded {
    std::string bytes;                    // valid when `unencodable` is empty
    std::optional<char32_t> unencodable;  // the first character CP932 cannot hold
};

// Text typed or pasted by the user to Shift-JIS bytes. The characters that
// Linux and UTF-8 pages give under other code points than CP932's own (〜 ‖ −
// — ¢ £ ¬, and ¥ ‾) are written as CP932's characters of the same look
// (～ ∥ － ― ￠ ￡ ￢ ￥ ￣), so they read back as those; decode() is unchanged.
Encoded encode(const QString& text);

// The number of Shift-JIS bytes encode() writes for `text`, or nullopt when
// it holds a character CP932 cannot hold.
std::optional<std::size_t> encodedLength(const QString& text);

// "U+1F600 (😀)"-style name of a character, for messages.
QString describeCharacter(char32_t c);

}  // namespace navoki::sjis
