#pragma once

#include "store/book_format.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace navoki {

// Cuts an address book's text into lines by its reading rules, in one place:
// a CR ends a line, and an LF right after it belongs to that line end (also
// when the two arrive in different pieces); a lone LF is an ordinary byte;
// the first Ctrl-Z ends the text, the bytes before it on its line forming
// the last line; a last line without a line end is a line, and a line end
// just before the end makes no empty line after it.
//
// The text may arrive in pieces, in order. A line that lies within one piece
// is handed over as a view into it; one that runs across pieces is gathered
// first.
class LineCutter {
public:
    // Hands each line that ends within `piece` to `take(std::string_view)`,
    // which answers whether to go on. Stops after a line `take` declines, or
    // at the first Ctrl-Z; returns how many bytes of `piece` it used (a
    // declined line's end included, a Ctrl-Z not). With `last`, the piece
    // ends the text, and a last line without a line end is handed over too,
    // as a view into the piece when it lies within it.
    template <typename Take>
    std::size_t cut(std::string_view piece, Take&& take, bool last = false);

    // The last line, when the text ends without a line end.
    template <typename Take>
    void finish(Take&& take);

    // Whether a Ctrl-Z ended the text.
    bool ended() const { return ended_; }

    // The LF of a CR LF whose CR ended the previous piece: the number of
    // bytes (0 or 1) at the start of `piece` that still belong to that line
    // end. For readers that stop cutting and take the rest as it stands.
    std::size_t lineEndLeftIn(std::string_view piece);

private:
    std::string partial_;  // the start of a line that runs on into the next piece
    bool pendingCr_ = false;
    bool ended_ = false;
};

// Cuts `text` into lines: at most `maxLines` into `head`, the rest, if
// `tail` is given, into `*tail`.
void splitBookText(std::string_view text, std::vector<std::string>& head, std::size_t maxLines,
                   std::vector<std::string>* tail = nullptr);

// Calls `use(std::string_view)` for every line of `text`; returns how many
// there were.
template <typename Use>
std::size_t forEachLine(std::string_view text, Use&& use)
{
    std::size_t count = 0;
    LineCutter cutter;
    const auto each = [&](std::string_view line) {
        use(line);
        ++count;
        return true;
    };
    cutter.cut(text, each, true);
    return count;
}

template <typename Take>
std::size_t LineCutter::cut(std::string_view piece, Take&& take, bool last)
{
    if (ended_)
        return 0;
    std::size_t at = lineEndLeftIn(piece);
    while (at < piece.size()) {
        // The next CR, or a Ctrl-Z before it: two memchr, each over the line
        // only, where find_first_of would look up every byte in the set.
        std::size_t stop = piece.find(kCarriageReturn, at);
        const std::size_t lineSize = (stop == std::string_view::npos ? piece.size() : stop) - at;
        if (const void* z = std::memchr(piece.data() + at, kCtrlZ, lineSize))
            stop = static_cast<std::size_t>(static_cast<const char*>(z) - piece.data());
        if (stop == std::string_view::npos) {
            if (last && partial_.empty()) {
                take(piece.substr(at));
                return piece.size();
            }
            partial_.append(piece.substr(at));
            if (last)
                finish(take);
            return piece.size();
        }
        std::string_view line = piece.substr(at, stop - at);
        if (!partial_.empty()) {
            partial_.append(line);
            line = partial_;
        }
        if (piece[stop] == kCtrlZ) {
            ended_ = true;
            if (!line.empty())
                take(line);
            partial_.clear();
            return stop;
        }
        at = stop + 1;
        if (at == piece.size())
            pendingCr_ = true;
        else if (piece[at] == kLineFeed)
            ++at;
        const bool goOn = take(line);
        partial_.clear();
        if (!goOn)
            return at;
    }
    return at;
}

template <typename Take>
void LineCutter::finish(Take&& take)
{
    if (!ended_ && !partial_.empty())
        take(std::string_view(partial_));
    partial_.clear();
}

}  // namespace navoki
