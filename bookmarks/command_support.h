#pragma once

#include "state/book_session.h"
#include "store/book_file.h"
#include "store/book_text.h"
#include "store/io_error.h"

#include <QString>
#include <QTextStream>

#include <functional>
#include <string>
#include <string_view>

namespace navoki {

// What the terminal commands share: their guard, and what each of them does
// once it has read its book whole.

inline constexpr int kCommandFailed = 1;
inline constexpr int kCommandOutOfMemory = 8;

// Why a command stops, and the file it stopped at (none for running out of
// memory or an error of no one file).
struct CommandFailure {
    std::string path;
    QString reason;
    int exitCode = kCommandFailed;
    bool hasPath = false;
};

CommandFailure failureOf(const IoError& e);
[[noreturn]] void failOn(const std::string& path, const QString& reason);
// A book that another program changed while the command was at work on it.
[[noreturn]] void failChanged(const std::string& path);

// Runs a step on one file: its IoError, or a change of the book by another
// program, names that file.
template <typename Step>
decltype(auto) onFile(const std::string& path, Step&& step)
{
    try {
        return step();
    } catch (const IoError& e) {
        CommandFailure failure = failureOf(e);
        failure.path = path;
        failure.hasPath = true;
        throw failure;
    } catch (const BookChangedError&) {
        failChanged(path);
    }
}

// The guard of the terminal commands, as the windows' handlers have theirs:
// whatever goes wrong becomes one message on `err`, "Navoki: FILE: REASON
// (nothingDone)", and an exit code (8 when memory ran out, else 1).
int guarded(QTextStream& err, const QString& nothingDone, const std::function<int()>& command);

// Once the command has read `book` whole (through `session`, which reads it
// again when it holds another book, or none: an import that added nothing):
// tells on `err`, one line each, of the copies of it that unfinished writes
// in place left in the recovery folder, and keeps them as versions of the
// book's history. Each line says where its copy is now; one that could not be
// kept stays where it was, to be told of again. Never fails the command.
void keepRecoveryCopies(BookSession& session, const std::string& book, QTextStream& err);

// Calls `use(std::string_view)` with every line of a book the session has
// read, past the 100th too, up to its first Ctrl-Z.
template <typename Use>
void forEachBookLine(const BookState& book, Use&& use)
{
    for (int i = 0; i < book.EntryCount; ++i)
        use(std::string_view(book.EntryLines[static_cast<std::size_t>(i)]));
    forEachLine(book.keptLinesOf(book.BookFileName), use);
}

}  // namespace navoki
