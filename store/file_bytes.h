#pragma once

#include "store/io_error.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace navoki {

// Runs `work`; running out of memory while it builds what it will write is
// reported as the error 8, before anything of it is written.
template <typename Work>
decltype(auto) reportingOutOfMemory(Work&& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw IoError(kNotEnoughMemory);
    } catch (const std::length_error&) {
        throw IoError(kNotEnoughMemory);
    }
}

inline constexpr std::size_t kReadChunk = 1 << 20;

// Reads the open file `fd` from its position to its end, a chunk at a time,
// handing each to `use(std::string_view)`. Throws IoError for `path`. With
// the file's `size` known, a small file gets a buffer of its size (and a
// byte to see its end), not a whole chunk; a file that has grown since is
// still read to its end.
template <typename Use>
void readPieces(int fd, const std::string& path, Use&& use, off_t size = static_cast<off_t>(kReadChunk))
{
    const auto wanted = size < 0 ? kReadChunk : static_cast<std::size_t>(size) + 1;
    std::string buffer(std::clamp<std::size_t>(wanted, 4096, kReadChunk), '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwIoError(errno, path);
        }
        if (n == 0)
            return;
        use(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

// The whole content of the regular file `path`. Throws IoError; running out
// of memory is the error 8.
std::string readFileBytes(const std::string& path);

}  // namespace navoki
