#include "models/text_match.h"

#include "models/tag_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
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
    // For a letter either case of it, for anything else the byte itself: one compare per byte in the hot loop.
    const bool letter = first >= 'a' && first <= 'z';
    const unsigned char mask = letter ? 0x20 : 0x00;
    const int last = hayLen - needleLen;
    for (int i = 0; i <= last; ++i) {
        if ((hay[i] | mask) != first)
            continue;
        int j = 1;
        while (j < needleLen && FOLD[hay[i + j]] == FOLD[needle[j]])
            ++j;
        if (j == needleLen)
            return true;
    }
    return false;
}

// The raw bytes of a text value: sqlite3_value_text would first copy each unterminated column value into a buffer
// of its own to add the terminating zero, a malloc and free per row.
const unsigned char* bytesOf(sqlite3_value* value, int& len) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        const unsigned char* text = sqlite3_value_text(value);
        len = sqlite3_value_bytes(value);
        return text;
    }
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(value));
    len = sqlite3_value_bytes(value);
    return bytes ? bytes : reinterpret_cast<const unsigned char*>("");
}

// NULL value: no match, as `NULL LIKE x` is never true.
bool matches(sqlite3_value* value, const unsigned char* needle, int needleLen) {
    if (sqlite3_value_type(value) == SQLITE_NULL)
        return false;
    int len = 0;
    const unsigned char* text = bytesOf(value, len);
    return text && containsFolded(text, len, needle, needleLen);
}

void containsFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    int needleLen = 0;
    const unsigned char* needle = bytesOf(argv[1], needleLen);
    sqlite3_result_int(ctx, matches(argv[0], needle, needleLen) ? 1 : 0);
}

struct Tally {
    std::int64_t any;
    std::int64_t byEmail;
};

void tallyStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* tally = static_cast<Tally*>(sqlite3_aggregate_context(ctx, sizeof(Tally)));
    if (!tally || sqlite3_value_type(argv[2]) == SQLITE_NULL)
        return;
    int needleLen = 0;
    const unsigned char* needle = bytesOf(argv[2], needleLen);
    if (!needle)
        return;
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

void setBit(std::vector<std::uint64_t>& bits, std::int64_t id) {
    const auto word = size_t(id >> 6);
    if (word >= bits.size())
        bits.resize(std::max(word + 1, bits.size() * 2));
    bits[word] |= std::uint64_t(1) << (id & 63);
}

// argv: id, email, name, text, sink. Counts the rows it saw, so the caller can tell a pass happened.
void collectStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* seen = static_cast<std::int64_t*>(sqlite3_aggregate_context(ctx, sizeof(std::int64_t)));
    auto* sink = static_cast<SearchSink*>(sqlite3_value_pointer(argv[4], SEARCH_SINK_TYPE));
    if (!seen || !sink || sqlite3_value_type(argv[3]) == SQLITE_NULL)
        return;
    ++*seen;
    const std::int64_t id = sqlite3_value_int64(argv[0]);
    if (id < 0)
        return;
    int needleLen = 0;
    const unsigned char* needle = bytesOf(argv[3], needleLen);
    if (!needle)
        return;
    if (matches(argv[1], needle, needleLen))
        setBit(sink->by_email, id);
    else if (matches(argv[2], needle, needleLen))
        setBit(sink->by_name, id);
}

void collectFinal(sqlite3_context* ctx) {
    const auto* seen = static_cast<std::int64_t*>(sqlite3_aggregate_context(ctx, 0));
    sqlite3_result_int64(ctx, seen ? *seen : 0);
}

// The key of the text asked for, its ASCII run, and the keys of the pieces met: worked out once a statement
// (SQLite keeps them with the bound value).
struct TagKey {
    QString key;
    std::optional<QByteArray> run;
    TagText::KeyReader reader;
};

TagKey& tagKeyOf(sqlite3_context* ctx, sqlite3_value* value, std::unique_ptr<TagKey>& local) {
    if (auto* kept = static_cast<TagKey*>(sqlite3_get_auxdata(ctx, 1)))
        return *kept;
    const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(value));
    auto made = std::make_unique<TagKey>();
    made->key = TagText::key(QString::fromUtf8(name ? name : "", sqlite3_value_bytes(value)));
    made->run = TagText::key_run(made->key);
    TagKey* raw = made.release();
    sqlite3_set_auxdata(ctx, 1, raw, [](void* p) { delete static_cast<TagKey*>(p); });
    // SQLite may free it at once (then the next row works it out again): it is read back before use.
    if (auto* kept = static_cast<TagKey*>(sqlite3_get_auxdata(ctx, 1)))
        return *kept;
    local = std::make_unique<TagKey>();
    local->key = TagText::key(QString::fromUtf8(name ? name : "", sqlite3_value_bytes(value)));
    local->run = TagText::key_run(local->key);
    return *local;
}

