#pragma once

#include "store/file_identity.h"

#include <string>
#include <string_view>
#include <vector>

namespace navoki {

// The bytes of a file to write: `head` as it stands, each of `lines` (or of
// `views`) followed by CR LF, then `rest` as it stands.
struct FileText {
    std::string_view head;
    const std::vector<std::string>* lines = nullptr;
    std::string_view rest;
    const std::vector<std::string_view>* views = nullptr;
};

// Replaces the content of the book at `path` (at its target, when it is a
// symbolic link; created when missing) by `text`, so that a failure or a
// crash at any moment leaves the book recoverable. The caller holds the
// book's exclusive BookLock.
//
// Usually the text goes to a new file beside the book (".<name>.navoki-XXXXXX",
// synced) that takes the book's mode, owner, extended attributes and ACLs and
// is renamed over it; stale ones of earlier, killed writers are removed first.
// A book with several hard links, one whose owner cannot be given back, and
// one in a folder that takes no new file are written in place instead, after
// a synced copy of the old content has been put in the recovery folder; a
// failed write puts the old content back, and the copy is removed once the
// book is whole. Anything but a regular file is refused.
void replaceBook(const std::string& path, const FileText& text);

// Replaces a file that is not a book (an exported bookmarks file) by the same
// steps as replaceBook, without a book's lock: only a regular file (or none)
// is replaced, and it keeps its mode, owner, extended attributes and ACLs.
void replaceFile(const std::string& path, const FileText& text);

// Writes a short-lived work file: always a new file of this process, mode
// 0600, renamed over `path`, so that nothing planted there (a link, a FIFO, a
// file of another user) is ever written through or lends it its mode or
// owner. It is not synced: it lives for one command.
FileIdentity writeWorkFile(const std::string& path, const FileText& text);

// The folder for copies of books being written in place:
// $XDG_STATE_HOME/navoki (by default ~/.local/state/navoki).
std::string recoveryFolder();

// Copies of the book at `path` left in the recovery folder by a write that
// did not finish (a crash, or a failed write that could not be undone).
std::vector<std::string> recoveryCopiesOf(const std::string& path);

}  // namespace navoki
