#pragma once

#include <charconv>
#include <string_view>
#include <system_error>
#include <vector>

// Reading the small text files of the state folder: fields and numbers.
namespace navoki {

// The whole of `text` as a number in `base`; false for anything else, a
// number that does not fit `out` included.
template <typename Number>
bool parseNumber(std::string_view text, Number& out, int base = 10)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

inline std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t at = text.find(separator);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return out;
        text.remove_prefix(at + 1);
    }
}

}  // namespace navoki
