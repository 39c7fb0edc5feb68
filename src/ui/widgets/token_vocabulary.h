#pragma once

#include "services/ordered_string_map.h"
#include "services/system_tokens.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace vonnel {

// Tokens are {{name}} with a name of letters and digits of any script and underscores, case-sensitive.
// System tokens are filled per recipient at send time; every other token is a content token.
extern const QStringList SYSTEM_TOKENS;
// Content tokens that get a multi-line box.
extern const QStringList MULTILINE_TOKENS;
// Multi-line boxes that also get the image buttons.
extern const QStringList IMAGE_TOKENS;
// Default text of content fields (tokens not listed start empty).
extern const OrderedStringMap DEFAULT_SAMPLE_VALUES;

namespace tokens {

// Every token name in the text, each once, in order of first appearance.
QStringList find_tokens(const QString& text);
// Sorted ascending by character code.
QStringList sorted(QStringList names);
// The exact text {{name}}.
QString braced(const QString& name);
// Replaces every {{name}} with value, as plain text.
QString replace(QString text, const QString& name, const QString& value);

// Each run of letters gets its first letter upper case and the rest lower case.
QString title_case(const QString& text);
// Underscores as spaces, title-cased.
QString plain_label(const QString& token);
// plain_label with the fixed labels of the form fields (cta_text, rsvp_accept_url, ...).
QString field_label(const QString& token);
// What the auto-filled badge list says a system token is.
QString system_token_explanation(const QString& token);

// The sample subscriber of the previews.
extern const QString SAMPLE_EMAIL;
// The one-line unsubscribe paragraph of the previews.
QString sample_unsubscribe_links();
// The organisation's name and address from the settings, as a send fills them: empty when none is stored.
QString organization_name();
QString organization_address();
// The sample subscriber's system tokens, filled as a send to her would fill them.
SystemTokens preview_system_tokens(const QString& org_name, const QString& org_address, const QDate& date);
// Preview value of a system token for the given organisation and date (empty for a name that is no system token).
QString system_preview_value(const QString& token, const QString& org_name, const QString& org_address,
                             const QDate& date);

} // namespace tokens
} // namespace vonnel
