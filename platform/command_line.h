#pragma once

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>
#include <vector>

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
        History,      // list the versions of the book `book`
        Restore,      // put version `version` of the book `book` back
        Check,        // check the links of the book `book`
        Browsers,     // list the bookmark stores of the user's browsers
        Merge,        // merge the conflict copies `copies` (none: every one found) into the book `book`
        Conflicts,    // list the conflict copies of the book `book`
    };
    Action action = Action::ShowWindows;
    int exitCode = 0;
    QString text;  // Print: to standard output for exit code 0, else to standard error
    // File names are the argument's bytes, whatever their encoding.
    std::string book;                 // the book named on the command line; empty for none
    std::string from;                 // Import and Export: the file read
    std::string to;                   // Import and Export: the file written ("-" for standard output)
    bool verbose = false;             // Import: name every bookmark skipped, and why
    int version = 1;                  // Restore: the version's number, 1 the newest; History: 0 for the list
    std::vector<std::string> copies;  // Merge: the conflict copies named
    bool dryRun = false;              // Merge: show what would change, write nothing
    bool force = false;               // Merge: take away as many lines as the merge does
    // Check: tab-separated output; check again only what failed or was
    // checked more than `sinceSeconds` ago (-1: everything); the time-outs
    // in milliseconds (0: the defaults).
    bool tsv = false;
    long long sinceSeconds = -1;
    long connectTimeoutMs = 0;
    long timeoutMs = 0;
};

// Reads the arguments (argv's bytes), the program's own name first. --help
// and --version print and end with 0; a wrong argument prints why and ends
// with 1. Qt's own options for the window system (-platform, -display,
// -style, ...) are let through to the application object, which takes them
// out itself.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Text from outside (a file name, a title, an address) as the terminal may
// show it: control characters, and the characters that reorder the text
// after them, are shown as escapes (\x1B, \u009B, \u202E), so that a file
// cannot move the cursor, retitle the window or fake output.
QString terminalText(QStringView text);
// A file name's bytes for the terminal: UTF-8 where they are, every other
// byte as \xFF.
QString terminalText(std::string_view bytes);

// The columns `text` takes in a terminal: two for an East Asian wide or
// full-width character (kanji, kana, full-width forms), none for a combining
// mark, one for anything else (half-width katakana included).
int terminalColumns(QStringView text);

// Writes a Print's text where it belongs; its exit code.
int print(const CommandLine& command);

}  // namespace navoki
