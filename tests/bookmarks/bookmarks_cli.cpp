// The bookmarks commands as a program of their own, for the command_line
// suite: `bookmarks_cli --import BOOKMARKS.html BOOK.txt [-v]` and
// `bookmarks_cli --export BOOK.txt BOOKMARKS.html`. No window, no display.
#include "bookmarks/commands.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    const bool verbose = args.removeAll(QStringLiteral("-v")) > 0;
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() == 4 && args[1] == QLatin1String("--import"))
        return navoki::runImport(args[2], args[3], verbose, out, err);
    if (args.size() == 4 && args[1] == QLatin1String("--export") && !verbose)
        return navoki::runExport(args[2], args[3], out, err);
    err << "usage: bookmarks_cli --import BOOKMARKS.html BOOK.txt [-v]\n"
           "       bookmarks_cli --export BOOK.txt BOOKMARKS.html\n";
    return 2;
}
