#pragma once

// Writes that only tests (and the fuzz targets) make: a whole book from a
// list of lines, and a work file, as the store's own writers do them.
// Plain C++, so that the fuzz targets can use it too.

#include "store/book_lock.h"
#include "store/book_writer.h"
#include "store/io_error.h"

#include <string>
#include <vector>

namespace testing_support {

// Replaces the content of `path` by `lines`, each followed by CR LF, under
// the book's exclusive lock, as a rewrite of the windows does.
inline void RewriteBook(const std::string& path, const std::vector<std::string>& lines)
{
    if (path.empty())
        throw navoki::IoError(navoki::kInvalidName);
    navoki::BookLock lock(path, navoki::BookLock::Kind::Exclusive);
    navoki::replaceBook(path, navoki::FileText{{}, &lines, {}, nullptr});
}

// Writes the sort's work file from `lines`, each followed by CR LF.
inline void writeWorkFile(const std::string& path, const std::vector<std::string>& lines)
{
    navoki::writeWorkFile(path, navoki::FileText{{}, &lines, {}, nullptr});
}

}  // namespace testing_support
