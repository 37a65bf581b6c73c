/*
 * Takes a file's identity from its status and decides when that status is too weak to show a
 * change.
 */
#include "store/file_identity.h"

#include "store/posix_io.h"

namespace navoki {

namespace {

constexpr off_t kAlwaysHashUpTo = 1 << 20;
constexpr time_t kClockSlackSeconds = 2;

}  // namespace

FileIdentity FileIdentity::of(const struct stat& st)
{
    FileIdentity id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modified = st.st_mtim;
    id.takenAt = posix::now();
    return id;
}

bool FileIdentity::needsBytes() const
{
    // For a 2 MiB file taken at second 100, a modification at 98 or later needs the bytes, one at
    // 97 does not.
    return size <= kAlwaysHashUpTo || modified.tv_sec >= takenAt.tv_sec - kClockSlackSeconds;
}

bool FileIdentity::sameStatus(const struct stat& st) const
{
    return known && st.st_dev == device && st.st_ino == inode && st.st_size == size &&
           st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec;
}

}  // namespace navoki
