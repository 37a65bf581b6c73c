#include "store/io_error.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace navoki {

IoError::IoError(int number) : std::runtime_error(textFor(number)), number_(number) {}

std::string IoError::textFor(int number)
{
    switch (number) {
    case kFileNotFound: return "ﾌｧｲﾙが見つかりません";
    case kPathNotFound: return "不正なﾌｧｲﾙ名です";
    case kTooManyOpenFiles: return "ｵｰﾌﾟﾝしたﾌｧｲﾙが多すぎます";
    case kAccessDenied: return "ﾌｧｲﾙへのｱｸｾｽが拒否されました";
    case kReadPastEnd: return "ﾌｧｲﾙの末尾以降を読み込みました";
    case kDiskWriteError: return "ﾃﾞｨｽｸがいっぱいです";
    case kInvalidNumeric: return "入力値が数値ではありません";
    default: return "I/O ｴﾗｰ (" + std::to_string(number) + ")";
    }
}

namespace {

// ENOENT means "file not found" when the folder exists, "path not found"
// when a folder on the way is missing.
bool parentFolderExists(const std::string& path)
{
    std::filesystem::path p(path);
    std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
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
    throw IoError(ioErrorNumberFromErrno(err, path));
}

}  // namespace navoki
