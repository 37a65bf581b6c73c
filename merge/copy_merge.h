#pragma once

#include "merge/line_merge.h"
#include "state/book_session.h"
#include "store/book_history.h"

#include <optional>
#include <string>
#include <string_view>

namespace navoki {

// The common base of a book and one of its conflict copies: the version of
// the book's history from which the copy differs least.
struct MergeBase {
    Version version;
    std::string content;
};

// The version the copy differs least from, compared as sets of line hashes
// first; none when the history has no version that shares at least half of
// its lines with the copy. Copies kept by earlier merges are no base.
std::optional<MergeBase> findMergeBase(const std::string& bookPath, std::string_view copy);

// One conflict copy's merge, planned before anything is written.
struct CopyMerge {
    std::string book;       // the book's path
    std::string copy;       // the copy's path
    std::string copyBytes;  // the copy as it was read for the plan
    std::optional<MergeBase> base;
    MergePlan plan;
    // The book's content the plan was made on, told apart by its size and
    // hash: a merge written on that same content need not be worked out again.
    std::size_t bookSize = 0;
    std::size_t bookHash = 0;
};

// Reads the copy and plans its merge into `bookContent` (the book as it
// stands, or as earlier merges of a dry run would leave it).
CopyMerge planMerge(const std::string& bookPath, std::string_view bookContent, const std::string& copyPath);

// The guard: a merge that takes away more than a fifth of the book's lines,
// or more than 100 lines, is confirmed a second time (--force).
bool mergeNeedsForce(const MergePlan& plan);

struct MergeResult {
    enum class Outcome {
        Merged,       // the merge is written (or the book held every line already)
        CopyChanged,  // the copy is not what was planned: nothing written, plan again
        Guarded,      // the merge as it would be written now needs the force it was not given
    };
    Outcome outcome = Outcome::Merged;
    MergePlan plan;         // what was written
    bool written = false;   // the book changed
    bool copyKept = false;  // the copy became a version of the book and left the folder
};

// Writes a planned merge through the session: under the book's lock, the
// merge is worked out again on the book as it stands then (so nothing that
// changed since the plan is lost), as one change kept as a version. Then,
// under the lock again, the copy becomes a version of the book's history
// and leaves the folder, unless it changed since the plan; a copy that
// cannot be kept stays, to be merged again. The session's errors pass.
MergeResult applyMerge(BookSession& session, const CopyMerge& planned, bool force);

}  // namespace navoki
