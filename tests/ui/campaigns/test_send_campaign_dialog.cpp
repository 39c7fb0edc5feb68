/*
 * Drives the campaign send dialog from its pre-send checks through a worker run to its result
 * page, and compares what the dialog says with the stored rows and with what the sender or a local
 * server received. A typical test fills a temporary database through Stand, builds a dialog from a
 * session, a campaign, a sender and a rate limiter, then goes through startSend() and
 * waitForResult(). Answers to modal boxes and windows are armed before the click that opens them,
 * because that click does not return while the modal is open. Settings, credentials and the
 * application font belong to the whole process, so tests that depend on them set them first. What
 * a later run does follows from the delivery rows an earlier one left, which is why many tests
 * write such rows by hand or open a second dialog.
 */
#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/scheduled_campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "repositories/delivery_log_repository.h"
#include "services/batch_queue.h"
#include "services/campaign_status_retry.h"
#include "services/credential_store.h"
#include "services/delivery_mark_retry.h"
#include "services/email_provider.h"
#include "services/interrupted_send_recovery.h"
#include "services/rate_limiter.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/scheduler/timezone_utils.h"
#include "services/segmentation/segment_repository.h"
#include "services/sendgrid/email_sender.h"
#include "services/sendgrid/sendgrid_client.h"
#include "services/settings_manager.h"
#include "services/smtp/smtp_sender.h"
#include "support/full_disk.h"
#include "support/sendgrid_standin.h"
#include "support/smtp_test_server.h"
#include "support/temp_database.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/campaigns/campaign_table_model.h"
#include "ui/dialogs/interrupted_sends_dialog.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "ui/dialogs/send_worker.h"
#include "ui/main_window.h"
#include "ui/modal_helper.h"
#include "ui/scheduling/scheduled_send_fixture.h"
#include "vonnel_paths.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStatusBar>
#include <QThread>
#include <QTimeZone>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <functional>

using namespace vonnel;
using Outcome = SendCampaignDialog::Outcome;

namespace {

// UTF-8 matters here: expected texts hold characters such as ✗ and →, and a Latin-1 conversion
// would turn each into several wrong characters, so that the comparisons fail.
QString S(const char* s) {
    return QString::fromUtf8(s);
}

// Accepts every message; can hold the worker at one send until the test lets it go.
class GateSender : public EmailSenderProtocol {
public:
    // Atomic because send() counts on the worker's thread while the test reads it on the GUI
    // thread. The count runs on across dialogs that share one sender: after a run of 100 and a
    // retry of 20 it stands at 120.
    std::atomic<int> calls{0};
    // This and the other plain settings are read by the worker without a lock. Set them before
    // Send is clicked or after the result page has come, not while a run is under way.
    bool refuseAll = false;
    QString refusal = QStringLiteral("mailbox %1 full"); // the error text of a refused send, %1 the call
    // Calls are numbered from 1, so the default 0 in holdAt and refuseAt matches no call and
    // switches the feature off.
    int holdAt = 0;                                      // the call (from 1) that waits for release()
    int refuseAt = 0;                                    // the one call (from 1) that is refused
    std::function<void(int)> onCall;                     // runs on the worker's thread at each call
    // The two semaphores form a handshake, both starting empty: the worker releases reached when
    // it arrives at the held call, then blocks on gate. A test that sets holdAt has to release
    // gate once, or the worker stays blocked and the run cannot end.
    QSemaphore reached;
    QSemaphore gate;

    // The order is count, hook, hold, verdict. A change made by onCall is therefore in place
    // before the message is accepted or refused, and a held message has no result yet: with holdAt
    // = 4, three messages are handled while the fourth waits.
    SendResult send(const EmailMessage&) override {
        const int n = ++calls;
        if (onCall)
            onCall(n);
        if (n == holdAt) {
            reached.release();
            gate.acquire();
        }
        // FAILED ends the matter for that row within the run: with four rows, refuseAt = 2 and one
        // row left out, the call count ends at 3, with no second try. The call number goes into
        // the text, so call 2 gives "mailbox 2 full" by default.
        if (refuseAll || n == refuseAt)
            return SendResult::failure_result(SendStatus::FAILED, refusal.arg(n));
        return SendResult::success_result(QStringLiteral("msg-%1").arg(n));
    }
    bool is_subscription_tracking_enabled() override { return false; }
    SendResult send_test_email(const QString&, const QString&, const QString&) override {
        return SendResult::failure_result(SendStatus::FAILED, S("not used"));
    }
};

// One temporary database and the test's own session on it. The session is declared after the
// database, so it is destroyed first and does not outlive the store it reads. Helpers that write
// commit at once, so that other connections see the rows.
struct Stand {
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();

