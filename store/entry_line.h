#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace navoki {

// An entry line is Shift-JIS bytes: a 24-byte title field, one blank, the URL.
// The layout is purely positional; nothing marks where the title ends.
inline constexpr std::size_t kTitleFieldBytes = 24;
inline constexpr std::size_t kUrlStartByte = 26;  // 1-based

struct SplitLine {
    std::string title;  // bytes 1 to 24 (the whole line when shorter)
    std::string url;    // bytes 26 to the end (empty for 25 bytes or fewer)
};

// Pads `title` in place with blanks to 24 bytes; a longer title is left as is.
void padTitleField(std::string& title);

// The padded title, one blank, the URL.
std::string BuildEntryLine(std::string_view paddedTitle, std::string_view url);

// Cuts a line at its fixed positions; byte 25 is never looked at.
SplitLine SplitEntryLine(std::string_view line);

}  // namespace navoki
