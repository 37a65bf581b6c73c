#pragma once

#include "store/io_error.h"

#include <string>

namespace navoki {

// A version that could not be kept, or a step that could not be recorded.
// The text names the history's folder.
class HistoryError : public IoError {
public:
    HistoryError(int err, const std::string& folder);
    // `notFolder`, on the way to the history's folder, is a file.
    HistoryError(const std::string& folder, const std::string& notFolder);
    // The folder records another book (`recorded`) than `book`.
    HistoryError(const std::string& folder, const std::string& book, const std::string& recorded);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace navoki
