#pragma once

// What every benchmark times with: wall-clock milliseconds of one call, and
// the median (or another quantile) of several runs.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double millisecondsOf(const std::function<void()>& fn)
{
    const auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The value below which a fraction `q` of `v` lies, between neighbours.
inline double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const std::size_t below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (v[above] - v[below]) * (at - static_cast<double>(below));
}

inline double median(const std::vector<double>& v)
{
    return quantile(v, 0.5);
}

}  // namespace bench
