/*
 * Cuts a whole text into head and tail vectors, and settles a CR LF split between pieces.
 */
#include "store/book_text.h"

#include "store/book_format.h"

namespace navoki {

std::size_t LineCutter::lineEndLeftIn(std::string_view piece)
{
    // An empty piece keeps the flag, so the LF may still come in the next.
    if (!pendingCr_ || piece.empty())
        return 0;
    pendingCr_ = false;
    return piece.front() == kLineFeed ? 1 : 0;
}

void splitBookText(std::string_view text, std::vector<std::string>& head, std::size_t maxLines,
                   std::vector<std::string>* tail)
{
    LineCutter cutter;
    const auto take = [&](std::string_view line) {
        if (head.size() < maxLines) {
            head.emplace_back(line);
            return tail || head.size() < maxLines;
        }
        // Reached without a tail only when head was full from the start, as with maxLines 0.
        if (!tail)
            return false;
        tail->emplace_back(line);
        return true;
    };
    cutter.cut(text, take, true);
}

}  // namespace navoki
