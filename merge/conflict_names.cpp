#include "merge/conflict_names.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <system_error>

namespace navoki {

const std::vector<ConflictPattern>& conflictPatterns()
{
    static const std::vector<ConflictPattern> patterns = {
        {SyncTool::Syncthing, R"(\.sync-conflict-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})-[A-Z0-9]{7})",
         "book.sync-conflict-20240131-235959-ABCDEF7.txt"},
        {SyncTool::Nextcloud, R"( \(conflicted copy (\d{4})-(\d{2})-(\d{2}) (\d{2})(\d{2})(\d{2})\))",
         "book (conflicted copy 2024-01-31 235959).txt"},
        {SyncTool::OwnCloud, R"(_conflict-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2}))",
         "book_conflict-20240131-235959.txt"},
        {SyncTool::Dropbox, R"( \([^()]+'s conflicted copy (\d{4})-(\d{2})-(\d{2})\)(?: \(\d{1,4}\))?)",
         "book (Taro's conflicted copy 2024-01-31).txt, book (Taro's conflicted copy 2024-01-31) (1).txt"},
    };
    return patterns;
}

namespace {

struct CompiledPattern {
    SyncTool tool;
    std::regex regex;
};

const std::vector<CompiledPattern>& compiledPatterns()
{
    static const std::vector<CompiledPattern> compiled = [] {
        std::vector<CompiledPattern> all;
        for (const ConflictPattern& p : conflictPatterns())
            all.push_back({p.tool, std::regex(p.pattern, std::regex::ECMAScript | std::regex::optimize)});
        return all;
    }();
    return compiled;
}

int numberOf(const std::csub_match& group)
{
    return group.matched ? std::stoi(group.str()) : 0;
}

// The name's date and time as UTC seconds; nothing for a date that is none.
std::optional<std::time_t> timeOf(const std::cmatch& m)
{
    const int year = numberOf(m[1]);
    const int month = numberOf(m[2]);
    const int day = numberOf(m[3]);
    const int hour = m.size() > 4 ? numberOf(m[4]) : 0;
    const int minute = m.size() > 5 ? numberOf(m[5]) : 0;
    const int second = m.size() > 6 ? numberOf(m[6]) : 0;
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return ::timegm(&tm);
}

}  // namespace

std::optional<ConflictCopy> conflictCopyName(std::string_view bookName, std::string_view name)
{
    const std::size_t dot = bookName.rfind('.');
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? bookName : bookName.substr(0, dot);
    const std::string_view extension = stem.size() == bookName.size() ? std::string_view{} : bookName.substr(dot);
    if (name.size() <= stem.size() + extension.size() || !name.starts_with(stem) || !name.ends_with(extension))
        return std::nullopt;
    const std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - extension.size());
    for (const CompiledPattern& p : compiledPatterns()) {
        std::cmatch m;
        if (!std::regex_match(middle.data(), middle.data() + middle.size(), m, p.regex))
            continue;
        const std::optional<std::time_t> when = timeOf(m);
        if (!when)
            continue;
        return ConflictCopy{std::string(name), p.tool, *when};
    }
    return std::nullopt;
}

std::vector<ConflictCopy> findConflictCopies(const std::string& bookPath)
{
    namespace fs = std::filesystem;
    const fs::path book(bookPath);
    const std::string bookName = book.filename().string();
    const fs::path folder = book.has_parent_path() ? book.parent_path() : fs::path(".");
    std::vector<ConflictCopy> copies;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::optional<ConflictCopy> copy = conflictCopyName(bookName, name);
        std::error_code kindError;
        if (!copy || !it->is_regular_file(kindError))
            continue;
        copy->path = (book.has_parent_path() ? (folder / name) : fs::path(name)).string();
        copies.push_back(std::move(*copy));
    }
    std::sort(copies.begin(), copies.end(), [](const ConflictCopy& x, const ConflictCopy& y) {
        return x.when != y.when ? x.when < y.when : x.path < y.path;
    });
    return copies;
}

}  // namespace navoki
