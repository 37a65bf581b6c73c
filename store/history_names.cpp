/*
 * Packs a version's id, time, kind, line count and title into a file name, and derives the names
 * that tie a history to its book. The writer and the parser of version names share the kind table
 * and the hyphen layout, so a change to one needs the same change in the other. Both key functions
 * hash the path's bytes as given: two spellings of one path give two keys, which is why
 * realBookPath settles on one spelling.
 */
#include "store/history_names.h"

#include "store/entry_line.h"
#include "store/posix_io.h"
#include "store/text_fields.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <openssl/evp.h>
#include <stdexcept>

namespace navoki {

namespace {

constexpr std::string_view kVersionSuffix = ".txt";

// Indexed by the value of ChangeKind, so the order must follow the enum; the assertion below
// checks the count, not the order. Existing file names hold these words, so renaming one makes
// them unreadable.
constexpr std::array<std::string_view, 14> kKindNames = {
    "register", "delete",    "move",       "sort",        "import", "undo",         "redo",
    "restore",  "recovered", "linkdelete", "linkreplace", "merge",  "conflictcopy", "current"};
static_assert(kKindNames.size() == static_cast<std::size_t>(ChangeKind::Current) + 1);

std::string_view kindName(ChangeKind kind)
{
    return kKindNames[static_cast<std::size_t>(kind)];
}

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, std::string_view bytes)
{
    for (const char c : bytes) {
        // Without the cast, a byte from 0x80 up would be a negative index where char is signed.
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 0xF];
    }
}

// Room for the suffixes of the recovery copies within a file name's 255 bytes.
std::string readablePart(const std::string& realPath)
{
    constexpr std::size_t kReadableBytes = 100;
    std::string name = posix::fileNameOf(realPath);
    name.resize(std::min(name.size(), kReadableBytes));
    return name;
}

}  // namespace

std::string versionFileName(const Version& v)
{
    // Zero padding makes names sort by id up to ten digits. An undone delete with 12 lines and
    // title bytes 83 41 reads "0000000007-1700000000-undo.delete-12-8341.txt".
    char head[64];
    std::snprintf(head, sizeof head, "%010llu-%lld-", static_cast<unsigned long long>(v.id),
                  static_cast<long long>(v.kept));
    std::string name = head;
    name += kindName(v.change.kind);
    if (v.change.kind == ChangeKind::Undo || v.change.kind == ChangeKind::Redo) {
        name += '.';
        name += kindName(v.change.of);
    }
    name += "-" + std::to_string(v.lines) + "-";
    appendHex(name, v.change.title);
    name += kVersionSuffix;
    return name;
}

std::optional<Version> parseVersionName(std::string_view name)
{
    if (!name.ends_with(kVersionSuffix))
        return {};
    name.remove_suffix(kVersionSuffix.size());
    const std::vector<std::string_view> fields = split(name, '-');
    if (fields.size() != 5)
        return {};
    Version v;
    v.fileName = std::string(name) + std::string(kVersionSuffix);
    long long kept = 0;
    // An undo or a redo names the kind it took back or made again: "undo.delete".
    const std::vector<std::string_view> kinds = split(fields[2], '.');
    const auto kind = std::find(kKindNames.begin(), kKindNames.end(), kinds[0]);
    // With no second word this falls back to the first kind, so end() means only an unknown word
    // after the dot.
    const auto of = kinds.size() == 2 ? std::find(kKindNames.begin(), kKindNames.end(), kinds[1]) : kKindNames.begin();
    if (kinds.size() > 2 || of == kKindNames.end())
        return {};
    // Ids of any length the program writes are read; one so large that the
    // next could not follow it is left alone, as a file of someone else's.
    if (!parseNumber(fields[0], v.id) || v.id >= std::numeric_limits<std::uint64_t>::max() / 2 ||
        !parseNumber(fields[1], kept) || kind == kKindNames.end() || !parseNumber(fields[3], v.lines) ||
        fields[4].size() % 2 != 0 || fields[4].size() > 2 * kTitleFieldBytes)
        return {};
    v.kept = static_cast<std::time_t>(kept);
    v.change.kind = static_cast<ChangeKind>(kind - kKindNames.begin());
    v.change.of = static_cast<ChangeKind>(of - kKindNames.begin());
    // The length checks above leave an even count of at most 48 digits, so each step has a full
    // pair.
    for (std::size_t i = 0; i < fields[4].size(); i += 2) {
        unsigned char byte = 0;
        if (!parseNumber(fields[4].substr(i, 2), byte, 16))
            return {};
        v.change.title += static_cast<char>(byte);
    }
    return v;
}

std::string realBookPath(const std::string& path)
{
    const std::string target = posix::resolveLinks(path);
    const std::string name = posix::fileNameOf(target);
    // Only the folder has to exist, so a missing book still gets its path. The string realpath
    // returns is allocated with malloc and must be freed here.
    if (char* folder = ::realpath(posix::folderOf(target).c_str(), nullptr)) {
        std::string full = std::string(folder) + "/" + name;
        std::free(folder);
        return full;
    }
    std::error_code ec;
    return std::filesystem::absolute(target, ec).lexically_normal().native();
}

std::string historyKeyOf(const std::string& realPath)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(realPath.data(), realPath.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    // At most 100 name bytes, a dot and 32 hex digits: 133 bytes.
    std::string key = readablePart(realPath) + ".";
    // 128 of the 256 bits keep the name short and still beyond any search.
    appendHex(key, std::string_view(reinterpret_cast<const char*>(digest), std::min(size, 16u)));
    return key;
}

std::string legacyHistoryKeyOf(const std::string& realPath)
{
    posix::StreamHash hash;
    hash.add(realPath);
    // Sixteen digits for the 64-bit value and the terminating null.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash.value()));
    return readablePart(realPath) + "." + hex;
}

std::string bookRecordText(const std::string& realPath)
{
    return realPath + "\n";
}

std::optional<std::string> bookRecordPath(std::string_view text)
{
    // The required final newline rejects a record cut short before its end; the shortest text
    // accepted is "/" with its newline.
    if (text.size() < 2 || text.back() != '\n' || text.front() != '/')
        return {};
    text.remove_suffix(1);
    if (text.find('\n') != std::string_view::npos || text.find('\0') != std::string_view::npos)
        return {};
    return std::string(text);
}

}  // namespace navoki
