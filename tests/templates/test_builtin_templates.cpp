#include "templates/builtin_templates.h"
#include "templates/template_styles.h"

#include <QtTest>

using namespace vonnel;

namespace {

const QStringList SYSTEM_TOKENS{
    QStringLiteral("first_name"),
    QStringLiteral("last_name"),
    QStringLiteral("name"),
    QStringLiteral("email"),
    QStringLiteral("year"),
    QStringLiteral("month"),
    QStringLiteral("day"),
    QStringLiteral("organization_name"),
    QStringLiteral("organization_address"),
    QStringLiteral("unsubscribe_url"),
    QStringLiteral("preferences_url"),
    QStringLiteral("unsubscribe_links"),
};

QStringList sortedTokens(const QString& text) {
    static const QRegularExpression token(QStringLiteral("\\{\\{(\\w+)\\}\\}"));
    QStringList names;
    auto it = token.globalMatch(text);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (!names.contains(name))
            names << name;
    }
    names.sort();
    return names;
}

QStringList strings(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* text : texts)
        out << QString::fromUtf8(text);
    return out;
}

QStringList words(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QStringList sectionComments(const QString& body) {
    static const QRegularExpression comment(QStringLiteral("<!-- (.*?) -->"));
    QStringList found;
    auto it = comment.globalMatch(body);
    while (it.hasNext())
        found << it.next().captured(1);
    return found;
}

QStringList names(const std::vector<const BuiltinTemplate*>& list) {
    QStringList out;
    for (const auto* t : list)
        out << t->name;
    return out;
}

} // namespace

class TestBuiltinTemplates : public QObject {
    Q_OBJECT
private slots:
    void eachTemplate_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QStringList>("contentTokens");
        QTest::addColumn<QStringList>("systemTokens");
        QTest::addColumn<QStringList>("sections");
        QTest::addColumn<QString>("button"); // colour of the filled button, "rsvp", or empty for none

