#pragma once

#include "store/file_identity.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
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

// What replaceBook asks of whoever keeps a book's old content before it is
// replaced (the book's history, store/book_history.h). This one keeps nothing.
class OldContentKeeper {
public:
    virtual ~OldContentKeeper() = default;

    // First, with the open book (`st` its status): takes back the keeper's own
    // names of the book's file that must not stay, and says how many of its
    // names stay (the kept current content, which is the book's own file):
    // none of them counts as a hard link that sends the book in place.
    virtual nlink_t release(int book, const struct stat& st);

    // The rename path: the new content is whole, and the file `path` (open as
    // `book`) is about to stop being the book. Throws when it cannot be kept;
    // the book is then not replaced.
    virtual void keepReplaced(const std::string& path, int book, const struct stat& st);

    // The in-place path: `copy` is the synced copy of the old content in the
    // recovery folder, which stays there until the book is whole, and must not
    // be changed. Throws when it cannot be kept; the book is then not written.
    virtual void keepFromCopy(const std::string& copy);

    // An append: the open book `book` is about to have lines added at its
    // end. Throws when its content cannot be kept; nothing is appended then.
    virtual void keepBeforeAppend(int book, const struct stat& st);

    // After a keep, the book was not replaced after all and holds the kept
    // content again: takes the kept version back. False when it cannot.
    virtual bool discard();
};

// Replaces the content of the book at `path` (at its target, when it is a
// symbolic link) by `text`, so that a failure or a crash at any moment leaves
// the book recoverable. The caller holds the book's exclusive BookLock. A
// missing book is made as createBook makes it; when another writer made it
// meanwhile, nothing is written and the error is 32.
//
// Usually the text goes to a new file beside the book (".<name>.navoki-XXXXXX",
// synced) that takes the book's mode, owner, extended attributes and ACLs and
// is renamed over it; those that killed writers left are removed first.
// A book with several hard links, one whose owner cannot be given back, and
// one in a folder that takes no new file are written in place instead, after
// a synced copy of the old content has been put in the recovery folder; a
// failed write puts the old content back, and the copy is removed once the
// book is whole. Anything but a regular file is refused.
//
// With a `keeper`, the old content is kept before the book changes: the old
// file after the new one is whole and before the rename, the recovery copy
// before the write in place. A keep that fails fails the replace, with
// nothing written to the book.
void replaceBook(const std::string& path, const FileText& text);
void replaceBook(const std::string& path, const FileText& text, OldContentKeeper& keeper);

// Makes the book at `path` (at its target, when it is a symbolic link) with
// `text` in one step: the text goes to a new file beside it (synced, with
// the mode a new file gets in that folder) that takes the book's name only
// while no file has it. False, with nothing left behind, when a book is
// there by then: another writer made it first. Throws IoError; a failed
// creation leaves nothing behind either.
bool createBook(const std::string& path, const FileText& text);

// Replaces a file that is not a book (an exported bookmarks file) by the same
// steps as replaceBook, without a book's lock: only a regular file (or none)
// is replaced, and it keeps its mode, owner, extended attributes and ACLs.
void replaceFile(const std::string& path, const FileText& text);

// Writes a short-lived work file: always a new file of this process, mode
// 0600, renamed over `path`, so that nothing planted there (a link, a FIFO, a
// file of another user) is ever written through or lends it its mode or
// owner. It is not synced: it lives for one command. The temporary files
// that killed writers of `path` left are removed first, however young: a
// live writer's is locked until its rename.
FileIdentity writeWorkFile(const std::string& path, const FileText& text);

// The folder for copies of books being written in place:
// $XDG_STATE_HOME/navoki (by default ~/.local/state/navoki).
std::string recoveryFolder();

// The name under which the state folder keeps things of the book at `path`:
// its file name (the first 100 bytes of it) and a hash of its real path
// (links resolved, those of the folders on the way too), so that two books of
// one name stay apart and every way to one book leads to the same name.
std::string stateKeyOf(const std::string& bookPath);

// Copies of the book at `path` left in the recovery folder by a write that
// did not finish (a crash, or a failed write that could not be undone).
std::vector<std::string> recoveryCopiesOf(const std::string& path);

}  // namespace navoki
