#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace navoki {

// The sync tools whose conflict copies are recognised.
enum class SyncTool { Syncthing, Nextcloud, OwnCloud, Dropbox };

// How one tool names the copy it writes beside a book NAME.EXT: NAME, then
// `pattern`, then .EXT. In the pattern `#` is a digit, `@` a capital letter
// or a digit, `*` one or more characters other than brackets; everything else
// stands for itself. The digits, in order, are the date (YYYYMMDD) and, when
// the name has one, the time (HHMMSS). A `numbered` name may end in " (N)".
struct ConflictPattern {
    SyncTool tool;
    const char* pattern;
    bool numbered;
    const char* example;  // what the tool writes for "book.txt"
};

// Every name pattern, in one table.
const std::vector<ConflictPattern>& conflictPatterns();

// A conflict copy of a book, found in the book's folder.
struct ConflictCopy {
    std::string path;
    SyncTool tool;
    std::time_t when = 0;  // the date and time in the name, taken as UTC
};

// Whether `name` (a file name, without folder) is a conflict copy of the
// book named `bookName`, and what its name tells.
std::optional<ConflictCopy> conflictCopyName(std::string_view bookName, std::string_view name);

// The conflict copies of the book at `bookPath` in its folder, oldest first
// (by the date in their names, then by name). A folder that cannot be read
// has none.
std::vector<ConflictCopy> findConflictCopies(const std::string& bookPath);

}  // namespace navoki
