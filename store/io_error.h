#pragma once

#include <stdexcept>
#include <string>

namespace navoki {

// Windows-style error numbers, kept because users know the messages by them.
enum IoErrorNumber : int {
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kNotEnoughMemory = 8,
    kSharingViolation = 32,
    kReadPastEnd = 100,
    kDiskWriteError = 101,
    kInvalidNumeric = 106,
    kDiskFull = 112,
    kInvalidName = 123,  // an empty or unusable file name
    // errno values without a Windows counterpart are reported as
    // kUnmappedBase + errno, a range that no fixed message uses.
    kUnmappedBase = 1000,
};

// A failed file step. what() is the user-facing text (UTF-8) without the
// full stop that the error display adds.
class IoError : public std::runtime_error {
public:
    // `systemError` is the errno value behind the error, 0 when there is none.
    explicit IoError(int number, int systemError = 0);
    // With a text of its own, which says more than the number's: which file,
    // and what is going on.
    IoError(int number, const std::string& text, int systemError = 0);
    int number() const noexcept { return number_; }

    static std::string textFor(int number);

    // What the terminal commands print: a text that shows only its number
    // ("I/O ｴﾗｰ (112)") is followed by the system's own words for the error
    // ("I/O ｴﾗｰ (112): No space left on device").
    std::string terminalText() const;

private:
    int number_;
    int systemError_;
};

// Maps an errno value from an operation on `path` to the error number.
int ioErrorNumberFromErrno(int err, const std::string& path);

// Throws the IoError for errno `err` met while working on `path`.
[[noreturn]] void throwIoError(int err, const std::string& path);

}  // namespace navoki
