#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// Cases held to a target on their median: each is printed with its figure, and met() says whether all were met.
class MedianTargets {
public:
    void report(const char* what, const Figure& f, double target) {
        std::printf("%s: median %.1f ms, worst %.1f ms (target < %.0f ms)\n", what, f.median, f.worst, target);
        m_met = m_met && f.median < target;
    }
    bool met() const { return m_met; }

private:
    bool m_met = true;
};

// Names as a nonprofit's list holds them, accents and apostrophes included.
inline const char* const FIRST_NAMES[] = {"Ana",   "Ben", "Chloé", "Dmitri", "Eun-ji",
                                          "Farah", "Gus", "Hana",  "Ivo",    "Jules"};
inline const char* const LAST_NAMES[] = {"Okafor",  "Lindqvist", "García", "Nguyen",
                                         "O'Brien", "Schäfer",   "Rossi",  "Kowalski"};

} // namespace vonnel::bench
