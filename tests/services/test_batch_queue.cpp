#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/email_template.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "repositories/delivery_log_repository.h"
#include "repositories/unsubscribe_token_repository.h"
#include "services/batch_queue.h"
#include "services/rate_limiter_registry.h"
#include "services/segmentation/segment_create_request.h"
#include "services/segmentation/segment_repository.h"
#include "services/sendgrid/email_sender.h"
#include "services/settings_manager.h"
#include "services/smtp/message_build_error.h"
#include "support/log_capture.h"
#include "support/sendgrid_standin.h"
#include "support/temp_database.h"

#include <QtTest>
#include <functional>

using namespace vonnel;

namespace {

// A sender that records what it is given and answers from a script.
class ScriptedSender : public EmailSenderProtocol {
public:
    // One attempt at sending. A recipient that is retried appears once per attempt, so
    // calls.size() counts attempts and not recipients.
    struct Call {
        EmailMessage message;
        OrderedStringMap extra_headers;
    };
    // Called with the message and the number of the call (from 1); an empty script accepts everything.
    std::function<SendResult(const EmailMessage&, int)> script;
    QList<Call> calls;
    bool tracking = false;
    // Counts how often the queue asks about tracking, so that a test with two recipients can show
    // the answer is asked for once and then kept.
    int tracking_questions = 0;

    // Lands in the same list as send_with_headers, with an empty map, so a test can check
    // extra_headers without knowing which of the two the queue chose.
    SendResult send(const EmailMessage& message) override { return record(message, {}); }
    SendResult send_with_headers(const EmailMessage& message, const OrderedStringMap& headers) override {
        return record(message, headers);
    }
    bool is_subscription_tracking_enabled() override {
        ++tracking_questions;
        return tracking;
    }
    // Answers with a failure, so a queue that took this path by mistake could not pass for one
    // that sent its message.
    SendResult send_test_email(const QString&, const QString&, const QString&) override {
        return SendResult::failure_result(SendStatus::FAILED, QStringLiteral("not used"));
    }

private:
    SendResult record(const EmailMessage& message, const OrderedStringMap& headers) {
        // Stored before the script runs: the first message is therefore call 1 inside the script,
        // and a script that throws still leaves its attempt on record.
        calls.append({message, headers});
        if (script)
            return script(message, int(calls.size()));
        // Ids follow the call number, so the third message gets id-3 when there is no script.
        return SendResult::success_result(QStringLiteral("id-%1").arg(calls.size()));
    }
};

// Members are built in the order written and destroyed in reverse, so the database exists before
// the session opened from it and outlives it. The retry policy captures this, so a Fixture must
// also outlive the queues made from it; tests ensure that by declaring f before q.
struct Fixture {
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();
    std::shared_ptr<ScriptedSender> sender = std::make_shared<ScriptedSender>();
    // Shared with the queue, so a test can read how many slots were used and raise the limit
    // between two batches.
    std::shared_ptr<RateLimiter> limiter;
    // The waits the retry policy asked for, in order and in seconds. They are recorded instead of
    // slept, which keeps the tests fast and the back-off exact to compare.
    QList<double> sleeps;

    // The default of 1000 lies above the number of messages in these tests, so the limit plays a
    // part only where a test passes a smaller one.
    explicit Fixture(int limit = 1000) : limiter(std::make_shared<RateLimiter>(limit)) {}

    // Consent and its date are separate arguments because eligible_recipients needs subscribers
    // that lack just one of them. The commit makes the subscriber visible to the other sessions
    // some tests open.
    qint64 subscriber(const QString& email, std::optional<QString> name = std::nullopt, bool consent = true,
                      bool consentDate = true) {
        Subscriber s(email, std::move(name));
        s.set_consent_given(consent);
        if (consentDate)
            s.set_consent_date(DateTime::now());
        // create fills in the id that is dereferenced in the return below.
        BaseRepository<Subscriber>(*session).create(s);
        session->commit();
        return *s.id;
    }
    // Addresses count from 0, so subscribers(4) gives member0 to member3, and scripts pick a
    // recipient by that name. A prefix test on member1 would also match member10, which is why the
    // test with 120 recipients compares the whole address.
    std::vector<qint64> subscribers(int n) {
        std::vector<qint64> ids;
        for (int i = 0; i < n; ++i)
            ids.push_back(subscriber(QStringLiteral("member%1@example.org").arg(i)));
        return ids;
    }
    // Passing nullopt for the sender address or name leaves it unset, which is how the tests reach
    // the fallbacks for a campaign without a sender.
    qint64 campaign(const QString& subject = QStringLiteral("Hello {{first_name}}"),
                    const QString& body = QStringLiteral("<p>Dear {{first_name}}</p>{{unsubscribe_links}}"),
                    std::optional<QString> fromEmail = QStringLiteral("news@charity.org"),
                    std::optional<QString> fromName = QStringLiteral("Charity News")) {
        Campaign c(QStringLiteral("Spring appeal"), subject, body);
        c.set_from_email(std::move(fromEmail));
        c.set_from_name(std::move(fromName));
        BaseRepository<Campaign>(*session).create(c);
        session->commit();
        return *c.id;
    }
    // Only the sleeper is replaced. The other values stay at the RetryPolicy defaults, and the
    // waits of 1.0 and 2.0 seconds expected further down rest on them.
    RetryPolicy policy() {
        RetryPolicy p;
        p.sleeper = [this](double s) { sleeps.append(s); };
        return p;
    }
    // An empty service means no List-Unsubscribe headers are produced. The tests that count
    // batches rely on the default BatchConfig taking 50 rows at a time.
    std::unique_ptr<BatchQueue> queue(BatchConfig config = {}, std::shared_ptr<UnsubscribeHeaderService> service = {},
                                      BatchQueue::ProgressCallback progress = {}) {
        return std::make_unique<BatchQueue>(*session, sender, limiter, policy(), config, std::move(service),
                                            std::move(progress));
    }
    // The rows as another connection sees them: only what was committed.
    QMap<qint64, QString> committedStatuses(qint64 campaign_id) const {
        auto other = db.session();
        // Keyed by subscriber id, which fits one row per campaign and subscriber; a second row for
        // the same pair would replace the first in this map.
        QMap<qint64, QString> out;
        auto q = other->query("SELECT subscriber_id, status FROM delivery_logs WHERE campaign_id = ?", campaign_id);
        while (q.next())
            out.insert(q.toInt(0), q.toText(1));
        return out;
    }
    // The lookup result is dereferenced directly, so this may be called only for a pair that has a
    // row. It reads through the queue's own session, unlike committedStatuses.
    DeliveryLog row(qint64 campaign_id, qint64 subscriber_id) const {
        return *DeliveryLogRepository(*session).get_by_campaign_and_subscriber(campaign_id, subscriber_id);
    }
};

// Writes to the process-wide settings manager, so the values stay in force until the next call.
void setUnsubscribeSettings(const QString& method, const QString& address,
                            const QString& provider = QStringLiteral("smtp")) {
    SettingsManager* s = get_settings_manager();
    s->set_unsubscribe_method(method);
    s->set_unsubscribe_email(address);
    // Reply-to and sender address are emptied so that no other stored address can take part in the
    // choice of an unsubscribe link.
    s->set_reply_to(QString());
    s->set_sender_email(QString());
    s->set_email_provider(provider);
}

} // namespace

// Qt Test runs each private slot as a test, except init and the slots ending in _data. A _data
// slot fills the table that the slot of the same name reads with QFETCH, once per row. The tables
// are walked row by row with init called before each, and each run makes its own Fixture, so rows
// do not depend on one another.
class TestBatchQueue : public QObject {
    Q_OBJECT
private slots:
    // Needed because settings outlive a test: one test sets an organization name and address,
    // another changes the unsubscribe method and the provider, and either would otherwise leak
    // into the tests after it.
    void init() {
        setUnsubscribeSettings(QStringLiteral("mailto"), QStringLiteral("leave@charity.org"));
        get_settings_manager()->set_organization_name(QString());
        get_settings_manager()->set_organization_address(QString());
    }

