/*
 * Recognises conflict copies of a book by file name alone and reads their date from it.
 * findConflictCopies() walks the book's folder and hands each name to conflictCopyName(), which
 * cuts off the book's stem and extension and tries the middle against each pattern of the table.
 * The matcher collects the digits it passes as one string, from which timeOf() takes date and time
 * by position. A new pattern therefore has to give its digits in the order year, month, day, hour,
 * minute, second.
 */
#include "merge/conflict_names.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace navoki {

const std::vector<ConflictPattern>& conflictPatterns()
{
    static const std::vector<ConflictPattern> patterns = {
        {SyncTool::Syncthing, ".sync-conflict-########-######-@@@@@@@", false,
         "book.sync-conflict-20240131-235959-ABCDEF7.txt"},
        {SyncTool::Nextcloud, " (conflicted copy ####-##-## ######)", false,
         "book (conflicted copy 2024-01-31 235959).txt"},
        {SyncTool::OwnCloud, "_conflict-########-######", false, "book_conflict-20240131-235959.txt"},
        {SyncTool::Dropbox, " (*'s conflicted copy ####-##-##)", true,
         "book (Taro's conflicted copy 2024-01-31).txt, book (Taro's conflicted copy 2024-01-31) (1).txt"},
    };
    return patterns;
}

namespace {

// Whether `name` from `at` on is `pattern` from `p` on, then the rest
// `after` accepts; the digits met are collected in `digits`.
template <typename After>
bool matches(std::string_view pattern, std::size_t p, std::string_view name, std::size_t at, std::string& digits,
             const After& after)
{
    for (; p < pattern.size(); ++p, ++at) {
        const char want = pattern[p];
        if (want == '*') {
            // One or more characters other than brackets, the fewest first.
            for (std::size_t end = at + 1; end <= name.size() && name[end - 1] != '(' && name[end - 1] != ')'; ++end) {
                // A try that fails further on may have added digits. They are cut off again, or
                // they would shift the positions timeOf() reads.
                const std::size_t kept = digits.size();
                if (matches(pattern, p + 1, name, end, digits, after))
                    return true;
                digits.resize(kept);
            }
            // The recursive call has matched everything after the `*`, so when no length fits,
            // nothing is left to try. For an owner "Al's", the `*` first takes "A", then "Al",
            // which fails after its "'s", and fits at "Al's".
            return false;
        }
        if (at >= name.size())
            return false;
        const char c = name[at];
        const bool digit = c >= '0' && c <= '9';
        if (want == '#') {
            if (!digit)
                return false;
            digits += c;
        } else if (want == '@') {
            // A digit met here is not collected: the 7 of "ABCDEF7" is no part of the date.
            if (!digit && !(c >= 'A' && c <= 'Z'))
                return false;
        } else if (c != want) {
            return false;
        }
    }
    return after(name.substr(at));
}

// " (N)", N of one to four digits.
bool isNumber(std::string_view rest)
{
    // The shortest is " (1)" with 4 characters, the longest " (1234)" with 7. The size is tested
    // first, so the cut below leaves one to four characters.
    if (rest.size() < 4 || rest.size() > 7 || !rest.starts_with(" (") || !rest.ends_with(')'))
        return false;
    for (const char c : rest.substr(2, rest.size() - 3)) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Digits that are not there count as 0, so a name with a date alone gets the time 00:00:00.
// std::stoi cannot fail here, as the matcher collects nothing but digits and at most four are
// read.
int numberAt(const std::string& digits, std::size_t at, std::size_t length)
{
    return at + length <= digits.size() ? std::stoi(digits.substr(at, length)) : 0;
}

// The name's date and time (YYYYMMDD, then HHMMSS or nothing) as UTC
// seconds; nothing for a date that is none.
std::optional<std::time_t> timeOf(const std::string& digits)
{
    const int year = numberAt(digits, 0, 4);
    const int month = numberAt(digits, 4, 2);
    const int day = numberAt(digits, 6, 2);
    const int hour = numberAt(digits, 8, 2);
    const int minute = numberAt(digits, 10, 2);
    const int second = numberAt(digits, 12, 2);
    // Second 60 is let through for a leap second; timegm() carries it into the next minute.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0, so 20240131 becomes 124, 0 and 31.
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
    // A name whose only dot comes first, such as ".book", is all stem and has no extension.
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? bookName : bookName.substr(0, dot);
    const std::string_view extension = stem.size() == bookName.size() ? std::string_view{} : bookName.substr(dot);
    // The size test keeps the book from being its own copy, and keeps stem and extension from
    // overlapping in a short name, which would make the length below wrap.
    if (name.size() <= stem.size() + extension.size() || !name.starts_with(stem) || !name.ends_with(extension))
        return std::nullopt;
    // For "book.txt" and "book_conflict-20240131-235959.txt" this is "_conflict-20240131-235959".
    const std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - extension.size());
    for (const ConflictPattern& p : conflictPatterns()) {
        std::string digits;
        const auto rest = [&](std::string_view after) { return after.empty() || (p.numbered && isNumber(after)); };
        if (!matches(p.pattern, 0, middle, 0, digits, rest))
            continue;
        const std::optional<std::time_t> when = timeOf(digits);
        if (!when)
            continue;
        // The path is the bare file name here; findConflictCopies() puts the folder before it.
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
    // The error code forms do not throw. An error in the middle of the walk ends it, and the
    // copies found so far are returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::optional<ConflictCopy> copy = conflictCopyName(bookName, name);
        std::error_code kindError;
        if (!copy || !it->is_regular_file(kindError))
            continue;
        // A book given without a folder gets copies without one, not "./" paths.
        copy->path = (book.has_parent_path() ? (folder / name) : fs::path(name)).string();
        copies.push_back(std::move(*copy));
    }
    // A folder is listed in no set order; the path settles equal times, so that the result is the
    // same on each run.
    std::sort(copies.begin(), copies.end(), [](const ConflictCopy& x, const ConflictCopy& y) {
        return x.when != y.when ? x.when < y.when : x.path < y.path;
    });
    return copies;
}

}  // namespace navoki
