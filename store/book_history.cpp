#include "store/book_history.h"

#include "store/entry_line.h"
#include "store/file_bytes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace navoki {

using posix::UniqueFd;

namespace {

// A version is named <id>-<time kept>-<kind>-<lines>-<title in hex>.txt; a
// name is given only to a whole, synced file, so a reader lists only those.
constexpr std::string_view kVersionSuffix = ".txt";
constexpr std::string_view kPartialVersion = ".partial-";  // a copy being written
constexpr std::string_view kStepsName = "steps";
constexpr std::string_view kPartialSteps = ".steps-";
constexpr std::string_view kStepsHeader = "navoki history steps 1";

constexpr std::array<std::string_view, 13> kKindNames = {
    "register", "delete",    "move",       "sort",        "import", "undo",        "redo",
    "restore",  "recovered", "linkdelete", "linkreplace", "merge",  "conflictcopy"};
static_assert(kKindNames.size() == static_cast<std::size_t>(ChangeKind::ConflictCopy) + 1);

std::string_view kindName(ChangeKind kind)
{
    return kKindNames[static_cast<std::size_t>(kind)];
}

template <typename Number>
bool parseNumber(std::string_view text, Number& out, int base = 10)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t at = text.find(separator);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return out;
        text.remove_prefix(at + 1);
    }
}

std::string nameOf(const Version& v)
{
    static constexpr char kHex[] = "0123456789abcdef";
    char head[64];
    std::snprintf(head, sizeof head, "%010llu-%lld-", static_cast<unsigned long long>(v.id),
                  static_cast<long long>(v.kept));
    std::string name = head;
    name += kindName(v.change.kind);
    if (v.change.kind == ChangeKind::Undo || v.change.kind == ChangeKind::Redo) {
        name += '.';
        name += kindName(v.change.of);
    }
    name += "-" + std::to_string(v.lines) + "-";
    for (const char c : v.change.title) {
        name += kHex[static_cast<unsigned char>(c) >> 4];
        name += kHex[static_cast<unsigned char>(c) & 0xF];
    }
    name += kVersionSuffix;
    return name;
}

// The version a file name describes; nothing for any other name.
std::optional<Version> parseName(std::string_view name)
{
    if (!name.ends_with(kVersionSuffix))
        return {};
    name.remove_suffix(kVersionSuffix.size());
    const std::vector<std::string_view> fields = split(name, '-');
    // Ids of up to 15 digits: the next one never wraps round.
    if (fields.size() != 5 || fields[0].size() > 15)
        return {};
    Version v;
    v.fileName = std::string(name) + std::string(kVersionSuffix);
    long long kept = 0;
    // An undo or a redo names the kind it took back or made again: "undo.delete".
    const std::vector<std::string_view> kinds = split(fields[2], '.');
    const auto kind = std::find(kKindNames.begin(), kKindNames.end(), kinds[0]);
    const auto of = kinds.size() == 2 ? std::find(kKindNames.begin(), kKindNames.end(), kinds[1]) : kKindNames.begin();
    if (kinds.size() > 2 || of == kKindNames.end())
        return {};
    if (!parseNumber(fields[0], v.id) || !parseNumber(fields[1], kept) || kind == kKindNames.end() ||
        !parseNumber(fields[3], v.lines) || fields[4].size() % 2 != 0 || fields[4].size() > 2 * kTitleFieldBytes)
        return {};
    v.kept = static_cast<std::time_t>(kept);
    v.change.kind = static_cast<ChangeKind>(kind - kKindNames.begin());
    v.change.of = static_cast<ChangeKind>(of - kKindNames.begin());
    for (std::size_t i = 0; i < fields[4].size(); i += 2) {
        unsigned char byte = 0;
        if (!parseNumber(fields[4].substr(i, 2), byte, 16))
            return {};
        v.change.title += static_cast<char>(byte);
    }
    return v;
}

// Makes `path` a folder of the user's own unless it is one already; 0 or an
// errno. A link or a folder of another user in its place is refused, so that
// no version goes where someone else may read or replace it.
int makeOwnFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0) {
        posix::syncFolderOf(path);
        return 0;
    }
    if (errno != EEXIST)
        return errno;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return st.st_uid == ::geteuid() ? 0 : EACCES;
}

