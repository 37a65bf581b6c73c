/*
 * Turns a failed system call's errno into a numbered error with a text for the user. throwIoError
 * maps the errno to a number and keeps both in the exception, and the constructor picks the text
 * from the number unless the caller brings one. terminalText later uses the kept errno to add
 * detail.
 */
#include "store/io_error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace navoki {

IoError::IoError(int number, int systemError)
    : std::runtime_error(textFor(number)), number_(number), systemError_(systemError)
{
}

IoError::IoError(int number, const std::string& text, int systemError)
    : std::runtime_error(text), number_(number), systemError_(systemError)
{
}

namespace {

// The errors that have a text of their own; nullptr for the general form.
const char* namedText(int number)
{
    switch (number) {
    case kFileNotFound: return "ﾌｧｲﾙが見つかりません";
    case kPathNotFound: return "不正なﾌｧｲﾙ名です";
    case kTooManyOpenFiles: return "ｵｰﾌﾟﾝしたﾌｧｲﾙが多すぎます";
    case kAccessDenied: return "ﾌｧｲﾙへのｱｸｾｽが拒否されました";
    case kReadPastEnd: return "ﾌｧｲﾙの末尾以降を読み込みました";
    case kDiskWriteError: return "ﾃﾞｨｽｸがいっぱいです";
    case kInvalidNumeric: return "入力値が数値ではありません";
    default: return nullptr;
    }
}

}  // namespace

std::string IoError::textFor(int number)
{
    const char* named = namedText(number);
    // Number 32 has no named text, for example, so it gives "I/O ｴﾗｰ (32)".
    return named ? named : "I/O ｴﾗｰ (" + std::to_string(number) + ")";
}

std::string IoError::terminalText() const
{
    int err = systemError_;
    // Without a stored errno, one is worked out from the number where possible: 8 gives ENOMEM,
    // and 1005 gives errno 5.
    if (err == 0 && number_ == kNotEnoughMemory)
        err = ENOMEM;
    else if (err == 0 && number_ > kUnmappedBase)
        err = number_ - kUnmappedBase;
    // The number decides here, so a caller's own text under a named number such as kAccessDenied
    // is also returned without the system's words.
    if (namedText(number_) || err == 0)
        return what();
    return what() + std::string(": ") + std::strerror(err);
}

namespace {

// ENOENT means "file not found" when the folder exists, "path not found"
// when a folder on the way is missing.
bool parentFolderExists(const std::string& path)
{
    std::filesystem::path p(path);
    std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    // With an error code the check does not throw; a folder that cannot be examined counts as
    // missing.
    std::error_code ec;
    return std::filesystem::is_directory(parent, ec);
}

}  // namespace

int ioErrorNumberFromErrno(int err, const std::string& path)
{
    switch (err) {
    case ENOENT: return parentFolderExists(path) ? kFileNotFound : kPathNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kAccessDenied;
    case ENOMEM: return kNotEnoughMemory;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case ETXTBSY:
    case EAGAIN: return kSharingViolation;
    default: return kUnmappedBase + err;
    }
}

void throwIoError(int err, const std::string& path)
{
    // ENOSPC and EDQUOT both become kDiskFull, so the errno is passed along to keep them apart in
    // terminalText.
    throw IoError(ioErrorNumberFromErrno(err, path), err);
}

}  // namespace navoki
