#pragma once

// Shared pieces of the fuzz targets: a failed check prints what differed and
// aborts, so libFuzzer keeps the input; a private folder holds the files that
// the targets write.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                              \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

namespace fuzz_support {

// A folder of its own for this process, removed at exit.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "navoki-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = tmpl;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string file(const char* name) const { return (path_ / name).string(); }

    // The names in the folder, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Empties the folder.
    void clear() const
    {
        for (const auto& e : std::filesystem::directory_iterator(path_))
            std::filesystem::remove_all(e.path());
    }

private:
    std::filesystem::path path_;
};

inline ScratchFolder& scratch()
{
    static ScratchFolder folder;
    return folder;
}

inline void writeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(in.good());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of book content by the reading rules, written as plainly as
// possible: CR or CR LF ends a line, a lone LF is a byte of the line, the
// first Ctrl-Z ends the content, and a last line without a line end counts.
inline std::vector<std::string> referenceLines(std::string_view data)
{
    std::vector<std::string> lines;
    std::string current;
    bool open = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char b = data[i];
        if (b == 0x1A)
            break;
        if (b == '\r') {
            lines.push_back(current);
            current.clear();
            open = false;
            if (i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
        } else {
            current.push_back(b);
            open = true;
        }
    }
    if (open)
        lines.push_back(current);
    return lines;
}

inline std::string joinWithCrLf(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

}  // namespace fuzz_support
