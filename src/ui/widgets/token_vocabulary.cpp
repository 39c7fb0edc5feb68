/*
 * Holds the rules for recognising, ordering, replacing and labelling {{name}} tokens, along with
 * the sample data that previews show for system tokens. The name lists decide how a token is
 * treated: a system token is filled automatically, and other names get a one-line field, a
 * multi-line box or a box with image buttons. The functions keep no state between calls; the
 * organisation's details are read from the settings manager on each request.
 */
#include "ui/widgets/token_vocabulary.h"

#include "services/settings_manager.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace vonnel {

// The token editor sorts names by this list. A name not in it is taken for content and gets an
// input field.
const QStringList SYSTEM_TOKENS = {
    QStringLiteral("first_name"),        QStringLiteral("last_name"),         QStringLiteral("name"),
    QStringLiteral("email"),             QStringLiteral("year"),              QStringLiteral("month"),
    QStringLiteral("day"),               QStringLiteral("organization_name"), QStringLiteral("organization_address"),
    QStringLiteral("unsubscribe_url"),   QStringLiteral("preferences_url"),   QStringLiteral("unsubscribe_links"),
};

const QStringList MULTILINE_TOKENS = {
    QStringLiteral("main_content"),     QStringLiteral("alert_message"),      QStringLiteral("what_to_bring"),
    QStringLiteral("custom_content"),   QStringLiteral("impact_message"),     QStringLiteral("action_required"),
    QStringLiteral("additional_info"),  QStringLiteral("closing_message"),    QStringLiteral("intro_paragraph"),
    QStringLiteral("story_paragraph"),  QStringLiteral("article1_excerpt"),   QStringLiteral("article2_excerpt"),
    QStringLiteral("featured_content"), QStringLiteral("year_end_message"),   QStringLiteral("announcement_body"),
    QStringLiteral("closing_paragraph"), QStringLiteral("invitation_message"),
};

// Each name here is also in MULTILINE_TOKENS, and has to be: the editor looks at this list only
// after it has chosen a multi-line box.
const QStringList IMAGE_TOKENS = {QStringLiteral("main_content"), QStringLiteral("custom_content"),
                                  QStringLiteral("featured_content")};

const OrderedStringMap DEFAULT_SAMPLE_VALUES = {
    {QStringLiteral("newsletter_tagline"), QStringLiteral("Making a difference together")},
    {QStringLiteral("button_text"), QStringLiteral("Learn More")},
    {QStringLiteral("button_url"), QStringLiteral("https://www.example.org")},
    {QStringLiteral("subject_line"), QStringLiteral("Your Email Subject")},
    {QStringLiteral("custom_content"),
     QStringLiteral("<p>Your content goes here. You can paste HTML from Word, Markdown exports, or write your "
                    "own.</p>")},
    {QStringLiteral("sender_name"), QStringLiteral("Robin Hale")},
    {QStringLiteral("sender_title"), QStringLiteral("Executive Director")},
};

namespace tokens {

const QString SAMPLE_EMAIL = QStringLiteral("dana.reyes@example.com");

// Takes names directly between double braces: "{{b}} {{a}} {{b}}" gives b, a, while "{{ a }}" with
// spaces is no token. The Unicode option lets \w match letters and digits outside ASCII.
QStringList find_tokens(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("\\{\\{(\\w+)\\}\\}"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    QStringList names;
    // The set answers whether a name was seen; the list keeps the order, which a QSet does not.
    QSet<QString> seen;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    }
    return names;
}

QStringList sorted(QStringList names) {
    // Compares UTF-16 code units without regard to locale, so the order is the same on every
    // machine; capitals come before small letters.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a < b; });
    return names;
}

QString braced(const QString& name) {
    return QStringLiteral("{{") + name + QStringLiteral("}}");
}

// The braces are part of the search text, so replacing name leaves {{first_name}} alone. Inserted
// text is not searched again in the same call, so a value that contains its own token does not
// loop.
QString replace(QString text, const QString& name, const QString& value) {
    return text.replace(braced(name), value);
}

// Any character that is not a letter ends a run, digits and apostrophes included: "article1
// excerpt" becomes "Article1 Excerpt" and "1st" becomes "1St".
QString title_case(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        if (c.isLetter()) {
            out.append(inRun ? c.toLower() : c.toUpper());
            inRun = true;
        } else {
            out.append(c);
            inRun = false;
        }
    }
    return out;
}

