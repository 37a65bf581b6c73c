#include "store/book_history.h"

#include "store/entry_line.h"
#include "store/file_bytes.h"
#include "store/text_fields.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace navoki {

using posix::UniqueFd;

namespace {

constexpr std::string_view kPartialVersion = ".partial-";  // a copy being written

// Makes `path` a folder of the user's own unless it is one already; 0 or an
// errno. A folder of another user in its place is refused, so that no
// version goes where someone else may read or replace it; so is a link,
// unless `followLink` (the state folder and its history folder, which users
// move elsewhere by a link), where the folder it leads to must be the user's.
int makeOwnFolder(const std::string& path, bool followLink)
{
    if (::mkdir(path.c_str(), 0700) == 0) {
        posix::syncFolderOf(path);
        return 0;
    }
    if (errno != EEXIST)
        return errno;
    struct stat st;
    if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return st.st_uid == ::geteuid() ? 0 : EACCES;
}

}  // namespace

BookHistory::BookHistory(const std::string& bookPath, HistoryLimits limits)
    : book_(posix::resolveLinks(bookPath)), realPath_(realBookPath(bookPath)),
      folder_(recoveryFolder() + "/history/" + historyKeyOf(realPath_)), limits_(limits)
{
    adoptLegacyFolder();
}

namespace {

// The book a history's folder records; nothing when it records none.
std::optional<std::string> recordedBook(const std::string& folder)
{
    try {
        return bookRecordPath(readFileBytes(folder + "/" + std::string(kBookRecordName)));
    } catch (const IoError&) {
        return std::nullopt;
    }
}

}  // namespace

