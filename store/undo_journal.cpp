#include "store/undo_journal.h"

#include "store/file_bytes.h"
#include "store/history_error.h"
#include "store/io_error.h"
#include "store/posix_io.h"
#include "store/text_fields.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <utility>

namespace navoki {

using posix::UniqueFd;

namespace {

constexpr std::string_view kStepsName = "steps";
constexpr std::string_view kStepsHeader = "navoki history steps 1";

// The hash of the file at `path` while it is still the file `identity`
// describes; nothing otherwise.
std::optional<std::uint64_t> hashOfFile(const std::string& path, const FileIdentity& identity)
{
    struct stat st;
    UniqueFd fd(posix::openRegular(path, O_RDONLY, st));
    if (fd.get() < 0 || !identity.sameStatus(st))
        return {};
    return posix::hashOfFirst(fd.get(), st.st_size);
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
// all older ones with it.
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

// The undo and redo stacks (oldest first, as version names) and the identity
// of the book they apply to.
struct UndoJournal::Steps {
    std::optional<FileIdentity> expect;
    std::vector<std::string> undo;
    std::vector<std::string> redo;
};

UndoJournal::UndoJournal(std::string folder, std::string book) : folder_(std::move(folder)), book_(std::move(book)) {}

UndoJournal::Steps UndoJournal::read(const std::string& folder)
{
    Steps steps;
    std::string text;
    try {
        text = readFileBytes(folder + "/" + std::string(kStepsName));
    } catch (const IoError&) {
        // No steps, or none that can be read: nothing to offer.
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

std::optional<FileIdentity> UndoJournal::expectedIn(const std::string& folder)
{
    return read(folder).expect;
}

void UndoJournal::write(int dir, const Steps& steps) const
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
    if (int err = posix::writeWholeAt(dir, folder_, kPartialPrefix, std::string(kStepsName),
                                      [&](int fd) { return posix::writeAll(fd, text); }))
        throw HistoryError(err, folder_);
}

std::optional<Step> UndoJournal::stepFrom(bool undo, const FileIdentity& book,
                                          const std::vector<Version>& versions) const
{
    Steps steps = read(folder_);
    std::vector<std::string>& stack = undo ? steps.undo : steps.redo;
    cutAtMissing(stack, versions);
    if (stack.empty() || !steps.expect ||
        !sameContent(*steps.expect, book, [&] { return hashOfFile(book_, *steps.expect); }))
        return {};
    for (const Version& v : versions)
        if (v.fileName == stack.back())
            return Step{v, *steps.expect};
    return {};
}

std::optional<Step> UndoJournal::undoStep(const FileIdentity& book, const std::vector<Version>& versions) const
{
    return stepFrom(true, book, versions);
}

std::optional<Step> UndoJournal::redoStep(const FileIdentity& book, const std::vector<Version>& versions) const
{
    return stepFrom(false, book, versions);
}

void UndoJournal::record(int dir, Move move, const Step* step, const std::string& kept, const FileIdentity& before,
                         const FileIdentity& after, const std::vector<Version>& versions) const
{
    Steps steps = read(folder_);
    // The version kept holds the content `before` describes.
    const bool goesOn = steps.expect && sameContent(*steps.expect, before, [&]() -> std::optional<std::uint64_t> {
                            if (kept.empty())
                                return {};
                            struct stat st;
                            UniqueFd fd(posix::openRegular(folder_ + "/" + kept, O_RDONLY, st));
                            return fd.get() < 0 ? std::nullopt : posix::hashOfFirst(fd.get(), st.st_size);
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
    if (!kept.empty())
        to.push_back(kept);
    // Versions that the limits dropped (the one just put back among them).
    cutAtMissing(steps.undo, versions);
    cutAtMissing(steps.redo, versions);
    steps.expect = after;
    write(dir, steps);
}

}  // namespace navoki
