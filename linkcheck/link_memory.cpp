/*
 * Keeps link check results in a map by URL and carries them to and from a tab separated text file.
 * load() fills the map, find() and due() read it, remember() changes it in memory alone, and
 * save() writes all of it out, so a result is lost unless save() follows. Both directions share
 * one escaping, which keeps tabs and line ends out of the fields so that a line can be split
 * before it is decoded.
 */
#include "linkcheck/link_memory.h"

#include "store/book_writer.h"
#include "store/file_bytes.h"
#include "store/io_error.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace navoki::linkcheck {

namespace {

// The backslash is doubled as well, so that a URL holding a real backslash and a "t" does not come
// back from unescaped() as a tab.
std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Undoes escaped() from left to right, taking each backslash with the character after it. An
// unknown pair gives its second character, which also turns a doubled backslash into one; a lone
// backslash at the end is kept.
std::string unescaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// N tabs give N + 1 fields, empty ones included, and an empty line gives one empty field. The
// views point into the caller's bytes, which must outlive them.
std::vector<std::string_view> fieldsOf(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos)
            return fields;
        at = tab + 1;
    }
}

// The folder and those above it, each made private to the user.
void makeFolder(const std::string& folder)
{
    if (folder.empty() || ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return;
    if (errno != ENOENT)
        throwIoError(errno, folder);
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0)
        throwIoError(ENOENT, folder);
    // Recursion makes the missing parents first, then the folder is tried again. EEXIST counts as
    // success there too, since another process may have made it in between.
    makeFolder(folder.substr(0, slash));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throwIoError(errno, folder);
}

}  // namespace

std::string LinkMemory::fileFor(const std::string& bookPath)
{
    return recoveryFolder() + "/linkcheck/" + stateKeyOf(bookPath) + ".tsv";
}

void LinkMemory::load()
{
    entries_.clear();
    std::string bytes;
    try {
        bytes = readFileBytes(file_);
    } catch (const IoError&) {
        // Any IoError ends here, not just a missing file, and the memory stays empty because it
        // was cleared first.
        return;
    }
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            end = bytes.size();
        const std::vector<std::string_view> fields = fieldsOf(std::string_view(bytes).substr(at, end - at));
        // Moved on before the checks below, since a `continue` that left `at` behind would read
        // the same line for ever.
        at = end + 1;
        Entry entry;
        if (fields.size() != 5 || !resultOfKey(fields[1], entry.result))
            continue;
        char* stop = nullptr;
        const std::string seconds(fields[0]);
        entry.checkedAt = std::strtoll(seconds.c_str(), &stop, 10);
        // The whole field must be a number: "170x" and an empty field both drop the line. The
        // status is read less strictly and becomes 0 when it is no number.
        if (stop == seconds.c_str() || *stop)
            continue;
        entry.status = std::strtol(std::string(fields[2]).c_str(), nullptr, 10);
        entry.finalUrl = unescaped(fields[4]);
        // When a URL stands on several lines, the last one wins.
        entries_[unescaped(fields[3])] = std::move(entry);
    }
}

void LinkMemory::save() const
{
    makeFolder(file_.substr(0, file_.rfind('/')));
    std::string text;
    for (const auto& [url, entry] : entries_) {
        text += std::to_string(entry.checkedAt) + '\t' + keyOf(entry.result) + '\t' + std::to_string(entry.status) +
                '\t' + escaped(url) + '\t' + escaped(entry.finalUrl) + '\n';
    }
    // The work file lies in the target's folder, so the rename stays within one file system and
    // replaces the old file in one step. The process id keeps two running processes from writing
    // to the same work file.
    const std::string work = file_ + ".new" + std::to_string(::getpid());
    const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throwIoError(errno, work);
    std::size_t written = 0;
    while (written < text.size()) {
        // write() may take fewer bytes than asked, so the loop goes on from what was written.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, because close() and unlink() may overwrite errno.
            const int error = errno;
            ::close(fd);
            ::unlink(work.c_str());
            throwIoError(error, work);
        }
        written += static_cast<std::size_t>(n);
    }
    // The rename runs only after close() succeeded, as close() can still report a failed write;
    // the old file then stays in place.
    if (::close(fd) != 0 || ::rename(work.c_str(), file_.c_str()) != 0) {
        const int error = errno;
        ::unlink(work.c_str());
        throwIoError(error, file_);
    }
}

// The pointer leads into the map: remember() for the same URL changes what it shows, and load()
// makes it invalid.
const LinkMemory::Entry* LinkMemory::find(const std::string& url) const
{
    const auto found = entries_.find(url);
    return found == entries_.end() ? nullptr : &found->second;
}

void LinkMemory::remember(const LinkResult& result, std::int64_t now)
{
    entries_[result.url] = {result.result, now, result.status, result.finalUrl};
}

std::vector<LinkLine> LinkMemory::due(const std::vector<LinkLine>& links, std::int64_t now,
                                      std::chrono::seconds maxAge) const
{
    std::vector<LinkLine> due;
    for (const LinkLine& link : links) {
        const Entry* entry = find(link.url);
        // The age must exceed the limit: with a `maxAge` of 3600 and `now` 10000, a link checked
        // at 6400 is left out and one checked at 6399 is due. The order of `links` is kept, and so
        // are repeated URLs.
        if (!entry || !worksStill(entry->result) || now - entry->checkedAt > maxAge.count())
            due.push_back(link);
    }
    return due;
}

std::int64_t secondsNow()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace navoki::linkcheck
