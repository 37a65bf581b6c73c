#pragma once

#include "store/book_writer.h"
#include "store/file_identity.h"
#include "store/history_error.h"
#include "store/history_names.h"
#include "store/io_error.h"
#include "store/posix_io.h"
#include "store/undo_journal.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace navoki {

// What the history keeps of one book at most. Past either limit the oldest
// versions go first, but the newest always stays, even when it alone is
// larger than the byte limit: it holds what the last change replaced.
inline constexpr std::size_t kHistoryMaxVersions = 50;
inline constexpr std::uint64_t kHistoryMaxBytes = 100ull * 1024 * 1024;

// What the histories of all books keep at most, together: 1 GB, or a tenth
// of the file system that holds them, whichever is smaller.
inline constexpr std::uint64_t kHistoryMaxTotalBytes = 1024ull * 1024 * 1024;

struct HistoryLimits {
    std::size_t versions = kHistoryMaxVersions;
    std::uint64_t bytes = kHistoryMaxBytes;
    std::uint64_t total = 0;  // 0: kHistoryMaxTotalBytes or a tenth of the file system
};

class VersionKeeper;

// The version store of one book: the contents its changes replaced, and the
// content its last change left, in a folder of their own:
// $XDG_STATE_HOME/navoki/history/<historyKeyOf(real path)>, mode 0700, which
// records the book it belongs to and serves no other. A folder named the old
// way is taken over when it is this book's (adoptLegacyFolder). The undo
// journal (store/undo_journal.h) lives in the same folder; this class hands
// it the version each change kept, so that its step names that version.
//
// Each version is one file, whole and synced before it gets its name, which
// carries everything listed of it (id, time, change, line count), so that a
// reader without the book's lock lists only whole versions and a lost steps
// file loses no version. The journal is written only once the change is
// made: a version whose change a kill stopped stays listed, and never becomes
// a step. A caller that keeps a version or records a step holds the book's
// exclusive BookLock; listing and reading need none.
class BookHistory {
public:
    explicit BookHistory(const std::string& bookPath, HistoryLimits limits = {});

    const std::string& folder() const { return folder_; }

    // Keeping: each makes a new newest version of the book's content as it
    // stands before `change`, with its line count, synced (file and folder),
    // then drops the versions beyond the limits. Throws HistoryError with
    // nothing kept. The version is the one the next record takes.
    Version keepBytes(std::string_view content, const Change& change, std::size_t lines);
    // The whole open file `fd`, copied (a book about to be appended to, so
    // first no version may share its file; see VersionKeeper::release).
    Version keepCopy(int fd, const Change& change, std::size_t lines);
    // The file at `path`, linked or renamed into the folder; copied (and for
    // Rename then removed) where that cannot be done.
    enum class Take { Link, Rename };
    Version keepFile(const std::string& path, Take take, const Change& change, std::size_t lines);

    // Drops the oldest versions beyond the limits; never the newest, nor those
    // named in `spare`. Called once a change is written and read back, so
    // that a change that fails or is killed leaves the history as it was.
    void applyLimits(const std::vector<std::string>& spare = {});

    // What replaceBook needs to keep the book's old content before `change`.
    VersionKeeper keeper(const Change& change, std::size_t lines);

    // Keeps the book's content as it stands after a change (`book` its
    // identity as read back) as the newest version, of kind Current: by a
    // hard link to the book's file, so that it costs no disk, or by a copy
    // where no link can be made (another file system). Nothing when the book
    // has changed since. A change by a rename gives that file the name of
    // what it replaced; a change in place keeps what it replaced from its
    // recovery copy, and the link follows the book.
    void keepCurrent(const std::string& path, const FileIdentity& book, std::size_t lines);

    // The contents that changes replaced, newest first, numbered from 1.
    // Safe while another process keeps a version.
    std::vector<Version> versions() const;
    // The same with the kept current content (kind Current) among them, where
    // its id puts it: for a book that is gone, its last state comes first.
    std::vector<Version> versionsWithCurrent() const;
    // Throws IoError when the version is gone.
    std::string contentOf(const Version& version) const;

    // The undo (or redo) that can be made while the book is `book` (its
    // identity as it stands): only while it is exactly the content the last
    // recorded change, undo or redo left. When that identity carries a hash
    // and `book` does not, the book is read to tell.
    std::optional<Step> undoStep(const FileIdentity& book) const;
    std::optional<Step> redoStep(const FileIdentity& book) const;

    // After the book was changed from `before` to `after` (its identities
    // right before and right after), records the change in the journal with
    // the version this instance kept last (UndoJournal::record): an ordinary
    // change ends the redo chain, an undo or a redo (of `step`) moves one
    // step from one stack to the other. A change made on a book that is not
    // what the steps expect (changed by another program, or by a change that
    // a kill kept from being recorded) starts the steps anew. Throws
    // HistoryError when the steps cannot be written; the change stands.
    void recordChange(const FileIdentity& before, const FileIdentity& after);
    void recordUndo(const Step& step, const FileIdentity& before, const FileIdentity& after);
    void recordRedo(const Step& step, const FileIdentity& before, const FileIdentity& after);

private:
    friend class VersionKeeper;

    template <typename Put>
    Version keep(const Change& change, std::size_t lines, Put&& put);
    Version keepOpenFile(const std::string& path, int fd, const struct stat& st, const Change& change,
                         std::size_t lines);
    nlink_t releaseBook(const struct stat& book);
    // Gives the file `path` (open as `fd`, of status `st`) the version name
    // `name` in the folder `dir`: a hard link where `mayLink` and the file
    // system allow, else a copy. 0 or an errno.
    int linkOrCopy(int dir, const std::string& name, const std::string& path, int fd, const struct stat& st,
                   bool mayLink) const;
    std::vector<Version> listVersions(bool withCurrent) const;
    void dropCopiedCurrents(const std::string& except);
    static std::uint64_t defaultTotalLimit();
    static void applyTotalLimit(std::uint64_t limit);
    posix::UniqueFd openFolder() const;
    void adoptLegacyFolder();
    void writeRecord(int dir) const;
    // The folder records another book than this one.
    bool foreign() const;
    bool discardLastKept();
    UndoJournal journal() const;
    void record(UndoJournal::Move move, const Step* step, const FileIdentity& before, const FileIdentity& after);

    std::string book_;
    std::string realPath_;
    std::string folder_;
    HistoryLimits limits_;
    std::string lastKept_;
    // The kept current content that shares the book's file (releaseBook),
    // and the name a keep took it from, to give back when the keep is discarded.
    std::string currentName_;
    std::string renamedFrom_;
};

// Keeps the book's old content from inside replaceBook (see OldContentKeeper):
// on the rename path the old file itself, by a hard link into the history
// (the rename leaves the history its only name), on the in-place path the
// recovery copy, by a hard link; a copy where no link can be made.
class VersionKeeper final : public OldContentKeeper {
public:
    VersionKeeper(BookHistory& history, Change change, std::size_t lines);

    nlink_t release(int book, const struct stat& st) override;
    void keepReplaced(const std::string& path, int book, const struct stat& st) override;
    void keepFromCopy(const std::string& copy) override;
    void keepBeforeAppend(int book, const struct stat& st) override;
    bool discard() override;

    // The book as the change found it under its lock: its status at the
    // keeper's first call. Unknown for a book the change made.
    const FileIdentity& bookBefore() const { return before_; }

private:
    BookHistory& history_;
    Change change_;
    std::size_t lines_;
    FileIdentity before_;
};

}  // namespace navoki
