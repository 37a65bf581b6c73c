#include "browsers/private_copy.h"

#include "store/io_error.h"
#include "store/posix_io.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace navoki::browsers {

namespace {

// The folders alive now, for the signal handler: fixed buffers, written
// before a slot is marked in use, so the handler only reads finished paths
// and calls only unlink and rmdir, both safe in a handler.
constexpr int kSlots = 8;
constexpr std::size_t kPathBytes = 512;
struct Slot {
    std::atomic<bool> used{false};
    char path[kPathBytes] = {};
};
std::array<Slot, kSlots> slots;
std::mutex slotsMutex;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(kSignals)];
std::once_flag installed;

void removeSlot(const char* folder)
{
    char name[kPathBytes + 32];
    for (const char* file : PrivateFolder::kCopyNames) {
        const std::size_t folderBytes = std::strlen(folder);
        const std::size_t fileBytes = std::strlen(file);
        if (folderBytes + 1 + fileBytes + 1 > sizeof name)
            continue;
        std::memcpy(name, folder, folderBytes);
        name[folderBytes] = '/';
        std::memcpy(name + folderBytes + 1, file, fileBytes + 1);
        ::unlink(name);
    }
    ::rmdir(folder);
}

void onSignal(int signal)
{
    const int savedErrno = errno;
    for (Slot& slot : slots) {
        if (slot.used.load())
            removeSlot(slot.path);
    }
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (kSignals[i] != signal)
            continue;
        // The signal then does what it did before: delivered again once this
        // handler returns, it ends the program or reaches the first handler.
        ::sigaction(signal, &previous[i], nullptr);
        ::raise(signal);
    }
    errno = savedErrno;
}

void installHandler()
{
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction ours {};
        ours.sa_handler = onSignal;
        sigemptyset(&ours.sa_mask);
        ::sigaction(kSignals[i], nullptr, &previous[i]);
        // A signal the program ignores (nohup) stays ignored.
        if (previous[i].sa_handler == SIG_IGN)
            continue;
        ::sigaction(kSignals[i], &ours, nullptr);
    }
}

std::string baseFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            ::access(runtime, W_OK | X_OK) == 0)
            return runtime;
    }
    return "/tmp";
}

}  // namespace

PrivateFolder::PrivateFolder()
{
    std::call_once(installed, installHandler);
    std::string pattern = baseFolder() + "/navoki-browser-XXXXXX";
    if (pattern.size() >= kPathBytes)
        pattern = "/tmp/navoki-browser-XXXXXX";
    // The signals wait while the folder is made and put in its slot, so that
    // none is left behind between the two.
    sigset_t blocked;
    sigset_t old;
    sigemptyset(&blocked);
    for (const int signal : kSignals)
        sigaddset(&blocked, signal);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old);
    const char* made = ::mkdtemp(pattern.data());
    const int err = errno;
    if (made) {
        path_ = pattern;
        const std::lock_guard lock(slotsMutex);
        for (int i = 0; i < kSlots; ++i) {
            if (!slots[static_cast<std::size_t>(i)].used.load()) {
                Slot& slot = slots[static_cast<std::size_t>(i)];
                std::memcpy(slot.path, path_.c_str(), path_.size() + 1);
                slot.used.store(true);
                slot_ = i;
                break;
            }
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!made)
        throwIoError(err, pattern);
    if (slot_ < 0) {
        ::rmdir(path_.c_str());
        throw IoError(kTooManyOpenFiles, EMFILE);
    }
}

PrivateFolder::~PrivateFolder()
{
    // Whatever else SQLite left there goes too.
    posix::forEachEntry(path_, [](int dir, const char* name) {
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            ::unlinkat(dir, name, 0);
    });
    ::rmdir(path_.c_str());
    const std::lock_guard lock(slotsMutex);
    slots[static_cast<std::size_t>(slot_)].used.store(false);
}

}  // namespace navoki::browsers