    // Consent and its date are separate arguments because a recipient needs both: consent without
    // a date is enough to be left out. The returned id is the one create() has filled in, for
    // tests that later change or look up this person.
    qint64 subscriber(const QString& email, bool consent = true, bool consentDate = true) {
        Subscriber s(email);
        s.set_consent_given(consent);
        if (consentDate)
            s.set_consent_date(DateTime::now());
        BaseRepository<Subscriber>(*session).create(s);
        session->commit();
        return *s.id;
    }
    // Addresses count from person0, whereas GateSender counts calls from 1, so the first call goes
    // with person0. A second call on the same database would start at person0 again.
    void subscribers(int n) {
        for (int i = 0; i < n; ++i)
            subscriber(QStringLiteral("person%1@example.org").arg(i));
    }
    // The returned copy carries its new id but keeps the status it was created with. After a run
    // has changed the stored status, tests that need the current record read it again with
    // get_by_id().
    Campaign campaign(const char* status = "draft") {
        Campaign c(S("Spring Appeal"), S("Hello {{first_name}}"), S("<p>Dear {{first_name}}</p>"));
        c.set_from_email(S("news@charity.org"));
        c.set_from_name(S("Charity News"));
        c.set_status(S(status));
        BaseRepository<Campaign>(*session).create(c);
        session->commit();
        return c;
    }
    // Reads the stored status, not a copy held by a dialog. A missing campaign gives an empty
    // string, which matches none of the statuses the tests expect.
    QString status(qint64 id) {
        auto q = session->query("SELECT status FROM campaigns WHERE id = ?", id);
        return q.next() ? q.toText(0) : QString();
    }
    // A query without a value gives -1 rather than 0, so a test expecting no rows cannot pass
    // because the count itself failed.
    qint64 rows(qint64 id, const char* status) {
        return session->scalarInt("SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status = ?", id, status)
            .value_or(-1);
    }
};

// Confirms the send question and starts.
void startSend(SendCampaignDialog& dialog) {
    // The answer has to be armed before the click: the click opens a modal question and comes back
    // after it is closed. A failing check in here leaves this helper alone; the failure is
    // recorded and the calling test goes on.
    auto box = test::answerNextBox(QMessageBox::Yes);
    dialog.send_button()->click();
    QVERIFY(box->seen);
    QCOMPARE(box->title, S("Confirm Send"));
}

// A SendGrid sender that talks to the stand-in, giving up on an answer after timeout seconds.
std::shared_ptr<EmailSender> sendGridSender(const test::SendGridStandin& standin, int timeout) {
    // The timeout is the lever of these tests: 5 seconds leaves room for an immediate answer,
    // while 1 second against an answer delayed by 3 makes the client give up after the request has
    // already gone out.
    ClientConfig config;
    config.api_key = S("SG.test");
    config.timeout = timeout;
    config.base_url = standin.baseUrl();
    return std::make_shared<EmailSender>(std::make_shared<SendGridClient>(config));
}

// The waiting macro runs the event loop, so progress and the final result can reach the dialog
// from the worker's thread; a plain sleep would hold them up. The second check makes sure the
// result page is not shown while a send still counts as running, so a caller may start the next
// one.
void waitForResult(SendCampaignDialog& dialog) {
    QTRY_COMPARE_WITH_TIMEOUT(dialog.current_page(), int(SendCampaignDialog::RESULT_PAGE), 60000);
    QVERIFY(!dialog.is_sending());
}

// Whether the whole of w is on screen in its window: inside every ancestor, a scroll area's viewport included, at
// the scroll position the dialog opens with.
bool wholeInView(const QWidget* w) {
    // Both rectangles of each comparison are mapped to the window's coordinates, since positions
    // of nested widgets are relative to their own parents. The walk goes up through the window
    // itself. A label reaching 10 pixels below a scroll viewport fails at that viewport, even if
    // the window would be tall enough to hold it.
    const QWidget* top = w->window();
    const QRect rect(w->mapTo(top, QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (!QRect(p->mapTo(top, QPoint(0, 0)), p->size()).contains(rect))
            return false;
    return true;
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared, with three exceptions:
// initTestCase() runs once at the start, init() before each test and each data row, and a slot
// ending in _data() supplies the rows for the slot of the same name. A new test therefore needs no
// registration, but its name must not end that way.
class TestSendCampaignDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A recipient refused for now is tried again after a second, not after the minutes a greylist asks for.
        qputenv("VONNEL_RECIPIENT_RETRY_SECONDS", "1");
    }
    // Puts back the settings that tests change in the shared manager, such as a switch to
    // SendGrid. Host, port, username and stored credentials are not reset here, so a test that
    // depends on their absence clears them itself.
    void init() {
        SettingsManager* s = get_settings_manager();
        s->set_email_provider(S("smtp"));
        s->set_unsubscribe_method(S("mailto"));
        s->set_unsubscribe_email(S("leave@charity.org"));
    }

    void recipients_are_consenting_subscribers_of_the_segment() {
        // Five subscribers, of whom a, d and e have both consent and its date. The rule for
        // club.org keeps a alone, giving 1 in the segment and 3 without one.
        Stand st;
        st.subscriber(S("a@club.org"));
        st.subscriber(S("b@club.org"), true, false); // no consent date: not a recipient
        st.subscriber(S("c@club.org"), false, false);
        st.subscriber(S("d@else.org"));
        st.subscriber(S("e@else.org"));
        SegmentRepository segments(*st.session);
        SegmentCreateRequest request;
        // Markup in the name shows whether the label would interpret it: the text has to carry the
        // tags unchanged and the label has to be in plain text format.
        request.name = S("<b>Club</b>");
        const Segment seg = segments.create(request);
        segments.add_rule(*seg.id, SegmentField::EMAIL_DOMAIN, SegmentOperator::EQUALS, QVariant(S("club.org")));
        Campaign c = st.campaign();
        auto sender = std::make_shared<GateSender>();

        SendCampaignDialog inSegment(*st.session, c, sender, std::make_shared<RateLimiter>(), seg.id);
        QCOMPARE(inSegment.recipient_ids().size(), size_t(1));
        QCOMPARE(inSegment.recipient_count_label()->text(), S("1 recipient"));
        QCOMPARE(inSegment.recipient_detail_label()->text(),
                 S("Subscribers in segment '<b>Club</b>' with active consent."));
        QCOMPARE(inSegment.recipient_detail_label()->textFormat(), Qt::PlainText);

        SendCampaignDialog everyone(*st.session, c, sender, std::make_shared<RateLimiter>(), std::nullopt);
        QCOMPARE(everyone.recipient_ids().size(), size_t(3));
        QCOMPARE(everyone.recipient_detail_label()->text(),
                 S("All subscribers with active consent will receive this email."));

        // An id that matches no segment does not block the send or empty the list. The dialog
        // falls back to the same three people as without a segment, and the detail text has to say
        // that this happened.
        SendCampaignDialog gone(*st.session, c, sender, std::make_shared<RateLimiter>(), qint64(9999));
        QCOMPARE(gone.recipient_ids().size(), size_t(3));
        QCOMPARE(gone.recipient_detail_label()->text(), S("All subscribers with active consent (segment not found)."));
    }

    void limit_warning_when_recipients_exceed_what_is_left() {
        // Three recipients against limits of 2 and 3 mark the boundary: the warning appears when
        // recipients exceed what is left, and three recipients with three sends left fit exactly.
        Stand st;
        st.subscribers(3);
        Campaign c = st.campaign();
        auto sender = std::make_shared<GateSender>();
        SendCampaignDialog over(*st.session, c, sender, std::make_shared<RateLimiter>(2), std::nullopt);
        // isHidden() tells whether the label itself was hidden, which can be asked before the
        // dialog is shown. isVisible() would be false for any child of a window that is not on
        // screen.
        QVERIFY(!over.rate_warning_label()->isHidden());
        QCOMPARE(over.rate_warning_label()->text(),
                 S("Warning: You have 2 sends remaining in your daily limit. Only the first 2 emails will be sent "
                   "today."));
        SendCampaignDialog within(*st.session, c, sender, std::make_shared<RateLimiter>(3), std::nullopt);
        QVERIFY(within.rate_warning_label()->isHidden());
        // Nothing left at all: no "only the first 0" warning, the failed check speaks instead.
        auto spent = std::make_shared<RateLimiter>(2);
        // Two recorded sends use up a limit of 2, leaving 0. This is the case where the reason
        // moves from the warning label to the text about what blocks the send.
        spent->record_send();
        spent->record_send();
        SendCampaignDialog none(*st.session, c, sender, spent, std::nullopt);
        none.show();
        QVERIFY(QTest::qWaitForWindowExposed(&none));
        QVERIFY(none.grab().save(S(VONNEL_BINARY_DIR "/send_campaign_no_sends_left.png")));
        QVERIFY(none.rate_warning_label()->isHidden());
        QVERIFY(!none.send_button()->isEnabled());
        QVERIFY2(none.blocked_label()->text().contains(S("✗ Sends left today: No sends remain today: all 2 of the "
                                                         "daily limit are used.")),
                 qPrintable(none.blocked_label()->text()));
    }

    // A body whose buttons go nowhere (href="") fails the content check, naming them; the count of the day's sends
    // says when it starts again on the user's clock; a subject of one long word wraps inside it.
    void dead_links_the_day_reset_and_long_subjects() {
        Stand st;
        st.subscribers(2);
        Campaign c = st.campaign();
        // 13 letters and 120 more give 133 characters without a space. Wrapping at word boundaries
        // alone could not break such a subject, and the label would widen or be cut.
        c.set_subject(S("Spendenaufruf") + QString(120, QLatin1Char('x')));
        // Three links cover the cases: an empty target, a working one in single quotes, and one
        // holding just a space, which counts as empty too. The failure has to name the first and
        // third by their visible text, with the &rarr; entity shown as an arrow.
        c.set_body(
            S("<p>Hi</p><a href=\"\">Read More &rarr;</a><a href='https://x.org'>Fine</a><a href=\" \">$25</a>"));
        auto sender = std::make_shared<GateSender>();
        auto limiter = std::make_shared<RateLimiter>(100);
        SendCampaignDialog dialog(*st.session, c, sender, limiter, std::nullopt);
        QStringList failed;
        QString note;
        // The note is collected apart from the failures because the check it belongs to passes
        // here: with nothing sent, 100 of 100 are left, and the note still has to be present.
        for (const auto& check : dialog.checks()) {
            if (!check.passed)
                failed << check.label + S(": ") + check.failure;
            if (check.label == S("Sends left today"))
                note = check.note;
        }
        QCOMPARE(failed, QStringList{S("Email content set: These links go nowhere (their link is empty): \"Read More "
                                       "→\", \"$25\". Fill in their links in the campaign editor (Edit Campaign).")});
        QVERIFY(!dialog.send_button()->isEnabled());
        QCOMPARE(note, S("100 of 100 left; the count starts again at %1.")
                           .arg(format_zoned_time(limiter->_get_utc_date().addDays(1))));
        // On the screen, under its check.
        QVERIFY(!dialog.findChildren<QLabel*>().isEmpty());
        QVERIFY(std::ranges::any_of(dialog.findChildren<QLabel*>(), [&](QLabel* l) { return l->text() == note; }));

        // Widths and heights below mean something only after layout, so the window has to be
        // exposed first.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLabel* subject = dialog.subject_label();
        QVERIFY(subject->width() <= dialog.width());
        // Two conditions together show a proper wrap: the label is at least as tall as its text
        // needs at this width, so no line is cut, and that need is more than one line's height, so
        // the text did break.
        QVERIFY(subject->height() >= subject->heightForWidth(subject->width()));
        QVERIFY(subject->heightForWidth(subject->width()) > subject->fontMetrics().height()); // wrapped, not cut
    }

    void pre_send_checks_data() {
        // "broken" holds the label of the one check a row makes fail, and is empty when none
        // should. The test chooses its setup by comparing with this label, so a label changed in
        // the dialog has to be changed here and in those comparisons.
        QTest::addColumn<QString>("broken");
        QTest::addColumn<QString>("failure");
        QTest::newRow("all pass") << QString() << QString();
        QTest::newRow("subject") << S("Subject line set")
                                 << S("No subject line defined. Set it in the campaign editor (Edit Campaign).");
        QTest::newRow("sender") << S("Sender email set")
                                << S("No sender email defined. Set the From address in the campaign editor (Edit "
                                     "Campaign).");
        QTest::newRow("content") << S("Email content set")
                                 << S("No email content. Write it in the campaign editor (Edit Campaign).");
        QTest::newRow("recipients") << S("Recipients available")
                                    << S("No subscribers to send to. Add subscribers with consent on the Subscribers "
                                         "page, or choose another segment in the campaign editor.");
        QTest::newRow("service") << S("Email service configured")
                                 << S("SMTP not configured: the host, port, username and password are missing. Set "
                                      "them in Settings, on the Email Provider tab (SMTP Configuration).");
        // The reset time is worked out instead of written down, because it depends on the
        // machine's time zone: midnight UTC of the next day is shown as 02:00 on a clock two hours
        // ahead of UTC.
        QTest::newRow("no sends left today")
            << S("Sends left today")
            << S("No sends remain today: all 100 of the daily limit are used. The limit resets at midnight UTC (%1 "
                 "your time); send then. The daily limit is fixed: no setting raises it.")
                   .arg(QDateTime::currentDateTimeUtc()
                            .date()
                            .startOfDay(QTimeZone::utc())
                            .addDays(1)
                            .toLocalTime()
                            .toString(S("HH:mm")));
    }
    void pre_send_checks() {
        QFETCH(QString, broken);
        QFETCH(QString, failure);
        // Together with the password removed below, this makes all four SMTP details missing,
        // whatever earlier tests stored. Rows that pass a sender still pass the service check, so
        // a sender handed to the dialog is enough without saved settings.
        for (const QString& key :
             {SettingsManager::KEY_SMTP_HOST, SettingsManager::KEY_SMTP_PORT, SettingsManager::KEY_SMTP_USERNAME})
            get_settings_manager()->set_value(key, QString());
        get_credential_store()->delete_(CredentialType::SMTP_PASSWORD);
        Stand st;
        // The one row that leaves the database without subscribers. The other rows get two, so
        // that the recipients check does not fail beside the one under test.
        if (broken != S("Recipients available"))
            st.subscribers(2);
        Campaign c = st.campaign();
        if (broken == S("Subject line set"))
            c = Campaign(); // a record that never had a subject
        // The blank record replaces the stored campaign, so everything except the subject is
        // filled in by hand, or further checks would fail as well. The sender name stays unset on
        // purpose, which is what brings up the fallback name in the From line below.
        if (broken == S("Subject line set")) {
            c.set_name(S("No subject"));
            c.set_body(S("<p>x</p>"));
            c.set_from_email(S("news@charity.org"));
            c.id = qint64(1);
        }
        if (broken == S("Sender email set"))
            c.set_from_email(std::nullopt);
        if (broken == S("Email content set"))
            c.set_body(QString());
        // A null sender is how a service that is not configured reaches the dialog; the other rows
        // use GateSender.
        std::shared_ptr<EmailSenderProtocol> sender;
        if (broken != S("Email service configured"))
            sender = std::make_shared<GateSender>();
        auto limiter = std::make_shared<RateLimiter>();
        // Restores a full day's count dated today in UTC, so none of the 100 sends is left. The
        // date goes with the count because the limit is kept per UTC day.
        if (broken == S("Sends left today"))
            limiter->restore_state(RateLimiter::FREE_TIER_LIMIT, limiter->_get_utc_date());
        SendCampaignDialog dialog(*st.session, c, sender, limiter, std::nullopt);
        QStringList failed;
        for (const auto& check : dialog.checks())
            if (!check.passed)
                failed << check.label + S(": ") + check.failure;
        // The number is fixed so that a check that disappears is noticed, which the list of
        // failures alone would not show in the row where everything passes.
        QCOMPARE(dialog.checks().size(), size_t(6));
        // The whole list is compared, not searched: breaking one input must bring exactly one
        // failure, with none of the other five failing as a side effect.
        QCOMPARE(failed, broken.isEmpty() ? QStringList() : QStringList{broken + S(": ") + failure});
        QCOMPARE(dialog.send_button()->isEnabled(), broken.isEmpty());
        if (broken == S("Subject line set"))
            QCOMPARE(dialog.subject_label()->text(), S("(No subject)"));
        // The From line says what the messages will carry, or what is missing.
        if (broken == S("Sender email set"))
            QCOMPARE(dialog.from_label()->text(),
                     S("No sender address: set the From address in the campaign editor (Edit Campaign)."));
        else // a campaign without a sender name goes out under the send's own
            QCOMPARE(dialog.from_label()->text(), broken == S("Subject line set")
                                                      ? S("Email Campaign <news@charity.org>")
                                                      : S("Charity News <news@charity.org>"));
    }

    // Header text stored before the header rule was checked where it is set fails its check, with the rule's
    // message, so the send never goes out with a header other than the one shown.
    void header_text_that_breaks_the_rule_fails_its_check_data() {
        // True puts the bad character into the subject, false into the sender name. Both share one
        // rule text, and the expected failure names the check and the field in front of it.
        QTest::addColumn<bool>("subject");
        QTest::addColumn<QString>("failure");
        const QString rule = S(" must not contain line breaks, control characters or invisible formatting characters. "
                               "Change it in the campaign editor (Edit Campaign).");
        QTest::newRow("subject with U+202E") << true << S("Subject line set: Subject") + rule;
        QTest::newRow("from name with U+200B") << false << S("Sender email set: From Name") + rule;
    }
    void header_text_that_breaks_the_rule_fails_its_check() {
        QFETCH(bool, subject);
        QFETCH(QString, failure);
        Stand st;
        st.subscribers(2);
        const Campaign stored = st.campaign();
        // SQL writes the text directly into the table, past any check made when the field is set
        // on a Campaign. U+202E turns what follows right to left, so "gnp.exe" would be displayed
        // as "exe.png": what is seen and what is stored differ.
        if (subject)
            st.session->exec("UPDATE campaigns SET subject = ? WHERE id = ?", S("Invoice \u202Egnp.exe"), *stored.id);
        else
            st.session->exec("UPDATE campaigns SET from_name = ? WHERE id = ?", S("Char\u200Bity"), *stored.id);
        st.session->commit();
        // Loading has to succeed despite the forbidden character, since the dialog can explain the
        // problem only if it gets the record. The commit above comes first so that the stored
        // change does not stay in an open transaction.
        const Campaign c = *BaseRepository<Campaign>(*st.session).get_by_id(*stored.id);
        SendCampaignDialog dialog(*st.session, c, std::make_shared<GateSender>(), std::make_shared<RateLimiter>(),
                                  std::nullopt);
        QStringList failed;
        for (const auto& check : dialog.checks())
            if (!check.passed)
                failed << check.label + S(": ") + check.failure;
        QCOMPARE(failed, QStringList{failure});
        QVERIFY(!dialog.send_button()->isEnabled());
    }

    // What keeps Send Now disabled is in view at the dialog's default size and the program's default font, in
    // text no smaller than the dialog's, and says what is missing and where it is set.
    void a_failing_check_is_in_view_and_says_what_is_missing_data() {
        QTest::addColumn<QString>("provider");
        // The third row leaves this false, as SMTP details have no bearing on the SendGrid
        // message. In the first row, three saved details narrow the message to the password and
        // change its wording from "them" to "it".
        QTest::addColumn<bool>("smtpFilled"); // host, port and username saved, the password not
        QTest::addColumn<QString>("text");
        QTest::newRow("SMTP without its password")
            << S("smtp") << true
            << S("SMTP not configured: the password is missing. Set it in Settings, on the Email Provider tab (SMTP "
                 "Configuration).");
        QTest::newRow("SMTP with nothing saved")
            << S("smtp") << false
            << S("SMTP not configured: the host, port, username and password are missing. Set them in Settings, on "
                 "the Email Provider tab (SMTP Configuration).");
        QTest::newRow("SendGrid without its key")
            << S("sendgrid") << false
            << S("SendGrid not configured: the API key is missing. Set it in Settings, on the Email Provider tab "
                 "(SendGrid Configuration).");
    }
    void a_failing_check_is_in_view_and_says_what_is_missing() {
        QFETCH(QString, provider);
        QFETCH(bool, smtpFilled);
        QFETCH(QString, text);
        // All values are written in each row, blank ones included, because the settings manager
        // and the credential store keep what an earlier row or test left in them.
        SettingsManager* settings = get_settings_manager();
        settings->set_email_provider(provider);
        settings->set_value(SettingsManager::KEY_SMTP_HOST, smtpFilled ? S("mail.charity.org") : QString());
        settings->set_value(SettingsManager::KEY_SMTP_PORT, smtpFilled ? QVariant(587) : QVariant(QString()));
        settings->set_value(SettingsManager::KEY_SMTP_USERNAME, smtpFilled ? S("mailer") : QString());
        get_credential_store()->delete_(CredentialType::SMTP_PASSWORD);
        get_credential_store()->delete_(CredentialType::SENDGRID_API_KEY);
        reset_email_provider();
        const QFont before = QApplication::font();
        QFont large = before;
        large.setPointSize(SettingsManager::DEFAULT_FONT_SIZE);
        QApplication::setFont(large);
        // The font applies to the whole application. Restoring it in a destructor covers the early
        // returns of failed checks too; otherwise later tests would be laid out with this font
        // size.
        struct RestoreFont {
            QFont font;
            ~RestoreFont() { QApplication::setFont(font); }
        } restore{before};

        Stand st;
        st.subscribers(3);
        Campaign c = st.campaign();
        // The null sender makes the service check fail. The limiter is null as well, yet the
        // notice compared below lists one failure: a missing limiter is not among the failed
        // checks and is reported when a send is started.
        SendCampaignDialog dialog(*st.session, c, nullptr, nullptr, std::nullopt);
        dialog.resize(SendCampaignDialog::GEOMETRY_DEFAULT_WIDTH, SendCampaignDialog::GEOMETRY_DEFAULT_HEIGHT);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.send_button()->isEnabled());
        QLabel* notice = dialog.blocked_label();
        QVERIFY(notice->isVisible());
        // Comparing the complete text also shows that nothing else is listed as blocking, since a
        // second failed check would add to it.
        QCOMPARE(notice->text(),
                 S("Send Now stays disabled until this is fixed:\n✗ Email service configured: ") + text);
        QCOMPARE(notice->textFormat(), Qt::PlainText);
        QVERIFY2(wholeInView(notice), "the failed check is cut or below the fold");
        // Sizes are compared as resolved by QFontInfo. A QFont set in points reports -1 as its
        // pixel size, so asking the fonts themselves could compare two meaningless numbers.
        QVERIFY(QFontInfo(notice->font()).pixelSize() >= QFontInfo(dialog.font()).pixelSize());
        QVERIFY(dialog.grab().save(S(VONNEL_BINARY_DIR "/send_campaign_blocked.png")));
    }

    // Campaign names and error texts are the user's and the server's own: the activity log shows them as typed.
    void the_activity_log_is_plain_text() {
        Stand st;
        st.subscribers(1);
        // Built by hand because Stand::campaign() uses a fixed name, and this test needs markup in
        // it.
        Campaign c(S("<b>Gala</b> & <i>friends</i>"), S("Hello"), S("<p>Hi</p>"));
        c.set_from_email(S("news@charity.org"));
        BaseRepository<Campaign>(*st.session).create(c);
        st.session->commit();
        auto sender = std::make_shared<GateSender>();
        sender->refuseAll = true;
        // The address in the error text takes the call number, so it reads person1 while the
        // recipient is person0. The expected log line contains both and shows that the server's
        // text is passed on unaltered after the recipient's address.
        sender->refusal = S("550 <person%1@example.org>: <b>rejected</b>");
        SendCampaignDialog dialog(*st.session, c, sender, std::make_shared<RateLimiter>(), std::nullopt);
        startSend(dialog);
        waitForResult(dialog);
        // If the log had parsed the text as HTML, toPlainText() would return it without its tags
        // and the searches below would fail.
        const QString log = dialog.log_view()->toPlainText();
        QVERIFY2(log.contains(S("Starting send for campaign: <b>Gala</b> & <i>friends</i>\n")), qPrintable(log));
        QVERIFY2(log.contains(S("  [ERROR] person0@example.org: 550 <person1@example.org>: <b>rejected</b>")),
                 qPrintable(log));
    }

    // The disk fills up right after the second message went out, so its row cannot be marked. The page and the
    // status bar count both messages and name the cause in plain words, and the campaign leaves "sending" as soon
    // as the disk has room again, without a restart. (The full disk is a file layer under SQLite that refuses to
    // grow any file; SQLite reports it as it reports a real one.)
    void a_full_disk_mid_send_is_told_as_it_is() {
        test::FullDisk disk; // before any connection is opened, so that every one writes through it
        test::SmtpTestServer server(test::smtpServerOptions());
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        test::configureSmtpProvider(server);
        get_settings_manager()->set_setup_complete(true);
        Stand st;
        st.subscribers(10);
        Campaign c = st.campaign();
        auto window = std::make_unique<MainWindow>();
        // The condition looks at what the server has received, so the disk fills after the second
        // message is accepted and before its result can be stored. That is the narrow gap between
        // a message being out and the database knowing it.
        disk.fill_when([&server] { return server.messages().size() >= 2; });

        QString header, sent, detail;
        // The handler is armed before _on_send_campaign(), which runs the dialog as a modal and
        // would not give the test a turn. Everything done to the dialog therefore happens in here,
        // inside the dialog's own event loop.
        test::onNextModal<SendCampaignDialog>(
            [&](SendCampaignDialog* d) {
                test::answerNextBox(QMessageBox::Yes);
                d->send_button()->click();
                // A timer looks for the result page every 50 ms, so the handler can return and
                // leave the event loop free to deliver the worker's progress. It is a child of the
                // dialog and cannot fire once the dialog is gone.
                auto* poll = new QTimer(d);
                QObject::connect(poll, &QTimer::timeout, d, [&, d, poll] {
                    if (d->current_page() != SendCampaignDialog::RESULT_PAGE)
                        return;
                    poll->stop();
                    // The texts are copied out because the checks run after the modal call has
                    // returned, when the dialog is closed and its labels can no longer be relied
                    // on.
                    header = d->result_header()->text();
                    sent = d->result_sent_label()->text();
                    detail = d->result_detail()->text();
                    d->grab().save(S(VONNEL_BINARY_DIR "/send_campaign_disk_full.png"));
                    d->reject();
                });
                poll->start(50);
            },
            10000);
        window->_on_send_campaign(*c.id);

        QVERIFY(disk.is_full());
        QCOMPARE(server.messages().size(), qsizetype(2));
        QCOMPARE(header, S("Send Failed"));
        QCOMPARE(sent, S("Successfully sent: 2"));
        // Said plainly, with what went out and what is left to send.
        const QString cause = S("The disk holding the database is full: free some space on it, then try again.");
        QVERIFY2(detail.startsWith(S("The send stopped: ") + cause + S(" 2 sent, 8 not sent yet. Those not sent yet "
                                                                        "stay queued")),
                 qPrintable(detail));
        QVERIFY2(detail.contains(S("The campaign's status could not be saved yet")), qPrintable(detail));
        QCOMPARE(window->statusBar()->currentMessage(), S("Campaign send failed (2 sent, 8 not sent yet): ") + cause);
        // What the file holds: the first row sent, the second in doubt for the next start, eight still queued.
        QCOMPARE(st.rows(*c.id, "sent"), 1);
        // A row gets attempted_at before its message goes out, so a row still queued with that
        // time set marks an attempt whose result was not stored. Here that is the second message.
        QCOMPARE(st.session
                     ->scalarInt("SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status = 'queued' "
                                 "AND attempted_at IS NOT NULL",
                                 *c.id)
                     .value_or(-1),
                 1);
        // Nine queued rows are the eight untouched ones plus the second, whose mark could not be
        // written. The page's figure of 8 not sent yet differs because the running program knows
        // that the message went out.
        QCOMPARE(st.rows(*c.id, "queued"), 9);
        // The closing status needs the disk as well, so the stored one stays "sending" and the
        // change waits in CampaignStatusRetry. Without that pending entry, freeing space would not
        // bring the campaign out of this state.
        QCOMPARE(st.status(*c.id), S("sending"));
        QVERIFY(CampaignStatusRetry::is_pending(*c.id));

        disk.free();
        // The retries work in the background while the macro runs the event loop. Four intervals
        // leave room for several attempts before the test gives up.
        QTRY_COMPARE_WITH_TIMEOUT(st.status(*c.id), S("failed"), 4 * CampaignStatusRetry::RETRY_INTERVAL_MS);
        QVERIFY(!CampaignStatusRetry::is_pending(*c.id));
        // The second message went out, and the program knew it: its mark is stored once the disk has room, so the
        // file, the next start and the server agree on two sent and none in doubt.
        QTRY_COMPARE_WITH_TIMEOUT(st.rows(*c.id, "sent"), 2, 4 * DeliveryMarkRetry::RETRY_INTERVAL_MS);
        QCOMPARE(st.rows(*c.id, "queued"), 8);
        // The main window is closed and destroyed before recovery runs, so that the call below
        // looks at the database as a fresh start would, without the earlier window still alive.
        window->close();
        window.reset();
        const std::vector<InterruptedSend> atStart = InterruptedSendRecovery::recover(*st.session);
        QVERIFY(std::none_of(atStart.begin(), atStart.end(),
                             [&c](const InterruptedSend& s) { return s.campaign_id == *c.id; }));
        // Retry Send reaches the eight not yet sent: every recipient has it once, and every row says so.
        auto limiter = std::make_shared<RateLimiter>();
        // The campaign is read again because its stored status is now "failed". The retry uses the
        // same server, so its total of 10 is the first 2 plus the 8 that remained; mailing the
        // second recipient again would make it 11.
        SendCampaignDialog retry(*st.session, *BaseRepository<Campaign>(*st.session).get_by_id(*c.id),
                                 std::make_shared<SMTPSender>(server.config(false)), limiter, std::nullopt);
        startSend(retry);
        waitForResult(retry);
        QCOMPARE(server.messages().size(), qsizetype(10));
        QCOMPARE(st.rows(*c.id, "sent"), 10);
        QCOMPARE(st.status(*c.id), S("sent"));
        reset_scheduler_for_testing();
    }

    void full_send_through_smtp() {
        test::SmtpTestServer server({});
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        Stand st;
        st.subscribers(3);
        // The fourth subscriber has no consent and must appear nowhere, so the labels, the rows
        // and the server all have to agree on 3.
        st.subscriber(S("nope@example.org"), false, false);
        Campaign c = st.campaign();
        SendCampaignDialog dialog(*st.session, c, std::make_shared<SMTPSender>(server.config(false)),
                                  std::make_shared<RateLimiter>(), std::nullopt);
        // The spy is connected before the send starts so that it sees each emission. The signal
        // carries the campaign's id and whether the run succeeded, and has to come exactly once.
        QSignalSpy completed(&dialog, &SendCampaignDialog::send_completed);
        startSend(dialog);
        waitForResult(dialog);

        QCOMPARE(dialog.outcome(), Outcome::COMPLETE);
        QCOMPARE(dialog.result_header()->text(), S("Send Complete"));
        QCOMPARE(dialog.last_result().sent, 3);
        QCOMPARE(dialog.sent_label()->text(), S("Sent: 3"));
        QCOMPARE(dialog.remaining_label()->text(), S("Remaining: 0"));
        QCOMPARE(dialog.progress_bar()->value(), 3);
        QVERIFY(dialog.log_view()->toPlainText().contains(S("Batch processed: 3 sent, 0 failed")));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed[0][0].toLongLong(), *c.id);
        QCOMPARE(completed[0][1].toBool(), true);
        QCOMPARE(st.status(*c.id), S("sent"));
        QVERIFY(st.session->scalarInt("SELECT count(*) FROM campaigns WHERE id = ? AND sent_at IS NOT NULL", *c.id)
                    .value_or(0) == 1);
        QCOMPARE(st.rows(*c.id, "sent"), 3);
        QCOMPARE(server.messages().size(), 3);
    }

