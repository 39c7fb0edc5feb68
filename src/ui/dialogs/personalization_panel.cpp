/*
 * Supplies sample values for template tokens and a form in which the user can change them for a
 * preview. set_tokens builds one text field per token, filled from the samples, and records each
 * token with its field in m_fields; get_values, field and reset_to_defaults all work from that
 * list. The widgets belong to the form's holder, so m_fields must be rebuilt whenever the form's
 * rows are. Any change of a field's text, typed or set by a reset, is passed on as values_changed,
 * and the listener can then fetch the whole set with get_values.
 */
#include "ui/dialogs/personalization_panel.h"

#include "ui/components/tab_order.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "ui/widgets/token_vocabulary.h"

#include <QDate>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vonnel {

// Builds a new map on every call: most entries are fixed text, while the organization's details
// and the date parts are looked up each time. Two calls can therefore differ, for instance when
// the day has changed in between. A token without an entry here gets its bracketed name as its
// value in the panel.
OrderedStringMap template_sample_data() {
    const QString site = QStringLiteral("https://www.example.org");
    // Values are given as they would stand in a template, so some hold HTML paragraphs and the
    // amounts carry their currency sign. Figures that appear together should agree: $75,000 raised
    // of the $100,000 goal is the 75 in progress_percent, which is stored without a percent sign.
    OrderedStringMap data = {
        {QStringLiteral("first_name"), QStringLiteral("Dana")},
        {QStringLiteral("last_name"), QStringLiteral("Reyes")},
        {QStringLiteral("name"), QStringLiteral("Dana Reyes")},
        {QStringLiteral("email"), tokens::SAMPLE_EMAIL},
        {QStringLiteral("unsubscribe_url"), QStringLiteral("#unsubscribe")},
        {QStringLiteral("preferences_url"), QStringLiteral("#preferences")},
        {QStringLiteral("unsubscribe_links"), tokens::sample_unsubscribe_links()},
        {QStringLiteral("newsletter_tagline"), QStringLiteral("Making a difference together")},
        {QStringLiteral("headline"), QStringLiteral("A Season of Growth")},
        {QStringLiteral("subheadline"), QStringLiteral("What your support made possible this month")},
        {QStringLiteral("intro_paragraph"),
         QStringLiteral("Thanks to you, this has been one of our busiest and most rewarding months yet.")},
        {QStringLiteral("main_content"),
         QStringLiteral("<p>Our volunteers served more meals than ever, and the new community garden is in full "
                        "bloom.</p>")},
        {QStringLiteral("featured_title"), QStringLiteral("Volunteer Spotlight")},
        {QStringLiteral("featured_content"),
         QStringLiteral("<p>Meet Sam, who has given over 200 hours to our after-school program.</p>")},
        {QStringLiteral("featured_link"), site + QStringLiteral("/featured")},
        {QStringLiteral("article1_title"), QStringLiteral("Garden Harvest Festival")},
        {QStringLiteral("article1_excerpt"), QStringLiteral("Neighbours gathered to share the first harvest.")},
        {QStringLiteral("article2_title"), QStringLiteral("New Reading Corner")},
        {QStringLiteral("article2_excerpt"), QStringLiteral("Our library now has a cosy corner for young readers.")},
        {QStringLiteral("feature1_title"), QStringLiteral("Community Meals")},
        {QStringLiteral("feature1_desc"), QStringLiteral("Hot meals every weekday for families in need.")},
        {QStringLiteral("feature2_title"), QStringLiteral("Youth Mentoring")},
        {QStringLiteral("feature2_desc"), QStringLiteral("Weekly sessions pairing mentors with students.")},
        {QStringLiteral("button_text"), QStringLiteral("Learn More")},
        {QStringLiteral("button_url"), site},
        {QStringLiteral("announcement_title"), QStringLiteral("We're Opening a New Center")},
        {QStringLiteral("announcement_body"),
         QStringLiteral("We are thrilled to announce a second location to serve more families.")},
        {QStringLiteral("closing_paragraph"), QStringLiteral("Thank you for being part of our community.")},
        {QStringLiteral("key_point_1"), QStringLiteral("Open six days a week")},
        {QStringLiteral("key_point_2"), QStringLiteral("Free programs for all ages")},
        {QStringLiteral("key_point_3"), QStringLiteral("Volunteers always welcome")},
        {QStringLiteral("alert_title"), QStringLiteral("Important Update")},
        {QStringLiteral("alert_subject"), QStringLiteral("Schedule Change")},
        {QStringLiteral("alert_message"), QStringLiteral("Our office will be closed on Friday due to weather.")},
        {QStringLiteral("action_required"), QStringLiteral("Please confirm your attendance by replying.")},
        {QStringLiteral("deadline"), QStringLiteral("March 15, 2026")},
        {QStringLiteral("appeal_headline"), QStringLiteral("Help Us Reach Every Family")},
        {QStringLiteral("appeal_subheadline"), QStringLiteral("Your gift goes twice as far this month")},
        {QStringLiteral("story_paragraph"),
         QStringLiteral("When Maria came to us, she needed a safe place for her children after school.")},
        {QStringLiteral("closing_message"), QStringLiteral("With gratitude, and hope for the year ahead.")},
        {QStringLiteral("stat1_number"), QStringLiteral("500+")},
        {QStringLiteral("stat1_label"), QStringLiteral("Families served")},
        {QStringLiteral("stat2_number"), QStringLiteral("$50K")},
        {QStringLiteral("stat2_label"), QStringLiteral("Raised for programs")},
        {QStringLiteral("stat3_number"), QStringLiteral("120")},
        {QStringLiteral("stat3_label"), QStringLiteral("Active volunteers")},
        {QStringLiteral("donate_link_25"), site + QStringLiteral("/donate?amount=25")},
        {QStringLiteral("donate_link_50"), site + QStringLiteral("/donate?amount=50")},
        {QStringLiteral("donate_link_100"), site + QStringLiteral("/donate?amount=100")},
        {QStringLiteral("donate_link_other"), site + QStringLiteral("/donate")},
        {QStringLiteral("donate_link"), site + QStringLiteral("/donate")},
        {QStringLiteral("donation_amount"), QStringLiteral("$100")},
        {QStringLiteral("donation_date"), QStringLiteral("February 15, 2026")},
        {QStringLiteral("transaction_id"), QStringLiteral("TXN-2026-00123")},
        {QStringLiteral("ein_number"), QStringLiteral("12-3456789")},
        {QStringLiteral("year_end_message"), QStringLiteral("This year, together, we changed lives.")},
        {QStringLiteral("impact_message"), QStringLiteral("Your gift provided 50 warm meals to local families.")},
        {QStringLiteral("goal_amount"), QStringLiteral("$100,000")},
        {QStringLiteral("amount_raised"), QStringLiteral("$75,000")},
        {QStringLiteral("progress_percent"), QStringLiteral("75")},
        {QStringLiteral("days_remaining"), QStringLiteral("12")},
        {QStringLiteral("event_name"), QStringLiteral("Annual Community Gala")},
        {QStringLiteral("event_date"), QStringLiteral("January 15, 2025")},
        {QStringLiteral("event_time"), QStringLiteral("6:00 PM - 9:00 PM")},
        {QStringLiteral("event_location"), QStringLiteral("Riverside Community Hall")},
        {QStringLiteral("event_address"), QStringLiteral("100 Main Street, Suite 200, Anytown, CA 90210")},
        {QStringLiteral("invitation_message"),
         QStringLiteral("Join us for an evening celebrating our community and the year's achievements.")},
        {QStringLiteral("additional_info"), QStringLiteral("Free parking is available behind the hall.")},
        {QStringLiteral("dress_code"), QStringLiteral("Business casual")},
        {QStringLiteral("rsvp_accept_url"), site + QStringLiteral("/rsvp?accept=true")},
        {QStringLiteral("rsvp_decline_url"), site + QStringLiteral("/rsvp?accept=false")},
        {QStringLiteral("rsvp_deadline"), QStringLiteral("January 1, 2025")},
        {QStringLiteral("what_to_bring"), QStringLiteral("Comfortable shoes and a friend.")},
        {QStringLiteral("time_until_event"), QStringLiteral("2 weeks")},
        {QStringLiteral("contact_email"), QStringLiteral("info@example.org")},
        {QStringLiteral("about_link"), site + QStringLiteral("/about")},
        {QStringLiteral("volunteer_link"), site + QStringLiteral("/volunteer")},
        {QStringLiteral("campaign_name"), QStringLiteral("Spring Giving Drive")},
        {QStringLiteral("sender_name"), QStringLiteral("Robin Hale")},
        {QStringLiteral("sender_title"), QStringLiteral("Executive Director")},
        {QStringLiteral("share_facebook"), QStringLiteral("https://www.facebook.com/share")},
        {QStringLiteral("share_twitter"), QStringLiteral("https://twitter.com/share")},
        {QStringLiteral("share_linkedin"), QStringLiteral("https://www.linkedin.com/share")},
        {QStringLiteral("subject_line"), QStringLiteral("Your Email Subject")},
        {QStringLiteral("custom_content"), QStringLiteral("<p>Your content goes here.</p>")},
    };
    const QString orgName = tokens::organization_name();
    const QString orgAddress = tokens::organization_address();
    // Read once, so that month, year and day come from the same date even if midnight passes
    // during the loop.
    const QDate today = QDate::currentDate();
    // These five have no entry in the list above; their values come from the same token helper,
    // given the organization's details and today's date. A further live token has to be named here
    // as well as known to that helper.
    for (const char* live : {"organization_name", "organization_address", "month", "year", "day"}) {
        const QString token = QString::fromLatin1(live);
        data.insert(token, tokens::system_preview_value(token, orgName, orgAddress, today));
    }
    return data;
}

