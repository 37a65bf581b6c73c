#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace navoki::find {

// A byte of folded book text that no query ever holds (it is never part of
// UTF-8): it stands for bytes that are not Shift-JIS, and it ends the title
// and the URL of every line, so that no match runs from one into the other.
inline constexpr char kNoMatch = '\xFF';

// Text as the search compares it: NFKC (half- and full-width forms, the
// half-width voiced marks composed), case folded, katakana as hiragana, and
// the wave dash 〜 as ~ (CP932's ～ is U+FF5E, which NFKC makes ~).
QString foldText(const QString& text);

// A query folded, as UTF-8; an empty query matches nothing.
std::string foldQuery(const QString& query);

// The most bytes foldShiftJis writes for one byte of its input.
std::size_t maxFoldedPerByte();

// How many bytes past its end foldShiftJis may overwrite: it copies a
// folded character with one move of a fixed size.
inline constexpr std::size_t kFoldSlack = 16;

// Writes `sjis`, a piece of an entry line, folded as foldText folds its
// decoded text, as UTF-8 at `out`, which has room for sjis.size() *
// maxFoldedPerByte() + kFoldSlack bytes; bytes that do not decode become
// kNoMatch. Returns the end of what was written. One table, built from the
// codec at the first call, serves every book.
char* foldShiftJis(std::string_view sjis, char* out);

}  // namespace navoki::find
