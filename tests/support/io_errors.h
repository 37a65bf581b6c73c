#pragma once

// The error number an operation of the store ends with.

#include "store/io_error.h"

#include <functional>

namespace testing_support {

// The IoError number `op` throws, or 0 when it completes.
inline int errorNumberOf(const std::function<void()>& op)
{
    try {
        op();
    } catch (const navoki::IoError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace testing_support
