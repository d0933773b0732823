#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

// poll's timeout for a wait until deadline: whole milliseconds rounded up, so that a wait never
// ends just before its deadline, and 0 once it has passed.
inline int PollTimeout(std::chrono::steady_clock::time_point deadline) {
    const auto ms =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}
