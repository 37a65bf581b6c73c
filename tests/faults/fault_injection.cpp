/*
 * Stands between the tested code and the file system calls: each __wrap_ function reports its call
 * to step(), which records and counts it while armed and answers whether to pass it on, fail it or
 * cut a write short. A passed call goes to the matching __real_ function with its arguments
 * unchanged. One shared State holds the armed fault, the recorded calls and a table of open
 * descriptors, which supplies paths for the records and tells whether a failing close matters. A
 * test arms first, runs the operation, then reads calls() and injected(); arming again wipes both.
 */
#include "fault_injection.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

extern "C" {
// The linker's --wrap option sends calls of open to __wrap_open and binds __real_open to the
// original. It matches plain symbol names, hence the C linkage here and on the wrappers.
int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
ssize_t __real_write(int fd, const void* buf, size_t count);
ssize_t __real_pwrite(int fd, const void* buf, size_t count, off_t offset);
ssize_t __real_pread(int fd, void* buf, size_t count, off_t offset);
ssize_t __real___pread_chk(int fd, void* buf, size_t count, off_t offset, size_t size);
off_t __real_lseek(int fd, off_t offset, int whence);
int __real_fsync(int fd);
int __real_ftruncate(int fd, off_t length);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);
int __real_flock(int fd, int operation);
int __real_unlink(const char* path);
int __real_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
int __real_fchmod(int fd, mode_t mode);
int __real_fchown(int fd, uid_t owner, gid_t group);
int __real_fstat(int fd, struct stat* st);
#ifdef NAVOKI_FAULT_AT_CALLS
// The macro and the --wrap options for these names go together: wrapping one of them without the
// macro leaves its __wrap_ symbol undefined at link time.
int __real_openat(int folder, const char* path, int flags, ...);
int __real_renameat(int fromFolder, const char* from, int toFolder, const char* to);
int __real_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int __real_link(const char* from, const char* to);
int __real_unlinkat(int folder, const char* path, int flags);
int __real_mkdir(const char* path, mode_t mode);
int __real_fdatasync(int fd);
#endif
}