// Writes a file of `folder` (open as `dir`) through `fill` under a partial
// name, syncs it and gives it `name`; 0 or an errno, with nothing left.
template <typename Fill>
int writeWhole(int dir, const std::string& folder, std::string_view partialPrefix, const std::string& name, Fill&& fill)
{
    std::string partial = folder + "/" + std::string(partialPrefix) + "XXXXXX";
    UniqueFd fd(::mkostemp(partial.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    int err = fill(fd.get());
    if (!err && ::fsync(fd.get()) != 0)
        err = errno;
    if (!err && ::close(fd.release()) != 0)
        err = errno;
    if (!err && ::renameat(AT_FDCWD, partial.c_str(), dir, name.c_str()) != 0)
        err = errno;
    if (err)
        ::unlink(partial.c_str());
    return err;
}

// The hash of the first `size` bytes of `fd`.
std::optional<std::uint64_t> hashOf(int fd, off_t size)
{
    posix::StreamHash hash;
    if (posix::forEachChunk(fd, size, [&](std::string_view chunk) {
            hash.add(chunk);
            return 0;
        }) != 0)
        return {};
    return hash.value();
}

// The hash of the file at `path` while it is still the file `identity`
// describes; nothing otherwise.
std::optional<std::uint64_t> hashOfFile(const std::string& path, const FileIdentity& identity)
{
    struct stat st;
    UniqueFd fd(posix::openRegular(path, O_RDONLY, st));
    if (fd.get() < 0 || !identity.sameStatus(st))
        return {};
    return hashOf(fd.get(), st.st_size);
}

// Whether `now` is the very content `expected` describes: same file, size and
// time, and the same bytes where the expected identity says that the time
// could miss a change. `hashNow` gives the hash of `now`'s bytes when `now`
// carries none.
template <typename HashNow>
bool sameContent(const FileIdentity& expected, const FileIdentity& now, HashNow&& hashNow)
{
    if (!expected.known || !now.known || now.device != expected.device || now.inode != expected.inode ||
        now.size != expected.size || now.modified.tv_sec != expected.modified.tv_sec ||
        now.modified.tv_nsec != expected.modified.tv_nsec)
        return false;
    if (!expected.hashed)
        return true;
    if (now.hashed)
        return now.hash == expected.hash;
    const std::optional<std::uint64_t> hash = hashNow();
    return hash && *hash == expected.hash;
}

std::string identityText(const FileIdentity& id)
{
    char text[256];
    std::snprintf(text, sizeof text, "%llu %llu %lld %lld %ld %lld %ld %d %016llx",
                  static_cast<unsigned long long>(id.device), static_cast<unsigned long long>(id.inode),
                  static_cast<long long>(id.size), static_cast<long long>(id.modified.tv_sec), id.modified.tv_nsec,
                  static_cast<long long>(id.takenAt.tv_sec), id.takenAt.tv_nsec, id.hashed ? 1 : 0,
                  static_cast<unsigned long long>(id.hash));
    return text;
}

std::optional<FileIdentity> parseIdentity(const std::vector<std::string_view>& f)
{
    FileIdentity id;
    unsigned long long device = 0, inode = 0, hash = 0;
    long long size = 0, modified = 0, taken = 0;
    int hashed = 0;
    if (f.size() != 10 || !parseNumber(f[1], device) || !parseNumber(f[2], inode) || !parseNumber(f[3], size) ||
        !parseNumber(f[4], modified) || !parseNumber(f[5], id.modified.tv_nsec) || !parseNumber(f[6], taken) ||
        !parseNumber(f[7], id.takenAt.tv_nsec) || !parseNumber(f[8], hashed) || !parseNumber(f[9], hash, 16))
        return {};
    id.known = true;
    id.device = static_cast<dev_t>(device);
    id.inode = static_cast<ino_t>(inode);
    id.size = static_cast<off_t>(size);
    id.modified.tv_sec = static_cast<time_t>(modified);
    id.takenAt.tv_sec = static_cast<time_t>(taken);
    id.hashed = hashed != 0;
    id.hash = hash;
    return id;
}

// Drops from a stack (oldest first) every step whose version is gone, and
// all older ones with it: going back past a missing version would skip a
// content.
void cutAtMissing(std::vector<std::string>& stack, const std::vector<Version>& all)
{
    for (std::size_t i = stack.size(); i-- > 0;) {
        const bool kept = std::any_of(all.begin(), all.end(), [&](const Version& v) { return v.fileName == stack[i]; });
        if (!kept) {
            stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return;
        }
    }
}

}  // namespace

HistoryError::HistoryError(int err, const std::string& folder)
    : IoError(ioErrorNumberFromErrno(err, folder)),
      text_("履歴のﾌｫﾙﾀﾞ " + folder + " に書き込めません (" + IoError::textFor(number()) + ")")
{
}

// The undo and redo stacks (oldest first, as version names) and the identity
// of the book they apply to.
struct BookHistory::Steps {
    std::optional<FileIdentity> expect;
    std::vector<std::string> undo;
    std::vector<std::string> redo;
};

BookHistory::BookHistory(const std::string& bookPath, HistoryLimits limits)
    : book_(posix::resolveLinks(bookPath)), folder_(recoveryFolder() + "/history/" + stateKeyOf(book_)), limits_(limits)
{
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
    for (const std::string& folder : {state, state + "/history", folder_})
        if (!err)
            err = makeOwnFolder(folder);
    UniqueFd dir(err ? -1 : ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!err && dir.get() < 0)
        err = errno;
    if (err)
        throw HistoryError(err, folder_);
    return dir;
}

std::vector<Version> BookHistory::versions() const
{
    std::vector<Version> all;
    posix::forEachEntry(folder_, [&](int dir, const char* name) {
        std::optional<Version> v = parseName(name);
        struct stat st;
        if (!v || ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return;
        v->size = static_cast<std::uint64_t>(st.st_size);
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
    UniqueFd dir = openFolder();
    holdFolder(dir.get());
    // Partial files of keeps and records that were killed; the folder's hold
    // keeps any other from being under way.
    posix::forEachEntry(folder_, [&](int fd, const char* name) {
        const std::string_view entry(name);
        for (const std::string_view prefix : {kPartialVersion, kPartialSteps})
            if (entry.size() == prefix.size() + 6 && entry.starts_with(prefix))
                ::unlinkat(fd, name, 0);
    });
    const std::vector<Version> old = versions();
    Version v;
    v.number = 1;
    v.id = old.empty() ? 1 : old.front().id + 1;
    v.kept = posix::now().tv_sec;
    v.change = change;
    v.change.title.resize(std::min(v.change.title.size(), kTitleFieldBytes));
    v.lines = lines;
    v.fileName = nameOf(v);
    int err = put(dir.get(), v.fileName);
    struct stat st;
    if (!err && ::fstatat(dir.get(), v.fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        err = errno;
    if (!err && ::fsync(dir.get()) != 0)
        err = errno;
    if (err) {
        ::unlinkat(dir.get(), v.fileName.c_str(), 0);
        throw HistoryError(err, folder_);
    }
    v.size = static_cast<std::uint64_t>(st.st_size);
    lastKept_ = v.fileName;
    dropBeyondLimits();
    return v;
}

Version BookHistory::keepBytes(std::string_view content, const Change& change, std::size_t lines)
{
    return keep(change, lines, [&](int dir, const std::string& name) {
        return writeWhole(dir, folder_, kPartialVersion, name, [&](int fd) { return posix::writeAll(fd, content); });
    });
}

Version BookHistory::keepCopy(int fd, const Change& change, std::size_t lines)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw HistoryError(errno, folder_);
    // A book about to be written where it stands must share its file with no
    // version.
    releaseBook(st);
    return keep(change, lines, [&](int dir, const std::string& name) {
        return writeWhole(dir, folder_, kPartialVersion, name,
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
        if (::linkat(AT_FDCWD, path.c_str(), dir, name.c_str(), 0) == 0) {
            struct stat linked;
            if (::fstatat(dir, name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 && linked.st_dev == st.st_dev &&
                linked.st_ino == st.st_ino)
                return 0;
            ::unlinkat(dir, name.c_str(), 0);  // another program put another file at `path`
        }
        return writeWhole(dir, folder_, kPartialVersion, name,
                          [&](int out) { return posix::copyBytes(fd, out, st.st_size); });
    });
}

void BookHistory::dropBeyondLimits()
{
    const std::vector<Version> all = versions();
    std::uint64_t bytes = 0;
    std::size_t kept = 0;
    for (; kept < all.size(); ++kept) {
        if (kept > 0 && (kept + 1 > limits_.versions || bytes + all[kept].size > limits_.bytes))
            break;
        bytes += all[kept].size;
    }
    for (std::size_t i = kept; i < all.size(); ++i)
        ::unlink((folder_ + "/" + all[i].fileName).c_str());
}

// Removes the history's names of the book's own file: only a keep whose
// replace never happened leaves one, and its content is the book's.
bool BookHistory::releaseBook(const struct stat& book)
{
    if (book.st_nlink <= 1)
        return false;
    const UniqueFd held = openFolder();
    holdFolder(held.get());
    bool released = false;
    int err = 0;
    posix::forEachEntry(folder_, [&](int dir, const char* name) {
        struct stat st;
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_dev != book.st_dev ||
            st.st_ino != book.st_ino)
            return;
        if (::unlinkat(dir, name, 0) != 0) {
            err = errno;
            return;
        }
        released = true;
        if (lastKept_ == name)
            lastKept_.clear();
        ::fsync(dir);
    });
    if (err)
        throw HistoryError(err, folder_);
    return released;
}

bool BookHistory::discardLastKept()
{
    if (lastKept_.empty())
        return true;
    const UniqueFd held = openFolder();
    holdFolder(held.get());
    const std::string path = folder_ + "/" + lastKept_;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    lastKept_.clear();
    posix::syncFolderOf(path);
    return true;
}

BookHistory::Steps BookHistory::readSteps() const
{
    Steps steps;
    std::string text;
    try {
        text = readFileBytes(folder_ + "/" + std::string(kStepsName));
    } catch (const IoError&) {
        return steps;
    }
    const std::vector<std::string_view> lines = split(text, '\n');
    if (lines.size() < 4 || lines[0] != kStepsHeader)
        return steps;
    const std::vector<std::string_view> expect = split(lines[1], ' ');
    std::vector<std::string_view> undo = split(lines[2], ' ');
    std::vector<std::string_view> redo = split(lines[3], ' ');
    if (expect[0] != "expect" || undo[0] != "undo" || redo[0] != "redo")
        return steps;
    steps.expect = parseIdentity(expect);
    if (!steps.expect)
        return steps;
    for (std::size_t i = 1; i < undo.size(); ++i)
        steps.undo.emplace_back(undo[i]);
    for (std::size_t i = 1; i < redo.size(); ++i)
        steps.redo.emplace_back(redo[i]);
    return steps;
}

void BookHistory::writeSteps(const Steps& steps) const
{
    std::string text = std::string(kStepsHeader) + "\nexpect " +
                       (steps.expect ? identityText(*steps.expect) : std::string("none")) + "\nundo";
    for (const std::string& name : steps.undo)
        text += " " + name;
    text += "\nredo";
    for (const std::string& name : steps.redo)
        text += " " + name;
    text += "\n";
    // The folder is not synced: steps lost in a crash leave the old ones,
    // which do not fit the changed book and are not offered.
    UniqueFd dir = openFolder();
    if (int err = writeWhole(dir.get(), folder_, kPartialSteps, std::string(kStepsName),
                             [&](int fd) { return posix::writeAll(fd, text); }))
        throw HistoryError(err, folder_);
}

std::optional<Step> BookHistory::stepFrom(bool undo, const FileIdentity& book) const
{
    Steps steps = readSteps();
    const std::vector<Version> all = versions();
    std::vector<std::string>& stack = undo ? steps.undo : steps.redo;
    cutAtMissing(stack, all);
    if (stack.empty() || !steps.expect ||
        !sameContent(*steps.expect, book, [&] { return hashOfFile(book_, *steps.expect); }))
        return {};
    for (const Version& v : all)
        if (v.fileName == stack.back())
            return Step{v, *steps.expect};
    return {};
}

std::optional<Step> BookHistory::undoStep(const FileIdentity& book) const
{
    return stepFrom(true, book);
}

std::optional<Step> BookHistory::redoStep(const FileIdentity& book) const
{
    return stepFrom(false, book);
}

void BookHistory::record(Move move, const Step* step, const FileIdentity& before, const FileIdentity& after)
{
    const UniqueFd held = openFolder();
    holdFolder(held.get());
    Steps steps = readSteps();
    // The version kept last holds the content `before` describes.
    const bool goesOn = steps.expect && sameContent(*steps.expect, before, [&]() -> std::optional<std::uint64_t> {
                            if (lastKept_.empty())
                                return {};
                            struct stat st;
                            UniqueFd fd(posix::openRegular(folder_ + "/" + lastKept_, O_RDONLY, st));
                            return fd.get() < 0 ? std::nullopt : hashOf(fd.get(), st.st_size);
                        });
    std::vector<std::string>& from = move == Move::Redo ? steps.redo : steps.undo;
    std::vector<std::string>& to = move == Move::Undo ? steps.redo : steps.undo;
    if (move == Move::Change) {
        if (!goesOn)
            steps.undo.clear();
        steps.redo.clear();
    } else if (goesOn && !from.empty() && from.back() == step->version.fileName) {
        from.pop_back();
    } else {
        steps.undo.clear();
        steps.redo.clear();
    }
    if (!lastKept_.empty())
        to.push_back(lastKept_);
    // Versions that the limits dropped (the one just put back among them).
    const std::vector<Version> all = versions();
    cutAtMissing(steps.undo, all);
    cutAtMissing(steps.redo, all);
    steps.expect = after;
    writeSteps(steps);
    lastKept_.clear();
}

void BookHistory::recordChange(const FileIdentity& before, const FileIdentity& after)
{
    record(Move::Change, nullptr, before, after);
}

void BookHistory::recordUndo(const Step& step, const FileIdentity& before, const FileIdentity& after)
{
    record(Move::Undo, &step, before, after);
}

void BookHistory::recordRedo(const Step& step, const FileIdentity& before, const FileIdentity& after)
{
    record(Move::Redo, &step, before, after);
}

VersionKeeper BookHistory::keeper(const Change& change, std::size_t lines)
{
    return VersionKeeper(*this, change, lines);
}

VersionKeeper::VersionKeeper(BookHistory& history, Change change, std::size_t lines)
    : history_(history), change_(std::move(change)), lines_(lines)
{
}

bool VersionKeeper::release(int, const struct stat& st)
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
