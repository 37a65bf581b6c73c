#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace navoki::linkcheck {

// A change of one line found by a check: taken out, or replaced.
struct LineEdit {
    int lineNumber = 0;                      // 1-based, as the check numbered it
    std::string line;                        // its bytes as checked
    std::optional<std::string> replacement;  // nullopt: delete the line
};

struct EditedBook {
    std::string content;
    std::vector<int> applied;  // line numbers changed
    std::vector<int> skipped;  // line numbers whose bytes are no longer those checked
};

// Applies `edits` to a book's whole bytes. A line is changed only when the
// line of its number still holds the bytes checked; every other byte (line
// ends, the bytes from the first Ctrl-Z on) stays as it is. A deleted line
// goes with its line end.
EditedBook applyLineEdits(std::string_view content, const std::vector<LineEdit>& edits);

// `line` with its URL field replaced by `url` (bytes): its first 25 bytes
// (the title field and the byte after it) kept. Nullopt when `url` would not
// make a valid entry line (empty, or holding a control byte: a line end, a
// Ctrl-Z).
std::optional<std::string> lineWithUrl(std::string_view line, std::string_view url);

}  // namespace navoki::linkcheck