namespace faults {

namespace {

// What is known of one descriptor, kept under its number in State::fds from a successful open
// until its close or the next arm().
struct Descriptor {
    std::string path;
    bool folder = false;
    bool written = false;  // changed since its last fsync
};

struct State {
    bool armed = false;
    // Compared with a counter that is already at least 1, so step 0 never matches: arming with 0
    // injects nothing and just records the calls.
    int step = 0;
    int err = 0;
    Mode mode = Mode::Fail;
    int counter = 0;
    std::string killName;  // with Mode::Kill or Mode::Stop: count only the calls of this name
    // Set by a short write; the next counted call then fails, whatever its name.
    bool failNext = false;
    std::vector<Call> calls;
    std::optional<Call> injected;
    std::map<int, Descriptor> fds;
    // Left alone by arm() and disarm(), so it lasts until skipSyncs() changes it.
    bool skipSyncs = false;
};

// Being a local static, the state is built on first use, so a wrapped call made during static
// initialization finds it ready.
State& state()
{
    static State s;
    return s;
}

// A descriptor missing from the table, such as one opened before the last arm(), is reported by
// number, as "fd 7".
std::string pathOf(int fd)
{
    auto it = state().fds.find(fd);
    return it == state().fds.end() ? "fd " + std::to_string(fd) : it->second.path;
}

bool isFolder(int fd)
{
    auto it = state().fds.find(fd);
    return it != state().fds.end() && it->second.folder;
}

// An untracked descriptor counts as unwritten, which makes its close ignorable.
bool wasWritten(int fd)
{
    auto it = state().fds.find(fd);
    return it != state().fds.end() && it->second.written;
}

// ShortWrite is answered only to calls that pass isWrite, so the other wrappers need to test for
// Fail alone.
enum class Outcome { Pass, Fail, ShortWrite };

// Counts one call and decides its fate.
Outcome step(const char* name, std::string target, bool mayBeIgnored, bool isWrite)
{
    State& s = state();
    if (!s.armed)
        return Outcome::Pass;
    Call call{name, std::move(target), mayBeIgnored};
    // Recorded before the fate is decided, so the list also holds the call that fails.
    s.calls.push_back(call);
    if (s.mode == Mode::Kill || s.mode == Mode::Stop) {
        if (s.killName.empty() || s.killName == name) {
            // Here the counter moves only on a matching name. With armKillAt("fsync", 2), the
            // calls open, fsync, write, fsync count 0, 1, 1, 2, and the signal goes out before the
            // second real fsync. After SIGSTOP and a continue, the call passes as usual.
            if (++s.counter == s.step)
                ::kill(::getpid(), s.mode == Mode::Kill ? SIGKILL : SIGSTOP);
        }
        return Outcome::Pass;
    }
    ++s.counter;
    // Checked before the step number, which the counter has already passed. With step 3 and
    // ShortWriteThenFail, a write as call 3 is cut short and call 4 fails; injected then names
    // call 4, and stays empty if no fourth call comes.
    if (s.failNext) {
        s.failNext = false;
        s.injected = call;
        return Outcome::Fail;
    }
    if (s.counter != s.step)
        return Outcome::Pass;
    // A step that is not a write cannot be cut short, so in this mode it fails at once like
    // Mode::Fail.
    if (s.mode == Mode::ShortWriteThenFail && isWrite) {
        s.failNext = true;
        return Outcome::ShortWrite;
    }
    s.injected = call;
    return Outcome::Fail;
}

int fail()
{
    errno = state().err;
    return -1;
}

}  // namespace

void arm(int stepNumber, int err, Mode mode)
{
    State& s = state();
    s.armed = true;
    s.step = stepNumber;
    s.err = err;
    s.mode = mode;
    s.counter = 0;
    s.killName.clear();
    s.failNext = false;
    s.calls.clear();
    s.injected.reset();
    // Descriptors still open from before lose their path and written mark, so a test should arm
    // before the operation opens its files.
    s.fds.clear();
}

void armKillAt(const std::string& name, int nth)
{
    arm(nth, 0, Mode::Kill);
    // Must follow arm(), which clears the name. The name is the one given to step(): "write" also
    // covers pwrite.
    state().killName = name;
}

void armStopAt(const std::string& name, int nth)
{
    arm(nth, 0, Mode::Stop);
    state().killName = name;
}

// Leaves the recorded calls and the injected call in place, so they can be read afterwards.
void disarm()
{
    state().armed = false;
    state().failNext = false;
}

void skipSyncs(bool skip)
{
    state().skipSyncs = skip;
}

// Refers to the live list: later armed calls add to it and arm() empties it, so copy it to keep it
// across runs.
const std::vector<Call>& calls()
{
    return state().calls;
}

std::optional<Call> injected()
{
    return state().injected;
}

}  // namespace faults

using faults::Outcome;

