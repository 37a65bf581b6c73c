#pragma once

#include <QTextStream>

#include <string>

namespace navoki {

// The terminal commands on a book's history, guarded as the bookmarks
// commands are (see bookmarks/commands.h): exit code 0, or 1 with a message
// on `err` (8 when memory ran out). Both tell of recovery copies of the book
// first, and keep them as versions.

// `Navoki --history BOOK.txt`: lists the book's versions on `out`, newest
// first, under a header line and a line naming the columns: number, date and
// time (local, to the second), the version's number of lines, and the change
// that replaced its content, marked where the version is the book as it
// stands; or one line that says there is no history. A book that is gone but
// has versions gets its list too, its last state first, and a line on `err`
// that says it can be made again. With `number` (1 or more), prints instead
// how that version differs from the book: the lines only in the version
// ("-"), then those only in the book ("+").
int runHistory(const std::string& bookPath, int number, QTextStream& out, QTextStream& err);

// `Navoki --restore BOOK.txt [N]`: puts version `number` (1 the newest) back
// as a change of its own, so that the content it replaces becomes version 1
// and a second restore takes the first back. A book that is gone is made
// again from the version.
int runRestore(const std::string& bookPath, int number, QTextStream& out, QTextStream& err);

}  // namespace navoki