    // Four rows: two go out, one is refused, one is left out because its consent went during the send. The bar
    // counts all four and ends full, and its text says which is which; a failure is no "email sent".
    void the_bar_counts_every_handled_row_and_ends_full() {
        Stand st;
        st.subscribers(4);
        Campaign c = st.campaign();
        // The highest id belongs to the person added last, whose turn comes fourth. Consent
        // withdrawn during the first call therefore lands well before that row is reached, though
        // it was already queued.
        const qint64 leaving = st.session->scalarInt("SELECT max(id) FROM subscribers").value_or(0);
        auto sender = std::make_shared<GateSender>();
        sender->refuseAt = 2;
        // The hook runs on the worker's thread, so it opens a session of its own and does not
        // touch the one the test uses. It commits before returning, which makes the withdrawal
        // visible to the worker when it comes to the last row.
        sender->onCall = [&st, leaving](int call) {
            if (call != 1)
                return;
            auto other = st.db.session(); // the unsubscribe scan's own connection
            other->exec("UPDATE subscribers SET consent_given = 0 WHERE id = ?", leaving);
            other->commit();
        };
        SendCampaignDialog dialog(*st.session, c, sender, std::make_shared<RateLimiter>(), std::nullopt);
        dialog.show();
        startSend(dialog);
        waitForResult(dialog);
        // Three calls for four rows: the first and third are accepted, the second is refused, and
        // the fourth is dropped before it reaches the sender. The bar still ends at 2 + 1 + 1 = 4.
        QCOMPARE(sender->calls.load(), 3);
        QCOMPARE(dialog.progress_bar()->maximum(), 4);
        QCOMPARE(dialog.progress_bar()->value(), 4);
        QCOMPARE(dialog.progress_bar()->text(), S("4 / 4 handled: 2 sent, 1 failed, 1 left out"));
        QVERIFY(dialog.progress_bar()->grab().save(S(VONNEL_BINARY_DIR "/send_progress_bar_end.png")));
    }

