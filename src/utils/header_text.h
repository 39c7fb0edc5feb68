#pragma once

#include <QString>
#include <optional>

namespace vonnel {

// The one rule of what may not go into a header value: control characters (CR, LF, tab...), line and paragraph
// separators, and invisible format characters such as bidirectional overrides (U+202E) and zero-width spaces
// (U+200B), which would show a reader other text than the header holds. The zero-width non-joiner and joiner stay:
// several scripts and emoji sequences need them. A value the user sets (subject, sender name, reply address) is
// refused where it is set, so a send never changes it; what reaches a header from outside (a subscriber's name
// filled into a subject) loses these characters when it is sent.
bool is_header_breaking_character(char32_t c);
bool has_header_breaking_characters(const QString& text);
QString without_header_breaking_characters(const QString& text);
// How the screens say the rule, after the field's name.
inline constexpr const char* HEADER_CHARACTERS_REFUSED =
    "must not contain line breaks, control characters or invisible formatting characters";

// "<field> must not contain ..." when value breaks the rule; nothing when it may go into a header.
std::optional<QString> header_value_error(const QString& field, const QString& value);
// The same, thrown as InvalidArgument.
void require_header_value(const QString& field, const QString& value);

} // namespace vonnel
