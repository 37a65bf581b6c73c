#pragma once

#include <QTextStream>

#include <string>
#include <vector>

namespace navoki {

// The terminal commands on the conflict copies that sync tools leave beside
// a book, guarded as the other commands are (see bookmarks/commands.h):
// exit code 0, or 1 with a message on `err` (8 when memory ran out).

// `Navoki --conflicts BOOK.txt`: lists the conflict copies of the book found
// in its folder, oldest first, with the tool that made each and its date; or
// one line that says there are none.
int runConflicts(const std::string& bookPath, QTextStream& out, QTextStream& err);

// `Navoki --merge BOOK.txt [COPY.txt ...]`: merges the copies given, or every
// conflict copy found, oldest first, each as one change of the book kept as a
// version; each merged copy then becomes a version too and leaves the folder.
// With `dryRun` (-n) it shows what each merge would change and writes
// nothing. A merge that would take more than a fifth of the book's lines, or
// over 100, away needs `force`. Ends with a summary.
int runMerge(const std::string& bookPath, const std::vector<std::string>& copies, bool dryRun, bool force,
             QTextStream& out, QTextStream& err);

}  // namespace navoki