// Sets up the frame of the panel only: the form has no fields until set_tokens is called, and
// until then get_values gives an empty map.
PersonalizationPanel::PersonalizationPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QLabel(QStringLiteral("Preview Data"), this);
    set_themed_style_sheet(header, QStringLiteral("font-weight: bold; font-size: 1em;"));
    layout->addWidget(header);
    auto* note = new QLabel(QStringLiteral("Edit values below to see how your email will look:"), this);
    set_themed_style_sheet(note, QStringLiteral("color: #666; font-size: 0.85em; margin-bottom: 8px;"));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* holder = new QWidget(this);
    m_form = new QFormLayout(holder);
    m_form->setSpacing(8);
    // The panel is at most 300 px wide: each field goes under its label and takes the panel's width, where beside
    // a long label it kept a few characters' room (set_tokens).
    m_form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    m_form->setContentsMargins(0, 0, 8, 0);
    // Only the form scrolls, and it takes the spare height; the heading above and the reset button
    // below stay in view however many tokens there are.
    layout->addWidget(scroll_body(holder, this), 1);
    auto* reset = new QPushButton(QStringLiteral("Reset to Defaults"), this);
    connect(reset, &QPushButton::clicked, this, &PersonalizationPanel::reset_to_defaults);
    layout->addWidget(reset);
}