namespace faults {

// The mode an open passes after its flags: only with a file it may create.
mode_t modeOf(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// A write step, failed or cut short as armed; `write(n)` writes n bytes.
template <typename Write>
ssize_t writeStep(int fd, size_t count, Write&& write)
{
    switch (step("write", pathOf(fd), false, true)) {
    case Outcome::Fail: return fail();
    case Outcome::ShortWrite:
        // Half of 9 bytes is 4, but half of 1 would be 0, so a single byte is written whole; the
        // following call still fails.
        if (count >= 2)
            count /= 2;
        break;
    case Outcome::Pass: break;
    }
    const ssize_t n = write(count);
    // The lookup comes first because operator[] would add an entry with an empty path for an
    // untracked descriptor, hiding its "fd N" name.
    if (n > 0 && state().fds.count(fd))
        state().fds[fd].written = true;
    return n;
}

}  // namespace faults

extern "C" {

int __wrap_open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = faults::modeOf(flags, ap);
    va_end(ap);
    const bool folder = (flags & O_DIRECTORY) != 0;
    // Opening the folder only to flush its entries is not a step of the
    // book's content.
    if (faults::step("open", path, folder, false) == Outcome::Fail)
        return faults::fail();
    const int fd = __real_open(path, flags, mode);
    // Tracked even while unarmed. Assigning the whole entry also replaces whatever an earlier use
    // of the same number left.
    if (fd >= 0)
        faults::state().fds[fd] = {path, folder, false};
    return fd;
}

int __wrap_flock(int fd, int operation)
{
    // A lock that cannot be taken is one of a file system without locks: the
    // work goes on unlocked.
    if (faults::step("flock", faults::pathOf(fd), true, false) == Outcome::Fail)
        return faults::fail();
    return __real_flock(fd, operation);
}

int __wrap_unlink(const char* path)
{
    // Only ever removes a temporary file or a spent recovery copy.
    if (faults::step("unlink", path, true, false) == Outcome::Fail)
        return faults::fail();
    return __real_unlink(path);
}

int __wrap_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    // An attribute that cannot be carried over sends the rewrite in place.
    if (faults::step("fsetxattr", faults::pathOf(fd), true, false) == Outcome::Fail)
        return faults::fail();
    return __real_fsetxattr(fd, name, value, size, flags);
}

int __wrap_close(int fd)
{
    // Closing the folder, or a file with nothing unsynced, can lose no data.
    const bool mayBeIgnored = faults::isFolder(fd) || !faults::wasWritten(fd);
    // Path and flags are read before the entry is erased. The entry goes whatever the outcome,
    // since both paths below release the number for reuse.
    const std::string target = faults::pathOf(fd);
    faults::state().fds.erase(fd);
    if (faults::step("close", target, mayBeIgnored, false) == Outcome::Fail) {
        __real_close(fd);  // Linux releases the descriptor even when close fails
        // Comes after the real close, which may set errno itself, so that the caller sees the
        // armed error.
        return faults::fail();
    }
    return __real_close(fd);
}

ssize_t __wrap_write(int fd, const void* buf, size_t count)
{
    return faults::writeStep(fd, count, [&](size_t n) { return __real_write(fd, buf, n); });
}

// A write at an offset is a write step like any other.
ssize_t __wrap_pwrite(int fd, const void* buf, size_t count, off_t offset)
{
    // The offset stays the same when the count is halved, so a short write puts down the first
    // half of the buffer.
    return faults::writeStep(fd, count, [&](size_t n) { return __real_pwrite(fd, buf, n, offset); });
}

ssize_t __wrap_pread(int fd, void* buf, size_t count, off_t offset)
{
    if (faults::step("pread", faults::pathOf(fd), false, false) == Outcome::Fail)
        return faults::fail();
    return __real_pread(fd, buf, count, offset);
}

// A build with _FORTIFY_SOURCE reads through glibc's checked pread: the same step.
ssize_t __wrap___pread_chk(int fd, void* buf, size_t count, off_t offset, size_t size)
{
    // Recorded as "pread" too, so step names do not depend on how the program was built.
    if (faults::step("pread", faults::pathOf(fd), false, false) == Outcome::Fail)
        return faults::fail();
    return __real___pread_chk(fd, buf, count, offset, size);
}

off_t __wrap_lseek(int fd, off_t offset, int whence)
{
    if (faults::step("lseek", faults::pathOf(fd), false, false) == Outcome::Fail)
        return faults::fail();
    return __real_lseek(fd, offset, whence);
}

int __wrap_fsync(int fd)
{
    // Returns before step(), so a skipped sync is neither recorded nor counted, and the written
    // mark stays.
    if (faults::state().skipSyncs && !faults::state().armed)
        return 0;
    if (faults::step("fsync", faults::pathOf(fd), faults::isFolder(fd), false) == Outcome::Fail)
        return faults::fail();
    const int r = __real_fsync(fd);
    // Only a successful sync clears the mark; after a failed one, a failing close still counts as
    // a possible loss.
    if (r == 0 && faults::state().fds.count(fd))
        faults::state().fds[fd].written = false;
    return r;
}

