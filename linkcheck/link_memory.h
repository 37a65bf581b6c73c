#pragma once

#include "linkcheck/link_check.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace navoki::linkcheck {

// What the last checks of one book found, per URL: the result and when. Kept
// in $XDG_STATE_HOME/navoki/linkcheck/<the book's state key>.tsv, one URL a
// line: seconds since the epoch, result key, status, URL, final URL, tab
// separated (a tab, a line end or a backslash in them written as \t, \n, \r,
// \\). The book itself is never touched.
class LinkMemory {
public:
    struct Entry {
        Result result = Result::NotChecked;
        std::int64_t checkedAt = 0;  // seconds since the epoch
        long status = 0;
        std::string finalUrl;
    };

    // The file that keeps the results of the book at `bookPath`.
    static std::string fileFor(const std::string& bookPath);

    explicit LinkMemory(std::string file) : file_(std::move(file)) {}

    // Reads the file; a missing file is an empty memory, a damaged line is
    // skipped.
    void load();
    // Writes the file whole (a new file renamed over the old one). Throws
    // IoError.
    void save() const;

    const Entry* find(const std::string& url) const;
    void remember(const LinkResult& result, std::int64_t now);
    std::size_t size() const { return entries_.size(); }

    // The links to check again: those never checked, those that did not work
    // when last checked, and those checked longer than `maxAge` before `now`.
    std::vector<LinkLine> due(const std::vector<LinkLine>& links, std::int64_t now, std::chrono::seconds maxAge) const;

private:
    std::string file_;
    std::map<std::string, Entry> entries_;
};

std::int64_t secondsNow();

}  // namespace navoki::linkcheck
