#pragma once

namespace navoki {

// A character that ends a line of text: CR, LF, VT, FF, NEL and the Unicode
// line and paragraph separators.
bool isLineBreak(char32_t c);

// A control character (C0, DEL, C1). None of them belongs in a title or a
// URL: a CR, Ctrl-Z or NUL in the book would split or cut it when read again.
bool isControlCharacter(char32_t c);

}  // namespace navoki
