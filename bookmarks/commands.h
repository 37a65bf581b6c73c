#pragma once

#include "state/book_session.h"

#include <QTextStream>

#include <string>

namespace navoki {

// The two bookmarks commands. File names are bytes, as the command line gave
// them. Every message is Japanese; text from outside (file names, titles,
// addresses) is shown with its control characters escaped. Each command is
// guarded: any failure, running out of memory included, ends it with a
// message on `err` and an exit code (8 when memory ran out, else 1), never
// with an exception, and with the book as it was. Each tells on `err` of the
// copies that unfinished writes in place left of its book, once it has read
// the book whole, and keeps them as versions.

// `Navoki --import BOOKMARKS.html BOOK.txt`; returns the process exit code.
// Appends one entry line per bookmark of a browser's bookmarks file to the
// book, all of them or none, through the book session: the book is read,
// chosen from and rewritten under one lock, its old content kept as a
// version. Prints "N 件を取り込み、M 件を飛ばしました" on `out` (and with
// `verbose` one line per skipped bookmark), and on `err` why nothing could be
// imported.
int runImport(const std::string& bookmarksPath, const std::string& bookPath, bool verbose, QTextStream& out,
              QTextStream& err);
// The same through `session`, which a window shares: the book imported into
// becomes its open book, and its observers are told.
int runImport(const std::string& bookmarksPath, const std::string& bookPath, bool verbose, QTextStream& out,
              QTextStream& err, BookSession& session);

// `Navoki --export BOOK.txt BOOKMARKS.html`; returns the process exit code.
// Writes the book's entry lines as a bookmarks file that browsers import:
// into a FIFO, a terminal or standard output ("-") as a stream, over a
// regular file by a safe replace that keeps its mode, owner, ACL and
// extended attributes.
int runExport(const std::string& bookPath, const std::string& bookmarksPath, QTextStream& out, QTextStream& err);

}  // namespace navoki
