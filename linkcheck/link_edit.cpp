/*
 * Changes chosen lines of a book and copies the other bytes as they are. applyLineEdits walks the
 * text line by line, and an edit takes effect only if the line still holds the bytes it was made
 * for. lineWithUrl builds a replacement line with a new URL.
 */
#include "linkcheck/link_edit.h"

#include "store/book_format.h"
#include "store/entry_line.h"

#include <map>

namespace navoki::linkcheck {

EditedBook applyLineEdits(std::string_view content, const std::vector<LineEdit>& edits)
{
    // Points into edits. When two edits name one line, the later one counts.
    std::map<int, const LineEdit*> byNumber;
    for (const LineEdit& edit : edits)
        byNumber[edit.lineNumber] = &edit;
    EditedBook out;
    out.content.reserve(content.size());
    // The lines as the book's reading rules cut them: a CR ends a line, an
    // LF right after it belongs to that end, the first Ctrl-Z ends the text.
    std::size_t at = 0;
    int number = 0;
    while (at < content.size()) {
        std::size_t stop = at;
        while (stop < content.size() && content[stop] != kCarriageReturn && content[stop] != kCtrlZ)
            ++stop;
        const bool endsText = stop == content.size() || content[stop] == kCtrlZ;
        if (endsText && stop == at)
            break;
        std::size_t next = stop;
        if (!endsText) {
            ++next;
            if (next < content.size() && content[next] == kLineFeed)
                ++next;
        }
        ++number;
        const std::string_view line = content.substr(at, stop - at);
        const auto found = byNumber.find(number);
        if (found == byNumber.end()) {
            out.content.append(content.substr(at, next - at));
        } else if (found->second->line != line) {
            out.skipped.push_back(number);
            out.content.append(content.substr(at, next - at));
        } else {
            out.applied.push_back(number);
            // Without a replacement the line goes together with its line end.
            if (found->second->replacement) {
                out.content.append(*found->second->replacement);
                out.content.append(content.substr(stop, next - stop));
            }
        }
        at = next;
        if (endsText)
            break;
    }
    for (const auto& [lineNumber, edit] : byNumber)
        if (lineNumber > number)
            out.skipped.push_back(lineNumber);
    // Keeps the Ctrl-Z and whatever follows it.
    out.content.append(content.substr(at));
    return out;
}

std::optional<std::string> lineWithUrl(std::string_view line, std::string_view url)
{
    if (url.empty() || line.size() < kUrlStartByte - 1)
        return std::nullopt;
    // A CR or Ctrl-Z inside the URL would cut the line or end the book. The cast keeps bytes from
    // 0x80 up from counting as negative.
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::nullopt;
    return std::string(line.substr(0, kUrlStartByte - 1)) + std::string(url);
}

}  // namespace navoki::linkcheck