QString plain_label(const QString& token) {
    return title_case(QString(token).replace(QLatin1Char('_'), QLatin1Char(' ')));
}

QString field_label(const QString& token) {
    // Wordings that title-casing cannot produce: cta_url would otherwise read "Cta Url" and
    // ein_number "Ein Number".
    static const OrderedStringMap fixed = {
        {QStringLiteral("cta_text"), QStringLiteral("Call-to-Action Text")},
        {QStringLiteral("cta_url"), QStringLiteral("Call-to-Action URL")},
        {QStringLiteral("rsvp_accept_url"), QStringLiteral("RSVP Accept URL")},
        {QStringLiteral("rsvp_decline_url"), QStringLiteral("RSVP Decline URL")},
        {QStringLiteral("ein_number"), QStringLiteral("EIN Number")},
    };
    return fixed.value(token).value_or(plain_label(token));
}

QString system_token_explanation(const QString& token) {
    static const OrderedStringMap explanations = {
        {QStringLiteral("first_name"), QStringLiteral("Subscriber's first name")},
        {QStringLiteral("last_name"), QStringLiteral("Subscriber's last name")},
        {QStringLiteral("name"), QStringLiteral("Subscriber's full name")},
        {QStringLiteral("email"), QStringLiteral("Subscriber's email address")},
        {QStringLiteral("organization_name"), QStringLiteral("Your organization name (from settings)")},
        {QStringLiteral("organization_address"), QStringLiteral("Your organization address (from settings)")},
        {QStringLiteral("unsubscribe_url"), QStringLiteral("One-click unsubscribe link")},
        {QStringLiteral("preferences_url"), QStringLiteral("Email preferences link")},
        {QStringLiteral("year"), QStringLiteral("Current year")},
        {QStringLiteral("month"), QStringLiteral("Current month name")},
    };
    return explanations.value(token).value_or(QStringLiteral("Auto-generated"));
}

// As the send fills it: one unsubscribe link, there being no preferences page of its own.
QString sample_unsubscribe_links() {
    // The target is written out here and has to stay the same as the sample unsubscribe_url in
    // preview_system_tokens.
    return QStringLiteral("<p style=\"font-size: 12px; color: #888888; margin: 0;\">"
                          "<a href=\"#unsubscribe\" style=\"color: #888888; text-decoration: underline;\">"
                          "Unsubscribe</a></p>");
}

QString organization_name() {
    return get_settings_manager()->get_organization_name();
}

QString organization_address() {
    return get_settings_manager()->get_organization_address();
}

// The caller supplies the organisation and date, so it can cache them and avoid a settings read
// for each render. The link samples are page fragments, and not being blank they keep the editor
// from reporting such links as empty.
SystemTokens preview_system_tokens(const QString& org_name, const QString& org_address, const QDate& date) {
    SystemTokens t;
    t.name = QStringLiteral("Dana Reyes");
    t.email = SAMPLE_EMAIL;
    t.date = date;
    t.organization_name = org_name;
    t.organization_address = org_address;
    t.unsubscribe_url = QStringLiteral("#unsubscribe");
    t.preferences_url = QStringLiteral("#preferences");
    t.unsubscribe_links = sample_unsubscribe_links();
    return t;
}

QString system_preview_value(const QString& token, const QString& org_name, const QString& org_address,
                             const QDate& date) {
    // Builds the whole sample set for a single lookup, so the value matches what the same inputs
    // give in a full preview.
    return preview_system_tokens(org_name, org_address, date).values().value(token).value_or(QString());
}

} // namespace tokens
} // namespace vonnel