void BookHistory::adoptLegacyFolder()
{
    struct stat st;
    if (::lstat(folder_.c_str(), &st) == 0 || errno != ENOENT)
        return;
    // A folder named the old way is this book's when it records this book,
    // or, recording none, when its steps describe the very file the book is
    // now: a path made to share the old name leads to another file.
    const std::string legacy = recoveryFolder() + "/history/" + legacyHistoryKeyOf(realPath_);
    if (::lstat(legacy.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    if (const std::optional<std::string> recorded = recordedBook(legacy)) {
        if (*recorded != realPath_)
            return;
    } else {
        const std::optional<FileIdentity> expect = UndoJournal::expectedIn(legacy);
        struct stat book;
        if (!expect || ::stat(book_.c_str(), &book) != 0 || expect->device != book.st_dev ||
            expect->inode != book.st_ino)
            return;
    }
    if (::rename(legacy.c_str(), folder_.c_str()) != 0)
        return;
    posix::syncFolderOf(folder_);
    const UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        writeRecord(dir.get());
}

void BookHistory::writeRecord(int dir) const
{
    const std::string text = bookRecordText(realPath_);
    if (int err = posix::writeWholeAt(dir, folder_, UndoJournal::kPartialPrefix, std::string(kBookRecordName),
                                      [&](int fd) { return posix::writeAll(fd, text); }))
        throw HistoryError(err, folder_);
}

bool BookHistory::foreign() const
{
    const std::optional<std::string> recorded = recordedBook(folder_);
    return recorded && *recorded != realPath_;
}

namespace {

// Holds the history's folder for one writer at a time. Keeping a version and
// recording a step clear away what killed writers left, which must never be
// what a live one is writing; the book's lock does not serialise them, since
// after a rename the book is a new file that the next writer may lock while
// the last one still records its step.
void holdFolder(int dir)
{
    while (::flock(dir, LOCK_EX) != 0 && errno == EINTR) {}
}

}  // namespace

UniqueFd BookHistory::openFolder() const
{
    const std::string state = recoveryFolder();
    std::error_code ec;
    std::filesystem::create_directories(posix::folderOf(state), ec);
    int err = ec.value();
    for (const std::string& folder : {state, state + "/history", folder_}) {
        if (!err)
            err = makeOwnFolder(folder, folder != folder_);
        struct stat st;
        if (err == ENOTDIR && ::lstat(folder.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
            throw HistoryError(folder_, folder);
    }
    UniqueFd dir(err ? -1 : ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!err && dir.get() < 0)
        err = errno;
    if (err)
        throw HistoryError(err, folder_);
    // The folder serves its own book only.
    if (const std::optional<std::string> recorded = recordedBook(folder_)) {
        if (*recorded != realPath_)
            throw HistoryError(folder_, realPath_, *recorded);
    } else {
        writeRecord(dir.get());
    }
    return dir;
}

std::vector<Version> BookHistory::versions() const
{
    return listVersions(false);
}

std::vector<Version> BookHistory::versionsWithCurrent() const
{
    return listVersions(true);
}

std::vector<Version> BookHistory::listVersions(bool withCurrent) const
{
    std::vector<Version> all;
    if (foreign())
        return all;
    posix::forEachEntry(folder_, [&](int dir, const char* name) {
        std::optional<Version> v = parseVersionName(name);
        struct stat st;
        if (!v || (!withCurrent && v->change.kind == ChangeKind::Current) ||
            ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return;
        v->size = static_cast<std::uint64_t>(st.st_size);
        v->cost = st.st_nlink > 1 ? 0 : v->size;
        v->device = st.st_dev;
        v->inode = st.st_ino;
        all.push_back(std::move(*v));
    });
    std::sort(all.begin(), all.end(), [](const Version& a, const Version& b) { return a.id > b.id; });
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i].number = static_cast<int>(i) + 1;
    return all;
}

std::string BookHistory::contentOf(const Version& version) const
{
    return readFileBytes(folder_ + "/" + version.fileName);
}

template <typename Put>
Version BookHistory::keep(const Change& change, std::size_t lines, Put&& put)
{
    lastKept_.clear();
    renamedFrom_.clear();
    UniqueFd dir = openFolder();
    holdFolder(dir.get());
    // Partial files of keeps and records that were killed; the folder's hold
    // keeps any other from being under way.
    posix::forEachEntry(folder_, [&](int fd, const char* name) {
        const std::string_view entry(name);
        for (const std::string_view prefix : {kPartialVersion, UndoJournal::kPartialPrefix})
            if (entry.size() == prefix.size() + 6 && entry.starts_with(prefix))
                ::unlinkat(fd, name, 0);
    });
    const std::vector<Version> old = versionsWithCurrent();
    Version v;
    v.number = 1;
    v.id = old.empty() ? 1 : old.front().id + 1;
    v.kept = posix::now().tv_sec;
    v.change = change;
    v.change.title.resize(std::min(v.change.title.size(), kTitleFieldBytes));
    v.lines = lines;
    v.fileName = versionFileName(v);
    int err = put(dir.get(), v.fileName);
    struct stat st;
    if (!err && ::fstatat(dir.get(), v.fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        err = errno;
    if (!err && ::fsync(dir.get()) != 0)
        err = errno;
    if (err) {
        // A kept current content renamed to this name gets its own back; any
        // other file made for it goes.
        if (!renamedFrom_.empty())
            ::renameat(dir.get(), v.fileName.c_str(), dir.get(), renamedFrom_.c_str());
        else
            ::unlinkat(dir.get(), v.fileName.c_str(), 0);
        renamedFrom_.clear();
        throw HistoryError(err, folder_);
    }
    v.size = static_cast<std::uint64_t>(st.st_size);
    lastKept_ = v.fileName;
    // The limits wait until the change this version makes room for is
    // written and read back (applyLimits): a change that fails costs none.
    return v;
}

Version BookHistory::keepBytes(std::string_view content, const Change& change, std::size_t lines)
{
    return keep(change, lines, [&](int dir, const std::string& name) {
        return posix::writeWholeAt(dir, folder_, kPartialVersion, name,
                                   [&](int fd) { return posix::writeAll(fd, content); });
    });
}

Version BookHistory::keepCopy(int fd, const Change& change, std::size_t lines)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw HistoryError(errno, folder_);
    // A book about to be written where it stands must share its file with no
    // version but its kept current content, which follows the write.
    releaseBook(st);
    return keep(change, lines, [&](int dir, const std::string& name) {
        return posix::writeWholeAt(dir, folder_, kPartialVersion, name,
                                   [&](int out) { return posix::copyBytes(fd, out, st.st_size); });
    });
}

Version BookHistory::keepFile(const std::string& path, Take take, const Change& change, std::size_t lines)
{
    struct stat st;
    UniqueFd fd(posix::openRegular(path, O_RDONLY | O_NOFOLLOW, st));
    if (fd.get() < 0)
        throwIoError(errno, path);
    Version v = keepOpenFile(path, fd.get(), st, change, lines);
    if (take == Take::Rename && ::unlink(path.c_str()) == 0)
        posix::syncFolderOf(path);
    return v;
}

// Keeps the file `path`, open as `fd` with status `st`, by a hard link where
// the file system allows, else by a copy.
Version BookHistory::keepOpenFile(const std::string& path, int fd, const struct stat& st, const Change& change,
                                  std::size_t lines)
{
    return keep(change, lines, [&](int dir, const std::string& name) {
        // Its bytes must be on the disk before it counts as kept; its times
        // need not be.
        if (::fdatasync(fd) != 0)
            return errno;
        // The file kept as the current content becomes the version of what
        // this change replaces: the same bytes under their new name.
        struct stat current;
        if (!currentName_.empty() && ::fstatat(dir, currentName_.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
            current.st_dev == st.st_dev && current.st_ino == st.st_ino &&
            ::renameat(dir, currentName_.c_str(), dir, name.c_str()) == 0) {
            renamedFrom_ = std::exchange(currentName_, {});
            return 0;
        }
        return linkOrCopy(dir, name, path, fd, st, true);
    });
}

int BookHistory::linkOrCopy(int dir, const std::string& name, const std::string& path, int fd, const struct stat& st,
                            bool mayLink) const
{
    if (mayLink && ::linkat(AT_FDCWD, path.c_str(), dir, name.c_str(), 0) == 0) {
        struct stat linked;
        if (::fstatat(dir, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 && linked.st_dev == st.st_dev &&
            linked.st_ino == st.st_ino)
            return 0;
        ::unlinkat(dir, name.c_str(), 0);  // another program put another file at `path`
    }
    return posix::writeWholeAt(dir, folder_, kPartialVersion, name,
                               [&](int out) { return posix::copyBytes(fd, out, st.st_size); });
}

void BookHistory::applyLimits(const std::vector<std::string>& spare)
{
    {
        const UniqueFd dir = openFolder();
        holdFolder(dir.get());
        const std::vector<Version> all = versionsWithCurrent();
        // The newest stays whatever it costs, and so does the newest content
        // that a change replaced when the newest is the book as it stands;
        // so do the spared ones. The others stay, newest first, while they fit.
        const std::size_t always = all.size() > 1 && all[0].change.kind == ChangeKind::Current ? 2 : 1;
        const auto stays = [&](std::size_t i) {
            return i < always || std::find(spare.begin(), spare.end(), all[i].fileName) != spare.end();
        };
        // The kept current content is the book itself, not one of the versions
        // the count limits.
        const auto counted = [&](std::size_t i) { return all[i].change.kind == ChangeKind::Current ? 0u : 1u; };
        std::uint64_t bytes = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (stays(i)) {
                bytes += all[i].cost;
                count += counted(i);
            }
        bool dropped = false;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (stays(i))
                continue;
            if (count + counted(i) <= limits_.versions && bytes + all[i].cost <= limits_.bytes) {
                bytes += all[i].cost;
                count += counted(i);
                continue;
            }
            dropped |= ::unlinkat(dir.get(), all[i].fileName.c_str(), 0) == 0;
        }
        if (dropped)
            ::fsync(dir.get());
    }
    applyTotalLimit(limits_.total ? limits_.total : defaultTotalLimit());
}

std::uint64_t BookHistory::defaultTotalLimit()
{
    struct statvfs fs;
    const std::string state = recoveryFolder();
    if (::statvfs(state.c_str(), &fs) != 0)
        return kHistoryMaxTotalBytes;
    const std::uint64_t tenth = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize / 10;
    return std::min(kHistoryMaxTotalBytes, tenth);
}

void BookHistory::applyTotalLimit(std::uint64_t limit)
{
    struct Kept {
        std::string folder;
        Version version;
        bool bookGone;
    };
    const std::string histories = recoveryFolder() + "/history";
    std::vector<Kept> droppable;
    std::uint64_t total = 0;
    std::vector<std::string> folders;
    posix::forEachEntry(histories, [&](int dir, const char* name) {
        struct stat st;
        if (name[0] != '.' && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid())
            folders.push_back(histories + "/" + name);
    });
    for (const std::string& folder : folders) {
        const std::optional<std::string> book = recordedBook(folder);
        struct stat st;
        // A folder that records no book is from before books were recorded:
        // its book is taken to be there.
        const bool gone = book && ::stat(book->c_str(), &st) != 0 && errno == ENOENT;
        std::vector<Version> all;
        posix::forEachEntry(folder, [&](int dir, const char* name) {
            std::optional<Version> v = parseVersionName(name);
            struct stat vst;
            if (!v || ::fstatat(dir, name, &vst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(vst.st_mode))
                return;
            v->cost = vst.st_nlink > 1 ? 0 : static_cast<std::uint64_t>(vst.st_size);
            all.push_back(std::move(*v));
        });
        std::sort(all.begin(), all.end(), [](const Version& a, const Version& b) { return a.id > b.id; });
        for (std::size_t i = 0; i < all.size(); ++i) {
            total += all[i].cost;
            // A book's newest version always stays.
            if (i > 0 && all[i].cost > 0)
                droppable.push_back({folder, all[i], gone});
        }
    }
    if (total <= limit)
        return;
    // The versions of books that are gone go first, then the oldest.
    std::sort(droppable.begin(), droppable.end(), [](const Kept& a, const Kept& b) {
        if (a.bookGone != b.bookGone)
            return a.bookGone;
        return a.version.kept != b.version.kept ? a.version.kept < b.version.kept : a.version.id < b.version.id;
    });
    for (const Kept& k : droppable) {
        if (total <= limit)
            break;
        const UniqueFd dir(::open(k.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0)
            continue;
        holdFolder(dir.get());
        if (::unlinkat(dir.get(), k.version.fileName.c_str(), 0) == 0) {
            total -= k.version.cost;
            ::fsync(dir.get());
        }
    }
}

// Removes the history's names of the book's own file that a keep whose
// replace never happened left (their content is the book's), and counts the
// kept current content, which stays: it is the book's own file on purpose.
nlink_t BookHistory::releaseBook(const struct stat& book)
{
    currentName_.clear();
    if (book.st_nlink <= 1)
        return 0;
    const UniqueFd held = openFolder();
    holdFolder(held.get());
    nlink_t staying = 0;
    int err = 0;
    posix::forEachEntry(folder_, [&](int dir, const char* name) {
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_dev != book.st_dev ||
            st.st_ino != book.st_ino)
            return;
        if (const std::optional<Version> v = parseVersionName(name); v && v->change.kind == ChangeKind::Current) {
            currentName_ = name;
            ++staying;
            return;
        }
        if (::unlinkat(dir, name, 0) != 0) {
            err = errno;
            return;
        }
        if (lastKept_ == name)
            lastKept_.clear();
        ::fsync(dir);
    });
    if (err)
        throw HistoryError(err, folder_);
    return staying;
}

bool BookHistory::discardLastKept()
{
    if (lastKept_.empty())
        return true;
    const UniqueFd held = openFolder();
    holdFolder(held.get());
    const std::string path = folder_ + "/" + lastKept_;
    // A version that was the kept current content goes back to being that.
    if (!renamedFrom_.empty()) {
        if (::renameat(held.get(), lastKept_.c_str(), held.get(), renamedFrom_.c_str()) != 0 && errno != ENOENT)
            return false;
        renamedFrom_.clear();
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    lastKept_.clear();
    posix::syncFolderOf(path);
    return true;
}

// A current content kept by a copy (a book on another file system) is kept
// again, as a version of its own, by the change that replaces it: the older
// copy goes once the version after it holds the same bytes. One that differs
// (another program changed the book meanwhile) stays.
void BookHistory::dropCopiedCurrents(const std::string& except)
{
    const std::vector<Version> all = versionsWithCurrent();
    for (std::size_t i = 1; i < all.size(); ++i) {
        const Version& current = all[i];
        const Version& next = all[i - 1];
        if (current.change.kind != ChangeKind::Current || current.fileName == except || current.cost == 0 ||
            next.change.kind == ChangeKind::Current || next.size != current.size)
            continue;
        try {
            if (contentOf(current) == contentOf(next))
                ::unlink((folder_ + "/" + current.fileName).c_str());
        } catch (const IoError&) {
            // Left for the limits: a version that cannot be read is no loss to drop later.
        }
    }
}

void BookHistory::keepCurrent(const std::string& path, const FileIdentity& book, std::size_t lines)
{
    struct stat st;
    UniqueFd fd(posix::openRegular(posix::resolveLinks(path), O_RDONLY, st));
    // A book changed again since it was read back is kept by the next change.
    if (fd.get() < 0 || !book.sameStatus(st))
        return;
    // A name this very file has already (a write in place, an append went
    // through it) is given the new one, and nothing else is kept.
    std::string already;
    posix::forEachEntry(folder_, [&](int dir, const char* name) {
        const std::optional<Version> v = parseVersionName(name);
        struct stat kept;
        if (!v || v->change.kind != ChangeKind::Current || ::fstatat(dir, name, &kept, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (kept.st_dev == st.st_dev && kept.st_ino == st.st_ino)
            already = name;
    });
    dropCopiedCurrents(already);
    // An older current content with the very bytes of the book (the book made
    // again from it) is the same content twice.
    std::optional<std::string> bookBytes;
    for (const Version& v : versionsWithCurrent()) {
        if (v.change.kind != ChangeKind::Current || v.fileName == already ||
            v.size != static_cast<std::uint64_t>(st.st_size))
            continue;
        try {
            if (!bookBytes)
                bookBytes = readFileBytes(path);
            if (contentOf(v) == *bookBytes)
                ::unlink((folder_ + "/" + v.fileName).c_str());
        } catch (const IoError&) {
            // Both stay: keeping a content twice loses nothing.
        }
    }
    const std::string source = posix::resolveLinks(path);
    keep(Change{ChangeKind::Current, {}}, lines, [&](int dir, const std::string& name) {
        if (!already.empty() && ::renameat(dir, already.c_str(), dir, name.c_str()) == 0) {
            renamedFrom_ = already;
            return 0;
        }
        // Also a book of several names is linked: its next write in place
        // first keeps what it replaces from its recovery copy, and the link
        // then holds the book as that write leaves it, which this very step
        // names again. Only a book on another file system is copied.
        return linkOrCopy(dir, name, source, fd.get(), st, true);
    });
    lastKept_.clear();
    renamedFrom_.clear();
}

UndoJournal BookHistory::journal() const
{
    return UndoJournal(folder_, book_);
}

std::optional<Step> BookHistory::undoStep(const FileIdentity& book) const
{
    return journal().undoStep(book, versions());
}

std::optional<Step> BookHistory::redoStep(const FileIdentity& book) const
{
    return journal().redoStep(book, versions());
}

void BookHistory::record(UndoJournal::Move move, const Step* step, const FileIdentity& before,
                         const FileIdentity& after)
{
    const UniqueFd held = openFolder();
    holdFolder(held.get());
    journal().record(held.get(), move, step, lastKept_, before, after, versions());
    lastKept_.clear();
}

void BookHistory::recordChange(const FileIdentity& before, const FileIdentity& after)
{
    record(UndoJournal::Move::Change, nullptr, before, after);
}

void BookHistory::recordUndo(const Step& step, const FileIdentity& before, const FileIdentity& after)
{
    record(UndoJournal::Move::Undo, &step, before, after);
}

void BookHistory::recordRedo(const Step& step, const FileIdentity& before, const FileIdentity& after)
{
    record(UndoJournal::Move::Redo, &step, before, after);
}

VersionKeeper BookHistory::keeper(const Change& change, std::size_t lines)
{
    return VersionKeeper(*this, change, lines);
}

VersionKeeper::VersionKeeper(BookHistory& history, Change change, std::size_t lines)
    : history_(history), change_(std::move(change)), lines_(lines)
{
}

nlink_t VersionKeeper::release(int, const struct stat& st)
{
    if (!before_.known)
        before_ = FileIdentity::of(st);
    return history_.releaseBook(st);
}

void VersionKeeper::keepReplaced(const std::string& path, int book, const struct stat& st)
{
    history_.keepOpenFile(path, book, st, change_, lines_);
}

void VersionKeeper::keepFromCopy(const std::string& copy)
{
    history_.keepFile(copy, BookHistory::Take::Link, change_, lines_);
}

void VersionKeeper::keepBeforeAppend(int book, const struct stat&)
{
    history_.keepCopy(book, change_, lines_);
}

bool VersionKeeper::discard()
{
    return history_.discardLastKept();
}

}  // namespace navoki
