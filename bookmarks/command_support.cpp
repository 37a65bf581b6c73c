/*
 * Gives the commands one way to fail and one way to deal with a write that was cut short. A
 * command runs inside guarded, which turns an exception that leaves it into one message on the
 * error stream and an exit code; failOn and failChanged throw the kind that carries a path and a
 * reason.
 */
#include "bookmarks/command_support.h"

#include "platform/command_line.h"
#include "store/book_writer.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <unistd.h>
#include <vector>

namespace navoki {

namespace {

const QString kChanged = QStringLiteral("ｱﾄﾞﾚｽ帳が他のﾌﾟﾛｸﾞﾗﾑで変更されていました。もう一度実行して下さい");
const QString kRecoveryCopy =
    QStringLiteral("前回、このｱﾄﾞﾚｽ帳の書き込みが途中で終わりました。書き込む前の内容は %1 に残っています！");
const QString kInHistory = QStringLiteral("履歴 (Navoki --history)");

}  // namespace

CommandFailure failureOf(const IoError& e)
{
    // A history error names its folder: bytes, shown as any file name is.
    return {{},
            terminalText(std::string_view(e.terminalText())),
            e.number() == kNotEnoughMemory ? kCommandOutOfMemory : kCommandFailed};
}

void failOn(const std::string& path, const QString& reason)
{
    // The last value makes guarded put the path in front of the reason.
    throw CommandFailure{path, reason, kCommandFailed, true};
}

void failChanged(const std::string& path)
{
    failOn(path, kChanged);
}

int guarded(QTextStream& err, const QString& nothingDone, const std::function<int()>& command)
{
    // What to say when memory runs out, made while there is memory: the
    // message itself may find none left to be written with.
    const std::string outOfMemory =
        "Navoki: " + IoError(kNotEnoughMemory).terminalText() + " (" + nothingDone.toStdString() + ")\n";
    CommandFailure failure;
    try {
        return command();
    } catch (const CommandFailure& f) {
        failure = f;
    } catch (const IoError& e) {
        failure = failureOf(e);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is itself a std::exception, so it has to be caught before that handler to
        // keep its own exit code.
        failure = failureOf(IoError(kNotEnoughMemory));
    } catch (const std::exception& e) {
        failure.reason = terminalText(QString::fromUtf8(e.what()));
    } catch (...) {
        failure.reason = QString::fromStdString(IoError::textFor(0));
    }
    try {
        err << "Navoki: ";
        if (failure.hasPath)
            err << terminalText(failure.path) << ": ";
        err << failure.reason << " (" << nothingDone << ")" << Qt::endl;
    } catch (const std::bad_alloc&) {
        // Writes the text made beforehand straight to the descriptor, which needs no further
        // memory. The result is ignored, as there is no other way left to report.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, outOfMemory.data(), outOfMemory.size());
        return kCommandOutOfMemory;
    }
    return failure.exitCode;
}

void keepRecoveryCopies(BookSession& session, const std::string& book, QTextStream& err)
{
    // An IoError or a lack of memory in here is dropped, so neither keeps the command itself from
    // running.
    try {
        const std::vector<std::string> copies = recoveryCopiesOf(book);
        if (copies.empty())
            return;
        // Opens the book only if the session does not already have it both named and loaded.
        if (session.book().BookFileName != book || session.book().loadedBook != book)
            session.open(book);
        session.keepRecoveryCopies();
        // A copy that is gone from this second list is reported as being in the history, one that
        // is still there by its path. With two copies and one left, the user gets one message of
        // each kind.
        const std::vector<std::string> left = recoveryCopiesOf(book);
        for (const std::string& copy : copies) {
            const bool stayed = std::find(left.begin(), left.end(), copy) != left.end();
            err << "Navoki: " << terminalText(book) << ": "
                << kRecoveryCopy.arg(stayed ? terminalText(copy) : kInHistory) << Qt::endl;
        }
    } catch (const IoError&) {
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace navoki
