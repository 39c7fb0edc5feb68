#pragma once

#include <QString>
#include <cstdint>
#include <vector>

struct sqlite3;

namespace vonnel {

// SQL functions for the subscriber search, with the same result as `value LIKE '%' || text || '%'` when text holds
// no "%" or "_": the letters A-Z match either case, every other character only itself.
//   vonnel_contains(value, text)             1 or 0; NULL when value is NULL, as LIKE gives
//   vonnel_has_tag(tags, name)               1 when the tags text holds the tag, by the one tag rule (TagText);
//                                            NULL when tags is NULL
//   vonnel_tag_contains(tags, text)          1 when a tag's key holds the text's key (the segment rule "contains")
//   vonnel_retag(tags, name, keys)           the tags text with the tags of those keys renamed (TagRepository)
//   vonnel_search_tally(email, name, text)   aggregate: (rows matching by address or name) << 32 | (by address)
//   vonnel_search_collect(id, email, name, text, sink)   aggregate: the number of rows it saw; sets the bit of each
//                                            matching id in the SearchSink bound (sqlite3_bind_pointer) as sink
// A dedicated matcher instead of LIKE: a search keystroke over a million subscribers scans every row.
void register_text_match(sqlite3* db);

// The ids vonnel_search_collect found, one bit per id: the rows whose address matches, and the rows whose name
// matches but address does not. The vectors grow as needed.
struct SearchSink {
    std::vector<std::uint64_t> by_email;
    std::vector<std::uint64_t> by_name;
};
inline constexpr const char* SEARCH_SINK_TYPE = "vonnel_search_sink";

// Whether LIKE would read text as more than plain characters, so the functions above do not apply.
bool has_like_wildcards(const QString& text);

// text for a LIKE pattern that matches it as the characters it is: "\", "%" and "_" get a "\" before them, for a
// LIKE written with LIKE_ESCAPE after it (char(92) is the backslash; SQL text of ours holds no quoted values).
QString like_literal(const QString& text);
inline constexpr const char* LIKE_ESCAPE = " ESCAPE char(92)";

} // namespace vonnel
