#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace vonnel::bench {

// Milliseconds of one case: the median and the slowest of its runs.
struct Figure {
    double median = 0;
    double worst = 0;
};

// Runs fn once to warm the page cache and the statement cache, then times it runs times.
inline Figure measure(const std::function<void()>& fn, int runs) {
    std::vector<double> ms;
    fn();
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

} // namespace vonnel::bench
