/*
 * Builds the ready-made e-mail templates from a static table and stored HTML bodies, then answers
 * lookups by name and category. The first call turns each table row into a full record: the body
 * is read by its file key, its ${name} placeholders are filled with blocks and palette colours,
 * and the result goes into the shared page frame. Later calls reuse that one vector, and the
 * lookups return pointers into it. Tokens in double braces stay in the text, except for the button
 * tokens of the two RSVP buttons, which are settled here.
 */
#include "templates/builtin_templates.h"

#include "templates/template_resources.h"
#include "templates/template_styles.h"

namespace vonnel {

namespace {

// One table row of plain literals. The file key does two jobs: it names the stored body to read,
// and blocksFor compares it to choose the buttons. Renaming a key means changing both the resource
// and that comparison.
struct TemplateSource {
    const char* file;
    const char* name;
    TemplateCategory category;
    const char* description;
    const char* subject_template;
    const char* preview_text;
};

// The order of the rows is the order of the gallery, since buildTemplates walks them from first to
// last. A new row needs a stored body under its file key, and a case in blocksFor when that body
// asks for a button: a placeholder without a value stays in the finished HTML as written.
const TemplateSource SOURCES[] = {
    {"blank_custom_html", "Blank - Custom HTML", TemplateCategory::UPDATE,
     "Start from scratch or paste HTML from external sources (Word, Markdown, etc.)", "{{subject_line}}", ""},
    {"blank_minimal", "Blank - Minimal", TemplateCategory::UPDATE,
     "Minimal template with just content area - ideal for pasting complete HTML", "{{subject_line}}", ""},
    {"newsletter_classic", "Newsletter - Classic", TemplateCategory::NEWSLETTER,
     "Clean, professional newsletter with header image and content sections",
     "{{organization_name}} Newsletter - {{month}} {{year}}", "Your monthly update from {{organization_name}}"},
    {"newsletter_modern", "Newsletter - Modern", TemplateCategory::NEWSLETTER,
     "Contemporary design with large imagery and minimal text", "{{organization_name}}: What's New This Month",
     "Exciting updates from {{organization_name}}"},
    {"announcement_standard", "Announcement - Standard", TemplateCategory::ANNOUNCEMENT,
     "Clear, direct announcement with prominent headline", "Important Announcement from {{organization_name}}",
     "{{announcement_preview}}"},
    {"announcement_urgent", "Announcement - Urgent", TemplateCategory::ALERT,
     "High-visibility alert template for time-sensitive communications", "URGENT: {{alert_subject}} - Action Required",
     "Immediate action required: {{alert_preview}}"},
    {"appeal_donation", "Appeal - Donation Request", TemplateCategory::APPEAL,
     "Compelling donation appeal with impact statistics", "{{first_name}}, Your Support Can Make a Difference",
     "Help us reach our goal of {{fundraising_goal}}"},
    {"appeal_year_end", "Appeal - Year-End Giving", TemplateCategory::APPEAL,
     "End-of-year tax-deductible donation appeal", "Last Chance for Tax-Deductible Giving in {{year}}",
     "Make your year-end gift count - deadline {{deadline}}"},
    {"event_invitation", "Event - Invitation", TemplateCategory::EVENT,
     "Elegant event invitation with RSVP functionality", "You're Invited: {{event_name}}",
     "Join us on {{event_date}} for {{event_name}}"},
    {"event_reminder", "Event - Reminder", TemplateCategory::EVENT, "Friendly reminder for upcoming registered events",
     "Reminder: {{event_name}} is {{time_until_event}}", "Don't forget! {{event_name}} is coming up on {{event_date}}"},
    {"thank_you_donation", "Thank You - Donation", TemplateCategory::THANK_YOU,
     "Heartfelt thank you for donations with impact summary", "Thank You, {{first_name}}! Your Gift Makes a Difference",
     "Your generous donation of {{donation_amount}} will help..."},
    {"welcome_new_subscriber", "Welcome - New Subscriber", TemplateCategory::WELCOME,
     "Warm welcome email for new newsletter subscribers", "Welcome to {{organization_name}}, {{first_name}}!",
     "Thank you for joining our community. Here's what to expect..."},
    {"update_general", "Update - General", TemplateCategory::UPDATE,
     "Simple, clean template for general updates and announcements", "Update from {{organization_name}}",
     "{{preview_text}}"},
};

// The blocks each body takes besides the footer; the button colours follow each design.
QList<QPair<QString, QString>> blocksFor(const QString& file) {
    // The footer is filled before it goes in, because inserted values are not searched for
    // placeholders again.
    QList<QPair<QString, QString>> blocks{{QStringLiteral("FOOTER"), footer_html()}};
    const auto button = QStringLiteral("BUTTON");
    // The colour depends on the file key alone: newsletter_classic gets a button in #2563eb,
    // announcement_urgent one in #dc2626 and appeal_year_end one in #059669.
    if (file == QLatin1String("newsletter_classic") || file == QLatin1String("newsletter_modern") ||
        file == QLatin1String("announcement_standard") || file == QLatin1String("event_reminder") ||
        file == QLatin1String("update_general"))
        blocks.append({button, button_primary(QString::fromLatin1(COLORS.primary))});
    else if (file == QLatin1String("announcement_urgent"))
        blocks.append({button, button_primary(QString::fromLatin1(COLORS.danger))});
    else if (file == QLatin1String("appeal_year_end"))
        blocks.append({button, button_primary(QString::fromLatin1(COLORS.secondary))});
    else if (file == QLatin1String("event_invitation")) {
        // An invitation carries two buttons with different links. Left with the shared button
        // tokens, both would later receive the same text and address, so each gets its own here.
        // The block is taken by value, so replace works on a private copy.
        auto rsvp = [](QString block, const char* text, const char* url) {
            return block.replace(QStringLiteral("{{button_text}}"), QLatin1String(text))
                .replace(QStringLiteral("{{button_url}}"), QLatin1String(url));
        };
        blocks.append({QStringLiteral("BUTTON_ACCEPT"),
                       rsvp(button_primary(QString::fromLatin1(COLORS.secondary)), "Accept", "{{rsvp_accept_url}}")});
        blocks.append({QStringLiteral("BUTTON_DECLINE"), rsvp(button_secondary(QString::fromLatin1(COLORS.text_medium)),
                                                              "Decline", "{{rsvp_decline_url}}")});
    }
    // Keys that match no case, such as blank_minimal or thank_you_donation, leave with the footer
    // alone.
    return blocks;
}

// Makes one record per table row. A body that cannot be read comes back empty, and its record is
// still made, with the frame around an empty content cell.
std::vector<BuiltinTemplate> buildTemplates() {
    std::vector<BuiltinTemplate> templates;
    templates.reserve(std::size(SOURCES));
    for (const auto& source : SOURCES) {
        const QString file = QLatin1String(source.file);
        BuiltinTemplate t;
        t.name = QString::fromUtf8(source.name);
        t.category = source.category;
        t.description = QString::fromUtf8(source.description);
        t.subject_template = QString::fromUtf8(source.subject_template);
        t.preview_text = QString::fromUtf8(source.preview_text);
        // The body is filled first and wrapped second: the frame takes its content unchanged, so a
        // placeholder still open in the body at that point would not be filled by the wrapping.
        t.html_body = wrap_template(fill_template_placeholders(template_resource(file), blocksFor(file)));
        templates.push_back(std::move(t));
    }
    return templates;
}

} // namespace

const std::vector<BuiltinTemplate>& builtin_templates() {
    // Built under the language's guarantee for local statics, so simultaneous first calls wait for
    // one build. The vector is const and does not grow afterwards, which keeps the pointers handed
    // out by the lookups valid.
    static const std::vector<BuiltinTemplate> templates = buildTemplates();
    return templates;
}

// Walks the shared vector and returns the address of the record inside it. The caller does not own
// the record and must not delete it.
const BuiltinTemplate* get_template_by_name(const QString& name) {
    for (const auto& t : builtin_templates())
        if (t.name == name)
            return &t;
    return nullptr;
}

// Goes through the stored text of the category, so both overloads share one comparison and give
// the same list.
std::vector<const BuiltinTemplate*> get_templates_by_category(TemplateCategory category) {
    return get_templates_by_category(toString(category));
}

std::vector<const BuiltinTemplate*> get_templates_by_category(const QString& category) {
    std::vector<const BuiltinTemplate*> found;
    for (const auto& t : builtin_templates())
        if (toString(t.category) == category)
            found.push_back(&t);
    return found;
}

} // namespace vonnel