        const QStringList basic = words("first_name organization_address organization_name unsubscribe_links");
        QTest::newRow("1") << 0 << "Blank - Custom HTML"
                           << "update"
                           << "{{subject_line}}"
                           << "" << words("custom_content sender_name sender_title subject_line") << basic
                           << strings({"Header (Optional - delete if not needed)", "Main Content Area",
                                       "Paste your HTML content here, or replace this entire section", "Greeting",
                                       "Your Content Here", "Signature", "Footer"})
                           << "";
        QTest::newRow("2") << 1 << "Blank - Minimal"
                           << "update"
                           << "{{subject_line}}"
                           << "" << words("custom_content subject_line")
                           << words("organization_address organization_name unsubscribe_links")
                           << strings({"Content Area - Replace or paste your HTML here",
                                       "Footer with required unsubscribe link"})
                           << "";
        QTest::newRow("3") << 2 << "Newsletter - Classic"
                           << "newsletter"
                           << "{{organization_name}} Newsletter - {{month}} {{year}}"
                           << "Your monthly update from {{organization_name}}"
                           << words("article1_excerpt article1_title article2_excerpt article2_title button_text "
                                    "button_url featured_content featured_link featured_title intro_paragraph "
                                    "newsletter_tagline")
                           << words("first_name month organization_address organization_name unsubscribe_links year")
                           << strings({"Header", "Greeting", "Featured Article", "Secondary Articles", "CTA", "Footer"})
                           << "#2563eb";
        QTest::newRow("4") << 3 << "Newsletter - Modern"
                           << "newsletter"
                           << "{{organization_name}}: What's New This Month"
                           << "Exciting updates from {{organization_name}}"
                           << words("button_text button_url feature1_desc feature1_title feature2_desc "
                                    "feature2_title headline main_content subheadline")
                           << basic
                           << strings({"Hero Section", "Main Content", "Feature Cards", "Card 1", "Card 2", "CTA",
                                       "Footer"})
                           << "#2563eb";
        QTest::newRow("5") << 4 << "Announcement - Standard"
                           << "announcement"
                           << "Important Announcement from {{organization_name}}"
                           << "{{announcement_preview}}"
                           << words("announcement_body announcement_title button_text button_url closing_paragraph "
                                    "key_point_1 key_point_2 key_point_3")
                           << basic << strings({"Header Banner", "Main Content", "Key Points", "CTA Button", "Footer"})
                           << "#2563eb";
        QTest::newRow("6") << 5 << "Announcement - Urgent"
                           << "alert"
                           << "URGENT: {{alert_subject}} - Action Required"
                           << "Immediate action required: {{alert_preview}}"
                           << words("action_required alert_message alert_subject alert_title button_text button_url "
                                    "deadline")
                           << basic
                           << strings({"Urgent Header", "Content", "Action Required Box", "Deadline", "CTA", "Footer"})
                           << "#dc2626";
        QTest::newRow("7") << 6 << "Appeal - Donation Request"
                           << "appeal"
                           << "{{first_name}}, Your Support Can Make a Difference"
                           << "Help us reach our goal of {{fundraising_goal}}"
                           << words("appeal_headline appeal_subheadline closing_message donate_link_100 donate_link_25 "
                                    "donate_link_50 donate_link_other sender_name sender_title stat1_label "
                                    "stat1_number stat2_label stat2_number stat3_label stat3_number story_paragraph")
                           << basic
                           << strings({"Emotional Header", "Personal Message", "Impact Stats", "Donation Amounts",
                                       "Closing", "Footer"})
                           << "";
        QTest::newRow("8") << 7 << "Appeal - Year-End Giving"
                           << "appeal"
                           << "Last Chance for Tax-Deductible Giving in {{year}}"
                           << "Make your year-end gift count - deadline {{deadline}}"
                           << words("amount_raised button_text button_url days_remaining ein_number goal_amount "
                                    "impact_message progress_percent year_end_message")
                           << words("first_name organization_address organization_name unsubscribe_links year")
                           << strings({"Header", "Countdown Banner", "Content", "Progress Bar", "CTA", "Tax Info",
                                       "Footer"})
                           << "#059669";
        QTest::newRow("9") << 8 << "Event - Invitation"
                           << "event"
                           << "You're Invited: {{event_name}}"
                           << "Join us on {{event_date}} for {{event_name}}"
                           << words("additional_info dress_code event_address event_date event_location event_name "
                                    "event_time invitation_message rsvp_accept_url rsvp_deadline rsvp_decline_url")
                           << basic << strings({"Header", "Event Details", "Event Info Card", "RSVP Buttons", "Footer"})
                           << "rsvp";
        QTest::newRow("10") << 9 << "Event - Reminder"
                            << "event"
                            << "Reminder: {{event_name}} is {{time_until_event}}"
                            << "Don't forget! {{event_name}} is coming up on {{event_date}}"
                            << words("button_text button_url contact_email event_address event_date event_location "
                                     "event_name event_time time_until_event what_to_bring")
                            << basic
                            << strings({"Header", "Countdown", "Content", "Quick Details", "What to Bring", "CTA",
                                        "Contact", "Footer"})
                            << "#2563eb";
        QTest::newRow("11") << 10 << "Thank You - Donation"
                            << "thank_you"
                            << "Thank You, {{first_name}}! Your Gift Makes a Difference"
                            << "Your generous donation of {{donation_amount}} will help..."
                            << words("donation_amount donation_date ein_number impact_message sender_name "
                                     "sender_title share_facebook share_linkedin share_twitter transaction_id")
                            << basic
                            << strings({"Header", "Content", "Donation Receipt", "Impact", "Social Share", "Footer"})
                            << "";
        QTest::newRow("12") << 11 << "Welcome - New Subscriber"
                            << "welcome"
                            << "Welcome to {{organization_name}}, {{first_name}}!"
                            << "Thank you for joining our community. Here's what to expect..."
                            << words("about_link donate_link volunteer_link") << basic
                            << strings({"Header", "Content", "What to Expect", "Quick Links", "Footer"}) << "";
        QTest::newRow("13") << 12 << "Update - General"
                            << "update"
                            << "Update from {{organization_name}}"
                            << "{{preview_text}}"
                            << words("button_text button_url main_content sender_name sender_title") << basic
                            << strings({"Header", "Content", "Optional CTA", "Footer"}) << "#2563eb";
    }
    void eachTemplate() {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QString, category);
        QFETCH(QString, subject);
        QFETCH(QString, preview);
        QFETCH(QStringList, contentTokens);
        QFETCH(QStringList, systemTokens);
        QFETCH(QStringList, sections);
        QFETCH(QString, button);

        QCOMPARE(builtin_templates().size(), size_t(13));
        const BuiltinTemplate& t = builtin_templates().at(size_t(index));
        QCOMPARE(t.name, name);
        QCOMPARE(toString(t.category), category);
        QCOMPARE(t.subject_template, subject);
        QCOMPARE(t.preview_text, preview);
        QVERIFY(!t.description.isEmpty());

        // Only the body and the subject are scanned, so preview-only tokens never become fields.
        QStringList content;
        QStringList system;
        for (const auto& token : sortedTokens(t.html_body + QLatin1Char('\n') + t.subject_template))
            (SYSTEM_TOKENS.contains(token) ? system : content) << token;
        QCOMPARE(content, contentTokens);
        QCOMPARE(system, systemTokens);

        QCOMPARE(sectionComments(t.html_body), sections);

        // The document frame, and the footer as the last block.
        QVERIFY(t.html_body.startsWith(QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">")));
        QVERIFY(t.html_body.endsWith(QStringLiteral("</html>")));
        QVERIFY(t.html_body.contains(QStringLiteral("<meta charset=\"UTF-8\">")));
        QVERIFY(t.html_body.contains(QStringLiteral("<title>{subject}</title>")));
        const qsizetype footer = t.html_body.lastIndexOf(footer_html());
        QVERIFY(footer > t.html_body.lastIndexOf(QStringLiteral("<!-- ")));
        QCOMPARE(t.html_body.count(footer_html()), 1);

        // Every brace belongs to a two-brace token, a style rule or the title.
        QVERIFY(!t.html_body.contains(QStringLiteral("{{{")));
        QVERIFY(!t.html_body.contains(QStringLiteral("}}}")));
        QVERIFY2(!t.html_body.contains(QStringLiteral("${")), "a placeholder was left unfilled");
        QString rest = t.html_body;
        rest.remove(QRegularExpression(QStringLiteral("\\{\\{\\w+\\}\\}")));
        rest.remove(QRegularExpression(QStringLiteral("<style[^>]*>.*?</style>"),
                                       QRegularExpression::DotMatchesEverythingOption));
        rest.remove(QStringLiteral("<title>{subject}</title>"));
        QVERIFY2(!rest.contains(QLatin1Char('{')) && !rest.contains(QLatin1Char('}')), qPrintable(name));

        // Clients without gradients (and the preview's renderer) fall back to the first colour, so white
        // header text never lands on white.
        static const QRegularExpression gradient(
            QStringLiteral("style=\"background: linear-gradient\\(\\d+deg, (#[0-9a-f]{6}) 0%, #[0-9a-f]{6} "
                           "100%\\); background-color: (#[0-9a-f]{6});"));
        const qsizetype gradients = t.html_body.count(QStringLiteral("linear-gradient("));
        qsizetype withFallback = 0;
        for (auto it = gradient.globalMatch(t.html_body); it.hasNext();) {
            const auto match = it.next();
            QCOMPARE(match.captured(2), match.captured(1));
            ++withFallback;
        }
        QCOMPARE(withFallback, gradients);

        // The palette's dark primary belongs to no design.
        QVERIFY(!t.html_body.contains(QLatin1String(COLORS.primary_dark)));

        if (button.isEmpty()) {
            QVERIFY(!t.html_body.contains(QStringLiteral("border-radius: 6px;\">\n            <a href=")));
        } else if (button == QLatin1String("rsvp")) {
            QString accept = button_primary(QLatin1String(COLORS.secondary));
            accept.replace(QStringLiteral("{{button_text}}"), QStringLiteral("Accept"))
                .replace(QStringLiteral("{{button_url}}"), QStringLiteral("{{rsvp_accept_url}}"));
            QString decline = button_secondary(QLatin1String(COLORS.text_medium));
            decline.replace(QStringLiteral("{{button_text}}"), QStringLiteral("Decline"))
                .replace(QStringLiteral("{{button_url}}"), QStringLiteral("{{rsvp_decline_url}}"));
            QVERIFY(t.html_body.contains(accept));
            QVERIFY(t.html_body.contains(decline));
            QVERIFY(t.html_body.indexOf(accept) < t.html_body.indexOf(decline));
        } else {
            QCOMPARE(t.html_body.count(button_primary(button)), 1);
        }
    }

    void sharedBlocksAreFilled() {
        QCOMPARE(footer_html().count(QStringLiteral("{{organization_name}}")), 1);
        QCOMPARE(footer_html().count(QStringLiteral("{{organization_address}}")), 1);
        QCOMPARE(footer_html().count(QStringLiteral("{{unsubscribe_links}}")), 1);
        QVERIFY(footer_html().contains(QStringLiteral("border-top: 1px solid #e5e7eb;")));
        QVERIFY(footer_html().contains(QStringLiteral("color: #6b7280;")));

        const QString filled = button_primary(QStringLiteral("#dc2626"));
        QVERIFY(filled.contains(QStringLiteral("background-color: #dc2626; border-radius: 6px;")));
        QVERIFY(filled.contains(QStringLiteral("padding: 14px 28px;")));
        QVERIFY(filled.contains(QStringLiteral("<a href=\"{{button_url}}\"")));
        QVERIFY(filled.contains(QStringLiteral(">{{button_text}}</a>")));
        const QString outlined = button_secondary(QStringLiteral("#4b5563"));
        QVERIFY(outlined.contains(QStringLiteral("border: 2px solid #4b5563;")));
        QVERIFY(outlined.contains(QStringLiteral("padding: 12px 26px;")));
        QVERIFY(outlined.contains(QStringLiteral("color: #4b5563;")));
        QVERIFY(!outlined.contains(QStringLiteral("background-color")));
        for (const QString& block : {footer_html(), filled, outlined})
            QVERIFY(!block.contains(QStringLiteral("${")));
    }

    // The stored frame must reach the program through the resource system, also from a static library.
    void frameComesFromResources() {
        QVERIFY(!builtin_templates().empty());
        QFile frame(QStringLiteral(":/templates/html/base_wrapper.html"));
        QVERIFY(frame.open(QIODevice::ReadOnly));
        QVERIFY(frame.readAll().startsWith("<!DOCTYPE html>"));
        QVERIFY(BASE_HTML_WRAPPER().contains(QStringLiteral("${content}")));
    }

    void wrapInsertsContentUnchanged() {
        const QString content = QStringLiteral("<p>${primary} {{token}} $25 ${unknown}</p>");
        const QString doc = wrap_template(content);
        QVERIFY(doc.contains(content));
        QVERIFY(doc.contains(
            QStringLiteral("<body style=\"margin: 0; padding: 0; font-family: Arial, Helvetica, sans-serif; "
                           "background-color: #f9fafb;\" class=\"body-wrapper\">")));
        QCOMPARE(doc.count(QStringLiteral("${")), 2);
        QVERIFY(doc.contains(QStringLiteral(".text-medium { color: #d1d5db !important; }")));
    }

    void lookupByName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::newRow("exact") << "Update - General" << 12;
        QTest::newRow("first") << "Blank - Custom HTML" << 0;
        QTest::newRow("other case") << "update - general" << -1;
        QTest::newRow("extra space") << "Update - General " << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void lookupByName() {
        QFETCH(QString, name);
        QFETCH(int, index);
        const BuiltinTemplate* found = get_template_by_name(name);
        if (index < 0) {
            QCOMPARE(found, nullptr);
        } else {
            QCOMPARE(found, &builtin_templates().at(size_t(index)));
            QCOMPARE(find_builtin_template(name), found);
        }
    }

    void lookupByCategory_data() {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("update") << "update" << strings({"Blank - Custom HTML", "Blank - Minimal", "Update - General"});
        QTest::newRow("appeal") << "appeal" << strings({"Appeal - Donation Request", "Appeal - Year-End Giving"});
        QTest::newRow("alert") << "alert" << strings({"Announcement - Urgent"});
        QTest::newRow("announcement") << "announcement" << strings({"Announcement - Standard"});
        QTest::newRow("thank_you") << "thank_you" << strings({"Thank You - Donation"});
        QTest::newRow("welcome") << "welcome" << strings({"Welcome - New Subscriber"});
        QTest::newRow("capital") << "Update" << strings({});
        QTest::newRow("unknown") << "gala" << strings({});
    }
    void lookupByCategory() {
        QFETCH(QString, category);
        QFETCH(QStringList, names);
        QCOMPARE(::names(get_templates_by_category(category)), names);
    }

    void categoryMemberMatchesItsText() {
        for (const auto& text : enumValues<TemplateCategory>()) {
            const auto member = TemplateCategory(enumValues<TemplateCategory>().indexOf(text));
            QCOMPARE(get_templates_by_category(member), get_templates_by_category(text));
        }
    }

    // Galleries and the editor hold the same records: equal by value and one object per template.
    void recordsAreBuiltOnceAndShared() {
        const auto& first = builtin_templates();
        const auto& second = builtin_templates();
        QCOMPARE(&first, &second);
        QCOMPARE(get_templates_by_category(TemplateCategory::EVENT).front(), &first.at(8));
        QSet<QString> seen;
        for (const auto& t : first)
            seen.insert(t.name);
        QCOMPARE(seen.size(), 13);
        BuiltinTemplate copy = first.at(3);
        QVERIFY(copy == first.at(3));
        copy.html_body += QLatin1Char(' ');
        QVERIFY(!(copy == first.at(3)));
    }

    void progressBarWidthFollowsTheToken() {
        const QString& body = get_template_by_name(QStringLiteral("Appeal - Year-End Giving"))->html_body;
        QVERIFY(body.contains(QStringLiteral("width: {{progress_percent}}%;")));
        QString filled = body;
        filled.replace(QStringLiteral("{{progress_percent}}"), QString());
        QVERIFY(filled.contains(QStringLiteral("width: %;")));
        QVERIFY(body.contains(QStringLiteral("{{organization_name}} is a 501(c)(3) nonprofit organization.\n")));
    }

    void nonAsciiSurvivesUtf8() {
        const QString urgent = get_template_by_name(QStringLiteral("Announcement - Urgent"))->html_body;
        QCOMPARE(urgent.count(QStringLiteral("\u26A0\uFE0F")), 2);
        QVERIFY(urgent.contains(QStringLiteral("\u26A0\uFE0F Urgent Notice \u26A0\uFE0F")));
        const QStringList symbols{QStringLiteral("✓"), QStringLiteral("★"),   QStringLiteral("⏰"),
                                  QStringLiteral("📅"), QStringLiteral("📍"),   QStringLiteral("💚"),
                                  QStringLiteral("📖"), QStringLiteral("🤝")};
        QString all;
        for (const auto& t : builtin_templates())
            all += t.html_body;
        for (const auto& symbol : symbols)
            QVERIFY2(all.contains(symbol), qPrintable(symbol));
        QCOMPARE(QString::fromUtf8(urgent.toUtf8()), urgent);
    }
};

QTEST_MAIN(TestBuiltinTemplates)
#include "test_builtin_templates.moc"
