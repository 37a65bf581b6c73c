#pragma once

// A copy of a book's old content left in the recovery folder, as a write in
// place that was killed leaves one: the book gets a second hard link, so that
// a rewrite goes in place behind a copy, and the rewrite is killed right
// before each of its system calls in turn until the copy is listed. The
// rewrite is then stopped right after the copy was made, with the book not
// yet touched; the second name is taken away again.

#include "store/book_writer.h"
#include "support/book_writes.h"
#include "support/syscall_kill.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace testing_support {

enum class CopyLeft { Yes, NotTraceable, Never };

inline CopyLeft leaveRecoveryCopy(const std::string& book)
{
    const std::string otherName = book + ".other-name";
    if (::link(book.c_str(), otherName.c_str()) != 0)
        return CopyLeft::Never;
    const std::vector<std::string> lines(3, std::string(40, 'n'));
    CopyLeft left = CopyLeft::Never;
    for (long call = 1; call < 1000; ++call) {
        const TracedRun run = runKilledBeforeCall(call, [&] {
            RewriteBook(book, lines);
            return std::string("done");
        });
        if (run.end == TracedEnd::Untraceable) {
            left = CopyLeft::NotTraceable;
            break;
        }
        if (!navoki::recoveryCopiesOf(book).empty()) {
            left = CopyLeft::Yes;
            break;
        }
        if (run.end == TracedEnd::Finished)
            break;
    }
    ::unlink(otherName.c_str());
    return left;
}

}  // namespace testing_support
