/*
 * Reads a whole regular file into one string by joining the pieces that readPieces hands over.
 */
#include "store/file_bytes.h"

#include "store/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace navoki {

std::string readFileBytes(const std::string& path)
{
    if (path.empty())
        throw IoError(kInvalidName);
    struct stat st;
    posix::UniqueFd fd(posix::openRegular(path, O_RDONLY, st));
    if (fd.get() < 0)
        throwIoError(errno, path);
    std::string data;
    reportingOutOfMemory([&] {
        // The size is only a starting capacity: append still grows the string when the file has
        // become longer since its status was taken.
        data.reserve(static_cast<std::size_t>(st.st_size));
        posix::prefault(data.data(), static_cast<std::size_t>(st.st_size), posix::PageUse::Sequential);
        readPieces(
            fd.get(), path, [&](std::string_view piece) { data.append(piece); }, st.st_size);
    });
    posix::closeChecked(fd, path);
    return data;
}

}  // namespace navoki
