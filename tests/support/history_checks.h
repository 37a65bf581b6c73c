#pragma once

// What a book's history holds, for tests that check no content was lost.

#include "store/book_history.h"
#include "store/file_identity.h"
#include "store/posix_io.h"
#include "support/temp_files.h"

#include <QByteArray>
#include <QList>

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace testing_support {

// The content of every version of `book`, newest first.
inline QList<QByteArray> versionContents(const std::string& book)
{
    const navoki::BookHistory history(book);
    QList<QByteArray> out;
    for (const navoki::Version& v : history.versions())
        out << QByteArray::fromStdString(history.contentOf(v));
    return out;
}

// The book's identity as the session's reload takes it: status, and the
// hash of its bytes when the status alone could miss a change; unknown for a
// book that is not there.
inline navoki::FileIdentity identityOfBook(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    navoki::FileIdentity id = navoki::FileIdentity::of(st);
    id.hashed = id.needsBytes();
    if (id.hashed) {
        const QByteArray bytes = readAll(path);
        navoki::posix::StreamHash hash;
        hash.add(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        id.hash = hash.value();
    }
    return id;
}

}  // namespace testing_support