int __wrap_ftruncate(int fd, off_t length)
{
    if (faults::step("ftruncate", faults::pathOf(fd), false, false) == Outcome::Fail)
        return faults::fail();
    const int r = __real_ftruncate(fd, length);
    // A new length is a change to be synced, just like written bytes.
    if (r == 0 && faults::state().fds.count(fd))
        faults::state().fds[fd].written = true;
    return r;
}

int __wrap_rename(const char* from, const char* to)
{
    // The record names the destination, as do the other renames and links.
    if (faults::step("rename", to, false, false) == Outcome::Fail)
        return faults::fail();
    return __real_rename(from, to);
}

int __wrap_renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    if (faults::step("renameat2", to, false, false) == Outcome::Fail)
        return faults::fail();
    return __real_renameat2(fromFolder, from, toFolder, to, flags);
}

int __wrap_fchmod(int fd, mode_t mode)
{
    if (faults::step("fchmod", faults::pathOf(fd), false, false) == Outcome::Fail)
        return faults::fail();
    return __real_fchmod(fd, mode);
}

int __wrap_fchown(int fd, uid_t owner, gid_t group)
{
    // Keeping the owner is best effort: only root may give a file away.
    if (faults::step("fchown", faults::pathOf(fd), true, false) == Outcome::Fail)
        return faults::fail();
    return __real_fchown(fd, owner, group);
}

int __wrap_fstat(int fd, struct stat* st)
{
    if (faults::step("fstat", faults::pathOf(fd), false, false) == Outcome::Fail)
        return faults::fail();
    return __real_fstat(fd, st);
}

#ifdef NAVOKI_FAULT_AT_CALLS

// The calls relative to a folder's descriptor, and the few others, that the
// book's history makes: wrapped only where a test asks for them.

int __wrap_openat(int folder, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = faults::modeOf(flags, ap);
    va_end(ap);
    const bool isFolder = (flags & O_DIRECTORY) != 0;
    // Built for the records and the table only; the real call gets folder and path as passed. A
    // folder opened as "/tmp/h" and the path "a" give "/tmp/h/a", which in turn prefixes names
    // opened below it.
    const std::string target = faults::pathOf(folder) + "/" + path;
    if (faults::step("openat", target, isFolder, false) == Outcome::Fail)
        return faults::fail();
    const int fd = __real_openat(folder, path, flags, mode);
    if (fd >= 0)
        faults::state().fds[fd] = {target, isFolder, false};
    return fd;
}

int __wrap_renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (faults::step("renameat", faults::pathOf(toFolder) + "/" + to, false, false) == Outcome::Fail)
        return faults::fail();
    return __real_renameat(fromFolder, from, toFolder, to);
}

int __wrap_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    if (faults::step("linkat", faults::pathOf(toFolder) + "/" + to, false, false) == Outcome::Fail)
        return faults::fail();
    return __real_linkat(fromFolder, from, toFolder, to, flags);
}

int __wrap_link(const char* from, const char* to)
{
    if (faults::step("link", to, false, false) == Outcome::Fail)
        return faults::fail();
    return __real_link(from, to);
}

int __wrap_unlinkat(int folder, const char* path, int flags)
{
    if (faults::step("unlinkat", faults::pathOf(folder) + "/" + path, true, false) == Outcome::Fail)
        return faults::fail();
    return __real_unlinkat(folder, path, flags);
}

int __wrap_mkdir(const char* path, mode_t mode)
{
    if (faults::step("mkdir", path, false, false) == Outcome::Fail)
        return faults::fail();
    return __real_mkdir(path, mode);
}

int __wrap_fdatasync(int fd)
{
    if (faults::state().skipSyncs && !faults::state().armed)
        return 0;
    // Counted under its own name, so armKillAt("fsync", 1) does not stop here.
    if (faults::step("fdatasync", faults::pathOf(fd), faults::isFolder(fd), false) == Outcome::Fail)
        return faults::fail();
    return __real_fdatasync(fd);
}

#endif

}  // extern "C"