    // Covers the four states a subscriber can be in when a campaign is queued: already sent,
    // failed, queued, and without a row. The sent row must stay as it is, the failed one goes back
    // to queued with its error cleared, the queued one stays, and the missing one is created.
    void queuing_creates_requeues_and_skips() {
        Fixture f;
        const qint64 c = f.campaign();
        const auto ids = f.subscribers(4);
        DeliveryLogRepository repo(*f.session);
        DeliveryLog sent(c, ids[0]);
        sent.mark_sent(QStringLiteral("old-id"));
        repo.create(sent);
        DeliveryLog failed(c, ids[1]);
        failed.mark_failed(QStringLiteral("Mailbox full"));
        repo.create(failed);
        DeliveryLog queued(c, ids[2]);
        repo.create(queued);
        f.session->commit();

        auto q = f.queue();
        // ids[3] twice: the second finds the row the first made.
        const QueueStatus status = q->queue_campaign(c, {ids[0], ids[1], ids[2], ids[3], ids[3]});
        // Five ids go in but ids[3] is repeated, so there are four rows: one sent earlier and
        // three waiting, namely ids[1], ids[2] and ids[3].
        QCOMPARE(status.total, 4);
        QCOMPARE(status.sent, 1);
        QCOMPARE(status.remaining, 3);
        QCOMPARE(status.failed, 0);
        QCOMPARE(status.rate_limit_remaining, 1000);

        // Read through another session, which shows that queue_campaign has committed its changes
        // by the time it returns.
        QCOMPARE(f.committedStatuses(c).value(ids[0]), QStringLiteral("sent"));
        QCOMPARE(f.committedStatuses(c).value(ids[1]), QStringLiteral("queued"));
        QCOMPARE(f.row(c, ids[1]).error_message(), std::nullopt);
        // The old message id is still there, so the sent row was not replaced by a new one.
        QCOMPARE(f.row(c, ids[0]).sendgrid_message_id(), QStringLiteral("old-id"));
        QCOMPARE(repo.count_by_campaign(c), 4);

        const BatchResult r = q->process_batch(c);
        QCOMPARE(r.sent, 3);
        QCOMPARE(f.sender->calls.size(), 3); // the "sent" row is never sent again
        // By now all four rows are sent, so queuing the same subscribers again finds nothing to
        // put back.
        QCOMPARE(q->queue_campaign(c, ids).remaining, 0);
    }

    // Follows one awkward name, with markup, quotes, a line break and outer blanks, through the
    // subject, the recipient name and the HTML. Each place has its own rule, so a change to one
    // must not be carried over to the others.
    void personalised_values_are_escaped_in_html_only() {
        Fixture f;
        get_settings_manager()->set_organization_name(QStringLiteral("Friends & Co"));
        get_settings_manager()->set_organization_address(QStringLiteral("1 High St\n<Town>"));
        const qint64 c = f.campaign(
            QStringLiteral("News for {{first_name}} {{last_name}} ({{email}})"),
            QStringLiteral("<p title=\"{{name}}\">Hi {{first_name}}/{{last_name}}</p><p>{{organization_name}}</p>"
                           "<p>{{organization_address}}</p><p>{{day}} {{month}} {{year}}</p>{{nickname}}"),
            QStringLiteral("news@charity.org"), QStringLiteral("Charity"));
        const qint64 s = f.subscriber(QStringLiteral("zoe@example.org"),
                                      QStringLiteral("  Zoé <script>alert(\"x\")</script>\r\nBcc: a@b.c  "));
        // Fixes the day, so the date tokens have a known result: the day without a leading zero,
        // the month as a word and the year in four digits.
        test::FakeClock clock(DateTime::fromParts(2024, 3, 9, 12, 0, 0));
        auto q = f.queue();
        q->queue_campaign(c, {s});
        QCOMPARE(q->process_batch(c).sent, 1);

        const EmailMessage& m = f.sender->calls.at(0).message;
        QVERIFY(m.personalizations.isEmpty()); // filled here, nothing left for a sender to substitute
        // The subject is plain text, so the markup stays unescaped. The first and last name are
        // built from the words of the name, so the line break before Bcc has become one space and
        // the subject stays on one line.
        QCOMPARE(m.subject, QStringLiteral("News for Zoé <script>alert(\"x\")</script> Bcc: a@b.c (zoe@example.org)"));
        // The recipient name follows another rule: outer blanks are kept and only the carriage
        // return and line feed are dropped, with nothing in their place, so the closing tag and
        // Bcc end up side by side.
        QCOMPARE(m.to_name, QStringLiteral("  Zoé <script>alert(\"x\")</script>Bcc: a@b.c  "));
        QCOMPARE(m.from_name, QStringLiteral("Charity"));
        QVERIFY(!m.html_content.contains(QLatin1String("<script>")));
        // The full name keeps its blanks and line break here, while angle brackets and quotes are
        // escaped. An unescaped quote would end the title attribute early.
        QVERIFY(m.html_content.contains(
            QStringLiteral("<p title=\"  Zoé &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;\r\nBcc: a@b.c  \">")));
        QVERIFY(m.html_content.contains(
            QStringLiteral("Hi Zoé/&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; Bcc: a@b.c</p>")));
        // The address is escaped first and its line break turned into a br tag afterwards. The
        // other way round, the br tag itself would be escaped and show up as text.
        QVERIFY(m.html_content.contains(QStringLiteral("<p>Friends &amp; Co</p><p>1 High St<br>&lt;Town&gt;</p>")));
        // A token the queue does not know, such as nickname, stays as typed. This differs from a
        // known token without a value, which becomes empty text.
        QVERIFY(m.html_content.contains(QStringLiteral("<p>9 March 2024</p>{{nickname}}")));
    }

    // A sender name the user set goes out as they saw it or not at all: one stored before the header rule was
    // checked where it is set fails the recipient, never reaches a header with characters taken out.
    void stored_header_text_that_breaks_the_rule_is_not_changed_but_refused() {
        Fixture f;
        const qint64 c = f.campaign(QStringLiteral("News"), QStringLiteral("<p>Hi</p>"),
                                    QStringLiteral("news@charity.org"), QStringLiteral("Charity"));
        // Written with plain SQL so that the value does not pass through set_from_name. U+202E is
        // the right-to-left override, an invisible character that changes the order in which the
        // text after it is shown.
        f.session->exec("UPDATE campaigns SET from_name = ? WHERE id = ?", QStringLiteral("Char\u202Eity"), c);
        f.session->commit();
        const qint64 s = f.subscriber(QStringLiteral("zoe@example.org"), QStringLiteral("Zoe"));
        auto q = f.queue();
        q->queue_campaign(c, {s});
        const auto r = q->process_batch(c);
        QCOMPARE(r.sent, 0);
        // The recipient counts as failed although the sender was not called, so the refusal comes
        // while the message is being built.
        QCOMPARE(r.failed, 1);
        QVERIFY(f.sender->calls.isEmpty());
    }

