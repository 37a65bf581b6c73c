// The bookmarks commands as a program of their own, for the command_line
// suite: `bookmarks_cli --import BOOKMARKS.html BOOK.txt [-v]` and
// `bookmarks_cli --export BOOK.txt BOOKMARKS.html`. No window, no display.
// File names go to the commands as argv's bytes.
#include "bookmarks/commands.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv, argv + argc);
    bool verbose = false;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "-v") {
            verbose = true;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() == 4 && args[1] == "--import")
        return navoki::runImport(args[2], args[3], verbose, out, err);
    if (args.size() == 4 && args[1] == "--export" && !verbose)
        return navoki::runExport(args[2], args[3], out, err);
    err << "usage: bookmarks_cli --import BOOKMARKS.html BOOK.txt [-v]\n"
           "       bookmarks_cli --export BOOK.txt BOOKMARKS.html\n";
    return 2;
}
