#pragma once

#include <QString>

namespace vonnel {

// One ranked hit of a help search.
struct SearchResult {
    QString topic_id;
    QString title;
    QString file_path;
    QString snippet;
    double score = 0; // normalised: above 0, at most 1
    int line_number = 0;

    // Best first under an ascending sort.
    bool operator<(const SearchResult& other) const { return score > other.score; }
};

} // namespace vonnel
