#include "models/text_match.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>

namespace vonnel {

namespace {

// LIKE folds only ASCII; bytes of multi-byte UTF-8 characters are all >= 0x80 and stay as they are, so a byte-wise
// search finds exactly the character sequences LIKE finds.
constexpr std::array<unsigned char, 256> makeFold() {
    std::array<unsigned char, 256> fold{};
    for (int i = 0; i < 256; ++i)
        fold[size_t(i)] = (i >= 'A' && i <= 'Z') ? static_cast<unsigned char>(i + 32) : static_cast<unsigned char>(i);
    return fold;
}
constexpr std::array<unsigned char, 256> FOLD = makeFold();

bool containsFolded(const unsigned char* hay, int hayLen, const unsigned char* needle, int needleLen) {
    if (needleLen == 0)
        return true;
    const unsigned char first = FOLD[needle[0]];
    for (int i = 0; i + needleLen <= hayLen; ++i) {
        if (FOLD[hay[i]] != first)
            continue;
        int j = 1;
        while (j < needleLen && FOLD[hay[i + j]] == FOLD[needle[j]])
            ++j;
        if (j == needleLen)
            return true;
    }
    return false;
}

// NULL value: no match, as `NULL LIKE x` is never true.
bool matches(sqlite3_value* value, const unsigned char* needle, int needleLen) {
    const unsigned char* text = sqlite3_value_text(value);
    return text && containsFolded(text, sqlite3_value_bytes(value), needle, needleLen);
}

void containsFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const unsigned char* needle = sqlite3_value_text(argv[1]);
    sqlite3_result_int(ctx, matches(argv[0], needle, sqlite3_value_bytes(argv[1])) ? 1 : 0);
}

struct Tally {
    std::int64_t any;
    std::int64_t byEmail;
};

void tallyStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* tally = static_cast<Tally*>(sqlite3_aggregate_context(ctx, sizeof(Tally)));
    const unsigned char* needle = sqlite3_value_text(argv[2]);
    if (!tally || !needle)
        return;
    const int needleLen = sqlite3_value_bytes(argv[2]);
    if (matches(argv[0], needle, needleLen)) {
        ++tally->any;
        ++tally->byEmail;
    } else if (matches(argv[1], needle, needleLen)) {
        ++tally->any;
    }
}

void tallyFinal(sqlite3_context* ctx) {
    const auto* tally = static_cast<Tally*>(sqlite3_aggregate_context(ctx, 0));
    sqlite3_result_int64(ctx, tally ? (tally->any << 32) | tally->byEmail : 0);
}

} // namespace

void register_text_match(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function(db, "vonnel_contains", 2, flags, nullptr, containsFunc, nullptr, nullptr);
    sqlite3_create_function(db, "vonnel_search_tally", 3, flags, nullptr, nullptr, tallyStep, tallyFinal);
}

bool has_like_wildcards(const QString& text) {
    return text.contains(QLatin1Char('%')) || text.contains(QLatin1Char('_'));
}

} // namespace vonnel