// pred(tag key, key asked for) over the tags of the text in argv[0]; NULL for no text, as LIKE gives.
template <typename Pred> void tagMatchFunc(sqlite3_context* ctx, sqlite3_value** argv, Pred pred) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::unique_ptr<TagKey> local;
    TagKey& wanted = tagKeyOf(ctx, argv[1], local);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int size = sqlite3_value_bytes(argv[0]);
    if (!TagText::may_hold_key_run(text, size, wanted.run)) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    sqlite3_result_int(ctx, wanted.reader.any_key(text, size, [&](const QString& key) { return pred(key, wanted.key); }));
}

void hasTagFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    tagMatchFunc(ctx, argv, [](const QString& key, const QString& wanted) { return key == wanted; });
}

// vonnel_retag(tags, name, keys): the tags text with every tag whose key is one of keys (separated by
// KEY_SEPARATOR) written as name, each spelling once, as a subscriber's tags are stored; NULL stays NULL.
struct Retag {
    QString name;
    QStringList keys;
    TagText::KeyReader reader;
};

void retagFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto text = [](sqlite3_value* v) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(v)), sqlite3_value_bytes(v));
    };
    // The name, the keys and the pieces read, once a statement (SQLite keeps them with the keys' bound value).
    auto* r = static_cast<Retag*>(sqlite3_get_auxdata(ctx, 2));
    std::unique_ptr<Retag> local;
    if (!r) {
        auto made = std::make_unique<Retag>();
        made->name = text(argv[1]);
        made->keys = text(argv[2]).split(QChar(TagText::KEY_SEPARATOR));
        sqlite3_set_auxdata(ctx, 2, made.release(), [](void* p) { delete static_cast<Retag*>(p); });
        r = static_cast<Retag*>(sqlite3_get_auxdata(ctx, 2));
        if (!r) {
            local = std::make_unique<Retag>();
            local->name = text(argv[1]);
            local->keys = text(argv[2]).split(QChar(TagText::KEY_SEPARATOR));
            r = local.get();
        }
    }
    QStringList kept;
    r->reader.any_tag(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])), sqlite3_value_bytes(argv[0]),
                      [&](const QString& tag, const QString& key) {
                          const QString& written = r->keys.contains(key) ? r->name : tag;
                          if (!kept.contains(written))
                              kept << written;
                          return false;
                      });
    if (kept.isEmpty()) {
        sqlite3_result_null(ctx);
        return;
    }
    const QByteArray out = kept.join(QLatin1Char(',')).toUtf8();
    sqlite3_result_text(ctx, out.constData(), int(out.size()), SQLITE_TRANSIENT);
}

void tagContainsFunc(sqlite3_context* ctx, int, sqlite3_value** argv) {
    tagMatchFunc(ctx, argv, [](const QString& key, const QString& wanted) { return key.contains(wanted); });
}

} // namespace

void register_text_match(sqlite3* db) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function(db, "vonnel_contains", 2, flags, nullptr, containsFunc, nullptr, nullptr);
    sqlite3_create_function(db, "vonnel_search_tally", 3, flags, nullptr, nullptr, tallyStep, tallyFinal);
    sqlite3_create_function(db, "vonnel_has_tag", 2, flags, nullptr, hasTagFunc, nullptr, nullptr);
    sqlite3_create_function(db, "vonnel_tag_contains", 2, flags, nullptr, tagContainsFunc, nullptr, nullptr);
    sqlite3_create_function(db, "vonnel_retag", 3, flags, nullptr, retagFunc, nullptr, nullptr);
    // Not deterministic: it writes to the sink it is given.
    sqlite3_create_function(db, "vonnel_search_collect", 5, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr,
                            collectStep, collectFinal);
}

bool has_like_wildcards(const QString& text) {
    return text.contains(QLatin1Char('%')) || text.contains(QLatin1Char('_'));
}

QString like_literal(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace vonnel
