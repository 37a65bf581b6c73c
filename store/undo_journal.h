#pragma once

#include "store/file_identity.h"
#include "store/history_names.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The undo journal of one book: which versions an undo and a redo put back,
// and the book they fit. It names versions and owns none; the version store
// (store/book_history.h) keeps and drops them.
namespace navoki {

// An undo or a redo that can be made now: it puts `version`'s content back
// into the book while the book is `expected`.
struct Step {
    Version version;
    FileIdentity expected;
};

// The file "steps" in a book's history folder: the undo and the redo stack,
// oldest first, as names of versions, and the identity of the book they fit.
// It is small, replaced whole (temp + fsync + rename) and written only once
// a change is made: steps lost in a crash leave the old ones, which do not
// fit the changed book and are not offered. A step whose version is gone is
// cut off, with every older one, since going back past a missing version
// would skip a content.
class UndoJournal {
public:
    // The partial name of a steps file (or the folder's record) being written.
    static constexpr std::string_view kPartialPrefix = ".steps-";

    // The journal in `folder` of the book at `book` (its real path: the book
    // is read when its identity alone cannot tell its content).
    UndoJournal(std::string folder, std::string book);

    // The undo (or redo) that can be made while the book is `book` (its
    // identity as it stands), among the versions listed now: only while it is
    // exactly the content the last recorded change, undo or redo left.
    std::optional<Step> undoStep(const FileIdentity& book, const std::vector<Version>& versions) const;
    std::optional<Step> redoStep(const FileIdentity& book, const std::vector<Version>& versions) const;

    // After the book was changed from `before` to `after` (its identities
    // right before and right after), with `kept` the name of the version that
    // holds the content it replaced (empty when none was kept): an ordinary
    // change ends the redo chain, an undo or a redo (of `step`) moves one step
    // from one stack to the other. A change made on a book that is not what
    // the steps expect starts the steps anew. `versions` are those listed
    // now. The caller holds the history's folder (dir, open). Throws
    // HistoryError when the steps cannot be written; the change stands.
    enum class Move { Change, Undo, Redo };
    void record(int dir, Move move, const Step* step, const std::string& kept, const FileIdentity& before,
                const FileIdentity& after, const std::vector<Version>& versions) const;

    // The identity of the book the steps in `folder` fit, if they are readable.
    static std::optional<FileIdentity> expectedIn(const std::string& folder);

private:
    struct Steps;
    static Steps read(const std::string& folder);
    void write(int dir, const Steps& steps) const;
    std::optional<Step> stepFrom(bool undo, const FileIdentity& book, const std::vector<Version>& versions) const;

    std::string folder_;
    std::string book_;
};

}  // namespace navoki
