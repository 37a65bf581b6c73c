#pragma once

#include <cstdint>
#include <ctime>
#include <sys/stat.h>

namespace navoki {

// What identifies one version of a file cheaply: the file (device and inode),
// its size and its modification time, and the hash of its bytes where the
// time alone could miss a change.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec takenAt{};  // when the identity was taken
    bool hashed = false;
    std::uint64_t hash = 0;

    // The file's status as it stands now; the hash is filled in separately.
    static FileIdentity of(const struct stat& st);

    // A change made right after the identity was taken can keep the same
    // modification time (the file system's clock is coarse), and a small
    // file is cheap to read: then the bytes decide.
    bool needsBytes() const;

    // Same file, size and modification time.
    bool sameStatus(const struct stat& st) const;
};

}  // namespace navoki