    void every_recipient_refused_ends_failed() {
        test::SmtpTestServer::Options options;
        // The pattern matches both generated addresses, so no message can get through and the
        // campaign has to end as failed.
        options.rejectRecipient = S("example.org");
        test::SmtpTestServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        Stand st;
        st.subscribers(2);
        Campaign c = st.campaign();
        SendCampaignDialog dialog(*st.session, c, std::make_shared<SMTPSender>(server.config(false)),
                                  std::make_shared<RateLimiter>(), std::nullopt);
        QSignalSpy completed(&dialog, &SendCampaignDialog::send_completed);
        startSend(dialog);
        waitForResult(dialog);
        QCOMPARE(dialog.outcome(), Outcome::WITH_ERRORS);
        QCOMPARE(dialog.result_header()->text(), S("Send Completed with Errors"));
        QCOMPARE(dialog.last_result().failed, 2);
        QVERIFY(!dialog.errors_group()->isHidden());
        // One line break means two lines, one error for each recipient.
        QCOMPARE(dialog.errors_label()->text().count(QLatin1Char('\n')), 1);
        QCOMPARE(st.status(*c.id), S("failed"));
        QCOMPARE(st.rows(*c.id, "failed"), 2);
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed[0][1].toBool(), false);
    }

    // 11 go out, two are refused for good and one for now (greylisted, also when tried again a moment later). The
    // one refused for now is no failure: it stays queued and the run is told incomplete, with every count. Retry
    // Send then reaches it and, when asked, the one refused for good (less one who withdrew consent meanwhile):
    // the eleven are not mailed again, and nobody added since is mailed by it.
    void failed_recipients_can_be_sent_again_alone() {
        // The patterns sort the recipients by address: "bad" gets a 550, which is final, and
        // "later" a 450, which is temporary. The eleven person addresses match neither.
        test::SmtpTestServer::Options options;
        options.rejectRecipient = S("bad");
        options.deferRecipient = S("later");
        test::SmtpTestServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        Stand st;
        st.subscribers(11);
        st.subscriber(S("bad1@example.org"));
        const qint64 bad2 = st.subscriber(S("bad2@example.org"));
        st.subscriber(S("later1@example.org"));
        Campaign c = st.campaign();
        SendCampaignDialog first(*st.session, c, std::make_shared<SMTPSender>(server.config(false, 3)),
                                 std::make_shared<RateLimiter>(), std::nullopt);
        startSend(first);
        waitForResult(first);
        // The counts add up to all 14 rows: 11 + 2 + 1. A row that stays queued makes the outcome
        // INCOMPLETE, although there are failures too; WITH_ERRORS is for a run that has nothing
        // left to send.
        QCOMPARE(first.outcome(), Outcome::INCOMPLETE);
        QCOMPARE(first.last_result().sent, 11);
        QCOMPARE(first.last_result().failed, 2);
        QCOMPARE(first.last_result().refused_for_now, 1);
        QCOMPARE(first.result_header()->text(), S("Send Incomplete"));
        QVERIFY2(first.result_detail()->text().startsWith(S("11 sent, 2 failed, 1 not sent yet. Those not sent yet "
                                                            "stay queued")),
                 qPrintable(first.result_detail()->text()));
        QVERIFY2(first.result_detail()->text().contains(S("The mail server refused 1 of them for now")),
                 qPrintable(first.result_detail()->text()));
        const QString errors = first.errors_label()->text();
        QVERIFY2(errors.contains(S("bad1@example.org: Recipients refused: 550 5.1.1 <bad1@example.org>: Recipient "
                                   "address rejected: User unknown")),
                 qPrintable(errors));
        QVERIFY2(errors.contains(S("later1@example.org: Recipients refused: 450 4.2.0 <later1@example.org>: "
                                   "Recipient address rejected: Greylisted (refused for now: it stays queued)")),
                 qPrintable(errors));
        // The stored status is "failed" although eleven messages went out, because a failed
        // campaign is one that Retry Send accepts. The list below makes up for the blunt word by
        // showing how many were sent.
        QCOMPARE(st.status(*c.id), S("failed"));
        QCOMPARE(st.rows(*c.id, "queued"), 1);
        QCOMPARE(server.messages().size(), 11);

        CampaignListView list(*st.session);
        QCOMPARE(list.model()->get_campaign(0)->id, *c.id);
        QCOMPARE(list.model()->index(0, int(CampaignColumn::STATUS)).data().toString(),
                 S("Partly sent (11 of 14)"));

        // Meanwhile one of the failures withdraws, and someone new subscribes.
        st.session->exec("UPDATE subscribers SET consent_given = 0 WHERE id = ?", bad2);
        st.session->commit();
        st.subscriber(S("newcomer@example.org"));
        // A second server without refusals takes the later runs. Its messages then show exactly
        // whom those runs reached, while the first server has to stay at 11.
        test::SmtpTestServer fixed({});
        QVERIFY2(fixed.isRunning(), qPrintable(fixed.error()));
        SendCampaignDialog again(*st.session, *BaseRepository<Campaign>(*st.session).get_by_id(*c.id),
                                 std::make_shared<SMTPSender>(fixed.config(false)), std::make_shared<RateLimiter>(),
                                 std::nullopt);
        // Retry Send finishes the run for those it had not reached, a newcomer among them; the refusal for good
        // (550 User unknown) is left out and said so.
        QVERIFY2(again.recipient_detail_label()->text().contains(S("1 refused for good by the receiving server is "
                                                                   "left out")),
                 qPrintable(again.recipient_detail_label()->text()));
        startSend(again);
        waitForResult(again);
        QCOMPARE(again.outcome(), Outcome::COMPLETE);
        // Two are sent: the greylisted address and the newcomer. Of the two refused for good, bad2
        // has withdrawn and bad1 is held back, and neither keeps this run from being COMPLETE.
        QCOMPARE(again.last_result().sent, 2);
        // Recipients are sorted because the test is about who was reached, not about the order of
        // arrival.
        const auto reachedBy = [](const test::SmtpTestServer& server) {
            QStringList reached;
            for (const auto& m : server.messages())
                reached << m.rcpt_tos;
            reached.sort();
            return reached;
        };
        QCOMPARE(reachedBy(fixed), (QStringList{S("later1@example.org"), S("newcomer@example.org")}));
        QCOMPARE(st.status(*c.id), S("sent"));

        // Send to Failed Recipients reaches the one refused for good when the user ticks the box.
        SendCampaignDialog failures(*st.session, *BaseRepository<Campaign>(*st.session).get_by_id(*c.id),
                                    std::make_shared<SMTPSender>(fixed.config(false)), std::make_shared<RateLimiter>(),
                                    std::nullopt, nullptr, SendCampaignDialog::Scope::FAILED_ONLY);
        // The list starts empty: bad1 was refused for good and waits for the box, and bad2 has no
        // consent and is not counted in the box's text either. Ticking the box changes the list
        // from 0 to 1.
        QCOMPARE(failures.recipient_ids().size(), size_t(0));
        QVERIFY(!failures.permanent_refusals_box()->isHidden());
        QCOMPARE(failures.permanent_refusals_box()->text(), S("Also send to the 1 refused for good"));
        failures.permanent_refusals_box()->setChecked(true);
        QCOMPARE(failures.recipient_ids().size(), size_t(1));
        startSend(failures);
        waitForResult(failures);
        QCOMPARE(failures.outcome(), Outcome::COMPLETE);
        // The server keeps its messages between runs, so the three addresses are the two from
        // Retry Send and the one from this run.
        QCOMPARE(reachedBy(fixed),
                 (QStringList{S("bad1@example.org"), S("later1@example.org"), S("newcomer@example.org")}));
        QCOMPARE(server.messages().size(), 11);
        QCOMPARE(st.rows(*c.id, "queued"), 0);
        list.refresh();
        // Fifteen rows exist now: eleven first sends, bad1, bad2, the greylisted one and the
        // newcomer. All but bad2 are sent, which gives 14 of 15.
        QCOMPARE(list.model()->index(0, int(CampaignColumn::STATUS)).data().toString(),
                 S("Sent with failures (14 of 15)"));

        // A campaign that is not "sent" is not claimed by this road, whatever list it is handed.
        st.session->exec("UPDATE campaigns SET status = 'failed' WHERE id = ?", *c.id);
        st.session->exec("UPDATE delivery_logs SET status = 'failed' WHERE campaign_id = ?", *c.id);
        st.session->commit();
        // The worker is given the complete list of eligible subscribers. If it trusted the list
        // and did not check the campaign's stored status, people who already have the message
        // would be mailed again.
        SendWorker worker(*c.id, BatchQueue::eligible_subscriber_ids(*st.session, std::nullopt),
                          std::make_shared<SMTPSender>(fixed.config(false)), std::make_shared<RateLimiter>());
        worker.set_failures_only(true);
        QSignalSpy refused(&worker, &SendWorker::error);
        // Called directly, run() works on the test's own thread and is finished when it returns,
        // so the spy and the counts can be checked without waiting.
        worker.run();
        QCOMPARE(refused.size(), 1);
        QVERIFY(!worker.claimed());
        QCOMPARE(fixed.messages().size(), 3);
        QCOMPARE(st.status(*c.id), S("failed"));
    }

    // Every failure was a refusal for good: they are counted as those who failed, and Send Now waits for the box
    // and says so. A Send Now after a run cut short leaves such refusals out too; they go only when asked.
    void refusals_for_good_are_sent_again_only_when_asked() {
        Stand st;
        st.subscribers(12);
        std::vector<qint64> people;
        {
            auto q = st.session->query("SELECT id FROM subscribers ORDER BY id");
            while (q.next())
                people.push_back(q.toInt(0));
        }
        const QString unknown = S("550 5.1.1 <x@example.org>: Recipient address rejected: User unknown");
        Campaign refused = st.campaign("sent");
        // Ten of the twelve people get a failed row. These hand-made rows carry the refusal in
        // their error text and no other sign that it is final, so the dialog has to recognise it
        // from that text.
        for (size_t i = 0; i < 10; ++i) {
            DeliveryLog row(*refused.id, people[i]);
            row.mark_failed(unknown);
            BaseRepository<DeliveryLog>::insertRecord(*st.session, row);
        }
        st.session->commit();
        auto sender = std::make_shared<GateSender>();
        SendCampaignDialog failures(*st.session, refused, sender, std::make_shared<RateLimiter>(), std::nullopt,
                                    nullptr, SendCampaignDialog::Scope::FAILED_ONLY);
        // The count says 10 both before and after the box is ticked: it tells how many deliveries
        // failed, while the box decides whether they may be sent again. Without the tick nobody is
        // left to send to, so the button is disabled.
        QCOMPARE(failures.recipient_count_label()->text(), S("10 recipients whose delivery failed"));
        QVERIFY2(failures.recipient_detail_label()->text().contains(S("10 of them were refused for good")),
                 qPrintable(failures.recipient_detail_label()->text()));
        QVERIFY(!failures.send_button()->isEnabled());
        QVERIFY(!failures.blocked_label()->isHidden());
        QVERIFY2(failures.blocked_label()->text().contains(S("\"Also send to the 10 refused for good\"")),
                 qPrintable(failures.blocked_label()->text()));
        failures.permanent_refusals_box()->setChecked(true);
        QVERIFY(failures.send_button()->isEnabled());
        QVERIFY(failures.blocked_label()->isHidden());
        QCOMPARE(failures.recipient_count_label()->text(), S("10 recipients whose delivery failed"));

        // Cut short after 3 sent, 2 refused for good and 5 still queued; 2 more never queued.
        Campaign cut = st.campaign("failed");
        // Rows 0 to 2 are sent, 3 and 4 are refused for good, and 5 to 9 stay in a new row's
        // queued state. With the two people who have no row, 5 + 2 = 7 remain.
        for (size_t i = 0; i < 10; ++i) {
            DeliveryLog row(*cut.id, people[i]);
            if (i < 3)
                row.mark_sent(QStringLiteral("m%1").arg(i));
            else if (i < 5)
                row.mark_failed(unknown);
            BaseRepository<DeliveryLog>::insertRecord(*st.session, row);
        }
        st.session->commit();
        SendCampaignDialog resume(*st.session, cut, sender, std::make_shared<RateLimiter>(), std::nullopt);
        // The total is 10 and not 12 because the two final refusals are taken out of it: 3 already
        // sent plus 7 to go.
        QCOMPARE(resume.recipient_count_label()->text(), S("7 remaining of 10 recipients"));
        QVERIFY2(resume.recipient_detail_label()->text().contains(S("2 refused for good")),
                 qPrintable(resume.recipient_detail_label()->text()));
        startSend(resume);
        waitForResult(resume);
        // The sender has had no earlier call, since the other dialog was not started, so 7 belongs
        // to this run. The two failed rows stay as they were and the sent rows go from 3 to 10.
        QCOMPARE(sender->calls.load(), 7);
        QCOMPARE(st.rows(*cut.id, "failed"), 2);
        QCOMPARE(st.rows(*cut.id, "sent"), 10);
    }

    // A slow server: the Sending window counts each message as it is handled, not once per batch of 50.
    void each_message_shows_as_it_is_handled() {
        Stand st;
        st.subscribers(10);
        Campaign c = st.campaign();
        auto sender = std::make_shared<GateSender>();
        // Ten recipients are fewer than one batch, so a count made once per batch would still show
        // 0 while the fourth message is held. The bar has to show 3 at that moment.
        sender->holdAt = 4;
        sender->onCall = [](int) { QThread::msleep(150); };
        SendCampaignDialog dialog(*st.session, c, sender, std::make_shared<RateLimiter>(), std::nullopt);
        dialog.show();
        startSend(dialog);
        // This wait blocks the GUI thread, so progress reported meanwhile may not be on the labels
        // yet. The check that follows runs the event loop and gives it time to arrive.
        QVERIFY(sender->reached.tryAcquire(1, 30000));
        QTRY_COMPARE(dialog.progress_bar()->value(), 3);
        QCOMPARE(dialog.sent_label()->text(), S("Sent: 3"));
        sender->gate.release();
        waitForResult(dialog);
        QCOMPARE(dialog.progress_bar()->value(), 10);
    }

    // The provider refuses whatever is tried, for now or for the key: the first row stays queued after the
    // attempts the refusal allows, the run stops and reads as cut short, says why in the provider's words and
    // when the rest can go, and the rest can be sent later.
    void provider_refusal_leaves_the_rest_to_send_later_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("retryAfter");
        QTest::addColumn<QByteArray>("body");
        // How many requests may reach the server before the run stops: three attempts for a 429 or
        // 503 that names no waiting time, and one when the wait asked for is 60 seconds or the key
        // is refused, where trying again at once would not help.
        QTest::addColumn<int>("requests");
        // The start of the expected error. In the row with the 60-second wait the text ends just
        // before the clock time, which depends on when the test runs; this is why the comparison
        // below uses startsWith().
        QTest::addColumn<QString>("line");
        QTest::newRow("429") << 429 << "" << QByteArray() << 3
                             << "The provider refused further sends for its rate limit. 5 emails remaining. The rest "
                                "can be sent later.";
        QTest::newRow("429 asking 60 s")
            << 429 << "60" << QByteArray() << 1
            << "The provider refused further sends for its rate limit. 5 emails remaining. The provider asked to wait "
               "60 s: the rest can be sent from ";
        QTest::newRow("401")
            << 401 << ""
            << QByteArray(
                   R"({"errors": [{"message": "The provided authorization grant is invalid, expired, or revoked"}]})")
            << 1
            << "Sending stopped at the first refusal of the credentials: Authentication failed - check "
               "API key (SendGrid says: The provided authorization grant is invalid, expired, or "
               "revoked). 5 emails remaining. Check the credentials in Settings; the rest can be sent "
               "then.";
        QTest::newRow("403")
            << 403 << "" << QByteArray(R"({"errors": [{"message": "access forbidden"}]})") << 1
            << "Sending stopped at the first refusal of the credentials: Access denied - the API key may not send "
               "mail (SendGrid says: access forbidden). 5 emails remaining. Check the credentials in Settings; the "
               "rest can be sent then.";
        QTest::newRow("503")
            << 503 << "" << QByteArray(R"({"errors": [{"message": "Service temporarily unavailable; please retry"}]})")
            << 3
            << "The provider could not take more messages for now: API error: 503: Service "
               "temporarily unavailable; please retry. 5 emails remaining. The rest can be sent later.";
    }
    void provider_refusal_leaves_the_rest_to_send_later() {
        QFETCH(int, status);
        QFETCH(QString, retryAfter);
        QFETCH(QByteArray, body);
        QFETCH(int, requests);
        QFETCH(QString, line);
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        test::SendGridStandin::Answer refusal = test::SendGridStandin::Answer::of(status, body);
        if (!retryAfter.isEmpty())
            refusal.headers.append({S("Retry-After"), retryAfter});
        // A script holding one answer serves every request: the same refusal meets up to three
        // attempts here, and the single 202 further down accepts all five messages.
        standin.script(S("POST /v3/mail/send"), {refusal});
        Stand st;
        st.subscribers(5);
        Campaign c = st.campaign();
        SendCampaignDialog dialog(*st.session, c, sendGridSender(standin, 5), std::make_shared<RateLimiter>(),
                                  std::nullopt);
        startSend(dialog);
        waitForResult(dialog);
        QCOMPARE(dialog.outcome(), Outcome::INCOMPLETE);
        QCOMPARE(standin.requests().size(), requests);
        // All five rows stay queued and none is failed, because the refusal was about the provider
        // or the key and not about a recipient. The campaign's status still becomes "failed",
        // which opens the way for a retry.
        QCOMPARE(st.rows(*c.id, "queued"), 5);
        QCOMPARE(st.rows(*c.id, "failed"), 0);
        QCOMPARE(st.status(*c.id), S("failed"));
        QVERIFY2(dialog.result_detail()->text().contains(S("0 sent, 5 not sent yet")),
                 qPrintable(dialog.result_detail()->text()));
        // One error stands for the whole run instead of one per recipient. The size is tested
        // first, so front() is not called on an empty list.
        QVERIFY2(dialog.last_result().errors.size() == 1 && dialog.last_result().errors.front().startsWith(line),
                 qPrintable(dialog.last_result().errors.join(u'|')));
        QVERIFY2(dialog.errors_label()->text().contains(line), qPrintable(dialog.errors_label()->text()));

        // The same server now accepts messages, as after the limit has passed or the key has been
        // put right. The second dialog starts from the stored rows and has to send all five.
        standin.script(S("POST /v3/mail/send"), {test::SendGridStandin::Answer::of(202)});
        SendCampaignDialog later(*st.session, *BaseRepository<Campaign>(*st.session).get_by_id(*c.id),
                                 sendGridSender(standin, 5), std::make_shared<RateLimiter>(), std::nullopt);
        startSend(later);
        waitForResult(later);
        QCOMPARE(later.outcome(), Outcome::COMPLETE);
        QCOMPARE(st.rows(*c.id, "sent"), 5);
    }

    // SendGrid accepts a message after the client has given up waiting: it is not sent again, and the run tells it
    // as in doubt, not as retried, and stays resumable as a crash in flight leaves it.
    void answer_lost_after_the_request_is_told_in_doubt() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        // The second answer is held for 3 seconds while the client waits for 1, so the server has
        // the message but the client gets no reply. The answers before and after it come at once.
        standin.script(S("POST /v3/mail/send"),
                       {test::SendGridStandin::Answer::of(202), test::SendGridStandin::Answer::of(202, "", 3),
                        test::SendGridStandin::Answer::of(202)});
        Stand st;
        st.subscribers(3);
        Campaign c = st.campaign();
        SendCampaignDialog dialog(*st.session, c, sendGridSender(standin, 1), std::make_shared<RateLimiter>(),
                                  std::nullopt);
        startSend(dialog);
        waitForResult(dialog);
        QCOMPARE(standin.requests().size(), 3);
        // Counting distinct bodies closes a gap in counting requests: three requests could also be
        // one message twice and another missing. Three different bodies show that each recipient
        // was written to once.
        QSet<QByteArray> bodies;
        for (const auto& r : standin.requests())
            bodies.insert(r.body);
        QCOMPARE(bodies.size(), 3); // each recipient once
        QCOMPARE(dialog.outcome(), Outcome::INCOMPLETE);
        // The unanswered message counts as in doubt and not as retried, since repeating it could
        // deliver it twice.
        QCOMPARE(dialog.last_result().retried, 0);
        QCOMPARE(dialog.last_result().in_doubt, 1);
        QVERIFY2(dialog.result_detail()->text().startsWith(S("2 sent, 1 in doubt. In doubt: no answer came after the "
                                                             "message went out")),
                 qPrintable(dialog.result_detail()->text()));
        QCOMPARE(st.rows(*c.id, "sent"), 2);
        QCOMPARE(st.status(*c.id), S("failed"));
        // The row waits for the user's word, as after a crash.
        QCOMPARE(InterruptedSendRecovery::in_doubt_rows(*st.session, *c.id).size(), size_t(1));
    }

    // From the main window: the row the run left in doubt is offered once the send window is closed, in the dialog a
    // crash's rows get at start, and the user's word is carried out.
    void row_in_doubt_is_offered_once_the_send_window_closes() {
        test::SmtpTestServer::Options options = test::smtpServerOptions();
        options.dropRecipient = S("drop");
        test::SmtpTestServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        test::configureSmtpProvider(server);
        get_settings_manager()->set_setup_complete(true);
        Stand st;
        st.subscribers(2);
        // The id is kept because the offer below has to find this person's row. The address
        // matches the server's drop pattern, so the connection breaks during that message.
        const qint64 doubtful = st.subscriber(S("drop1@example.org"));
        Campaign c = st.campaign();
        auto window = std::make_unique<MainWindow>();

        // Starts as true, so the check at the end fails also when the offer does not appear at
        // all, not just when it appears too early.
        bool sendWindowOpen = true;
        // Two handlers are chained: this one is for the send window, and the one for the offer is
        // armed inside it just before the window is closed. The next modal it catches is then the
        // offer.
        test::onNextModal<SendCampaignDialog>(
            [&](SendCampaignDialog* d) {
                test::answerNextBox(QMessageBox::Yes);
                d->send_button()->click();
                auto* poll = new QTimer(d);
                QObject::connect(poll, &QTimer::timeout, d, [&, d, poll] {
                    if (d->current_page() != SendCampaignDialog::RESULT_PAGE)
                        return;
                    poll->stop();
                    // The offer waits for this window: it comes only once it is closed.
                    test::onNextModal<InterruptedSendsDialog>(
                        [&](InterruptedSendsDialog* offer) {
                            // Looks for a send window among the main window's children at the
                            // moment the offer is open. Finding none shows that the two dialogs do
                            // not overlap.
                            sendWindowOpen = !window->findChildren<SendCampaignDialog*>().isEmpty();
                            const qint64 row =
                                *DeliveryLogRepository(*st.session).get_by_campaign_and_subscriber(*c.id, doubtful)->id;
                            // The choice by itself changes nothing stored until Apply is clicked.
                            // "Count as sent" then turns the row from queued to sent without
                            // sending a message, so the rows reach 3 while the server stays at 2.
                            offer->choice_group(row)->button(InterruptedSendsDialog::COUNT_AS_SENT)->click();
                            offer->apply_button()->click();
                        },
                        10000, window.get());
                    d->reject();
                });
                poll->start(50);
            },
            10000, window.get());
        window->_on_send_campaign(*c.id);
        QTRY_COMPARE_WITH_TIMEOUT(st.rows(*c.id, "sent"), 3, 10000);
        QVERIFY(!sendWindowOpen);
        QCOMPARE(server.messages().size(), qsizetype(2)); // the line was cut once the third was in
        QCOMPARE(st.status(*c.id), S("sent"));
        window->close();
    }

    // Stop during the wait SendGrid asked for is heard at once, and the waited message does not go.
    void stop_during_the_providers_wait_is_heard_at_once() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        // A wait of 25 seconds is one the run sits out, unlike the 60 seconds that make it stop at
        // once. The 202 scripted after it would accept the message, so a missed Stop would show up
        // as a second request.
        test::SendGridStandin::Answer refusal = test::SendGridStandin::Answer::of(429);
        refusal.headers.append({S("Retry-After"), S("25")});
        standin.script(S("POST /v3/mail/send"), {refusal, test::SendGridStandin::Answer::of(202)});
        Stand st;
        st.subscribers(3);
        Campaign c = st.campaign();
        SendCampaignDialog dialog(*st.session, c, sendGridSender(standin, 5), std::make_shared<RateLimiter>(),
                                  std::nullopt);
        startSend(dialog);
        QTRY_COMPARE_WITH_TIMEOUT(standin.requests().size(), 1, 10000);
        // The request being recorded does not mean its answer has been read. The pause gives the
        // worker time to enter the wait, which is the state this test is about.
        QTest::qWait(300);
        QElapsedTimer clock;
        {
            auto box = test::answerNextBox(QMessageBox::Yes);
            // The clock starts before the click and runs until the result page, so it covers the
            // whole way from Stop to the end. The bound of 2 seconds lies far below the 25 the
            // provider asked for.
            clock.start();
            dialog.stop_button()->click();
            QVERIFY(box->seen);
        }
        waitForResult(dialog);
        qInfo("Stop heard after %lld ms", clock.elapsed());
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(standin.requests().size(), 1);
        QCOMPARE(dialog.outcome(), Outcome::INCOMPLETE);
        QCOMPARE(st.rows(*c.id, "queued"), 3);
        // The refused message had an answer, so its row goes back to plain queued. If its attempt
        // mark stayed, the row would count as in doubt and the next run would pass it over.
        QCOMPARE(InterruptedSendRecovery::in_doubt_rows(*st.session, *c.id).size(), size_t(0));
    }

    void only_the_first_twenty_errors_are_listed() {
        Stand st;
        // 25 failures are five more than the list shows, which gives 20 error lines and a last
        // line counting the rest, 21 in all.
        st.subscribers(25);
        Campaign c = st.campaign();
        auto sender = std::make_shared<GateSender>();
        sender->refuseAll = true;
        SendCampaignDialog dialog(*st.session, c, sender, std::make_shared<RateLimiter>(), std::nullopt);
        startSend(dialog);
        waitForResult(dialog);
        const QStringList lines = dialog.errors_label()->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 21);
        QCOMPARE(lines.last(), S("... and 5 more errors"));
        QCOMPARE(dialog.outcome(), Outcome::WITH_ERRORS);
        QCOMPARE(st.status(*c.id), S("failed"));
        // The log shows the batch's last five errors only.
        QCOMPARE(dialog.log_view()->toPlainText().count(S("[ERROR]")), 5);
        // The failed rows go back to the queue on a retry.
        sender->refuseAll = false;
        // These failures read "mailbox 1 full" and the like, which is not a final refusal, so the
        // retry takes them up without asking. Final refusals would have been left out. All 25 are
        // sent and the campaign leaves "failed".
        SendCampaignDialog retry(*st.session, *BaseRepository<Campaign>(*st.session).get_by_id(*c.id), sender,
                                 std::make_shared<RateLimiter>(), std::nullopt);
        startSend(retry);
        waitForResult(retry);
        QCOMPARE(retry.last_result().sent, 25);
        QCOMPARE(st.status(*c.id), S("sent"));
    }

    void daily_limit_cuts_the_send_short_and_keeps_the_rest_queued() {
        Stand st;
        st.subscribers(120);
        Campaign c = st.campaign();
        auto sender = std::make_shared<GateSender>();
        // The limit of 100 cuts inside a list of 120. The run has to use the limit fully and leave
        // 20 rows queued, not failed, so that a later run can find them.
        SendCampaignDialog dialog(*st.session, c, sender, std::make_shared<RateLimiter>(100), std::nullopt);
        QVERIFY(!dialog.rate_warning_label()->isHidden());
        QSignalSpy completed(&dialog, &SendCampaignDialog::send_completed);
        startSend(dialog);
        waitForResult(dialog);

        QCOMPARE(sender->calls.load(), 100);
        QCOMPARE(st.rows(*c.id, "sent"), 100);
        QCOMPARE(st.rows(*c.id, "queued"), 20);
        QCOMPARE(dialog.outcome(), Outcome::INCOMPLETE);
        QVERIFY(dialog.result_header()->text() != S("Send Complete"));
        QVERIFY(dialog.result_detail()->text().contains(S("100 sent, 20 not sent yet")));
        QVERIFY(dialog.last_result().errors.contains(S("Daily rate limit reached. 20 emails remaining.")));
        // Still sendable later: "Retry Send" is offered for failed campaigns. Sent At is this run's first send.
        QCOMPARE(st.status(*c.id), S("failed"));
        // The query gives 1 if the campaign's sent_at is set and equals the earliest sent_at among
        // its delivery rows, so the time is neither the end of the run nor the moment of the
        // click.
        QCOMPARE(st.session
                     ->scalarInt("SELECT c.sent_at IS NOT NULL AND c.sent_at = (SELECT min(sent_at) FROM delivery_logs "
                                 "WHERE campaign_id = c.id) FROM campaigns c WHERE c.id = ?",
                                 *c.id)
                     .value_or(0),
                 1);
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed[0][1].toBool(), false);

        // The next day the retry sends only the rest.
        auto tomorrow = std::make_shared<RateLimiter>(100);
        Campaign again = *BaseRepository<Campaign>(*st.session).get_by_id(*c.id);
        SendCampaignDialog retry(*st.session, again, sender, tomorrow, std::nullopt);
        startSend(retry);
        waitForResult(retry);
        QCOMPARE(sender->calls.load(), 120);
        QCOMPARE(retry.outcome(), Outcome::COMPLETE);
        QCOMPARE(st.status(*c.id), S("sent"));
    }

    // After an interrupted send: 24 sent, one in doubt, 35 still queued and 20 never queued. The counts, the limit
    // warning, the question and the progress speak of the 55 still to send; the row in doubt is not sent.
    void a_resumed_send_speaks_of_those_remaining() {
        Stand st;
        st.subscribers(80);
        Campaign c = st.campaign("failed");
        {
            auto q = st.session->query("SELECT id FROM subscribers ORDER BY id LIMIT 60");
            std::vector<qint64> ids;
            while (q.next())
                ids.push_back(q.toInt(0));
            // Of the 60 rows, 0 to 23 are marked sent, row 24 is in doubt, and 25 to 59 stay
            // queued, which is 35. With the 20 people who have no row, 35 + 20 = 55 are still to
            // send.
            for (size_t i = 0; i < ids.size(); ++i) {
                DeliveryLog row(*c.id, ids[i]);
                if (i < 24)
                    row.mark_sent(QStringLiteral("m%1").arg(i));
                BaseRepository<DeliveryLog>::insertRecord(*st.session, row);
                // An attempt time on a row that is still queued is what puts it in doubt. It is
                // set by SQL after the insert because the row's id is needed first.
                if (i == 24)
                    st.session->exec("UPDATE delivery_logs SET attempted_at = ? WHERE id = ?", DateTime::now(),
                                     *row.id);
            }
            st.session->commit();
        }
        auto sender = std::make_shared<GateSender>();
        // Limits of 30 and 55 test both sides of the warning. The second shows that it is measured
        // against those remaining: compared with all 80 subscribers, 55 would still bring a
        // warning.
        SendCampaignDialog limited(*st.session, c, sender, std::make_shared<RateLimiter>(30), std::nullopt);
        QCOMPARE(limited.recipient_count_label()->text(), S("55 remaining of 80 recipients"));
        QVERIFY(limited.recipient_detail_label()->text().contains(S("24 already received this campaign.")));
        QVERIFY(limited.recipient_detail_label()->text().contains(S("1 in doubt")));
        QCOMPARE(limited.rate_warning_label()->text(),
                 S("Warning: You have 30 sends remaining in your daily limit. Only the first 30 emails will be sent "
                   "today."));
        SendCampaignDialog enough(*st.session, c, sender, std::make_shared<RateLimiter>(55), std::nullopt);
        QVERIFY(enough.rate_warning_label()->isHidden());

        // startSend() is not used here because the wording of the question is itself checked: it
        // has to name the 55 who remain and the 80 they belong to.
        auto box = test::answerNextBox(QMessageBox::Yes);
        enough.send_button()->click();
        QCOMPARE(box->text, S("Are you sure you want to send this campaign to the 55 remaining recipients (of 80)?\n\n"
                              "This action cannot be undone."));
        // The bar covers this dialog's share, so it ends at 55 and not 80, whereas the Sent label
        // counts the whole run: 24 earlier plus 55 now gives 79.
        QCOMPARE(enough.progress_bar()->maximum(), 55);
        waitForResult(enough);
        QCOMPARE(sender->calls.load(), 55);
        QCOMPARE(enough.progress_bar()->value(), 55);
        QCOMPARE(enough.sent_label()->text(), S("Sent: 79"));
        QCOMPARE(st.rows(*c.id, "sent"), 79);
        QCOMPARE(st.session
                     ->scalarInt("SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status = 'queued' "
                                 "AND attempted_at IS NOT NULL",
                                 *c.id)
                     .value_or(-1),
                 1);
        // The row in doubt is still there, yet the outcome is COMPLETE: it was left alone on
        // purpose and was not part of what this send set out to do.
        QCOMPARE(enough.outcome(), Outcome::COMPLETE);
    }

    // A run cut short left one subscriber out before the cut; Retry Send finishes it. The left-out lines tell what
    // this send left out, and nothing when it left out no one.
    void retry_send_tells_only_its_own_left_out_data() {
        QTest::addColumn<bool>("oneMoreWithdraws");
        QTest::newRow("none left out this time") << false;
        QTest::newRow("one more left out") << true;
    }
    void retry_send_tells_only_its_own_left_out() {
        QFETCH(bool, oneMoreWithdraws);
        Stand st;
        st.subscribers(5);
        Campaign c = st.campaign("failed");
        // An hour in the past sets the earlier part apart from the retry. The rows get this time
        // as their creation and run start, so they read as one run that was cut off before this
        // test began.
        const DateTime cut = DateTime::now().addSecs(-3600);
        std::vector<qint64> ids;
        {
            auto q = st.session->query("SELECT id FROM subscribers ORDER BY id");
            while (q.next())
                ids.push_back(q.toInt(0));
            // Rows 0 and 1 are sent, row 2 was left out for lack of consent, and rows 3 and 4 are
            // still queued. Row 2's person has consent removed as well, since otherwise the retry
            // could take that person up again.
            for (size_t i = 0; i < ids.size(); ++i) {
                DeliveryLog row(*c.id, ids[i]);
                if (i < 2)
                    row.mark_sent(QStringLiteral("m%1").arg(i));
                BaseRepository<DeliveryLog>::insertRecord(*st.session, row);
                if (i == 2)
                    st.session->exec("UPDATE delivery_logs SET status = 'failed', error_message = ? WHERE id = ?",
                                     BatchQueue::NOT_SENT_NO_CONSENT, *row.id);
                st.session->exec("UPDATE delivery_logs SET run_started_at = ?, created_at = ? WHERE id = ?", cut, cut,
                                 *row.id);
            }
            st.session->exec("UPDATE subscribers SET consent_given = 0 WHERE id = ?", ids[2]);
            if (oneMoreWithdraws)
                st.session->exec("UPDATE subscribers SET consent_given = 0 WHERE id = ?", ids[4]);
            st.session->commit();
        }
        auto sender = std::make_shared<GateSender>();
        SendCampaignDialog retry(*st.session, *BaseRepository<Campaign>(*st.session).get_by_id(*c.id), sender,
                                 std::make_shared<RateLimiter>(100), std::nullopt);
        // The one who withdrew since still has a queued row: the queue comes to it and leaves it out.
        startSend(retry);
        waitForResult(retry);
        // Without a further withdrawal both queued rows are sent. If the last person withdraws,
        // one is sent and one left out; the person left out before the cut is in neither figure.
        QCOMPARE(sender->calls.load(), oneMoreWithdraws ? 1 : 2);
        QCOMPARE(retry.outcome(), Outcome::COMPLETE);
        QCOMPARE(retry.last_result().left_out(), oneMoreWithdraws ? 1 : 0);
        if (oneMoreWithdraws) {
            QVERIFY(!retry.left_out_label()->isHidden());
            QCOMPARE(retry.left_out_label()->text(), S("Left out: 1"));
            QVERIFY(!retry.result_left_out_label()->isHidden());
            QCOMPARE(retry.result_left_out_label()->text(),
                     S("Left out: 1 (1 no longer has valid consent). They were not sent."));
            QCOMPARE(retry.status_summary(), S("Campaign sent successfully! (1 left out)"));
        } else {
            // With nobody left out this time, both labels have to stay hidden and the log silent.
            // Showing the earlier person here would suggest that this send had passed someone
            // over.
            QVERIFY2(retry.left_out_label()->isHidden(), qPrintable(retry.left_out_label()->text()));
            QVERIFY2(retry.result_left_out_label()->isHidden(), qPrintable(retry.result_left_out_label()->text()));
            QCOMPARE(retry.status_summary(), S("Campaign sent successfully!"));
            QVERIFY(!retry.log_view()->toPlainText().contains(S("left out")));
        }
        // The run's own figures still count what the earlier part did.
        QCOMPARE(retry.sent_label()->text(), S("Sent: %1").arg(oneMoreWithdraws ? 3 : 4));
    }

    // Resuming a recurring campaign finishes the cut-off occurrence and leaves its next occurrence booked; the
    // rows of earlier occurrences do not count against this one.
    void resuming_a_recurring_occurrence_keeps_the_later_ones() {
        Stand st;
        st.subscribers(4);
        Campaign c = st.campaign("failed");
        // The start of today's occurrence lies one minute back, between the two sets of rows:
        // yesterday's are dated 86400 seconds before it and today's is created after it. That gap
        // is what lets the dialog tell which rows count.
        const DateTime start = DateTime::now().addSecs(-60);
        {
            auto earlier = st.session->query("SELECT id FROM subscribers ORDER BY id");
            std::vector<qint64> ids;
            while (earlier.next())
                ids.push_back(earlier.toInt(0));
            for (qint64 id : ids) { // yesterday's occurrence, all sent
                DeliveryLog row(*c.id, id);
                row.mark_sent(QStringLiteral("old-%1").arg(id));
                BaseRepository<DeliveryLog>::insertRecord(*st.session, row);
                st.session->exec("UPDATE delivery_logs SET created_at = ? WHERE id = ?", start.addSecs(-86400),
                                 *row.id);
            }
            // The first person has two sent rows now and the other three have one each. Counting
            // yesterday's rows would leave nobody to send to, while the right answer is 3
            // remaining of 4.
            DeliveryLog today(*c.id, ids[0]); // today's, cut off after the first
            today.mark_sent(QStringLiteral("new"));
            BaseRepository<DeliveryLog>::insertRecord(*st.session, today);
        }
        ScheduledCampaign cut(*c.id, start, S("UTC"), RecurrenceType::DAILY);
        cut.set_status(S("failed"));
        cut.set_last_executed_at(start);
        BaseRepository<ScheduledCampaign>(*st.session).create(cut);
        // The next occurrence is a schedule of its own, one day later. Finishing the cut-off one
        // must leave it pending and active, or the daily campaign would end here.
        ScheduledCampaign next(*c.id, start.addSecs(86400), S("UTC"), RecurrenceType::DAILY);
        BaseRepository<ScheduledCampaign>(*st.session).create(next);
        st.session->commit();

        auto sender = std::make_shared<GateSender>();
        SendCampaignDialog dialog(*st.session, c, sender, std::make_shared<RateLimiter>(), std::nullopt);
        QCOMPARE(dialog.recipient_count_label()->text(), S("3 remaining of 4 recipients"));
        startSend(dialog);
        waitForResult(dialog);
        QCOMPARE(sender->calls.load(), 3);
        QCOMPARE(st.status(*c.id), S("sent"));
        auto q = st.session->query("SELECT status, is_active FROM scheduled_campaigns WHERE id = ?", *next.id);
        QVERIFY(q.next());
        QCOMPARE(q.toText(0), S("pending"));
        QCOMPARE(q.toInt(1), 1);
    }

    void stop_ends_after_the_row_being_sent() {
        Stand st;
        st.subscribers(80);
        Campaign c = st.campaign();
        auto sender = std::make_shared<GateSender>();
        // With 80 recipients in batches of 50, call 60 is the tenth of the second batch. Stopping
        // there shows that the worker looks for Stop between rows and not just between batches.
        sender->holdAt = 60; // inside the second batch
        SendCampaignDialog dialog(*st.session, c, sender, std::make_shared<RateLimiter>(), std::nullopt);
        QSignalSpy completed(&dialog, &SendCampaignDialog::send_completed);
        startSend(dialog);
        // Polling the semaphore keeps the event loop running, so the dialog handles the first
        // batch's progress while the test waits.
        QTRY_VERIFY_WITH_TIMEOUT(sender->reached.available() == 1, 30000);
        auto box = test::answerNextBox(QMessageBox::Yes);
        dialog.stop_button()->click();
        QCOMPARE(box->title, S("Stop Sending"));
        QCOMPARE(dialog.stop_button()->text(), S("Stopping..."));
        QVERIFY(!dialog.stop_button()->isEnabled());
        // The worker is released after Stop has been confirmed, so the request is in place when
        // call 60 returns. That message was already being sent and is counted: 60 sent, 20 queued.
        sender->gate.release();
        waitForResult(dialog);

        QCOMPARE(sender->calls.load(), 60);
        QCOMPARE(st.rows(*c.id, "sent"), 60);
        QCOMPARE(st.rows(*c.id, "queued"), 20);
        QCOMPARE(dialog.outcome(), Outcome::INCOMPLETE);
        QCOMPARE(st.status(*c.id), S("failed"));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(completed[0][1].toBool(), false);
        QVERIFY(dialog.log_view()->toPlainText().contains(S("[!] Stopping send operation...")));
    }

    void closing_during_a_send_asks_and_waits_for_the_worker() {
        Stand st;
        st.subscribers(3);
        Campaign c = st.campaign();
        auto sender = std::make_shared<GateSender>();
        // Holding the first message keeps the send running for as long as both questions about
        // closing take.
        sender->holdAt = 1;
        SendCampaignDialog dialog(*st.session, c, sender, std::make_shared<RateLimiter>(), std::nullopt);
        QSignalSpy completed(&dialog, &SendCampaignDialog::send_completed);
        dialog.show();
        startSend(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(sender->reached.available() == 1, 30000);

        // Answering No has to leave the window open and the send untouched.
        auto no = test::answerNextBox(QMessageBox::No);
        dialog.close();
        QCOMPARE(no->title, S("Cancel Send"));
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.is_sending());

        auto yes = test::answerNextBox(QMessageBox::Yes);
        dialog.close();
        QVERIFY(yes->seen);
        QVERIFY(dialog.isVisible()); // the GUI goes on while the row being sent ends
        // Up to here the window has stayed open although closing was confirmed, because the worker
        // is still inside a call. Once released, it ends after that one row and the window then
        // closes by itself.
        sender->gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 30000);
        // The signal comes once even when the run ends through closing. One message went out and
        // two rows stay queued, so the campaign can be sent again later.
        QCOMPARE(completed.size(), 1);
        QCOMPARE(sender->calls.load(), 1);
        QCOMPARE(st.status(*c.id), S("failed")); // two recipients still queued
        QCOMPARE(st.rows(*c.id, "queued"), 2);
    }

    void nothing_to_send_changes_no_status() {
        Stand st;
        st.subscribers(2);
        Campaign c = st.campaign();
        auto sender = std::make_shared<GateSender>();
        {
            SendCampaignDialog first(*st.session, c, sender, std::make_shared<RateLimiter>(), std::nullopt);
            startSend(first);
            waitForResult(first);
        }
        // The status is set back while the two sent rows remain, giving a campaign that looks
        // unsent but has nobody left to reach.
        st.session->exec("UPDATE campaigns SET status = 'draft' WHERE id = ?", *c.id);
        st.session->commit();
        SendCampaignDialog again(*st.session, c, sender, std::make_shared<RateLimiter>(), std::nullopt);
        QSignalSpy completed(&again, &SendCampaignDialog::send_completed);
        startSend(again);
        waitForResult(again);
        // The question still appears and the run still starts; it then finds nothing to do. It
        // must put the status back to "draft", emit no completion and leave the call count at the
        // 2 of the first run.
        QCOMPARE(again.outcome(), Outcome::NOTHING_TO_SEND);
        QCOMPARE(again.result_header()->text(), S("Nothing to Send"));
        QCOMPARE(st.status(*c.id), S("draft"));
        QCOMPARE(completed.size(), 0);
        QCOMPARE(sender->calls.load(), 2);
    }

    void send_now_on_a_scheduled_campaign_cancels_its_schedules() {
        Stand st;
        st.subscribers(1);
        Campaign c = st.campaign("scheduled");
        // One hour ahead in microseconds is 3,600,000,000, which is more than a 32-bit int can
        // hold, hence the LL suffix.
        ScheduledCampaign schedule(*c.id, DateTime::now().addMicros(3600LL * 1000000));
        BaseRepository<ScheduledCampaign>(*st.session).create(schedule);
        st.session->commit();
        SendCampaignDialog dialog(*st.session, c, std::make_shared<GateSender>(), std::make_shared<RateLimiter>(),
                                  std::nullopt);
        startSend(dialog);
        waitForResult(dialog);
        QCOMPARE(st.status(*c.id), S("sent"));
        auto q = st.session->query("SELECT status, is_active FROM scheduled_campaigns WHERE id = ?", *schedule.id);
        QVERIFY(q.next());
        // Cancelled and inactive, so the campaign sent now does not go out a second time when the
        // hour is up.
        QCOMPARE(q.toText(0), S("cancelled"));
        QCOMPARE(q.toInt(1), 0);
    }

    void a_campaign_another_path_is_sending_is_not_sent_again() {
        Stand st;
        st.subscribers(2);
        Campaign c = st.campaign();
        auto sender = std::make_shared<GateSender>();
        SendCampaignDialog dialog(*st.session, c, sender, std::make_shared<RateLimiter>(), std::nullopt);
        // The status changes after the dialog has been built, so the dialog's own copy still says
        // "draft". The send has to decide by the stored status at the moment it starts.
        st.session->exec("UPDATE campaigns SET status = 'sending' WHERE id = ?", *c.id);
        st.session->commit();
        QSignalSpy completed(&dialog, &SendCampaignDialog::send_completed);
        startSend(dialog);
        waitForResult(dialog);
        QCOMPARE(dialog.outcome(), Outcome::ERROR);
        QCOMPARE(dialog.result_header()->text(), S("Send Failed"));
        QCOMPARE(sender->calls.load(), 0);
        QCOMPARE(st.status(*c.id), S("sending")); // the other send's status is left alone
        // No row has been queued either: the refusal comes before any rows are written, so the
        // send that holds the campaign does not find additions to its queue.
        QCOMPARE(st.rows(*c.id, "queued"), 0);
    }

    // Pictures for a person to look at: the page with a finished send, and the dialog's result page.
    void screenshots_of_the_page_and_the_result() {
        Stand st;
        st.subscribers(2);
        Campaign c = st.campaign();
        st.campaign("failed");
        auto sender = std::make_shared<GateSender>();
        // A limit of 1 for two recipients brings the warning onto the first picture and a partly
        // finished run onto the second.
        SendCampaignDialog dialog(*st.session, c, sender, std::make_shared<RateLimiter>(1), std::nullopt);
        dialog.show();
        const QImage confirm = dialog.grab().toImage();
        QVERIFY(confirm.save(S(VONNEL_BINARY_DIR "/send_campaign_confirm.png")));
        startSend(dialog);
        waitForResult(dialog);
        const QImage result = dialog.grab().toImage();
        QVERIFY(result.save(S(VONNEL_BINARY_DIR "/send_campaign_result.png")));
        // Guards against two pictures of the same page, which could happen if the dialog had not
        // been repainted after the send.
        QVERIFY(result != confirm);

        CampaignListView page(*st.session);
        page.resize(1100, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QVERIFY(page.grab().save(S(VONNEL_BINARY_DIR "/campaigns_page.png")));
    }

    void missing_rate_limiter_refuses_to_start() {
        Stand st;
        st.subscribers(1);
        Campaign c = st.campaign();
        SendCampaignDialog dialog(*st.session, c, std::make_shared<GateSender>(), nullptr, std::nullopt);
        std::shared_ptr<test::BoxSeen> warning;
        // Two boxes follow each other. The question is closed first and the answer for the warning
        // armed after that, while the test is still inside the question's event loop; the warning
        // opens once the question has returned.
        test::onNextModal<QMessageBox>([&warning](QMessageBox* box) {
            box->done(QMessageBox::Yes);
            warning = test::answerNextBox(QMessageBox::Ok);
        });
        dialog.send_button()->click();
        // The pointer is tested first because it stays null if the question did not appear.
        QVERIFY(warning && warning->seen);
        QCOMPARE(warning->title, S("Configuration Error"));
        // The refusal comes before the campaign is claimed, so the dialog stays on its first page
        // and the stored status remains "draft".
        QCOMPARE(dialog.current_page(), int(SendCampaignDialog::CONFIRM_PAGE));
        QCOMPARE(st.status(*c.id), S("draft"));
    }
};

// Creates the application object, which widgets need before any of them is built, and runs the
// slots. The include after it is needed because a class with Q_OBJECT is defined in this .cpp and
// not in a header.
QTEST_MAIN(TestSendCampaignDialog)
#include "test_send_campaign_dialog.moc"
