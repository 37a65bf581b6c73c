#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// The names of a book's history: the folder that holds it, the record that
// ties the folder to its book, and the file name of each version, which
// carries everything listed of it.
namespace navoki {

// What replaced a version's content. `Recovered`: a recovery copy left by an
// unfinished write in place, taken over as a version. `LinkDelete` and
// `LinkReplace`: lines deleted, or addresses replaced by where they moved,
// after a link check. `Merge`: a sync tool's conflict copy merged into the
// book. `ConflictCopy`: such a copy itself, kept once it was merged.
// `Current`: nothing yet; the book as the last change left it, kept so that
// a book that is gone comes back in its last state.
enum class ChangeKind {
    Register,
    Delete,
    Move,
    Sort,
    Import,
    Undo,
    Redo,
    Restore,
    Recovered,
    LinkDelete,
    LinkReplace,
    Merge,
    ConflictCopy,
    Current,
};

// A change: its kind, and the title bytes of the one line it concerned as
// they stand in the book (Shift-JIS, at most the 24-byte title field; empty
// when no single line is concerned). The store never decodes them.
struct Change {
    ChangeKind kind = ChangeKind::Register;
    std::string title;
    // For an undo or a redo: the kind of the change it took back or made
    // again, which the title belongs to.
    ChangeKind of = ChangeKind::Register;
};

// One kept content of a book.
struct Version {
    int number = 0;        // 1 is the newest
    std::uint64_t id = 0;  // grows with every version of the book
    std::string fileName;  // in the history's folder
    std::time_t kept = 0;
    Change change;  // the change that replaced this content
    std::size_t lines = 0;
    std::uint64_t size = 0;
    // What it costs the disk of its own: nothing while it shares its file
    // with another name (the book, whose current content it is).
    std::uint64_t cost = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// A version's file name: <id>-<time kept>-<kind>-<lines>-<title in hex>.txt.
std::string versionFileName(const Version& version);
// The version a file name describes; nothing for any other name, a name
// whose numbers do not fit included: such a file is left alone.
std::optional<Version> parseVersionName(std::string_view name);

// The real path of the book at `path`: links resolved, those of the folders
// on the way too.
std::string realBookPath(const std::string& path);

// The name of the folder that holds the history of the book whose real path
// is `realPath`: its file name (the first 100 bytes) and the SHA-256 of the
// real path, so that no other path can be made to share it.
std::string historyKeyOf(const std::string& realPath);
// The name that folder had before: the same file name and a 64-bit hash,
// which another path can be made to share. Only for adopting old folders.
std::string legacyHistoryKeyOf(const std::string& realPath);

// The file in a history's folder that names its book: the real path, then a
// line end.
inline constexpr std::string_view kBookRecordName = "book";
std::string bookRecordText(const std::string& realPath);
// The real path a record's text names; nothing when it names none.
std::optional<std::string> bookRecordPath(std::string_view text);

}  // namespace navoki
