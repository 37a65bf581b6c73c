#pragma once

#include <string>

namespace navoki::browsers {

// A folder of our own (mode 0700, under $XDG_RUNTIME_DIR, else /tmp) that
// holds copies of a browser's files while they are read. It is removed with
// everything in it when the object goes, when a read fails, and when the
// program is ended by Ctrl+C (SIGINT), SIGTERM or SIGHUP while it exists:
// a handler removes every such folder, then lets the signal take its course.
class PrivateFolder {
public:
    // Throws IoError when no folder can be made.
    PrivateFolder();
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` in the folder. Only the names in kCopyNames are
    // removed by the signal handler; other names only by the destructor.
    std::string file(const char* name) const { return path_ + '/' + name; }

    // The names the copies and SQLite's own side files take.
    static constexpr const char* kCopyNames[] = {"copy", "copy-wal", "copy-shm", "copy-journal"};

private:
    std::string path_;
    int slot_ = -1;
};

}  // namespace navoki::browsers
