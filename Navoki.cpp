#include "bookmarks/browser_import.h"
#include "bookmarks/check_command.h"
#include "bookmarks/commands.h"
#include "bookmarks/history_commands.h"
#include "bookmarks/merge_commands.h"
#include "launcher/NavokiU.h"
#include "launcher/book_from_outside.h"
#include "platform/command_line.h"
#include "platform/forms.h"
#include "platform/layout_palette.h"
#include "platform/qt_texts.h"

#include <QApplication>
#include <QTextStream>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Whether the command line may ask for something other than the windows
// (an option, or more than one book): it is then read before any window
// system is reached. A plain start, with or without one book, goes straight
// to the windows, without a second application object first.
bool mayNeedNoWindow(int argc, char* argv[])
{
    if (argc > 2)
        return true;
    return argc == 2 && argv[1][0] == '-';
}

// The arguments as bytes: a file name need not be UTF-8.
std::vector<std::string> argumentsOf(int argc, char* argv[])
{
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace

int main(int argc, char* argv[])
{
    navoki::CommandLine command;
    if (mayNeedNoWindow(argc, argv)) {
        // Read without a window system, so that --help and --version work
        // with no display; Qt's texts make its own messages Japanese too.
        QCoreApplication reader(argc, argv);
        navoki::installQtTranslation();
        command = navoki::parseCommandLine(argumentsOf(argc, argv));
        // The terminal commands need no window either.
        QTextStream out(stdout);
        QTextStream err(stderr);
        switch (command.action) {
        case navoki::CommandLine::Action::Import:
            return navoki::runImport(command.from, command.to, command.verbose, out, err);
        case navoki::CommandLine::Action::Export: return navoki::runExport(command.from, command.to, out, err);
        case navoki::CommandLine::Action::History: return navoki::runHistory(command.book, command.version, out, err);
        case navoki::CommandLine::Action::Restore: return navoki::runRestore(command.book, command.version, out, err);
        case navoki::CommandLine::Action::Check: {
            navoki::CheckCommandOptions options;
            options.tsv = command.tsv;
            if (command.sinceSeconds >= 0)
                options.since = std::chrono::seconds(command.sinceSeconds);
            options.progress = ::isatty(STDERR_FILENO) != 0;
            navoki::linkcheck::CheckOptions check;
            if (command.connectTimeoutMs > 0)
                check.connectTimeout = std::chrono::milliseconds(command.connectTimeoutMs);
            if (command.timeoutMs > 0)
                check.totalTimeout = std::chrono::milliseconds(command.timeoutMs);
            return navoki::runCheck(command.book, options, check, out, err);
        }
        case navoki::CommandLine::Action::Browsers: return navoki::runBrowsers(out, err);
        case navoki::CommandLine::Action::Merge:
            return navoki::runMerge(command.book, command.copies, command.dryRun, command.force, out, err);
        case navoki::CommandLine::Action::Conflicts: return navoki::runConflicts(command.book, out, err);
        case navoki::CommandLine::Action::ShowWindows:
        case navoki::CommandLine::Action::Print: break;
        }
    }
    if (command.action == navoki::CommandLine::Action::Print)
        return navoki::print(command);

    QApplication app(argc, argv);
    navoki::installQtTranslation();
    if (!mayNeedNoWindow(argc, argv)) {
        // The application object has taken its own options out of argv.
        command = navoki::parseCommandLine(argumentsOf(argc, argv));
        if (command.action != navoki::CommandLine::Action::ShowWindows)
            return navoki::print(command);
    }
    // The classic style draws group-box frames behind their captions, as the
    // layouts were designed for.
    QApplication::setStyle(QStringLiteral("Windows"));
    navoki::useLayoutPalette();
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.navoki.Navoki"));
    navoki::installFontSubstitutions();
    QApplication::setWindowIcon(navoki::programIcon());

    navoki::AppState state;
    navoki::QtDesktop desktop;
    navoki::TForm1 form1(state, desktop);
    form1.show();
    if (!command.book.empty())
        navoki::openBookFromOutside(form1, desktop, command.book);
    return QApplication::exec();
}
