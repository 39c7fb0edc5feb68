#pragma once

#include <QByteArray>
#include <QString>

namespace vonnel {

// Header values written by hand where GMime's own folding goes wrong: for a long word it makes encoded words
// past RFC 2047's 75 characters, and it turns long URLs in structured headers (List-Unsubscribe) into
// encoded words no mail program reads there. Results are GMime raw values: a leading space, "\n" between
// folded lines and at the end.

// Whether unstructured text (a subject, a display name) must go out as encoded words: it has characters
// outside printable ASCII, something that reads as an encoded word, or a word too long for one line.
bool needs_encoded_words(const QString& text);

// The text as "B" encoded words of UTF-8, each at most 75 characters and holding whole characters, one per
// line, so that no line passes 78 characters. Decoding joins them back into the exact text.
QByteArray encoded_words_raw_value(const QString& text);

// Printable ASCII folded at its spaces (never encoded) so lines stay within 78 characters where the words
// allow; name_length is the header name's, for the first line.
QByteArray folded_raw_value(const QByteArray& ascii, int name_length);

// Whether text is printable ASCII only.
bool is_printable_ascii(const QString& text);

} // namespace vonnel
