/*
 * Builds and cuts entry lines purely by byte count, so a cut at byte 24 can split a two-byte
 * Shift-JIS character.
 */
#include "store/entry_line.h"

namespace navoki {

void padTitleField(std::string& title)
{
    if (title.size() < kTitleFieldBytes)
        title.append(kTitleFieldBytes - title.size(), ' ');
}

std::string BuildEntryLine(std::string_view paddedTitle, std::string_view url)
{
    std::string line;
    line.reserve(paddedTitle.size() + 1 + url.size());
    line.append(paddedTitle);
    line.push_back(' ');
    line.append(url);
    return line;
}

SplitLine SplitEntryLine(std::string_view line)
{
    SplitLine parts;
    parts.title = std::string(line.substr(0, kTitleFieldBytes));
    // A 26-byte line yields a one-byte URL, from index 25.
    if (line.size() >= kUrlStartByte)
        parts.url = std::string(line.substr(kUrlStartByte - 1));
    return parts;
}

}  // namespace navoki
