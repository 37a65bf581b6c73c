#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace navoki {

// Where both sides changed the same lines of the base differently: the
// book's new lines and the copy's, both kept, the book's first.
struct MergeConflict {
    std::vector<std::string> book;
    std::vector<std::string> copy;
};

// What merging a copy into a book would do, worked out before anything is
// written. Lines are their bytes without their line end.
struct MergePlan {
    std::string bytes;                // the book's new content
    std::vector<std::string> coming;  // lines of the copy that the book gains
    std::vector<std::string> going;   // lines of the book that it loses
    std::vector<std::string> moved;   // lines that stay but change place
    std::vector<MergeConflict> conflicts;
    std::size_t bookLines = 0;  // the book's lines before the merge
    bool threeWay = false;      // a base was used; without one nothing goes

    bool changes() const { return !coming.empty() || !going.empty() || !moved.empty(); }
};

// Merges `copy` into `book` line by line, against `base` when there is one.
//
// The lines are cut at CR LF, CR or LF, up to each text's first Ctrl-Z, and
// compared without their line ends. With a base (three-way): every line
// added on either side is kept; a base line that one side deleted and the
// other left alone is deleted; a line one side moved is moved; where both
// sides changed the same base lines, the book's new lines and the copy's are
// both kept and listed as a conflict. Without a base (two-way) nothing is
// deleted: lines only the copy has come in after the line they follow there.
//
// The book's lines keep their bytes and line ends, in the book's order; the
// copy's lines get the book's line end (its first; CR LF when it has none);
// the book's bytes from its first Ctrl-Z on stay at the end.
MergePlan mergeLines(std::string_view book, std::string_view copy, std::optional<std::string_view> base);

// The lines of a text (up to its first Ctrl-Z, line ends ignored) as a
// multiset of hashes, to tell cheaply how far apart two texts are. A large
// text keeps only a fixed share of its hashes (those whose low bits are
// zero), so its figures are estimates scaled up to the whole.
class LineSample {
public:
    explicit LineSample(std::string_view text);
    std::size_t lines() const { return lines_; }

    struct Comparison {
        std::size_t common = 0;     // lines both have
        std::size_t different = 0;  // lines one has and the other has not
    };
    Comparison compare(const LineSample& other) const;

private:
    std::vector<unsigned long long> hashes_;  // sorted
    unsigned shift_ = 0;                      // one hash in 2^shift_ kept
    std::size_t lines_ = 0;
};

}  // namespace navoki