// Replaces the whole form, so values the user typed are lost even for tokens that are in both the
// old and the new list. It does not emit values_changed; a caller that wants the preview to follow
// has to refresh it itself.
void PersonalizationPanel::set_tokens(const QStringList& names) {
    // removeRow also deletes the row's widgets, and the rows after it move up, so taking row 0
    // until none is left empties the form.
    while (m_form->rowCount() > 0)
        m_form->removeRow(0);
    // The old entries point at fields that have just been deleted, so they must go before anything
    // reads m_fields again.
    m_fields.clear();
    const OrderedStringMap samples = template_sample_data();
    for (const QString& token : tokens::sorted(names)) {
        // A token without a sample shows its own name: "shoe_size" would start as "[shoe_size]".
        // The text is given in the constructor, before textChanged is connected, so filling the
        // form sends no signal.
        auto* edit = new QLineEdit(samples.value(token).value_or(QStringLiteral("[%1]").arg(token)),
                                   m_form->parentWidget());
        // A line edit puts its cursor after the text it is given and would show the end of a long
        // value; at 0 its beginning is seen.
        edit->setCursorPosition(0);
        // textChanged rather than textEdited, so that text set from code, as by reset_to_defaults,
        // is reported too.
        connect(edit, &QLineEdit::textChanged, this, &PersonalizationPanel::values_changed);
        // The label spans the row, so that a long one wraps within the panel's width.
        auto* label = new QLabel(QStringLiteral("%1:").arg(tokens::plain_label(token)), m_form->parentWidget());
        // Shown as it is, so that a token name that looks like markup is not rendered as such.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        // Set by hand because the form makes this link itself only when label and field are added
        // as a pair, and here each has a row of its own.
        label->setBuddy(edit);
        // Two rows are added for each token, so three tokens make a rowCount of 6; a row's index
        // in the form is not an index into m_fields.
        m_form->addRow(label);
        m_form->addRow(edit);
        m_fields.emplace_back(token, edit);
    }
    // The fields are made after the reset button, and Qt's default tab order follows creation, so
    // the order has to be settled again once all the new fields exist.
    place_in_tab_order(this);
}

// Gives the text now in each field, for the tokens of the last set_tokens call only. A field the
// user has emptied gives an empty string, not its sample.
OrderedStringMap PersonalizationPanel::get_values() const {
    OrderedStringMap values;
    for (const auto& [token, edit] : m_fields)
        values.insert(token, edit->text());
    return values;
}

// Looks through the fields in order and gives the first match, or null when the token is not in
// the form. The pointer holds until the next set_tokens, which deletes the field; a reset keeps
// it.
QLineEdit* PersonalizationPanel::field(const QString& token) const {
    for (const auto& [name, edit] : m_fields)
        if (name == token)
            return edit;
    return nullptr;
}

// Refills the existing fields by the same rule as set_tokens, without rebuilding the form.
// values_changed comes once for each field whose text really changes: with two of ten fields
// edited, twice. A listener that calls get_values on the first of these still finds the second
// field's old text.
void PersonalizationPanel::reset_to_defaults() {
    const OrderedStringMap samples = template_sample_data();
    for (const auto& [token, edit] : m_fields) {
        edit->setText(samples.value(token).value_or(QStringLiteral("[%1]").arg(token)));
        // setText moves the cursor to the end, so the beginning of the value has to be brought
        // back into view.
        edit->setCursorPosition(0);
    }
}

} // namespace vonnel
