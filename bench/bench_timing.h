#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace vonnel::bench {

// Milliseconds of one case: the median and the slowest of its runs.
struct Figure {
    double median = 0;
    double worst = 0;
};

// The median and the slowest of some timings.
inline Figure figureOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// Runs fn once to warm the page cache and the statement cache, then times it runs times.
inline Figure measure(const std::function<void()>& fn, int runs) {
    std::vector<double> ms;
    fn();
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return figureOf(std::move(ms));
}

// A case against its reference, timed in alternation so that both meet the machine in the same state.
struct Paired {
    Figure reference;
    Figure ours;
    double ratio() const { return ours.median / reference.median; }
};

// Alternates reference and ours runs times each, the first of each as warm-up. Each returns its milliseconds, or
// a negative number when it failed, which ends the comparison with nothing.
inline std::optional<Paired> alternate(int runs, const std::function<double()>& reference,
                                       const std::function<double()>& ours) {
    std::vector<double> theirs, mine;
    for (int run = 0; run < runs; ++run) {
        const double r = reference();
        const double o = ours();
        if (r < 0 || o < 0)
            return std::nullopt;
        if (run > 0) {
            theirs.push_back(r);
            mine.push_back(o);
        }
    }
    return Paired{figureOf(std::move(theirs)), figureOf(std::move(mine))};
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
