#pragma once

#include <QString>
#include <QTextStream>

namespace navoki {

// `Navoki --import BOOKMARKS.html BOOK.txt`; returns the process exit code.
// Appends one entry line per bookmark of a browser's bookmarks file to the
// book; prints "N imported, M skipped" on `out` (and with `verbose` one line
// per skipped bookmark), and on `err` why nothing could be imported.
int runImport(const QString& bookmarksPath, const QString& bookPath, bool verbose, QTextStream& out, QTextStream& err);

// `Navoki --export BOOK.txt BOOKMARKS.html`; returns the process exit code.
// Writes the book's entry lines as a bookmarks file that browsers import.
int runExport(const QString& bookPath, const QString& bookmarksPath, QTextStream& out, QTextStream& err);

}  // namespace navoki