    void name_values_data() {
        QTest::addColumn<QString>("name"); // "-" for none
        QTest::addColumn<QString>("expected");
        // The first word is the first name; the rest, joined by single spaces, is the last name.
        // The double space and the tab disappear there but survive in the full name, which is
        // passed on as stored.
        QTest::newRow("three words") << "Mary  Ann\tSmith"
                                     << "[Mary|Ann Smith|Mary  Ann\tSmith]";
        QTest::newRow("one word") << "Cher"
                                  << "[Cher||Cher]";
        // Three blanks hold no word, so first and last name are empty, while the full name still
        // gives the three blanks.
        QTest::newRow("blank") << "   "
                               << "[||   ]";
        QTest::newRow("none") << "-"
                              << "[||]";
    }
    // The brackets and bars in the body make blanks and empty values visible. The whole HTML is
    // compared, so the test would also notice if the queue added anything of its own to a body
    // without unsubscribe tokens.
    void name_values() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        Fixture f;
        const qint64 c =
            f.campaign(QStringLiteral("Subject"), QStringLiteral("[{{first_name}}|{{last_name}}|{{name}}]"));
        // A QString column cannot hold a missing value, so the dash stands for a subscriber stored
        // without a name, as distinct from one with a blank name.
        const qint64 s = f.subscriber(QStringLiteral("p@example.org"),
                                      name == QLatin1String("-") ? std::nullopt : std::optional<QString>(name));
        auto q = f.queue();
        q->queue_campaign(c, {s});
        q->process_batch(c);
        QCOMPARE(f.sender->calls.at(0).message.html_content, expected);
    }

    void mailto_link_is_exact() {
        Subscriber named(QStringLiteral("jo+news@example.org"), QStringLiteral("Jo Dé"));
        // The plus sign must become %2B, since some programs read a bare plus as a space, and é
        // becomes its two UTF-8 bytes, %C3%A9. The address before the question mark is inserted as
        // it is.
        QCOMPARE(BatchQueue::build_mailto_link(QStringLiteral("leave@charity.org"), named),
                 QStringLiteral("mailto:leave@charity.org?subject=Unsubscribe%20Request&body=Please%20remove%20the%20"
                                "following%20email%20from%20your%20mailing%20list%3A%0A%0AEmail%3A%20jo%2Bnews%40"
                                "example.org%0AName%3A%20Jo%20D%C3%A9%0A%0AThank%20you."));
        // Without a name the text says N/A, and its slash is left unencoded.
        Subscriber anonymous(QStringLiteral("a_b.c-d@example.org"));
        QVERIFY(BatchQueue::build_mailto_link(QStringLiteral("x@y.org"), anonymous)
                    .endsWith(QStringLiteral("Email%3A%20a_b.c-d%40example.org%0AName%3A%20N/A%0A%0AThank%20you.")));
        // Letters, digits, the four marks _ . - ~ and the slash pass through; the other characters
        // here become UTF-8 bytes in upper-case hex. The tilde and slash mark the end of the part
        // that stays as it is.
        QCOMPARE(BatchQueue::percent_encode(QStringLiteral("aZ09_.-~/ :@&?=+%\n\u00e9")),
                 QStringLiteral("aZ09_.-~/%20%3A%40%26%3F%3D%2B%25%0A%C3%A9"));
        // Two different addresses give two links. When both are the same the block holds a single
        // link, which unsubscribe_link_choice checks.
        QCOMPARE(
            BatchQueue::_build_unsubscribe_links_html(QStringLiteral("U"), QStringLiteral("P")),
            QStringLiteral("<p style=\"font-size: 12px; color: #888888; margin: 0;\">\n"
                           "    <a href=\"U\" style=\"color: #888888; text-decoration: underline;\">Unsubscribe</a>\n"
                           "    &nbsp;|&nbsp;\n"
                           "    <a href=\"P\" style=\"color: #888888; text-decoration: underline;\">Update "
                           "Preferences</a>\n"
                           "</p>"));
    }

    // Each row sets up one way to reach an unsubscribe link: a mailto address, the provider's own
    // tracking, or a URL from the header service. Tracking is asked about only in the rows that
    // combine the method url with the provider sendgrid.
    void unsubscribe_link_choice_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("campaignFrom");
        QTest::addColumn<bool>("tracking");
        QTest::addColumn<bool>("service");
        QTest::addColumn<QString>("expectedUrl"); // what {{unsubscribe_url}} becomes; "" when there is no link
        QTest::addColumn<bool>("block");          // unsubscribe_links is the block (else a single space)
        QTest::addColumn<int>("trackingQuestions");

        const QString mailtoSettings = BatchQueue::build_mailto_link(QStringLiteral("leave@charity.org"),
                                                                     Subscriber(QStringLiteral("p@example.org")));
        const QString mailtoCampaign = BatchQueue::build_mailto_link(QStringLiteral("news@charity.org"),
                                                                     Subscriber(QStringLiteral("p@example.org")));
        QTest::newRow("mailto from settings")
            << "mailto"
            << "smtp"
            << "leave@charity.org" << true << false << false << mailtoSettings << true << 0;
        // With no address in the settings, the link goes to the campaign's sender instead.
        QTest::newRow("falls back to campaign sender") << "mailto"
                                                       << "smtp"
                                                       << "" << true << false << false << mailtoCampaign << true << 0;
        QTest::newRow("no address anywhere") << "mailto"
                                             << "smtp"
                                             << "" << false << false << false << "" << false << 0;
        // Tracking is on, so the provider takes care of the link: the URL is empty and the block
        // shrinks to a space, even though the settings hold an address.
        QTest::newRow("provider tracking") << "url"
                                           << "sendgrid"
                                           << "leave@charity.org" << true << true << false << "" << false << 1;
        // The method asks for a URL, but there is neither tracking nor a header service, so the
        // queue falls back to the mailto link instead of sending a message without one.
        QTest::newRow("url without tracking gives mailto")
            << "url"
            << "sendgrid"
            << "leave@charity.org" << true << false << false << mailtoSettings << true << 1;
        // Only the start of the URL can be given here, because it ends in a token created for each
        // subscriber. The test compares the rest with the stored token.
        QTest::newRow("header service") << "url"
                                        << "smtp"
                                        << "leave@charity.org" << true << false << true
                                        << "https://charity.org/unsubscribe/" << true << 0;
        // Tracking and the header service are both available here, and the service's own URL wins.
        // The question about tracking is still asked once.
        QTest::newRow("header service asks tracking too")
            << "url"
            << "sendgrid"
            << "" << true << true << true << "https://charity.org/unsubscribe/" << true << 1;
    }
    void unsubscribe_link_choice() {
        QFETCH(QString, method);
        QFETCH(QString, provider);
        QFETCH(QString, address);
        QFETCH(bool, campaignFrom);
        QFETCH(bool, tracking);
        QFETCH(bool, service);
        QFETCH(QString, expectedUrl);
        QFETCH(bool, block);
        QFETCH(int, trackingQuestions);

        setUnsubscribeSettings(method, address, provider);
        Fixture f;
        f.sender->tracking = tracking;
        // The brackets let the test cut the two values out of the HTML again: the URL stands
        // before the first closing bracket, the links block between the second pair.
        const qint64 c =
            f.campaign(QStringLiteral("S"), QStringLiteral("[{{unsubscribe_url}}][{{unsubscribe_links}}]"),
                       campaignFrom ? std::optional<QString>(QStringLiteral("news@charity.org")) : std::nullopt);
        const qint64 a = f.subscriber(QStringLiteral("p@example.org"));
        // The second recipient is what gives the tracking count its meaning: two messages with one
        // question show that the answer is kept by the queue.
        const qint64 b = f.subscriber(QStringLiteral("q@example.org"));
        // The base address ends in a slash, yet the expected URL has a single slash before
        // unsubscribe, so joining the two must not double it.
        auto q = f.queue(
            {}, service ? std::make_shared<UnsubscribeHeaderService>(QStringLiteral("https://charity.org/")) : nullptr);
        q->queue_campaign(c, {a, b});
        QCOMPARE(q->process_batch(c).sent, 2);
        QCOMPARE(f.sender->tracking_questions, trackingQuestions); // asked once per queue at most

        const ScriptedSender::Call& call = f.sender->calls.at(0);
        const QString html = call.message.html_content;
        // Takes the text before the first closing bracket and drops the opening one.
        // Percent-encoding turns brackets inside a mailto text into hex, so they cannot cut the
        // URL short.
        const QString url = html.section(QLatin1Char(']'), 0, 0).mid(1);
        if (expectedUrl.isEmpty())
            QCOMPARE(url, QString()); // an unset system token fills as empty text, never as typed
        else
            QVERIFY2(url.startsWith(expectedUrl), qPrintable(url));
        // Everything after the first "][", with the closing bracket of the body cut off at the
        // end.
        const QString links = html.section(QStringLiteral("]["), 1).chopped(1);
        QCOMPARE(links, block ? BatchQueue::_build_unsubscribe_links_html(url, url) : QStringLiteral(" "));
        // Every road's footer holds the one unsubscribe link: a second one worded "Update Preferences" would
        // unsubscribe as well.
        if (block) {
            QCOMPARE(links.count(QStringLiteral("<a href=")), 1);
            QVERIFY2(links.contains(QStringLiteral("<a href=\"") + url + QStringLiteral("\"")), qPrintable(links));
            QVERIFY(links.contains(QStringLiteral(">Unsubscribe</a>")));
            QVERIFY(!links.contains(QStringLiteral("Preferences")));
        }

        UnsubscribeTokenRepository tokens(*f.session);
        if (service) {
            const auto token = tokens.get_for_subscriber_campaign(a, c);
            QVERIFY(token);
            QCOMPARE(url, QStringLiteral("https://charity.org/unsubscribe/") + token->token());
            // The header and the body must carry the same URL, so that the mail program's
            // unsubscribe button and the link in the text use the same token.
            QCOMPARE(call.extra_headers.value(QStringLiteral("List-Unsubscribe")),
                     QStringLiteral("<") + url + QStringLiteral(">"));
            QCOMPARE(call.extra_headers.value(QStringLiteral("List-Unsubscribe-Post")),
                     QStringLiteral("List-Unsubscribe=One-Click"));
            // One token for each of the two recipients, so the link of one subscriber cannot
            // unsubscribe the other.
            QCOMPARE(tokens.count(), 2);
        } else {
            QVERIFY(call.extra_headers.isEmpty());
            QCOMPARE(tokens.count(), 0);
        }
    }

    void campaign_without_sender_uses_placeholder() {
        // The address in the settings is emptied too, so neither the settings nor the campaign can
        // supply a target for a mailto link.
        setUnsubscribeSettings(QStringLiteral("mailto"), QString());
        Fixture f;
        const qint64 c = f.campaign(QStringLiteral("S"), QStringLiteral("<p>x</p>{{unsubscribe_links}}"), std::nullopt,
                                    std::nullopt);
        const qint64 s = f.subscriber(QStringLiteral("p@example.org"));
        auto q = f.queue();
        q->queue_campaign(c, {s});
        QCOMPARE(q->process_batch(c).sent, 1);
        const EmailMessage& m = f.sender->calls.at(0).message;
        QCOMPARE(m.from_email, QString::fromLatin1(BatchQueue::NO_REPLY_ADDRESS));
        // The placeholder has to match the address pattern itself, like an address a user would
        // enter.
        QVERIFY(matches_email_regex(m.from_email));
        QCOMPARE(m.from_name, QStringLiteral("Email Campaign"));
        // With no link to offer, the links token becomes a single space, hence the blank at the
        // end of the body.
        QCOMPARE(m.html_content, QStringLiteral("<p>x</p> "));
    }

    // The daily limit of 30 lies below the batch of 50, so the run meets it in the middle of the
    // first batch, with 60 subscribers waiting.
    void limit_pauses_and_the_rest_stays_queued() {
        Fixture f(30);
        const qint64 c = f.campaign();
        const auto ids = f.subscribers(60);
        QList<QPair<int, int>> progress;
        auto q = f.queue({}, {}, [&](int done, int total) { progress.append({done, total}); });
        q->queue_campaign(c, ids);

        const BatchResult r = q->process_batch(c);
        // The total is the number of rows taken into the batch, not the 60 that are queued.
        QCOMPARE(r.total, 50);
        QCOMPARE(r.sent, 30);
        // Only the row that ran into the limit counts as skipped. The batch ends there, so the
        // other 19 of the 50 appear in neither count.
        QCOMPARE(r.skipped, 1);
        QVERIFY(q->is_paused());
        QCOMPARE(progress.size(), 30);
        // Progress is measured against the batch, so the last report says 30 of 50. The skipped
        // row brings no report.
        QCOMPARE(progress.last(), qMakePair(30, 50));
        const QueueStatus st = q->get_status(c);
        QCOMPARE(st.sent, 30);
        QCOMPARE(st.remaining, 30);
        QCOMPARE(st.rate_limit_remaining, 0);
        QVERIFY(st.is_paused);
        QCOMPARE(f.limiter->get_sent_today(), 30);
        QCOMPARE(f.committedStatuses(c).values().count(QStringLiteral("sent")), 30);

        // Paused: nothing more goes out, even once the limit allows it.
        f.limiter->set_limit(100);
        QCOMPARE(q->process_batch(c).total, 0);
        QCOMPARE(f.sender->calls.size(), 30);
    }

    void limit_without_pause_skips_every_remaining_row() {
        Fixture f(3);
        const qint64 c = f.campaign();
        // The false switches off pausing at the limit. The batch then goes through its remaining
        // rows and skips each one: 3 sent and 5 skipped make up the 8.
        auto q = f.queue({10, false, true});
        q->queue_campaign(c, f.subscribers(8));
        const BatchResult r = q->process_batch(c);
        QCOMPARE(r.total, 8);
        QCOMPARE(r.sent, 3);
        QCOMPARE(r.skipped, 5);
        QVERIFY(!q->is_paused());
        // Skipping does not touch the row: the five are still queued and can go out as soon as the
        // limit allows.
        QCOMPARE(q->get_status(c).remaining, 5);

        // The skipped rows are the ones the next batch takes.
        f.limiter->set_limit(100);
        QCOMPARE(q->process_batch(c).sent, 5);
        QCOMPARE(q->get_status(c).remaining, 0);
    }

    // With two slots and four recipients, member0 is refused and its slot returns, member1 and
    // member2 use the two, and member3 meets the limit. If the failure kept its slot, only one
    // message could go out.
    void failed_send_gives_its_slot_back() {
        Fixture f(2);
        f.sender->script = [](const EmailMessage& m, int) {
            return m.to_email.startsWith(QLatin1String("member0"))
                       ? SendResult::failure_result(SendStatus::INVALID_REQUEST, QStringLiteral("Bad address"), 400)
                       : SendResult::success_result(QStringLiteral("ok"));
        };
        const qint64 c = f.campaign();
        auto q = f.queue();
        q->queue_campaign(c, f.subscribers(4));
        const BatchResult r = q->process_batch(c);
        QCOMPARE(r.failed, 1);
        QCOMPARE(r.sent, 2);
        QCOMPARE(r.errors, QStringList{QStringLiteral("member0@example.org: Bad address")});
        QCOMPARE(f.limiter->get_sent_today(), 2);
        QCOMPARE(q->get_status(c).remaining, 1);
    }

    // An answer list shorter than the number of attempts repeats its last entry. The sleeps column
    // holds the waits between attempts, so three attempts give two waits.
    void retries_data() {
        QTest::addColumn<QStringList>("answers"); // status text per attempt
        QTest::addColumn<int>("calls");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("retried");
        QTest::addColumn<QList<double>>("sleeps");
        QTest::addColumn<QString>("rowError");

        // The retried count is 1 because the message got through after a retry. In the next row it
        // stays 0 although there were two retries: it counts rows that a retry rescued, not
        // attempts.
        QTest::newRow("timeout then success") << QStringList{QStringLiteral("timeout"), QStringLiteral("success")} << 2
                                              << 1 << 1 << QList<double>{1.0} << QString();
        // Still refused for the provider's rate limit after the retries: nothing went out, so the row stays queued
        // for a later send (rowError "queued") and the queue pauses.
        QTest::newRow("rate limited three times")
            << QStringList(3, QStringLiteral("rate_limited")) << 3 << 0 << 0 << QList<double>{1.0, 2.0} << "queued";
        // Refused credentials would be refused for everyone: the row stays queued and the run stops.
        QTest::newRow("unauthorized") << QStringList{QStringLiteral("unauthorized")} << 1 << 0 << 0 << QList<double>{}
                                      << "queued";
        // A refused request would be refused again, so there is one attempt and no wait. With no
        // error text from the sender, the row stores the status name after "Failed: ".
        QTest::newRow("not retryable") << QStringList{QStringLiteral("invalid_request")} << 1 << 0 << 0
                                       << QList<double>{} << "Failed: invalid_request";
    }
    void retries() {
        QFETCH(QStringList, answers);
        QFETCH(int, calls);
        QFETCH(int, sent);
        QFETCH(int, retried);
        QFETCH(QList<double>, sleeps);
        QFETCH(QString, rowError);

        Fixture f;
        f.sender->script = [answers](const EmailMessage&, int n) {
            // Attempt n reads entry n - 1. The parsed status is dereferenced unchecked, so the
            // data rows may use only names that sendStatusFromString knows.
            const SendStatus s = *sendStatusFromString(answers.value(n - 1, answers.last()));
            if (s == SendStatus::SUCCESS)
                return SendResult::success_result(QStringLiteral("mid"));
            // No error text: the row names the status instead.
            return SendResult::failure_result(s, QString());
        };
        const qint64 c = f.campaign();
        const qint64 s = f.subscriber(QStringLiteral("p@example.org"));
        auto q = f.queue();
        q->queue_campaign(c, {s});
        const BatchResult r = q->process_batch(c);
        QCOMPARE(f.sender->calls.size(), calls);
        QCOMPARE(r.sent, sent);
        QCOMPARE(r.retried, retried);
        QCOMPARE(f.sleeps, sleeps);
        const DeliveryLog row = f.row(c, s);
        if (rowError == QLatin1String("queued")) {
            QCOMPARE(row.status(), QStringLiteral("queued"));
            QVERIFY(!row.error_message());
            QCOMPARE(r.deferred, 1);
            QCOMPARE(r.failed, 0);
            QVERIFY(q->is_paused());
            QCOMPARE(q->get_status(c).remaining, 1); // not in doubt: it can go out with the next send
        } else {
            QCOMPARE(row.status(), rowError.isEmpty() ? QStringLiteral("sent") : QStringLiteral("failed"));
            QCOMPARE(row.error_message().value_or(QString()), rowError);
        }
        // Only accepted messages keep a slot. After three rate-limited attempts the count is 0, as
        // if nothing had been tried.
        QCOMPARE(f.limiter->get_sent_today(), sent);
    }

    // What SendGrid answers decides the row and the run. A refusal for now (429, 500, 503) is retried, keeping the
    // wait the provider asked for where the run's bound allows, then left queued with the run stopped and told
    // when the rest can go; refused credentials stop the run at the first recipient, in the provider's words; a
    // refusal of the message itself fails that recipient alone and the run goes on.
    void provider_answers_decide_row_and_run_data() {
        QTest::addColumn<QList<int>>("answers"); // in turn, the last repeating
        QTest::addColumn<QString>("retryAfter"); // on every refusal
        QTest::addColumn<QString>("words");      // the provider's error message, on every refusal
        QTest::addColumn<int>("calls");
        QTest::addColumn<QList<double>>("sleeps");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QString>("stoppedBy"); // empty: the run went through
        QTest::addColumn<int>("resumeAfter");   // seconds from now; -1: no time given
        const QString limit = QStringLiteral("Rate limit exceeded - try again later");
        const QString down = QStringLiteral("Service temporarily unavailable; please retry");
        // Sixty seconds is more than the queue will wait within a run, so it stops after one call
        // without sleeping and passes the wait on as the resume time.
        QTest::newRow("429 asking 60 s") << QList<int>{429} << "60"
                                         << "" << 1 << QList<double>{} << 0 << 0 << limit << 60;
        // Five seconds is short enough to wait. The first recipient takes two calls and the other
        // two one each, which makes four calls and three sent.
        QTest::newRow("429 asking 5 s, then accepted") << QList<int>{429, 202} << "5"
                                                       << "" << 4 << QList<double>{5.0} << 3 << 0 << "" << -1;
        // Retry-After may also be a date. This one lies 20 seconds after the fake clock's start at
        // 10:00:00, so it must come out as a wait of 20 seconds.
        QTest::newRow("429 asking for a date 20 s ahead, then accepted")
            << QList<int>{429, 202} << "Mon, 02 Mar 2026 10:00:20 GMT"
            << "" << 4 << QList<double>{20.0} << 3 << 0 << "" << -1;
        // A requested wait of 0 does not shorten the back-off, which stays at 1 and 2 seconds. The
        // provider did name a time, though, so a resume time is given, and it equals the start.
        QTest::newRow("429 asking less than the back-off")
            << QList<int>{429} << "0"
            << "too many requests" << 3 << QList<double>{1.0, 2.0} << 0 << 0
            << "Rate limit exceeded - try again later (SendGrid says: too many requests)" << 0;
        QTest::newRow("429 without a wait") << QList<int>{429} << ""
                                            << "" << 3 << QList<double>{1.0, 2.0} << 0 << 0 << limit << -1;
        // One call is enough: the run stops at the first recipient and counts no failure, so the
        // three rows can go out once the key is put right. The provider's own words follow in
        // brackets.
        QTest::newRow("401") << QList<int>{401} << ""
                             << "The provided authorization grant is invalid, expired, or revoked" << 1
                             << QList<double>{} << 0 << 0
                             << "Authentication failed - check API key (SendGrid says: The provided authorization "
                                "grant is invalid, expired, or revoked)"
                             << -1;
        // A key that lacks the right to send is refused for everyone alike, as a refused key is.
        QTest::newRow("403") << QList<int>{403} << ""
                             << "access forbidden" << 1 << QList<double>{} << 0 << 0
                             << "Access denied - the API key may not send mail (SendGrid says: access forbidden)" << -1;
        QTest::newRow("503") << QList<int>{503} << "" << down << 3 << QList<double>{1.0, 2.0} << 0 << 0
                             << QStringLiteral("API error: 503: ") + down << -1;
        QTest::newRow("503 asking 120 s") << QList<int>{503} << "120" << down << 1 << QList<double>{} << 0 << 0
                                          << QStringLiteral("API error: 503: ") + down << 120;
        QTest::newRow("500, then accepted") << QList<int>{500, 202} << ""
                                            << "internal error" << 4 << QList<double>{1.0} << 3 << 0 << "" << -1;
        // Each recipient gets one call and fails on its own. The run is not stopped, so there is
        // no resume time and nothing stays queued.
        QTest::newRow("400 fails each recipient") << QList<int>{400} << ""
                                                  << "bad from" << 3 << QList<double>{} << 0 << 3 << "" << -1;
    }
    void provider_answers_decide_row_and_run() {
        QFETCH(QList<int>, answers);
        QFETCH(QString, retryAfter);
        QFETCH(QString, words);
        QFETCH(int, calls);
        QFETCH(QList<double>, sleeps);
        QFETCH(int, sent);
        QFETCH(int, failed);
        QFETCH(QString, stoppedBy);
        QFETCH(int, resumeAfter);
        const DateTime start = DateTime::fromParts(2026, 3, 2, 10, 0, 0);
        // Holds the time still, since the waits are only recorded. Both the Retry-After date and
        // the expected resume time are therefore exact offsets from start.
        test::FakeClock clock(start);
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        QList<test::SendGridStandin::Answer> script;
        for (int status : answers) {
            test::SendGridStandin::Answer a = test::SendGridStandin::Answer::of(status);
            // 202 is the accepting answer; the header and the error body belong to refusals only.
            if (status != 202) {
                if (!retryAfter.isEmpty())
                    a.headers.append({QStringLiteral("Retry-After"), retryAfter});
                // The words are put into the JSON as they are, so a data row must not contain
                // quotes or backslashes.
                if (!words.isEmpty())
                    a.body = QByteArray("{\"errors\": [{\"message\": \"") + words.toUtf8() + "\"}]}";
            }
            script.append(a);
        }
        standin.script(QStringLiteral("POST /v3/mail/send"), script);
        ClientConfig config;
        config.api_key = QStringLiteral("SG.test");
        config.timeout = 5;
        config.base_url = standin.baseUrl();

        Fixture f;
        // Built by hand because Fixture::queue would pass the scripted sender. The limiter and the
        // recording policy still come from the fixture.
        BatchQueue q(*f.session, std::make_shared<EmailSender>(std::make_shared<SendGridClient>(config)), f.limiter,
                     f.policy(), BatchConfig(), nullptr);
        const qint64 c = f.campaign();
        q.queue_campaign(c, f.subscribers(3));
        const BatchResult r = q.process_batch(c);
        // Counts requests to the send path only, so that other requests the client may make do not
        // pass for attempts to send.
        qsizetype sends = 0;
        for (const auto& request : standin.requests())
            sends += request.path == QLatin1String("/v3/mail/send");
        QCOMPARE(sends, calls);
        QCOMPARE(f.sleeps, sleeps);
        QCOMPARE(r.sent, sent);
        QCOMPARE(r.failed, failed);
        QCOMPARE(r.stopped_by, stoppedBy);
        const QueueStatus status = q.get_status(c);
        QCOMPARE(status.sent, sent);
        QCOMPARE(status.failed, failed);
        QCOMPARE(status.in_doubt, 0);
        QCOMPARE(status.remaining, 3 - sent - failed); // nothing went out: every row not sent can go later
        QCOMPARE(q.is_paused(), !stoppedBy.isEmpty());
        // Deferred counts the one row at which the run stopped. The rows behind it were not tried
        // and show up only in remaining.
        QCOMPARE(r.deferred, stoppedBy.isEmpty() ? 0 : 1);
        QCOMPARE(r.resume_after, resumeAfter < 0 ? OptDateTime() : OptDateTime(start.addSecs(resumeAfter)));
        // A resume time equal to now leaves no wait to announce, so the wording is checked only
        // for waits above zero.
        if (resumeAfter > 0)
            QVERIFY2(
                BatchQueue::resume_hint(r).startsWith(
                    QStringLiteral("The provider asked to wait %1 s: the rest can be sent from ").arg(resumeAfter)),
                qPrintable(BatchQueue::resume_hint(r)));
        if (!stoppedBy.isEmpty())
            QVERIFY2(BatchQueue::stop_text(r, 3).contains(QStringLiteral(". 3 emails remaining. ")),
                     qPrintable(BatchQueue::stop_text(r, 3)));
    }

    // The same refusal for now from any sender (an SMTP server's 421 before the recipient) leaves the row queued.
    void temporary_refusal_of_any_sender_stays_queued() {
        Fixture f;
        f.sender->script = [](const EmailMessage&, int) {
            // The status is the general FAILED; what marks this as a refusal for now is the
            // temporary flag set below, so a sender need not imitate SendGrid's statuses.
            SendResult r = SendResult::failure_result(SendStatus::FAILED,
                                                      QStringLiteral("SMTP error: 421 4.3.2 Service not available"));
            r.temporary = true;
            return r;
        };
        const qint64 c = f.campaign();
        const qint64 s = f.subscriber(QStringLiteral("p@example.org"));
        auto q = f.queue();
        q->queue_campaign(c, {s, f.subscriber(QStringLiteral("q@example.org"))});
        const BatchResult r = q->process_batch(c);
        // Three attempts for the first recipient and none for the second, because the run stops
        // once the retries are used up.
        QCOMPARE(f.sender->calls.size(), 3);
        QCOMPARE(f.row(c, s).status(), QStringLiteral("queued"));
        QCOMPARE(r.stopped_by, QStringLiteral("SMTP error: 421 4.3.2 Service not available"));
        // No resume time is known here, so the text ends with a general "later" instead of naming
        // a time.
        QCOMPARE(BatchQueue::stop_text(r, 2),
                 QStringLiteral("The provider could not take more messages for now: SMTP error: 421 4.3.2 Service not "
                                "available. 2 emails remaining. The rest can be sent later."));
        QCOMPARE(q->get_status(c).remaining, 2);
    }

    void one_bad_recipient_does_not_stop_the_others() {
        Fixture f;
        const qint64 c = f.campaign();
        const qint64 first = f.subscriber(QStringLiteral("first@example.org"));
        const qint64 broken = f.subscriber(QStringLiteral("broken@example.org"));
        const qint64 gone = f.subscriber(QStringLiteral("gone@example.org"));
        const qint64 last = f.subscriber(QStringLiteral("last@example.org"));
        // The exception stands for a message that cannot be put together inside the sender. The
        // queue has to catch it for this row alone, or the two rows behind it would not be
        // reached.
        f.sender->script = [](const EmailMessage& m, int) -> SendResult {
            if (m.to_email.startsWith(QLatin1String("broken")))
                throw MessageBuildError(QStringLiteral("Invalid header name: X Bad"));
            return SendResult::success_result(QStringLiteral("mid"));
        };
        auto q = f.queue();
        q->queue_campaign(c, {first, broken, gone, last});
        // Gone behind the queue's back, its row left in place.
        f.session->execScript("PRAGMA foreign_keys = OFF");
        // With foreign keys on, the delete would take the delivery row along and leave nothing to
        // fail. Switched off, the row stays and points to a subscriber that no longer exists.
        f.session->exec("DELETE FROM subscribers WHERE id = ?", gone);
        f.session->commit();

        const BatchResult r = q->process_batch(c);
        QCOMPARE(r.sent, 2);
        QCOMPARE(r.failed, 2);
        // Errors come in the order of the rows. They name the recipient, while the text stored in
        // each row is more general.
        QCOMPARE(r.errors, (QStringList{QStringLiteral("Failed to build message for broken@example.org"),
                                        QStringLiteral("Subscriber %1 not found").arg(gone)}));
        QCOMPARE(f.row(c, broken).error_message(), QStringLiteral("Failed to build email message"));
        QCOMPARE(f.row(c, gone).error_message(), QStringLiteral("Subscriber not found"));
        QCOMPARE(f.row(c, last).status(), QStringLiteral("sent"));
        QCOMPARE(f.limiter->get_sent_today(), 2);
    }

    // Consent withdrawn while the batch runs (another session processes an unsubscribe): the row of that
    // subscriber is left out when its turn comes, counted apart from failures, and not queued again.
    void consent_withdrawn_during_the_batch_leaves_the_row_out() {
        Fixture f;
        const qint64 c = f.campaign();
        const auto ids = f.subscribers(4);
        f.sender->script = [&](const EmailMessage&, int call) {
            // By the first send the batch has begun and ids[2] had consent when it was queued.
            // Only a fresh look at the subscriber just before its turn can notice the change made
            // through this other session.
            if (call == 1) {
                auto other = f.db.session();
                other->exec("UPDATE subscribers SET consent_given = 0 WHERE id = ?", ids[2]);
                other->commit();
            }
            return SendResult::success_result(QStringLiteral("id-%1").arg(call));
        };
        auto q = f.queue();
        q->queue_campaign(c, ids);
        test::LogCapture log;
        const BatchResult r = q->process_batch(c);
        QCOMPARE(f.sender->calls.size(), 3);
        QCOMPARE(r.sent, 3);
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.left_out_no_consent, 1);
        QCOMPARE(f.limiter->get_sent_today(), 3);
        // The stored status is failed, but the fixed text next to it sets the row apart, so
        // get_status counts it as left out and not as failed.
        QCOMPARE(f.row(c, ids[2]).status(), QStringLiteral("failed"));
        QCOMPARE(f.row(c, ids[2]).error_message(), QString::fromLatin1(BatchQueue::NOT_SENT_NO_CONSENT));
        QVERIFY(log.contains(QStringLiteral("subscriber %1 no longer has valid consent").arg(ids[2])));
        const QueueStatus status = q->get_status(c);
        QCOMPARE(status.failed, 0);
        QCOMPARE(status.left_out, 1);
        // The withdrawn subscriber is no longer among the eligible ids, so its failed row is not
        // put back in the queue.
        QCOMPARE(q->queue_campaign(c, BatchQueue::eligible_subscriber_ids(*f.session, std::nullopt)).remaining, 0);
    }

    // An unsubscribe processed while a row waits to be tried again: the retry is not sent, and the row is left
    // out for want of consent rather than counted as a failed send.
    void consent_withdrawn_during_the_back_off_stops_the_retry() {
        Fixture f;
        const qint64 c = f.campaign();
        const qint64 s = f.subscriber(QStringLiteral("p@example.org"));
        f.sender->script = [](const EmailMessage&, int) {
            return SendResult::failure_result(SendStatus::TIMEOUT, QStringLiteral("timed out"));
        };
        // The queue is built by hand to replace the sleeper: instead of recording the wait, it
        // withdraws consent, exactly between the first attempt and the second.
        auto q = std::make_unique<BatchQueue>(*f.session, f.sender, f.limiter, [&] {
            RetryPolicy p = f.policy();
            p.sleeper = [&](double) {
                auto other = f.db.session();
                other->exec("UPDATE subscribers SET consent_given = 0 WHERE id = ?", s);
                other->commit();
            };
            return p;
        }());
        q->queue_campaign(c, {s});
        const BatchResult r = q->process_batch(c);
        // The one call is the attempt before the wait. Consent has to be checked again after each
        // wait, or a second message would go out.
        QCOMPARE(f.sender->calls.size(), 1);
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.left_out_no_consent, 1);
        QCOMPARE(f.row(c, s).error_message(), QString::fromLatin1(BatchQueue::NOT_SENT_NO_CONSENT));
        QCOMPARE(f.limiter->get_sent_today(), 0);
    }

    // A subscriber deleted by another session (as the list page does) takes the delivery row along; that row
    // is skipped and the batch goes on, whether the deletion came before the row's turn or during its send.
    void vanished_row_is_skipped_and_the_batch_goes_on_data() {
        QTest::addColumn<int>("deleteDuringCall");
        QTest::addColumn<int>("expectedCalls");
        // Call 2 is the message to ids[1] itself: it goes out, but its row is gone when the result
        // is to be stored. All three calls happen, yet only two count as sent.
        QTest::newRow("during its own send") << 2 << 3;
        // Here ids[1] disappears during the first send, so its turn is passed over without a call
        // and two calls remain.
        QTest::newRow("while an earlier row is sent") << 1 << 2;
    }
    void vanished_row_is_skipped_and_the_batch_goes_on() {
        QFETCH(int, deleteDuringCall);
        QFETCH(int, expectedCalls);
        Fixture f;
        const qint64 c = f.campaign();
        const auto ids = f.subscribers(3);
        f.sender->script = [&](const EmailMessage&, int call) {
            if (call == deleteDuringCall) {
                auto other = f.db.session();
                other->exec("DELETE FROM subscribers WHERE id = ?", ids[1]);
                other->commit();
            }
            return SendResult::success_result(QStringLiteral("id-%1").arg(call));
        };
        auto q = f.queue();
        q->queue_campaign(c, ids);
        test::LogCapture log;
        BatchResult r;
        // Turns an exception into a failure that shows its text, since the point of the test is
        // that the batch does not end with one.
        try {
            r = q->process_batch(c);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        QCOMPARE(f.sender->calls.size(), expectedCalls);
        QCOMPARE(r.sent, 2);
        QCOMPARE(r.skipped, 1);
        QCOMPARE(r.failed, 0);
        QCOMPARE(f.committedStatuses(c),
                 (QMap<qint64, QString>{{ids[0], QStringLiteral("sent")}, {ids[2], QStringLiteral("sent")}}));
        QVERIFY(log.contains(QStringLiteral("vanished while it was being sent; skipped")));
        QCOMPARE(q->get_status(c).remaining, 0);
        QVERIFY(!q->is_paused());
    }

    // The send time and account go with each sent row, and stay when events move its status on.
    void sent_rows_keep_send_time_and_account() {
        Fixture f;
        // Set before the batch runs, so that the sent rows are stored under this account and can
        // be counted for it.
        f.limiter->set_account_key(QStringLiteral("acct-a"));
        test::FakeClock clock(DateTime::fromParts(2024, 6, 10, 9, 30, 0));
        const qint64 c = f.campaign();
        const auto ids = f.subscribers(3);
        f.sender->script = [&](const EmailMessage& m, int) {
            return m.to_email.startsWith(QLatin1String("member1"))
                       ? SendResult::failure_result(SendStatus::INVALID_REQUEST, QStringLiteral("refused"))
                       : SendResult::success_result(QStringLiteral("mid"));
        };
        auto q = f.queue();
        q->queue_campaign(c, ids);
        QCOMPARE(q->process_batch(c).sent, 2);
        auto other = f.db.session();
        QCOMPARE(RateLimiterRegistry::count_sent_today(*other, QStringLiteral("acct-a")), 2);
        QCOMPARE(RateLimiterRegistry::count_sent_today(*other, QStringLiteral("acct-b")), 0);
        // The failed row has no send time, so it does not use up part of the account's daily
        // count.
        QCOMPARE(other->scalarInt("SELECT count(*) FROM delivery_logs WHERE sent_at IS NULL AND status = 'failed'"),
                 std::optional<qint64>(1));

        // Delivered the next day: still a send of the 10th, not of the 11th.
        clock.set(DateTime::fromParts(2024, 6, 11, 8, 0, 0));
        // The event is replayed the way a status update would arrive: load the row, mark it, store
        // it. If mark_delivered moved the send time to the 11th, the count below would be 1
        // instead of 0.
        DeliveryLog row = f.row(c, ids[0]);
        row.mark_delivered();
        DeliveryLogRepository(*f.session).update(row);
        f.session->commit();
        QCOMPARE(RateLimiterRegistry::count_sent_today(*other, QStringLiteral("acct-a")), 0);
    }

    void message_that_cannot_be_built_fails_each_recipient() {
        Fixture f;
        // The template has content but an empty subject, while the campaign has both of its own.
        // The template takes precedence, and its gap is not filled from the campaign, so no
        // message can be built.
        EmailTemplate t(QStringLiteral("Empty subject"), TemplateCategory::NEWSLETTER, QStringLiteral("<p>Hi</p>"),
                        QString());
        BaseRepository<EmailTemplate>(*f.session).create(t);
        Campaign camp(QStringLiteral("With template"), QStringLiteral("Own subject"), QStringLiteral("<p>own</p>"));
        camp.set_template_id(*t.id);
        camp.set_from_email(QStringLiteral("news@charity.org"));
        BaseRepository<Campaign>(*f.session).create(camp);
        f.session->commit();
        auto q = f.queue();
        q->queue_campaign(*camp.id, f.subscribers(2));
        const BatchResult r = q->process_batch(*camp.id);
        QCOMPARE(r.failed, 2);
        QCOMPARE(r.errors.first(), QStringLiteral("Failed to build message for member0@example.org"));
        QVERIFY(f.sender->calls.isEmpty());
        QCOMPARE(f.limiter->get_sent_today(), 0);
    }

    void each_row_is_committed_when_its_send_returns() {
        Fixture f;
        const qint64 c = f.campaign();
        const auto ids = f.subscribers(3);
        QList<QMap<qint64, QString>> seen;
        // The script runs in the middle of a send, so each snapshot shows what had been committed
        // before that message was answered.
        f.sender->script = [&](const EmailMessage&, int) {
            seen.append(f.committedStatuses(c));
            return SendResult::success_result(std::nullopt); // accepted without an id
        };
        auto q = f.queue();
        q->queue_campaign(c, ids);
        q->process_batch(c);
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[1].value(ids[0]), QStringLiteral("sent"));
        QCOMPARE(seen[2].value(ids[1]), QStringLiteral("sent"));
        // During its own send the third row still reads queued; it changes only after the sender
        // has answered. If the program stopped at this point, the two rows before it would already
        // be on record as sent.
        QCOMPARE(seen[2].value(ids[2]), QStringLiteral("queued"));
        // No id came back: NULL, never a placeholder.
        auto other = f.db.session();
        QCOMPARE(other->scalarInt("SELECT count(*) FROM delivery_logs WHERE sendgrid_message_id IS NULL AND "
                                  "status = 'sent'"),
                 std::optional<qint64>(3));
    }

    void pause_during_batch_stops_before_next_row() {
        Fixture f;
        const qint64 c = f.campaign();
        auto q = f.queue();
        q->queue_campaign(c, f.subscribers(6));
        // The pause comes while the second message is being sent. That message is still finished
        // and recorded, and the queue stops before the third, which leaves 2 sent and 4 queued.
        f.sender->script = [&](const EmailMessage&, int n) {
            if (n == 2)
                q->pause(); // as the Stop button does from the GUI thread
            return SendResult::success_result(QStringLiteral("mid"));
        };
        const BatchResult r = q->process_batch(c);
        QCOMPARE(r.sent, 2);
        QCOMPARE(f.committedStatuses(c).values().count(QStringLiteral("sent")), 2);
        QCOMPARE(q->get_status(c).remaining, 4);
        QCOMPARE(q->process_batch(c).total, 0);
    }

    void missing_campaign_pauses_and_keeps_rows() {
        Fixture f;
        const qint64 c = f.campaign();
        auto q = f.queue();
        q->queue_campaign(c, f.subscribers(3));
        // Keeps the delivery rows in place when their campaign is deleted, so the queue finds rows
        // to send but no campaign to build them from.
        f.session->execScript("PRAGMA foreign_keys = OFF");
        f.session->exec("DELETE FROM campaigns WHERE id = ?", c);
        f.session->commit();
        const BatchResult r = q->process_batch(c);
        // The result reports the three rows as failed, but the rows themselves stay queued, as the
        // status below shows, and the queue pauses so that it does not pick them up again and
        // again.
        QCOMPARE(r.total, 3);
        QCOMPARE(r.failed, 3);
        QVERIFY(r.errors.isEmpty());
        QVERIFY(q->is_paused());
        QCOMPARE(q->get_status(c).remaining, 3);
        QCOMPARE(q->process_all_pending(c).total, 0);
        QVERIFY(f.sender->calls.isEmpty());
    }

    void batches_walk_the_whole_campaign() {
        Fixture f;
        const qint64 c = f.campaign();
        const auto ids = f.subscribers(120);
        f.sender->script = [](const EmailMessage& m, int) {
            return m.to_email == QLatin1String("member7@example.org")
                       ? SendResult::failure_result(SendStatus::INVALID_REQUEST, QStringLiteral("Rejected"))
                       : SendResult::success_result(QStringLiteral("mid"));
        };
        auto q = f.queue();
        q->queue_campaign(c, ids);
        QList<int> totals;
        // An empty batch ends the loop. That works only because a failed row leaves the queue: if
        // member7 were taken again each time, total would not reach 0.
        for (BatchResult r = q->process_batch(c); r.total > 0; r = q->process_batch(c))
            totals.append(r.total);
        QCOMPARE(totals, (QList<int>{50, 50, 20}));
        QCOMPARE(q->get_status(c).failed, 1);

        // Queuing again on the same queue puts the failed row back and sends it once more.
        f.sender->script = nullptr;
        // All 120 ids are given, but 119 are already sent, so only the failed member7 goes back.
        QCOMPARE(q->queue_campaign(c, ids).remaining, 1);
        const BatchResult again = q->process_all_pending(c);
        QCOMPARE(again.sent, 1);
        // 120 calls from the first round, with member7's refusal among them, and one more for its
        // second try.
        QCOMPARE(f.sender->calls.size(), 121);
        QCOMPARE(f.sender->calls.last().message.to_email, QStringLiteral("member7@example.org"));
        QCOMPARE(q->get_status(c).sent, 120);
    }

    // A subscriber is eligible only with both consent and a consent date, so of the six just a and
    // e qualify. The others lack one of the two or both.
    void eligible_recipients() {
        Fixture f;
        const qint64 yes1 = f.subscriber(QStringLiteral("a@example.org"));
        f.subscriber(QStringLiteral("b@example.org"), std::nullopt, false, false);
        f.subscriber(QStringLiteral("c@example.org"), std::nullopt, true, false); // no consent date
        f.subscriber(QStringLiteral("d@example.org"), std::nullopt, false, true);
        const qint64 yes2 = f.subscriber(QStringLiteral("e@example.com"));
        const qint64 no3 = f.subscriber(QStringLiteral("f@example.com"), std::nullopt, false, false);
        Q_UNUSED(no3);

        QCOMPARE(BatchQueue::eligible_subscriber_ids(*f.session, std::nullopt), (std::vector<qint64>{yes1, yes2}));

        SegmentRepository segments(*f.session);
        SegmentCreateRequest request;
        request.name = QStringLiteral("Dot com");
        SegmentRuleRecord rule;
        rule.field = toString(SegmentField::EMAIL);
        // The rule matches e and f, both at example.com. Since f has no consent, only e remains: a
        // segment narrows the eligible subscribers and does not replace the consent check.
        rule.operator_ = toString(SegmentOperator::ENDS_WITH);
        rule.value = QStringLiteral("example.com");
        request.rules = std::vector<SegmentRuleRecord>{rule};
        const Segment seg = segments.create(request);
        QCOMPARE(BatchQueue::eligible_subscriber_ids(*f.session, *seg.id), std::vector<qint64>{yes2});

        // With a segment id that does not exist, the default is to fall back to all eligible
        // subscribers. Passing false as the third argument turns that off and gives an empty list.
        QCOMPARE(BatchQueue::eligible_subscriber_ids(*f.session, 9999), (std::vector<qint64>{yes1, yes2}));
        QVERIFY(BatchQueue::eligible_subscriber_ids(*f.session, 9999, false).empty());
    }
};

// Starts the tests with a QCoreApplication, so they need no display but still have the event
// handling that Qt's network classes rely on.
QTEST_GUILESS_MAIN(TestBatchQueue)
#include "test_batch_queue.moc"
