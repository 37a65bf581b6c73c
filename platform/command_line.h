#pragma once

#include <QString>
#include <QStringList>

namespace navoki {

// What the command line asks for. It is read before any window system is
// reached, so that an option which only prints or converts files needs no
// display. Such an option gets an Action of its own, which Navoki.cpp
// carries out before it makes the application object.
struct CommandLine {
    enum class Action {
        ShowWindows,  // start the launcher, opening `book` when one is named
        Print,        // print `text` and end with `exitCode`, showing no window
        Import,       // add the bookmarks of `from` to the book `to`
        Export,       // write the book `from` as the bookmarks file `to`
    };
    Action action = Action::ShowWindows;
    int exitCode = 0;
    QString text;          // Print: to standard output for exit code 0, else to standard error
    QString book;          // the book named on the command line, as given; empty for none
    QString from;          // Import and Export: the file read
    QString to;            // Import and Export: the file written
    bool verbose = false;  // Import: name every bookmark skipped, and why
};

// Reads the arguments, the program's own name first. --help and --version
// print and end with 0; a wrong argument prints why and ends with 1. Qt's own
// options for the window system (-platform, -display, -style, ...) are let
// through to the application object, which takes them out itself.
CommandLine parseCommandLine(const QStringList& arguments);

// Writes a Print's text where it belongs; its exit code.
int print(const CommandLine& command);

}  // namespace navoki
