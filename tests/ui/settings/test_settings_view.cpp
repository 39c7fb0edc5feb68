/*
 * Drives a real SettingsView through its widgets and slots and checks what it shows, what it
 * stores and what it refuses. Most tests follow one path: put values in the stores, build a page
 * that loads them, change fields, call the save, reset or preview slot, then read the labels and
 * the stores again. Message boxes are modal, so the code that answers a box is armed before the
 * step that opens it. The settings, the credentials and the theme are shared by the whole process:
 * init and cleanup empty the stores around each test, and a test that changes the theme or font
 * puts it back itself. Results of the SendGrid connection test are handed to the page directly,
 * without a network.
 */
#include "repositories/campaign_repository.h"
#include "repositories/subscriber_repository.h"
#include "services/batch_config.h"
#include "services/email_message.h"
#include "services/email_provider.h"
#include "services/retry_policy.h"
#include "services/scheduler/scheduler_manager.h"
#include "settings_fixture.h"
#include "support/focus_check.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "support/smtp_test_server.h"
#include "support/temp_database.h"
#include "support/wheel_events.h"
#include "ui/components/configuration_path_banner.h"
#include "ui/components/plain_tool_tip.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/components/wheel_focus_guard.h"
#include "ui/main_window.h"
#include "ui/modal_helper.h"
#include "ui/settings/secret_redaction.h"
#include "vonnel_paths.h"

#include <QSignalSpy>
#include <QtTest>
#include <QtWidgets>

using namespace vonnel;
using namespace vonnel::test;
using namespace Qt::StringLiterals;

// The test data columns of providerRules carry this type as a meta type. The macro has to stand at
// global scope, outside any namespace, so the type is written with its full name.
Q_DECLARE_METATYPE(vonnel::TrackingState)

namespace {

// Begins with "SG.", the prefix the page's validation asks for, so it can be both stored directly
// and typed into the page.
const QString KEY = u"SG.abcdefghijklmnopqrstuvwxyz0123"_s;

// The page reads and writes through this same manager, so a test can prepare values before it
// builds a view and read the result after a Save.
SettingsManager* settings() {
    return get_settings_manager();
}

// Every key the page writes, as the store holds it now.
QMap<QString, QVariant> storedKeys() {
    // Tests take this map before and after an action and compare the two, which is how they show
    // that a refused Save or a Reset wrote nothing. A key missing from the list below would escape
    // those checks, so a new setting on the page has to be added here too.
    settings()->sync();
    QMap<QString, QVariant> out;
    for (const QString& key : {SettingsManager::KEY_PROVIDER,
                               SettingsManager::KEY_SMTP_HOST,
                               SettingsManager::KEY_SMTP_PORT,
                               SettingsManager::KEY_SMTP_USE_TLS,
                               SettingsManager::KEY_SMTP_USERNAME,
                               SettingsManager::KEY_FONT_SIZE,
                               SettingsManager::KEY_THEME_MODE,
                               SettingsManager::KEY_ORG_NAME,
                               SettingsManager::KEY_ORG_ADDRESS,
                               SettingsManager::KEY_SENDER_NAME,
                               SettingsManager::KEY_SENDER_EMAIL,
                               SettingsManager::KEY_REPLY_TO,
                               SettingsManager::KEY_UNSUBSCRIBE_METHOD,
                               SettingsManager::KEY_UNSUBSCRIBE_EMAIL,
                               SettingsManager::KEY_IMAP_USE_SMTP_CREDENTIALS,
                               SettingsManager::KEY_IMAP_HOST,
                               SettingsManager::KEY_IMAP_PORT,
                               SettingsManager::KEY_IMAP_USE_SSL,
                               SettingsManager::KEY_IMAP_USERNAME,
                               SettingsManager::KEY_IMAP_FOLDER})
        out.insert(key, settings()->get_value(key));
    return out;
}

// Turns each banner step into one string such as "SendGrid:done" or "IMAP:pending", so that a
// single list comparison covers the names, their order and their state.
QStringList bannerSteps(SettingsView& v) {
    QStringList out;
    for (const auto& [name, done] : find<ConfigurationPathBanner>(v, "configurationPathBanner")->steps())
        out << name + (done ? u":done"_s : u":pending"_s);
    return out;
}

// Builds the result of a connection test that succeeded, with the three tracking states chosen by
// the caller. Passing it to _on_sendgrid_test_finished takes the page through the same slot as a
// real test, but without a key or a connection.
SendGridTestWorker::Result connected(TrackingState sub, TrackingState click, TrackingState open) {
    SendGridTestWorker::Result r;
    r.connected = true;
    r.subscription = sub;
    r.click = click;
    r.open = open;
    return r;
}

// Siblings that share a parent must not overlap; Qt's own inner widgets ("qt_...") are left alone.
QString overlapIn(QWidget* root) {
    // Compares each visible descendant with each other one and returns a description of the first
    // pair that overlaps, or an empty string if there is none. Layouts have to be up to date, so
    // callers show the page and process events first.
    const QList<QWidget*> all = root->findChildren<QWidget*>();
    for (QWidget* a : all) {
        // A hidden widget may still have the geometry of an earlier layout, and a window is placed
        // on the screen and not inside its parent, so neither can be compared with its siblings.
        if (!a->isVisible() || a->isWindow() || a->objectName().startsWith(u"qt_"_s))
            continue;
        for (QWidget* b : all) {
            // geometry() is relative to the parent, so rectangles can be compared only between
            // widgets with the same parent. The parent pointers are not null here, because
            // findChildren returns descendants of root.
            if (a == b || b->parentWidget() != a->parentWidget() || !b->isVisible() ||
                b->objectName().startsWith(u"qt_"_s) || a->parentWidget()->objectName().startsWith(u"qt_spinbox"_s))
                continue;
            // Rectangles that only touch do not intersect: one at x 0 with width 10 covers pixels
            // 0 to 9, and its neighbour at x 10 starts just after it.
            if (a->geometry().intersects(b->geometry()))
                return u"%1 (%2) overlaps %3 (%4)"_s.arg(
                    a->objectName(), QString::fromLatin1(a->metaObject()->className()), b->objectName(),
                    QString::fromLatin1(b->metaObject()->className()));
        }
    }
    return {};
}

// Opened without the Text flag, so the CR LF line ends of an exported file reach the comparison
// unchanged. A file that cannot be opened gives an empty string, the same as an empty file, so a
// caller looking for the absence of something must first check that the text is not empty.
QString readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

} // namespace

// Each private slot is a test, and a slot ending in _data fills the table for the test of the same
// name. QTest calls init and cleanup around each row of such a table, so rows cannot pass stored
// values on to each other. The tests build their own views, because several have to store values
// before the page loads.
class TestSettingsView : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;

private slots:
    // The database comes first, since the page built by the test shows the path of the one in use.
    // An empty chooser then replaces whatever an export test had set.
    void init() {
        m_db = std::make_unique<TempDatabase>();
        clearStores();
        SettingsView::set_folder_chooser_for_testing({});
    }
    void cleanup() {
        clearStores();
        // The choosers set by the export tests refer to local variables of those tests, which no
        // longer exist at this point, so the function must not stay behind for a later export to
        // call.
        SettingsView::set_folder_chooser_for_testing({});
        m_db.reset();
    }

    // ---- fields and their defaults -------------------------------------------------------------------------

    void fieldDefaults_data() {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("expected");
        // Names each row after its widget and property, for example "smtpPortSpin.value", so a
        // failure says which default is wrong without a look at the table.
        auto row = [](const char* w, const char* p, const QVariant& v) {
            QTest::addRow("%s.%s", w, p) << QString::fromLatin1(w) << QString::fromLatin1(p) << v;
        };
        // These limits bound the value of the box, not the text in it. What is typed outside them
        // is left standing and refused on Save, which validation and portTypedThenSaveClicked
        // check.
        row("smtpPortSpin", "value", 587);
        row("smtpPortSpin", "minimum", 1);
        row("smtpPortSpin", "maximum", 65535);
        row("smtpTlsCheck", "checked", true);
        row("smtpUsernameEdit", "placeholderText", u"username"_s);
        row("apiKeyEdit", "placeholderText", u"SG.xxxxxxxxxx..."_s);
        // The expected mode is given as a plain number, and fieldDefaults converts the property to
        // match.
        row("apiKeyEdit", "echoMode", int(QLineEdit::Password));
        row("apiKeyShowButton", "text", u"Show"_s);
        row("imapPortSpin", "value", 993);
        row("imapSslCheck", "checked", true);
        row("imapFolderEdit", "text", u"INBOX"_s);
        row("imapFolderEdit", "placeholderText", u"INBOX"_s);
        row("imapFolderEdit", "toolTip", u"The folder to scan for unsubscribe requests"_s);
        row("imapPasswordEdit", "echoMode", int(QLineEdit::Password));
        row("inboxScanningCheck", "checked", false);
        row("inboxScanningCheck", "toolTip",
            u"When enabled, you can scan your inbox for unsubscribe request emails\nusing Tools \u2192 Process "
            "Unsubscribe Requests \u2192 Scan Inbox."_s);
        row("unsubEmailEdit", "toolTip",
            u"Email address where unsubscribe requests will be sent.\nLeave blank to use the Reply-To address."_s);
        row("orgNameEdit", "placeholderText", u"Your Nonprofit Name"_s);
        row("orgAddressEdit", "placeholderText", u"123 Main Street\nSuite 456\nAnytown, CA 90210"_s);
        row("orgAddressEdit", "tabChangesFocus", true);
        row("fromNameEdit", "placeholderText", u"Newsletter Team"_s);
        row("replyToEdit", "placeholderText", u"Same as From Email if blank"_s);
        row("senderPreview", "text", u"From: Newsletter <newsletter@example.org>\nReply-To: newsletter@example.org"_s);
        row("fontSizeSpin", "value", 16);
        row("fontSizeSpin", "minimum", 10);
        row("fontSizeSpin", "maximum", 32);
        row("fontSizeSpin", "suffix", u" pt"_s);
        row("fontSizeSpin", "toolTip", u"Font size for the application (10-32 points)"_s);
        row("themeCombo", "currentText", u"System Default"_s);
        row("themeCombo", "toolTip", u"Application color theme"_s);
        row("previewButton", "toolTip", u"Apply changes temporarily to preview them"_s);
        // Ticked and disabled together: the unsubscribe link is shown as part of each mailing but
        // cannot be switched off here.
        row("unsubLinkCheck", "checked", true);
        row("unsubLinkCheck", "enabled", false);
        row("unsubLinkCheck", "toolTip", u"Required for CAN-SPAM/GDPR compliance - always enabled"_s);
        // Both tracking boxes start disabled, because a new page has no test result that says
        // whether the account allows tracking. The rules that enable them are in providerRules.
        row("trackOpensCheck", "checked", false);
        row("trackOpensCheck", "enabled", false);
        row("trackClicksCheck", "enabled", false);
        row("exportButton", "toolTip", u"Export all subscribers and campaigns to CSV files"_s);
        row("databasePathEdit", "readOnly", true);
        row("saveStatus", "text", QString());
        row("sendgridStatus", "text", u"Not configured"_s);
        row("smtpStatus", "text", u"Not configured"_s);
    }
    void fieldDefaults() {
        QFETCH(QString, widget);
        QFETCH(QString, property);
        QFETCH(QVariant, expected);
        SettingsView v;
        // Looked up by object name as a plain QWidget, so one test body serves spin boxes, check
        // boxes, labels and buttons alike. An unknown name fails here with that name in the
        // message.
        QWidget* w = v.findChild<QWidget*>(widget);
        QVERIFY2(w, qPrintable(widget));
        // property() gives an invalid variant for a name the widget does not have, so a misspelt
        // property fails the comparison instead of passing unnoticed.
        QVariant actual = w->property(property.toLatin1().constData());
        if (property == u"echoMode"_s)
            actual = actual.toInt();
        QCOMPARE(actual, expected);
    }

    // Nothing is stored when this page loads, so everything checked here comes from the page's own
    // defaults and rules.
    void firstStart() {
        SettingsView v;
        QCOMPARE(selected(v, "providerCards"), u"sendgrid"_s);
        QVERIFY(!v.is_sendgrid_test_running());
        QCOMPARE(selected(v, "unsubCards"), u"mailto"_s);
        // The selected card is disabled as well: SendGrid is the provider and no connection test
        // has said yet which unsubscribe method fits the account.
        QVERIFY(!card(v, "unsubCards", "mailto")->isEnabled());
        QVERIFY(!card(v, "unsubCards", "sendgrid_tracking")->isEnabled());
        QCOMPARE(selected(v, "imapCredCards"), u"separate_creds"_s);
        // The SMTP credentials can serve the inbox only while SMTP is the provider, and the
        // default is SendGrid.
        QVERIFY(!card(v, "imapCredCards", "smtp_creds")->isEnabled());
        // Filling the fields while loading must not count as an edit, or the page would report
        // changes the moment it opens.
        QVERIFY(!v.has_unsaved_changes());
        QCOMPARE(bannerSteps(v), (QStringList{u"SendGrid:done"_s, u"Email Request:done"_s}));
        QCOMPARE(find<QGroupBox>(v, "sendgridGroup")->title(), u"SendGrid Configuration (Active)"_s);
        // The database in use, not a fixed text.
        QCOMPARE(find<QLineEdit>(v, "databasePathEdit")->text(),
                 QDir::toNativeSeparators(QFileInfo(m_db->path()).absoluteFilePath()));
        // A test at load needs a stored key and "sendgrid" stored, neither is here.
        QTest::qWait(20);
        // The wait above ran the event loop, so a connection test that the constructor had put off
        // to a later event would have had its chance to start.
        QVERIFY(!v.is_sendgrid_test_running());
        QVERIFY(find<QLabel>(v, "sendgridTestStatus")->text().isEmpty());
    }

    // Everything is stored before the page is built, because the page reads its values while it is
    // constructed.
    void loadReadsTheStores() {
        settings()->set_email_provider(u"smtp"_s);
        settings()->set_value(SettingsManager::KEY_SMTP_HOST, u"mail.example.org"_s);
        settings()->set_value(SettingsManager::KEY_SMTP_PORT, u"2525"_s); // as text, as the store hands it back
        // Written with a capital F: the reading has to accept this spelling as false, since the
        // default for the box is ticked.
        settings()->set_value(SettingsManager::KEY_SMTP_USE_TLS, u"False"_s);
        settings()->set_value(SettingsManager::KEY_SMTP_USERNAME, u"mailer"_s);
        settings()->set_reply_to(u"reply@example.org"_s);
        settings()->set_sender_email(u"from@example.org"_s);
        settings()->set_imap_host(u"imap.example.org"_s);
        // An empty folder name is stored here, and the page is expected to show INBOX in its
        // place.
        settings()->set_imap_folder(QString());
        settings()->set_imap_use_smtp_credentials(true);
        settings()->set_font_size(20);
        settings()->set_theme_mode(ThemeMode::DARK);
        SettingsView v;
        QCOMPARE(selected(v, "providerCards"), u"smtp"_s);
        // The text "2525" has to become the number in the box and not fall back to the default
        // 587.
        QCOMPARE(find<QSpinBox>(v, "smtpPortSpin")->value(), 2525);
        QVERIFY(!find<QCheckBox>(v, "smtpTlsCheck")->isChecked());
        QCOMPARE(find<QLineEdit>(v, "smtpUsernameEdit")->text(), u"mailer"_s);
        QCOMPARE(find<QLineEdit>(v, "unsubEmailEdit")->text(), QString()); // nothing stored: blank, as the hint says
        // None of the values stored above is a switch for scanning. The box is unticked by
        // default, so the tick is worked out from the other stored settings.
        QVERIFY(find<QCheckBox>(v, "inboxScanningCheck")->isChecked());
        QCOMPARE(find<QLineEdit>(v, "imapFolderEdit")->text(), u"INBOX"_s);
        // This choice can stand because the stored provider is SMTP; with SendGrid the card is
        // disabled.
        QCOMPARE(selected(v, "imapCredCards"), u"smtp_creds"_s);
        QCOMPARE(find<QSpinBox>(v, "fontSizeSpin")->value(), 20);
        // Index 2 is the dark theme. Other tests choose the theme by this index too, so the order
        // of the entries in the box matters to them.
        QCOMPARE(find<QComboBox>(v, "themeCombo")->currentIndex(), 2);
        // Host and user name are stored but no password, so the line says neither "Configured" nor
        // "Not configured".
        QCOMPARE(find<QLabel>(v, "smtpStatus")->text(), u"Incomplete"_s);
        QVERIFY(!v.has_unsaved_changes());

        // The first page is not touched by these two changes; they are read by the second page,
        // built below.
        settings()->set_reply_to(QString());
        settings()->set_email_provider(u"mailgun"_s); // unknown: the SendGrid card
        SettingsView w;
        QCOMPARE(selected(w, "providerCards"), u"sendgrid"_s);
    }

    // ---- provider, unsubscribe and tracking rules -----------------------------------------------------------

    void providerRules_data() {
        // One row is a provider, an optional test result and everything the page should show for
        // them. With tested false no result is delivered, so the three tracking states of that row
        // are only placeholders.
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("tested");
        QTest::addColumn<TrackingState>("sub");
        QTest::addColumn<TrackingState>("click");
        QTest::addColumn<TrackingState>("open");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("trackingCardTip"); // empty: enabled
        QTest::addColumn<QString>("mailtoCardTip");
        QTest::addColumn<QString>("opensTip");
        QTest::addColumn<bool>("opensEnabled");
        QTest::addColumn<QString>("clicksTip");
        QTest::addColumn<bool>("clicksEnabled");
        const auto U = TrackingState::UNDETERMINED, ON = TrackingState::ON, OFF = TrackingState::OFF;
        // The cards and the check boxes word the same situation differently: one says "status",
        // the other "availability". Two strings are kept so that a mix-up shows.
        const QString untested = u"Test SendGrid connection to check tracking status"_s;
        const QString untestedBox = u"Test SendGrid connection to check tracking availability"_s;
        // With SMTP the request by mail is the one method on offer, so its card is enabled and
        // selected, and all that depends on SendGrid names SendGrid as the condition.
        QTest::newRow("smtp") << u"smtp"_s << false << U << U << U << u"mailto"_s
                              << u"Requires SendGrid with Subscription Tracking enabled"_s << QString()
                              << u"Requires SendGrid as email provider"_s << false
                              << u"Requires SendGrid as email provider"_s << false;
        // No test has run, so nothing is known and both cards are disabled. The selection stays on
        // the tracking card that the stored method stands for, instead of being moved on a guess.
        QTest::newRow("sendgrid untested") << u"sendgrid"_s << false << U << U << U << u"sendgrid_tracking"_s
                                           << untested << untested << untestedBox << false << untestedBox << false;
        // Subscription tracking on closes the mailto card and leaves the tracking card. The boxes
        // follow their own states: open is ON, so that box is enabled, while click is OFF, so that
        // box stays disabled and says where to switch it on.
        QTest::newRow("subscription on") << u"sendgrid"_s << true << ON << OFF << ON << u"sendgrid_tracking"_s
                                         << QString()
                                         << u"SendGrid Subscription Tracking is enabled - use SendGrid Tracking"_s
                                         << u"Track when recipients open your emails"_s << true
                                         << u"Enable Click Tracking in your SendGrid account settings"_s << false;
        // Subscription tracking off moves the selection from the stored tracking method to mailto.
        // The two boxes are the mirror image of the row above: clicks enabled, opens disabled.
        QTest::newRow("only clicks") << u"sendgrid"_s << true << OFF << ON << OFF << u"mailto"_s
                                     << u"Enable Subscription Tracking in SendGrid to use this option"_s << QString()
                                     << u"Enable Open Tracking in your SendGrid account settings"_s << false
                                     << u"Track when recipients click links in your emails"_s << true;
        // A read that failed tells nothing: the cards wait for a test that can tell.
        QTest::newRow("reads failed") << u"sendgrid"_s << true << U << U << ON << u"sendgrid_tracking"_s << untested
                                      << untested << u"Track when recipients open your emails"_s << true << untestedBox
                                      << false;
    }
    void providerRules() {
        QFETCH(QString, provider);
        QFETCH(bool, tested);
        QFETCH(TrackingState, sub);
        QFETCH(TrackingState, click);
        QFETCH(TrackingState, open);
        QFETCH(QString, method);
        QFETCH(QString, trackingCardTip);
        QFETCH(QString, mailtoCardTip);
        QFETCH(QString, opensTip);
        QFETCH(bool, opensEnabled);
        QFETCH(QString, clicksTip);
        QFETCH(bool, clicksEnabled);
        // The stored name "url" belongs to the sendgrid_tracking card, as the untested row shows.
        // Starting from it makes the rows that end on mailto prove that a rule moved the
        // selection, since mailto is also the default.
        settings()->set_unsubscribe_method(u"url"_s);
        SettingsView v;
        // Chosen after the load, as a user would do it, so the provider rule runs on a finished
        // page.
        cards(v, "providerCards")->set_selected(provider);
        // The slot takes the result as if a connection test had just ended.
        if (tested)
            v._on_sendgrid_test_finished(connected(sub, click, open));
        QCOMPARE(selected(v, "unsubCards"), method);
        // An empty tip means the card must be enabled. A disabled card must also give the expected
        // reason, so that the user learns what to do about it. A failed comparison leaves only
        // this lambda, so the rest of the test still runs.
        auto checkCard = [&](const char* id, const QString& tip) {
            ProviderCard* c = card(v, "unsubCards", id);
            QCOMPARE(c->isEnabled(), tip.isEmpty());
            if (!tip.isEmpty())
                QCOMPARE(c->toolTip(), tip);
        };
        checkCard("sendgrid_tracking", trackingCardTip);
        checkCard("mailto", mailtoCardTip);
        auto* opens = find<QCheckBox>(v, "trackOpensCheck");
        auto* clicks = find<QCheckBox>(v, "trackClicksCheck");
        QCOMPARE(opens->isEnabled(), opensEnabled);
        QCOMPARE(opens->toolTip(), opensTip);
        QCOMPARE(clicks->isEnabled(), clicksEnabled);
        QCOMPARE(clicks->toolTip(), clicksTip);
        // Of the two provider groups just the chosen one carries "(Active)" in its title, so the
        // two checks below expect opposite answers.
        const bool smtp = provider == u"smtp"_s;
        QCOMPARE(card(v, "imapCredCards", "smtp_creds")->isEnabled(), smtp);
        QCOMPARE(find<QGroupBox>(v, "smtpGroup")->title().endsWith(u"(Active)"_s), smtp);
        QCOMPARE(find<QGroupBox>(v, "sendgridGroup")->title().endsWith(u"(Active)"_s), !smtp);
        if (!smtp)
            QCOMPARE(card(v, "imapCredCards", "smtp_creds")->toolTip(), u"Only available when using SMTP provider"_s);
    }

    // Walks from a tested SendGrid account to SMTP and back. What the test had found belongs to
    // SendGrid, so it must be gone after the change, and the cards have to wait for a new test.
    void smtpForgetsWhatTheTestLearnt() {
        SettingsView v;
        v._on_sendgrid_test_finished(connected(TrackingState::ON, TrackingState::ON, TrackingState::ON));
        auto* opens = find<QCheckBox>(v, "trackOpensCheck");
        // The box can be ticked only because the result above reported open tracking as ON. It is
        // ticked here so that the provider change has something to undo.
        opens->setChecked(true);
        cards(v, "imapCredCards")->set_selected(u"separate_creds"_s);
        cards(v, "providerCards")->set_selected(u"smtp"_s);
        QVERIFY(!opens->isChecked()); // unticked with the provider change
        QVERIFY(v.subscription_tracking() == TrackingState::UNDETERMINED);
        cards(v, "imapCredCards")->set_selected(u"smtp_creds"_s);
        // isHidden() is asked and not isVisible(), because the page itself is never shown in this
        // test, and children of an unshown window all count as invisible.
        QVERIFY(find<QWidget>(v, "imapCredentialRows")->isHidden());
        cards(v, "providerCards")->set_selected(u"sendgrid"_s);
        // With SendGrid back, both unsubscribe cards are disabled as on an untested page, although
        // a result with everything ON had arrived earlier.
        QVERIFY(!card(v, "unsubCards", "sendgrid_tracking")->isEnabled());
        QVERIFY(!card(v, "unsubCards", "mailto")->isEnabled());
        // The SMTP credentials serve only SMTP: the separate ones take over, with their rows.
        QCOMPARE(selected(v, "imapCredCards"), u"separate_creds"_s);
        QVERIFY(!find<QWidget>(v, "imapCredentialRows")->isHidden());
    }

    void rulesMarkChangesOnlyAfterTheLoad() {
        // The stored method selects the tracking card, which cannot be confirmed without a test.
        // The page has to load it without calling that a change.
        settings()->set_unsubscribe_method(u"url"_s);
        SettingsView v;
        QVERIFY(!v.has_unsaved_changes());
        // With subscription tracking OFF the rule moves the selection to mailto. This differs from
        // what is stored, so the user must be told there is something to save.
        v._on_sendgrid_test_finished(connected(TrackingState::OFF, TrackingState::OFF, TrackingState::OFF));
        QCOMPARE(selected(v, "unsubCards"), u"mailto"_s);
        QVERIFY(v.has_unsaved_changes());
        QCOMPARE(find<QLabel>(v, "saveStatus")->text(), u"Unsaved changes"_s);
    }

    void configurationPath_data() {
        // An empty method or creds means that no card is selected in that group. The steps are
        // listed in the order in which the banner shows them.
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("scanning");
        QTest::addColumn<QString>("creds");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("smtp, request, scan with smtp creds")
            << u"smtp"_s << u"mailto"_s << true << u"smtp_creds"_s
            << QStringList{u"SMTP:done"_s, u"Email Request:done"_s, u"IMAP (SMTP creds):done"_s};
        QTest::newRow("sendgrid, request, scan separate")
            << u"sendgrid"_s << u"mailto"_s << true << u"separate_creds"_s
            << QStringList{u"SendGrid:done"_s, u"Email Request:done"_s, u"IMAP (separate):done"_s};
        QTest::newRow("sendgrid, request, no scan") << u"sendgrid"_s << u"mailto"_s << false << u"separate_creds"_s
                                                    << QStringList{u"SendGrid:done"_s, u"Email Request:done"_s};
        // SendGrid handles unsubscribing itself in this case, so no inbox step appears even though
        // scanning is ticked. That is the difference from the row with separate credentials above.
        QTest::newRow("sendgrid tracking, scan")
            << u"sendgrid"_s << u"sendgrid_tracking"_s << true << u"separate_creds"_s
            << QStringList{u"SendGrid:done"_s, u"SendGrid Tracking:done"_s};
        // A missing choice is shown as a pending step and ends the path, so the inbox step is
        // absent here too.
        QTest::newRow("no method") << u"sendgrid"_s << QString() << true << u"separate_creds"_s
                                   << QStringList{u"SendGrid:done"_s, u"Unsubscribe:pending"_s};
        // Scanning is wanted but it is not known with which credentials, so the step has no
        // addition in brackets and stays pending.
        QTest::newRow("scan, no credential card")
            << u"sendgrid"_s << u"mailto"_s << true << QString()
            << QStringList{u"SendGrid:done"_s, u"Email Request:done"_s, u"IMAP:pending"_s};
    }
    void configurationPath() {
        QFETCH(QString, provider);
        QFETCH(QString, method);
        QFETCH(bool, scanning);
        QFETCH(QString, creds);
        QFETCH(QStringList, steps);
        SettingsView v;
        // The cards are selected from code, which also works where the page has disabled them: no
        // SendGrid test has run here, yet the rows with SendGrid select an unsubscribe method.
        cards(v, "providerCards")->set_selected(provider);
        if (method.isEmpty())
            cards(v, "unsubCards")->clear_selection();
        else
            cards(v, "unsubCards")->set_selected(method);
        find<QCheckBox>(v, "inboxScanningCheck")->setChecked(scanning);
        if (creds.isEmpty())
            cards(v, "imapCredCards")->clear_selection();
        else
            cards(v, "imapCredCards")->set_selected(creds);
        // The banner follows the last rule that ran; the inbox rule recomputes it from everything.
        find<QCheckBox>(v, "inboxScanningCheck")->setChecked(!scanning);
        // A check box signals only real changes, so setting it to the value it already has would
        // run no rule. Flipping it and flipping it back gives two changes and ends on the value
        // the row asks for.
        find<QCheckBox>(v, "inboxScanningCheck")->setChecked(scanning);
        QCOMPARE(bannerSteps(v), steps);
        // isVisibleTo(&v) tells whether the group would be visible if the page were shown. The
        // page is not shown here, so isVisible() would be false in each row.
        QCOMPARE(find<QGroupBox>(v, "imapGroup")->isVisibleTo(&v), scanning);
        QCOMPARE(cards(v, "imapCredCards")->isVisibleTo(&v), scanning);
    }

    // A secret field sits in a row with its buttons, which the form's label names: the field names itself.
    void secretFieldsAreNamedForAScreenReader() {
        SettingsView v;
        // The names are asked for as a screen reader would get them, so a field that relied on the
        // label of its row alone would fail here.
        QCOMPARE(test::spoken_name(find<QLineEdit>(v, "apiKeyEdit")), u"SendGrid API Key"_s);
        QCOMPARE(test::spoken_name(find<QLineEdit>(v, "smtpPasswordEdit")), u"SMTP Password"_s);
        QCOMPARE(test::spoken_name(find<QLineEdit>(v, "imapPasswordEdit")), u"IMAP Password"_s);
    }

    // No Save is involved: the status lines and the preview have to follow the fields as they
    // change.
    void statusLinesAndPreview() {
        SettingsView v;
        auto* key = find<QLineEdit>(v, "apiKeyEdit");
        auto* sg = find<QLabel>(v, "sendgridStatus");
        // Text without the "SG." prefix is a format problem, which is reported differently from an
        // empty field.
        key->setText(u"abc"_s);
        QCOMPARE(sg->text(), u"Invalid key format"_s);
        key->setText(u"SG.x"_s); // no length rule here
        QCOMPARE(sg->text(), u"Configured"_s);
        auto* smtp = find<QLabel>(v, "smtpStatus");
        // A password alone does not count as a beginning, so the line still says "Not configured".
        // The host makes it "Incomplete", and the user name, the last of the three, makes it
        // "Configured".
        find<QLineEdit>(v, "smtpPasswordEdit")->setText(u"pw"_s);
        QCOMPARE(smtp->text(), u"Not configured"_s);
        find<QLineEdit>(v, "smtpHostEdit")->setText(u"mail.example.org"_s);
        QCOMPARE(smtp->text(), u"Incomplete"_s);
        find<QLineEdit>(v, "smtpUsernameEdit")->setText(u"u"_s);
        QCOMPARE(smtp->text(), u"Configured"_s);

        auto* preview = find<QLabel>(v, "senderPreview");
        find<QLineEdit>(v, "fromNameEdit")->setText(u"Food <Bank> & Co"_s);
        find<QLineEdit>(v, "fromEmailEdit")->setText(u"team@food.org"_s);
        QCOMPARE(preview->text(), u"From: Food <Bank> & Co <team@food.org>\nReply-To: team@food.org"_s);
        // As rich text the label could take "<Bank>" or the address in angle brackets for a tag
        // and hide it. Plain text shows the name as it was typed.
        QCOMPARE(preview->textFormat(), Qt::PlainText);
        find<QLineEdit>(v, "replyToEdit")->setText(u"desk@food.org"_s);
        QVERIFY(preview->text().endsWith(u"Reply-To: desk@food.org"_s));
    }

    // ---- validation, save, reset, preview -------------------------------------------------------------------

    void validation_data() {
        // Each row fills the page and lists the errors in the order in which the page reports
        // them. An empty list means that the Save must go through. An empty smtpPort leaves the
        // port box as it was loaded.
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<QString>("smtpHost");
        QTest::addColumn<QString>("smtpPort"); // typed into the spin box
        QTest::addColumn<QString>("fromEmail");
        QTest::addColumn<QString>("replyTo");
        QTest::addColumn<QString>("imapHost");
        QTest::addColumn<QStringList>("errors");
        // The key is two blanks, which count as no key at all and not as a key with a wrong
        // prefix.
        QTest::newRow("no key") << u"sendgrid"_s << u"  "_s << QString() << QString() << QString() << QString()
                                << QString() << QStringList{u"SendGrid API key is required"_s};
        QTest::newRow("key without prefix")
            << u"sendgrid"_s << u"abc.def"_s << QString() << QString() << QString() << QString() << QString()
            << QStringList{u"SendGrid API key should start with 'SG.'"_s};
        QTest::newRow("smtp without host") << u"smtp"_s << QString() << QString() << QString() << QString() << QString()
                                           << QString() << QStringList{u"SMTP host is required"_s};
        QTest::newRow("host with spaces")
            << u"smtp"_s << QString() << u"mail example.org"_s << QString() << QString() << QString() << QString()
            << QStringList{u"SMTP host must not contain spaces"_s};
        // What is typed stays in the box and is refused whole, never cut to a number that fits.
        QTest::newRow("port abc") << u"smtp"_s << QString() << u"mail.example.org"_s << u"abc"_s << QString()
                                  << QString() << QString()
                                  << QStringList{u"SMTP port must be a whole number from 1 to 65535"_s};
        QTest::newRow("port 70000") << u"smtp"_s << QString() << u"mail.example.org"_s << u"70000"_s << QString()
                                    << QString() << QString()
                                    << QStringList{u"SMTP port must be a whole number from 1 to 65535"_s};
        QTest::newRow("port 0") << u"smtp"_s << QString() << u"mail.example.org"_s << u"0"_s << QString() << QString()
                                << QString() << QStringList{u"SMTP port must be a whole number from 1 to 65535"_s};
        // An address needs a name, an @ and a full domain: "team@" has nothing after the sign, and
        // "desk@localhost" has a host without a dot. Both are reported, one line each.
        QTest::newRow("sender and reply-to without domain")
            << u"smtp"_s << QString() << u"mail.example.org"_s << QString() << u"team@"_s << u"desk@localhost"_s
            << QString() << QStringList{u"Invalid sender email format"_s, u"Invalid reply-to email format"_s};
        QTest::newRow("imap host with spaces")
            << u"smtp"_s << QString() << u"mail.example.org"_s << QString() << QString() << QString()
            << u"imap .example.org"_s << QStringList{u"IMAP host must not contain spaces"_s};
        // Shows that checking goes on after the first error. The SMTP host is refused for its
        // space even though SendGrid is chosen, while the first row leaves that host empty without
        // an error: it is required only for SMTP.
        QTest::newRow("everything at once")
            << u"sendgrid"_s << u"key"_s << u"a b"_s << QString() << u"x"_s << QString() << QString()
            << QStringList{u"SendGrid API key should start with 'SG.'"_s, u"SMTP host must not contain spaces"_s,
                           u"Invalid sender email format"_s};
        // The key would be refused with SendGrid, but it plays no part when SMTP is the provider.
        // This row is the one that reaches the successful Save.
        QTest::newRow("smtp ignores a bad key") << u"smtp"_s << u"abc"_s << u"mail.example.org"_s << QString()
                                                << QString() << QString() << QString() << QStringList{};
    }
    void validation() {
        QFETCH(QString, provider);
        QFETCH(QString, apiKey);
        QFETCH(QString, smtpHost);
        QFETCH(QString, smtpPort);
        QFETCH(QString, fromEmail);
        QFETCH(QString, replyTo);
        QFETCH(QString, imapHost);
        QFETCH(QStringList, errors);
        SettingsView v;
        cards(v, "providerCards")->set_selected(provider);
        find<QLineEdit>(v, "apiKeyEdit")->setText(apiKey);
        find<QLineEdit>(v, "smtpHostEdit")->setText(smtpHost);
        // A valid secret is entered in each row, so that a refused Save has something it could
        // wrongly store.
        find<QLineEdit>(v, "smtpPasswordEdit")->setText(u"typed-secret"_s);
        if (!smtpPort.isEmpty()) {
            auto* port = find<QSpinBox>(v, "smtpPortSpin");
            // The text goes in key by key through the inner line edit, because setValue() would
            // force 70000 into the range before the page saw it. Selecting everything first makes
            // the keys replace the old number and not add to it.
            QLineEdit* edit = port->findChild<QLineEdit*>();
            edit->selectAll();
            QTest::keyClicks(edit, smtpPort);
        }
        find<QLineEdit>(v, "fromEmailEdit")->setText(fromEmail);
        find<QLineEdit>(v, "replyToEdit")->setText(replyTo);
        find<QLineEdit>(v, "imapHostEdit")->setText(imapHost);

        // Taken after the fields are filled and before the Save, so any difference later is due to
        // the Save alone.
        const auto before = storedKeys();
        QSignalSpy saved(&v, &SettingsView::settings_saved);
        if (errors.isEmpty()) {
            v._on_save();
            QCOMPARE(saved.count(), 1);
            // The row leaves the port box alone, so the value is whatever the page loaded. The
            // check is that it is a usable port and that the same number was stored.
            const int port = find<QSpinBox>(v, "smtpPortSpin")->value();
            QVERIFY(port >= 1 && port <= 65535);
            QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_PORT).toInt(), port);
            // No box was armed for this row, so it must not go on to the part that expects one.
            return;
        }
        auto box = answerNextBox();
        v._on_save();
        QVERIFY(box->seen);
        QCOMPARE(box->title, u"Validation Error"_s);
        // Error texts are shown as plain text, so nothing in them can be taken for markup.
        QCOMPARE(box->format, Qt::PlainText);
        // The heading ends with a line break and each error begins with one, which leaves an empty
        // line between them: "...errors:", a blank line, then "- SMTP host is required".
        QString text = u"Please fix the following errors:\n"_s;
        for (const QString& e : errors)
            text += u"\n- "_s + e;
        QCOMPARE(box->text, text);
        // All or nothing: no key and no secret was written.
        QCOMPARE(storedKeys(), before);
        // The password was valid by itself, but one error elsewhere has to hold back the secret
        // too.
        QVERIFY(!get_credential_store()->exists(CredentialType::SMTP_PASSWORD));
        QCOMPARE(saved.count(), 0);
        // The refused values are still on the page only, so they must go on counting as unsaved.
        QVERIFY(v.has_unsaved_changes());
    }

    void saveWritesEveryKey() {
        SettingsView v;
        cards(v, "providerCards")->set_selected(u"smtp"_s);
        // Several fields are typed with blanks around them, and the stored values below must come
        // without: "  mail.example.org " is kept as "mail.example.org".
        find<QLineEdit>(v, "smtpHostEdit")->setText(u"  mail.example.org "_s);
        find<QSpinBox>(v, "smtpPortSpin")->setValue(2525);
        find<QCheckBox>(v, "smtpTlsCheck")->setChecked(false);
        find<QLineEdit>(v, "smtpUsernameEdit")->setText(u" mailer "_s);
        find<QLineEdit>(v, "orgNameEdit")->setText(u" Food Bank "_s);
        // Blank lines and blanks at both ends are dropped, while the empty line between the two
        // parts of the address stays: the stored text is "1 Main St", an empty line, then "Town".
        find<QPlainTextEdit>(v, "orgAddressEdit")->setPlainText(u"\n\n 1 Main St\n\nTown \n\n"_s);
        find<QLineEdit>(v, "fromNameEdit")->setText(u"Team"_s);
        find<QLineEdit>(v, "fromEmailEdit")->setText(u"team@food.org"_s);
        find<QLineEdit>(v, "unsubEmailEdit")->setText(u" stop@food.org "_s);
        find<QCheckBox>(v, "inboxScanningCheck")->setChecked(true);
        cards(v, "imapCredCards")->set_selected(u"separate_creds"_s);
        find<QLineEdit>(v, "imapHostEdit")->setText(u"imap.food.org"_s);
        find<QSpinBox>(v, "imapPortSpin")->setValue(143);
        find<QCheckBox>(v, "imapSslCheck")->setChecked(false);
        find<QLineEdit>(v, "imapUsernameEdit")->setText(u"reader"_s);
        // Only blanks, which count as empty, so INBOX is stored and not a folder name made of
        // spaces.
        find<QLineEdit>(v, "imapFolderEdit")->setText(u"  "_s);
        QVERIFY(v.has_unsaved_changes());

        // The signal is counted to show that one Save announces itself exactly once.
        QSignalSpy saved(&v, &SettingsView::settings_saved);
        v._on_save();
        QCOMPARE(saved.count(), 1);
        QVERIFY(!v.has_unsaved_changes());
        QCOMPARE(find<QLabel>(v, "saveStatus")->text(), u"Settings saved"_s);
        QCOMPARE(settings()->get_email_provider(), u"smtp"_s);
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_HOST).toString(), u"mail.example.org"_s);
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_PORT).toInt(), 2525);
        // The value is compared as text, since it is kept as the word "false" and not as a number.
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_USE_TLS).toString(), u"false"_s);
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_USERNAME).toString(), u"mailer"_s);
        QCOMPARE(settings()->get_organization_name(), u"Food Bank"_s);
        QCOMPARE(settings()->get_organization_address(), u"1 Main St\n\nTown"_s);
        // No unsubscribe card was chosen above. Selecting SMTP as provider puts the selection on
        // mailto, and that is what the Save writes.
        QCOMPARE(settings()->get_unsubscribe_method(), u"mailto"_s);
        QCOMPARE(settings()->get_unsubscribe_email(), u"stop@food.org"_s);
        // The stored flag is the opposite of the card's name: separate_creds means that the SMTP
        // credentials are not used for the inbox.
        QVERIFY(!settings()->get_imap_use_smtp_credentials());
        QCOMPARE(settings()->get_imap_host(), u"imap.food.org"_s);
        QCOMPARE(settings()->get_imap_port(), 143);
        QVERIFY(!settings()->get_imap_use_ssl());
        QCOMPARE(settings()->get_imap_username(), u"reader"_s);
        QCOMPARE(settings()->get_imap_folder(), u"INBOX"_s);
    }

    // A blank Unsubscribe Email stays blank through a Save, so a Reply-To set later becomes the unsubscribe address.
    void blankUnsubscribeEmailFollowsReplyToSetLater() {
        settings()->set_email_provider(u"smtp"_s);
        settings()->set_value(SettingsManager::KEY_SMTP_HOST, u"mail.example.org"_s);
        settings()->set_sender_email(u"from@example.org"_s);
        {
            // The first page lives only in this block, so the second one below has to start from
            // what was stored and not from anything still on the screen.
            SettingsView v;
            QCOMPARE(find<QLineEdit>(v, "unsubEmailEdit")->text(), QString());
            // An unrelated field is changed, so that the Save has a reason to run while the
            // unsubscribe address stays untouched.
            find<QLineEdit>(v, "orgNameEdit")->setText(u"Food Bank"_s);
            v._on_save();
            QVERIFY(!v.has_unsaved_changes());
        }
        // The raw value stays blank, and the getter works out the address each time it is asked.
        // With no Reply-To stored it gives the sender's address. Had the Save written that address
        // into the key, a later Reply-To could no longer take its place.
        QCOMPARE(settings()->get_value(SettingsManager::KEY_UNSUBSCRIBE_EMAIL).toString(), QString());
        QCOMPARE(settings()->get_unsubscribe_email(), u"from@example.org"_s);

        SettingsView v;
        find<QLineEdit>(v, "replyToEdit")->setText(u"office@example.org"_s);
        v._on_save();
        QVERIFY(!v.has_unsaved_changes());
        QCOMPARE(settings()->get_unsubscribe_email(), u"office@example.org"_s);
        QCOMPARE(find<QLineEdit>(v, "unsubEmailEdit")->text(), QString());
    }

    // Goes through one page in order: a Reset that is declined, one that is confirmed, a Save
    // after it, and a Preview followed by a Save. Each part starts from the state the one before
    // it left.
    void resetAndPreview() {
        settings()->set_email_provider(u"smtp"_s);
        settings()->set_value(SettingsManager::KEY_SMTP_HOST, u"mail.example.org"_s);
        settings()->set_sender_name(u"Team"_s);
        get_credential_store()->store(CredentialType::SENDGRID_API_KEY, KEY);
        // Compared again after the confirmed Reset, to show that it changes the page and not the
        // store.
        const auto before = storedKeys();
        SettingsView v;

        // Answering No must leave the loaded host in its field and must not mark the page as
        // changed.
        auto no = answerNextBox(QMessageBox::No);
        v._on_reset();
        QVERIFY(no->seen);
        QCOMPARE(no->title, u"Reset Settings"_s);
        QCOMPARE(no->text, u"Are you sure you want to reset all settings to defaults?\n\nThis will not affect your "
                           "stored credentials."_s);
        QCOMPARE(find<QLineEdit>(v, "smtpHostEdit")->text(), u"mail.example.org"_s);
        QVERIFY(!v.has_unsaved_changes());

        // Gives the page a result that enables the tracking box, so that there is a tick for the
        // Reset to remove.
        v._on_sendgrid_test_finished(connected(TrackingState::ON, TrackingState::ON, TrackingState::ON));
        find<QCheckBox>(v, "trackOpensCheck")->setChecked(true);
        auto yes = answerNextBox(QMessageBox::Yes);
        v._on_reset();
        QVERIFY(yes->seen);
        QVERIFY(!find<QCheckBox>(v, "trackOpensCheck")->isChecked());
        QVERIFY(find<QLineEdit>(v, "smtpHostEdit")->text().isEmpty());
        QVERIFY(find<QLineEdit>(v, "fromNameEdit")->text().isEmpty());
        QCOMPARE(find<QSpinBox>(v, "smtpPortSpin")->value(), 587);
        QCOMPARE(find<QLineEdit>(v, "imapFolderEdit")->text(), u"INBOX"_s);
        QVERIFY(!find<QCheckBox>(v, "inboxScanningCheck")->isChecked());
        QCOMPARE(find<QLabel>(v, "saveStatus")->text(), u"Unsaved changes"_s);
        QCOMPARE(storedKeys(), before); // nothing stored until Save
        // The default card, so that a Save right after still names a provider.
        QCOMPARE(selected(v, "providerCards"), u"sendgrid"_s);
        // The key field is empty, but the validation passes because a key is in the credential
        // store. The Reset promised not to touch stored credentials, and the check after the Save
        // holds it to that.
        v._on_save();
        QCOMPARE(settings()->get_email_provider(), u"sendgrid"_s);
        QCOMPARE(get_credential_store()->retrieve(CredentialType::SENDGRID_API_KEY), KEY);

        // Preview shows without storing; Save then stores what was previewed.
        ThemeManager* theme = get_theme_manager();
        // Listens from before the preview, because the count must show that a preview does not
        // announce a new font size.
        QSignalSpy fontSignal(theme, &ThemeManager::font_size_changed);
        find<QSpinBox>(v, "fontSizeSpin")->setValue(18);
        find<QComboBox>(v, "themeCombo")->setCurrentIndex(2);
        v._on_preview();
        QCOMPARE(theme->get_font_size(), 18);
        QVERIFY(theme->get_theme() == ThemeMode::DARK);
        // The size is already 18 in the theme manager, yet the signal has not been sent and the
        // stored size is still 16. A preview must be possible to drop without leaving a trace in
        // the settings.
        QCOMPARE(fontSignal.count(), 0);
        QCOMPARE(settings()->get_font_size(), 16);
        QCOMPARE(find<QLabel>(v, "saveStatus")->text(), u"Preview active - save to keep changes"_s);
        v._on_save();
        QCOMPARE(settings()->get_font_size(), 18);
        QVERIFY(settings()->get_theme_mode() == ThemeMode::DARK);
        // The theme manager is shared by the whole process and cleanup does not reset it, so the
        // defaults are put back here for the tests that follow.
        theme->set_theme(ThemeMode::SYSTEM);
        theme->set_font_size(16);
    }

    // The focus leaves the port box for the Save button, as with a mouse click: what was typed is still checked.
    void portTypedThenSaveClicked_data() {
        // The typed text is entered with the real focus in the box and the Save is a real mouse
        // click, unlike in validation, where the slot is called directly and the focus plays no
        // part.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("0") << u"0"_s << true;
        QTest::newRow("letters") << u"abc"_s << true;
        QTest::newRow("70000") << u"70000"_s << true;
        QTest::newRow("2525") << u"2525"_s << false;
    }
    void portTypedThenSaveClicked() {
        QFETCH(QString, typed);
        QFETCH(bool, refused);
        settings()->set_email_provider(u"smtp"_s);
        settings()->set_value(SettingsManager::KEY_SMTP_HOST, u"mail.example.org"_s);
        // A known number to compare with: after a refused Save the store must still hold 587.
        settings()->set_value(SettingsManager::KEY_SMTP_PORT, 587);
        SettingsView v;
        v.resize(1280, 800);
        v.show();
        // Focus exists only in an active window, so the page has to be shown and activated before
        // setFocus() can do anything.
        QApplication::setActiveWindow(&v);
        QVERIFY(QTest::qWaitForWindowActive(&v));
        auto* port = find<QSpinBox>(v, "smtpPortSpin");
        port->setFocus();
        QTRY_VERIFY(port->hasFocus());
        QLineEdit* edit = port->findChild<QLineEdit*>();
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        // A plain QSpinBox does not accept letters, so "abc" arriving complete shows that the box
        // leaves the judgement to the validation.
        QCOMPARE(edit->text(), typed); // no keystroke dropped
        QVERIFY(v.has_unsaved_changes());

        auto* save = find<QPushButton>(v, "saveButton");
        QWidget* focusAtPress = nullptr;
        // pressed comes before clicked, which starts the Save, so this records where the focus was
        // just before the page read its fields.
        connect(save, &QPushButton::pressed, this, [&focusAtPress] { focusAtPress = QApplication::focusWidget(); });
        // A box answerer left waiting would take the next test's box.
        auto box = refused ? answerNextBox() : std::make_shared<BoxSeen>();
        // For the refused rows this call returns only after the box has been answered.
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(focusAtPress, save); // the box lost the focus before Save ran
        if (!refused) {
            QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_PORT).toInt(), 2525);
            QCOMPARE(find<QLabel>(v, "saveStatus")->text(), u"Settings saved"_s);
            return;
        }
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->title, u"Validation Error"_s);
        QCOMPARE(box->text,
                 u"Please fix the following errors:\n\n- SMTP port must be a whole number from 1 to 65535"_s);
        // Leaving the box would normally be the moment when a spin box replaces unusable text by a
        // valid number. Here the text has to stay, so that the error and the field still agree.
        QCOMPARE(edit->text(), typed); // still there to correct
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_PORT).toInt(), 587);
        QVERIFY(find<QLabel>(v, "saveStatus")->text() != u"Settings saved"_s);
        // Hiding the page (another tab or page) keeps it too.
        find<QTabWidget>(v, "settingsTabs")->setCurrentIndex(1);
        // Going to another tab and back hides and shows the box, which must not tidy up its text
        // either.
        find<QTabWidget>(v, "settingsTabs")->setCurrentIndex(0);
        QCOMPARE(edit->text(), typed);
    }

    // A wheel turned over a field while scrolling scrolls the page; only a focused field takes it.
    void wheelTakenOnlyWithFocus_data() {
        // A tab of -1 stands for a small form built by the test itself, so the rule is also
        // checked outside the settings page.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("field");
        QTest::newRow("SMTP port") << 0 << u"smtpPortSpin"_s;
        QTest::newRow("font size") << 2 << u"fontSizeSpin"_s;
        QTest::newRow("theme") << 2 << u"themeCombo"_s;
        QTest::newRow("any form: date field") << -1 << u"dateField"_s;
    }
    void wheelTakenOnlyWithFocus() {
        QFETCH(int, tab);
        QFETCH(QString, field);
        // Installed on the application and not on the page, which is why the date field in the
        // plain form falls under it as well.
        install_wheel_focus_guard(qApp);
        settings()->set_email_provider(u"smtp"_s);
        std::unique_ptr<QWidget> window;
        QScrollArea* area = nullptr;
        if (tab >= 0) {
            auto v = std::make_unique<SettingsView>();
            auto* tabs = find<QTabWidget>(*v, "settingsTabs");
            tabs->setCurrentIndex(tab);
            // The cast gives null if the tab's page is not a scroll area; that is checked further
            // down, before the pointer is used.
            area = qobject_cast<QScrollArea*>(tabs->currentWidget());
            // Only the ownership moves. The view stays where it is, so the pointer to its scroll
            // area remains good.
            window = std::move(v);
        } else {
            // A scrolled form of no page in particular: the rule holds application-wide.
            window = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(window.get());
            area = new QScrollArea(window.get());
            area->setWidgetResizable(true);
            auto* content = new QWidget;
            auto* form = new QVBoxLayout(content);
            // The space above and below the date field makes the form much taller than the window,
            // so that there is room to scroll in both directions.
            form->addSpacing(200);
            auto* date = new QDateEdit(QDate(2025, 3, 14), content);
            date->setObjectName(u"dateField"_s);
            form->addWidget(date);
            form->addSpacing(2000);
            area->setWidget(content);
            layout->addWidget(area);
        }
        window->resize(1280, 300); // short, so that every tab scrolls
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QVERIFY(area);
        auto* widget = window->findChild<QWidget*>(field);
        QVERIFY(widget);
        // The field may lie below the visible part. It has to be on the screen for the wheel event
        // to be a realistic one, and the events are processed so that the scroll position has
        // settled before it is read.
        area->ensureWidgetVisible(widget);
        QApplication::processEvents();
        // Reads the value of whichever field the row names, as a variant that can be compared. The
        // last line takes anything that is neither a combo box nor a date field for a spin box, so
        // a new kind of field needs its own branch before it.
        auto value = [widget]() -> QVariant {
            if (auto* combo = qobject_cast<QComboBox*>(widget))
                return combo->currentIndex();
            if (auto* date = qobject_cast<QDateEdit*>(widget))
                return date->date();
            return static_cast<QSpinBox*>(widget)->value();
        };
        const QVariant before = value();
        const int scrolled = area->verticalScrollBar()->value();
        // Without room left below, the page could not move and the check that it scrolled would
        // say nothing about the guard.
        QVERIFY(area->verticalScrollBar()->maximum() > scrolled);
        QVERIFY(!widget->hasFocus());

        // Without the focus, the field must keep its value, must not take the focus because of the
        // wheel, and must let the page have the movement.
        turn_wheel(widget, widget->rect().center());
        QCOMPARE(value(), before);
        QVERIFY(!widget->hasFocus());
        QVERIFY2(area->verticalScrollBar()->value() > scrolled, "the page did not scroll");

        // The page has just scrolled, so the field is brought back into view before it gets the
        // focus.
        area->ensureWidgetVisible(widget);
        QApplication::processEvents();
        widget->setFocus();
        QTRY_VERIFY(widget->hasFocus());
        turn_wheel(widget, widget->rect().center());
        // Only a change is asked for. Whether the value goes up or down depends on the kind of
        // field and the direction of the wheel.
        QVERIFY(value() != before);
    }

    void headerFieldsRefuseControlCharacters_data() {
        QTest::addColumn<QString>("fromName");
        QTest::addColumn<QString>("unsubscribe");
        QTest::addColumn<QStringList>("errors");
        const QString controls =
            u"From Name must not contain line breaks, control characters or invisible formatting characters"_s;
        // In a mail header a line break starts a new line, so this name would turn its second part
        // into a Bcc header. It has to be refused as a whole, not shortened or cleaned up.
        QTest::newRow("CR LF in the name") << u"Team\r\nBcc: all@example.org"_s << QString() << QStringList{controls};
        QTest::newRow("tab in the name") << u"Team\tNews"_s << QString() << QStringList{controls};
        // U+202E makes the text after it run from right to left, and U+200B in the next row takes
        // no space at all. Both change a name without being seen, so they are treated like control
        // characters.
        QTest::newRow("override in the name") << u"Team\u202Ewen"_s << QString() << QStringList{controls};
        QTest::newRow("zero-width space in the name") << u"Te\u200Bam"_s << QString() << QStringList{controls};
        QTest::newRow("unsubscribe address without domain")
            << u"Team"_s << u"stop@"_s << QStringList{u"Invalid unsubscribe email format"_s};
        // The line break gets the same message as a missing domain, because either way the text is
        // not an email address.
        QTest::newRow("unsubscribe address with a line break") << u"Team"_s << u"stop@food.org\nBcc: x@example.org"_s
                                                               << QStringList{u"Invalid unsubscribe email format"_s};
        QTest::newRow("clean") << u"Food Bank Team"_s << u"stop@food.org"_s << QStringList{};
    }
    void headerFieldsRefuseControlCharacters() {
        QFETCH(QString, fromName);
        QFETCH(QString, unsubscribe);
        QFETCH(QStringList, errors);
        SettingsView v;
        cards(v, "providerCards")->set_selected(u"smtp"_s);
        find<QLineEdit>(v, "smtpHostEdit")->setText(u"mail.example.org"_s);
        find<QLineEdit>(v, "fromNameEdit")->setText(fromName);
        find<QLineEdit>(v, "fromEmailEdit")->setText(u"team@food.org"_s);
        find<QLineEdit>(v, "unsubEmailEdit")->setText(unsubscribe);
        // The preview never draws a header line of its own.
        QCOMPARE(find<QLabel>(v, "senderPreview")->text().count(u'\n'), 1);
        QStringList found;
        // Called directly to get the list of errors without opening a box. The full Save with its
        // box follows below for the refused rows.
        QCOMPARE(v._validate_settings(&found), errors.isEmpty());
        QCOMPARE(found, errors);
        if (errors.isEmpty())
            return;
        auto box = answerNextBox();
        v._on_save();
        QVERIFY(box->seen);
        // Nothing was stored before the Save, so an empty name shows that the refused one did not
        // get through.
        QVERIFY(settings()->get_sender_name().isEmpty());
    }

    // What the page says about sending is what sending does.
    void emailDefaultsShowTheFiguresSendingUses() {
        SettingsView v;
        // A missing label gives an empty text, so the comparison fails and shows what was
        // expected, where a null pointer would end the whole test run.
        auto text = [&v](const char* name) {
            auto* label = v.findChild<QLabel*>(QString::fromLatin1(name));
            return label ? label->text() : QString();
        };
        // Both send paths run their queues on the default configuration.
        QCOMPARE(BatchConfig().batch_size, 50);
        QCOMPARE(text("batchSizeValue"), u"50 emails per batch"_s);
        // The number is taken from the provider's own limit, so the text on the page and the limit
        // in force cannot drift apart without this test failing.
        QCOMPARE(text("dailyLimitValue"), u"%1 emails a day for each provider account"_s.arg(
                                              get_email_provider()->get_rate_limit_status().value(u"limit"_s)));
        // The number of attempts comes from a default RetryPolicy. If that default changes, the
        // page has to follow, and the sentence around it is compared as well.
        QCOMPARE(
            text("attemptsValue"),
            u"Up to %1 per message; a rate-limit reply, or a time-out before the message went out, is tried again"_s
                .arg(RetryPolicy().max_retries));
        // The page and the send dialog tell one truth about the limit: nowhere raises it.
        QVERIFY2(text("emailDefaultsNote").contains(u"The daily limit is fixed: no setting raises it."_s),
                 qPrintable(text("emailDefaultsNote")));
        QVERIFY(!text("emailDefaultsNote").contains(u"here"_s));
        // No figure that no send follows.
        for (QWidget* w : v.findChildren<QWidget*>()) {
            // Widgets that are not spin boxes pass on the first half of the condition, which also
            // keeps the null pointer of the failed cast from being used in the second.
            QVERIFY2(!qobject_cast<QSpinBox*>(w) || !qobject_cast<QSpinBox*>(w)->suffix().contains(u"per second"_s),
                     qPrintable(w->objectName()));
        }
    }

    // A font size and theme applied while the page exists (Preview Changes) recompute what was sized for the old.
    void widthsFollowAFontOrThemeChange() {
        SettingsView v;
        v.resize(1280, 800);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        ThemeManager* theme = get_theme_manager();
        // Size 24 in place of the default 16 makes all texts wider, so a width worked out for the
        // old font would now be too small.
        find<QSpinBox>(v, "fontSizeSpin")->setValue(24);
        find<QComboBox>(v, "themeCombo")->setCurrentIndex(2);
        v._on_preview();
        QApplication::processEvents();
        // Findings are collected and not checked at once, so that the theme can be put back first
        // and one failure lists all the buttons concerned.
        QStringList cut;
        // Looks at the largest width each button may take. If that is less than its text needs, no
        // layout could show the text in full.
        for (QPushButton* b : v.findChildren<QPushButton*>())
            if (!b->text().isEmpty() && b->maximumWidth() < push_button_text_need(b))
                cut << u"%1 \"%2\": %3 of %4 px"_s.arg(b->objectName(), b->text())
                           .arg(b->maximumWidth())
                           .arg(push_button_text_need(b));
        // These two are also measured as they are shown, since a button may be allowed enough
        // width and still get less from its row.
        for (QPushButton* b : {find<QPushButton>(v, "sendgridTestButton"), find<QPushButton>(v, "apiKeyRemoveButton")})
            if (b->isVisible() && b->width() < push_button_text_need(b))
                cut << u"%1 shown %2 px"_s.arg(b->objectName()).arg(b->width());
        // The link stays readable on the dark window.
        auto* link = find<QLabel>(v, "apiKeyLink");
        // The link is judged by its picture and not by a colour value. The corner pixel serves as
        // background, and the strongest contrast found anywhere stands for the solid parts of the
        // letters, since their smoothed edges are always paler.
        const QImage picture = link->grab().toImage();
        const QColor background = picture.pixelColor(0, 0);
        double best = 1.0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                best = std::max(best, contrast_ratio(picture.pixelColor(x, y), background));
        // Put back before the checks, because a failed check leaves the function at once and the
        // large font and dark theme would stay for the following tests.
        theme->apply_theme(ThemeMode::SYSTEM);
        theme->apply_font_size(16);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"; "_s)));
        QVERIFY2(best >= 4.5, qPrintable(u"link contrast %1"_s.arg(best)));
    }

    // Outside text of any length wraps inside the page: the tabs never need more width than the window gives.
    void longValuesStayInsideTheWindow() {
        settings()->set_email_provider(u"smtp"_s);
        SettingsView v;
        v.resize(1280, 800);
        // 260 letters and the 12 characters of ".example.org" make 272 without a single blank, so
        // ordinary wrapping between words cannot break it.
        const QString longHost = QString(260, u'h') + u".example.org"_s;
        find<QLineEdit>(v, "fromNameEdit")->setText(QString(400, u'N'));
        find<QLineEdit>(v, "smtpHostEdit")->setText(longHost);
        // The texts are set on the labels directly, which gives the long messages without a failed
        // connection or a failed Save.
        find<QLabel>(v, "smtpTestStatus")->setText(u"Connection failed: Could not resolve host: "_s + longHost);
        find<QLabel>(v, "saveStatus")
            ->setText(u"Settings could not be saved: the settings file /"_s + longHost +
                      u"/NonProfitVonnel.conf cannot be written."_s);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        // A window cannot be made smaller than its minimum size hint, so a hint above 1280 would
        // push the page beyond the width it was given.
        QVERIFY2(v.minimumSizeHint().width() <= 1280, qPrintable(QString::number(v.minimumSizeHint().width())));
        auto* tabs = find<QTabWidget>(v, "settingsTabs");
        for (int i = 0; i < tabs->count(); ++i) {
            // A tab's page gets its final layout only when it is the current one, so each tab is
            // opened and its events processed before it is measured.
            tabs->setCurrentIndex(i);
            QApplication::processEvents();
            auto* area = qobject_cast<QScrollArea*>(tabs->currentWidget());
            QVERIFY(area);
            // The content may be as wide as the visible part but no wider. Anything more would be
            // cut off or need sideways scrolling, which the next check rules out as well.
            QVERIFY2(area->widget()->width() <= area->viewport()->width(),
                     qPrintable(
                         u"tab %1: %2 px in %3"_s.arg(i).arg(area->widget()->width()).arg(area->viewport()->width())));
            QVERIFY(!area->horizontalScrollBar()->isVisible());
        }
        // Nor does a long text spread the rows of its form apart.
        tabs->setCurrentIndex(1);
        QApplication::processEvents();
        auto* orgName = find<QLineEdit>(v, "orgNameEdit");
        // The position is measured inside the group the field belongs to. If a tall label
        // stretched the form, its rows would move apart and this one would lie more than three
        // field heights down.
        const int top = orgName->mapTo(orgName->parentWidget(), QPoint(0, 0)).y();
        QVERIFY2(top < 3 * orgName->height(), qPrintable(u"Organization Name at %1 px in its group"_s.arg(top)));
        for (const char* name : {"senderPreview", "smtpTestStatus", "saveStatus"}) {
            auto* label = find<QLabel>(v, name);
            // The sender preview is on the second tab and the other two are looked at from the
            // first. The string_view makes the comparison go by the characters; two char pointers
            // would be compared by address.
            tabs->setCurrentIndex(name == std::string_view("senderPreview") ? 1 : 0);
            QApplication::processEvents();
            // heightForWidth() gives the height the wrapped text needs at the label's present
            // width. A lower label would hide its last lines.
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), name); // wrapped, not cut
        }
        save_screenshot(&v, u"settings_long_values"_s);
    }

    // A settings file that cannot be written is said where the user saved, with the file; nothing claims success.
    void unwritableSettingsFileIsSaid() {
        // Takes one page through a Save that fails and then, once the file can be written again,
        // through a Save that works, without typing anything a second time.
        SettingsView v;
        find<QLineEdit>(v, "fromNameEdit")->setText(u"Kept Team"_s);
        cards(v, "providerCards")->set_selected(u"smtp"_s);
        find<QLineEdit>(v, "smtpHostEdit")->setText(u"mail.example.org"_s);
        settings()->sync();
        const QString file = settings()->file_name();
        // The file's place taken by a folder: no one, root included, can write the file there.
        QFile::remove(file);
        // mkpath makes a folder of that very name, so opening the path as a file fails for any
        // user.
        QVERIFY(QDir().mkpath(file));
        // Removes the folder even when a check fails and the function returns early; otherwise
        // later tests could not write their settings. At the normal end the path is a file again,
        // QDir does not count a file as an existing folder, and so nothing is deleted.
        struct Restore {
            QString path;
            ~Restore() { QDir(path).removeRecursively(); }
        } restore{file};
        QSignalSpy saved(&v, &SettingsView::settings_saved);
        // One box is expected for the failed Save. The later, successful Save opens none, so no
        // second answerer is armed.
        auto box = answerNextBox();
        v._on_save();
        QVERIFY(box->seen);
        QCOMPARE(box->title, u"Error"_s);
        // The values set are in use for this run: the box says so, and that they go at exit.
        QCOMPARE(box->text, u"Settings could not be saved.\n\nThe settings file cannot be written:\n%1\n\nThe new "
                            "values are in use until Vonnel closes and are lost then. They are still on this page; "
                            "make the file writable and save again."_s.arg(QDir::toNativeSeparators(file)));
        // The same failure is also said in the status line, which remains after the box has been
        // closed.
        QCOMPARE(find<QLabel>(v, "saveStatus")->text(),
                 u"Settings could not be saved: the settings file %1 cannot be written. The new values are in use "
                 "until Vonnel closes."_s.arg(QDir::toNativeSeparators(file)));
        // The manager already gives the new host, which bears out the message: the values are in
        // use now, only the file lacks them.
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_HOST).toString(), u"mail.example.org"_s);
        // No signal and still unsaved changes: listeners must not take the values for stored, and
        // the page must keep offering the Save.
        QCOMPARE(saved.count(), 0);
        QVERIFY(v.has_unsaved_changes());

        // Once the file can be written again, the next Save writes what the page holds.
        QVERIFY(QDir(file).removeRecursively());
        // Written now: the Save below cannot meet a failure (a box nobody would answer).
        QVERIFY(settings()->sync());
        v._on_save();
        QCOMPARE(saved.count(), 1);
        QCOMPARE(find<QLabel>(v, "saveStatus")->text(), u"Settings saved"_s);
        // Read from the file itself. The manager would give the name from memory even if it had
        // never been written.
        QVERIFY(readFile(file).contains(u"Kept Team"_s));
    }

    // A stored value the page cannot use is shown by the read-back rules and named in the log.
    void unusableStoredValuesAreLogged() {
        // Values that the page's own fields would not produce: an unknown provider, a port that is
        // no number, a word that is neither true nor false, and a font size far above the limit.
        settings()->set_value(SettingsManager::KEY_PROVIDER, u"unknown"_s);
        settings()->set_value(SettingsManager::KEY_SMTP_PORT, u"abc"_s);
        settings()->set_value(SettingsManager::KEY_SMTP_USE_TLS, u"yes"_s);
        settings()->set_value(SettingsManager::KEY_FONT_SIZE, 9999);
        // The capture has to exist before the page, because the lines are logged while the page
        // loads.
        LogCapture log;
        SettingsView v;
        QCOMPARE(selected(v, "providerCards"), u"sendgrid"_s);
        QCOMPARE(find<QSpinBox>(v, "smtpPortSpin")->value(), 587);
        // The two numbers are treated differently: "abc" cannot be read, so the port takes its
        // default 587, while 9999 is a number and is brought down to the largest size allowed, 32.
        QCOMPARE(find<QSpinBox>(v, "fontSizeSpin")->value(), 32);
        // Each line names the key, the stored text and the value used in its place. The word "yes"
        // counts as false, although the box is ticked when nothing is stored.
        for (const QString& line :
             {u"Setting email/provider: the stored value \"unknown\" is not used as written; using sendgrid"_s,
              u"Setting smtp/port: the stored value \"abc\" is not used as written; using 587"_s,
              u"Setting smtp/use_tls: the stored value \"yes\" is not used as written; using false"_s,
              u"Setting accessibility/font_size: the stored value \"9999\" is not used as written; using 32"_s})
            QVERIFY2(log.contains(line), qPrintable(line + u"\n"_s + log.lines().join(u'\n')));
    }

    // A folder name that looks like markup is shown as written.
    void databaseTooltipIsPlainText() {
        // Placed inside the test's temporary folder.
        const QString folder = m_db->dirPath() + u"/<b>Board</b> files"_s;
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + u"/vonnel.db"_s;
        // Puts a second database in use, so that the page built next shows this path.
        set_engine_for_testing(std::make_shared<Engine>(u"sqlite:///"_s + path, false));
        SettingsView v;
        // The page has read the path by now, so the test's own database goes back at once, before
        // a failed check could leave the other engine in place for later tests.
        set_engine_for_testing(m_db->engine());
        QCOMPARE(find<QLineEdit>(v, "databasePathEdit")->text(), QDir::toNativeSeparators(path));
        const QString tip = find<QLineEdit>(v, "databasePathEdit")->toolTip();
        // Qt tool tips recognise rich text by themselves. The angle brackets have to be escaped,
        // or the folder name would appear in bold and without its tags.
        QVERIFY2(tip.contains(u"&lt;b&gt;Board&lt;/b&gt;"_s), qPrintable(tip));
        QCOMPARE(tip, plain_tool_tip(QDir::toNativeSeparators(path)));
    }

    // ---- secrets -------------------------------------------------------------------------------------------

    void secretsStayOutOfFieldsFilesAndLogs() {
        // Without a working keyring the secrets would stay in memory, and the new store created
        // below would find none of them. The missing service is therefore reported as such right
        // away.
        QVERIFY2(secretServiceExpected(), "needs a session bus with a Secret Service (scripts/test provides one)");
        QVERIFY(get_credential_store()->is_secure());
        // Created before the first page, so that it covers the typing, the Save, the second page
        // and the second Save.
        LogCapture log;
        // An accented letter, quotation marks and blanks: a password has to come back from the
        // keyring exactly as typed, whatever encoding or quoting lies in between.
        const QString smtpPassword = u"pässword \"with\" spaces"_s;
        const QString imapPassword = u"imap-only-secret-9"_s;
        {
            SettingsView v;
            QCOMPARE(find<QLabel>(v, "storageBadge")->text(), u"Secure storage active"_s);
            cards(v, "providerCards")->set_selected(u"smtp"_s);
            find<QLineEdit>(v, "smtpHostEdit")->setText(u"mail.example.org"_s);
            // Blanks around a key easily come along when it is pasted. The key read back below
            // must be without them.
            find<QLineEdit>(v, "apiKeyEdit")->setText(u"  "_s + KEY + u" "_s);
            find<QLineEdit>(v, "smtpPasswordEdit")->setText(smtpPassword);
            cards(v, "imapCredCards")->set_selected(u"separate_creds"_s);
            find<QLineEdit>(v, "imapPasswordEdit")->setText(imapPassword);
            v._on_save();
            // Once stored, a secret leaves its field.
            QVERIFY(find<QLineEdit>(v, "apiKeyEdit")->text().isEmpty());
            // The field is emptied after the Save, so the secret is no longer held by a widget
            // that could show it.
            QVERIFY(find<QLineEdit>(v, "smtpPasswordEdit")->text().isEmpty());
        }
        // A store of its own, which has seen none of the typing: what it returns must have come
        // from the keyring.
        CredentialStore fresh;
        QCOMPARE(fresh.retrieve(CredentialType::SENDGRID_API_KEY), KEY);
        QCOMPARE(fresh.retrieve(CredentialType::SMTP_PASSWORD), smtpPassword);
        QCOMPARE(fresh.retrieve(CredentialType::IMAP_PASSWORD), imapPassword);

        SettingsView again;
        for (const char* name : {"apiKeyEdit", "smtpPasswordEdit", "imapPasswordEdit"}) {
            auto* field = find<QLineEdit>(again, name);
            QVERIFY2(field->text().isEmpty(), name);
            // The placeholder is the one sign that a secret exists, since the field itself stays
            // empty on a page opened later.
            QVERIFY2(field->placeholderText().contains(u"stored"_s), name);
        }
        QCOMPARE(find<QLabel>(again, "sendgridStatus")->text(), u"Configured"_s);
        QCOMPARE(find<QLabel>(again, "smtpStatus")->text(), u"Incomplete"_s); // no user name yet
        // "Show" reveals only what is typed: nothing.
        find<QPushButton>(again, "apiKeyShowButton")->click();
        QCOMPARE(find<QPushButton>(again, "apiKeyShowButton")->text(), u"Hide"_s);
        // The button has switched to "Hide", so the field would now show its text in the clear. It
        // shows nothing, because the stored secret was never put into it.
        QVERIFY(find<QLineEdit>(again, "apiKeyEdit")->displayText().isEmpty());
        // An empty field keeps the stored secret through a Save.
        again._on_save();
        // An empty field means "unchanged" and not "delete". Removing a secret has its own button,
        // tested below.
        QCOMPARE(fresh.retrieve(CredentialType::SMTP_PASSWORD), smtpPassword);

        // Brings the file up to date first, so that the search covers all that was set.
        settings()->sync();
        const QString file = readFile(settings()->file_name());
        // An unreadable file would also come back empty, and the searches below would then pass
        // without having looked at anything.
        QVERIFY(!file.isEmpty());
        for (const QString& secret : {KEY, smtpPassword, imapPassword}) {
            QVERIFY2(!file.contains(secret), qPrintable(secret));
            for (const QString& line : log.lines())
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }

        // A stored secret can be removed, after a question.
        auto no = answerNextBox(QMessageBox::No);
        find<QPushButton>(again, "apiKeyRemoveButton")->click();
        QVERIFY(no->seen);
        QCOMPARE(no->title, u"Remove Stored Secret"_s);
        // Answering No must leave the key in the keyring. The outside store is asked, not the
        // page.
        QVERIFY(fresh.exists(CredentialType::SENDGRID_API_KEY));
        auto yes = answerNextBox(QMessageBox::Yes);
        find<QPushButton>(again, "apiKeyRemoveButton")->click();
        QVERIFY(yes->seen);
        QVERIFY(!fresh.exists(CredentialType::SENDGRID_API_KEY));
        // With nothing left to remove, the button is disabled, and the placeholder and status line
        // return to what a page without a key shows.
        QVERIFY(!find<QPushButton>(again, "apiKeyRemoveButton")->isEnabled());
        QCOMPARE(find<QLineEdit>(again, "apiKeyEdit")->placeholderText(), u"SG.xxxxxxxxxx..."_s);
        QCOMPARE(find<QLabel>(again, "sendgridStatus")->text(), u"Not configured"_s);
    }

    void redaction_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("expected");
        // No secret is named in this row, so the key is found by its shape. It is hidden up to the
        // next blank, including the part after its second dot, and the words around it remain.
        QTest::newRow("key shape") << u"bad key SG.abc_DEF-12.xyz given"_s << QString()
                                   << u"bad key SG.******** given"_s;
        // This word has no special shape. It is hidden because the caller names it as a secret.
        QTest::newRow("named secret") << u"login hunter2 refused"_s << u"hunter2"_s << u"login ******** refused"_s;
        // A named secret that does not occur must leave the message as it was, so that an error
        // stays readable.
        QTest::newRow("nothing to hide") << u"Connection timeout"_s << u"pw"_s << u"Connection timeout"_s;
    }
    void redaction() {
        QFETCH(QString, text);
        QFETCH(QString, secret);
        QFETCH(QString, expected);
        QCOMPARE(redact_secrets(text, {secret}), expected);
    }

    // The password is changed between two sends to one local server. Only the new password is
    // accepted, so success or failure of a send tells which one was used.
    void savedPasswordIsUsedByTheNextSend() {
        SmtpTestServer::Options options;
        options.username = u"mailer"_s;
        options.password = u"new-password"_s;
        SmtpTestServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        settings()->set_sender_email(u"team@food.org"_s);
        // The wrong password is stored first, and the password field is left empty for the first
        // Save, so that Save keeps it.
        get_credential_store()->store(CredentialType::SMTP_PASSWORD, u"old-password"_s);
        SettingsView v;
        cards(v, "providerCards")->set_selected(u"smtp"_s);
        find<QLineEdit>(v, "smtpHostEdit")->setText(server.host());
        find<QSpinBox>(v, "smtpPortSpin")->setValue(server.port());
        find<QCheckBox>(v, "smtpTlsCheck")->setChecked(false);
        find<QLineEdit>(v, "smtpUsernameEdit")->setText(u"mailer"_s);
        v._on_save();
        const EmailMessage message(u"to@example.org"_s, u"S"_s, u"<p>x</p>"_s, u"team@food.org"_s, u"Team"_s);
        // The services are asked for after each Save. The first send has to fail, or the second
        // one would prove nothing about the new password.
        auto first = get_email_provider()->get_services();
        QVERIFY(first);
        QVERIFY(!first->sender->send(message).success);

        find<QLineEdit>(v, "smtpPasswordEdit")->setText(u"new-password"_s);
        v._on_save();
        auto second = get_email_provider()->get_services();
        QVERIFY(second);
        QVERIFY(second->sender->send(message).success);
        // One message in all: the refused attempt delivered nothing, and the accepted one was
        // delivered once.
        QCOMPARE(server.messages().size(), 1);
    }

    // ---- export --------------------------------------------------------------------------------------------

    void exportWritesBothFiles() {
        {
            // The rows are written in a block of their own, committed and closed before the export
            // starts. Plain SQL fixes the times to the microsecond, which the comparison of the
            // file needs.
            auto s = m_db->session();
            s->exec("INSERT INTO subscribers (email, name, tags, consent_given, consent_date, created_at, updated_at) "
                    "VALUES ('ann@example.org', 'Ann \"A\", Smith', 'x', 1, '2025-03-14 09:15:00.000000', "
                    "'2025-03-14 09:15:00.000000', '2025-03-14 09:15:00.250000')");
            s->exec("INSERT INTO subscribers (email, name, tags, consent_given, consent_date, created_at, updated_at) "
                    "VALUES ('bob@example.org', NULL, NULL, 0, NULL, '2025-03-15 10:00:00.000000', "
                    "'2025-03-15 10:00:00.000000')");
            Campaign c(u"Spring, appeal"_s, u"Help us"_s, u"<p>hi</p>"_s);
            c.set_from_email(u"team@food.org"_s);
            CampaignRepository(*s).create(c);
            s->commit();
        }
        QTemporaryDir dir;
        QString asked;
        // Takes the place of the folder dialog, which would otherwise wait for a user.
        SettingsView::set_folder_chooser_for_testing([&](QWidget*) { return dir.path(); });
        SettingsView v;
        QSignalSpy done(&v, &SettingsView::export_finished);
        auto box = answerNextBox();
        find<QPushButton>(v, "exportButton")->click();
        // The export may already be over when the click returns, so either a running export or a
        // finished one is right. The wait below allows for both as well.
        QVERIFY(v.is_export_running() || done.count() == 1);
        QVERIFY(done.wait(10000) || done.count() == 1);
        QVERIFY(box->seen);
        QCOMPARE(box->title, u"Export Complete"_s);
        // Sorted by name, so the campaigns file is files[0] and the subscribers file is files[1].
        const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 2);
        QVERIFY(QRegularExpression(u"^campaigns_\\d{8}_\\d{6}\\.csv$"_s).match(files[0]).hasMatch());
        // "campaigns_" is 10 characters long, and the stamp after it has 8 digits, an underscore
        // and 6 digits, together 15. The other file has to carry the same stamp, so the two can be
        // recognised as a pair.
        const QString stamp = files[0].mid(10, 15);
        QCOMPARE(files[1], u"subscribers_%1.csv"_s.arg(stamp));
        QCOMPARE(box->text, u"Data exported to:\n%1\n\nFiles created:\n\u2022 subscribers_%2.csv (2 records)\n"
                            "\u2022 campaigns_%2.csv (1 records)"_s.arg(QDir::toNativeSeparators(dir.path()), stamp));
        // The first name holds quotation marks and a comma, so it is put in quotes and its own
        // marks are doubled. Missing values become empty fields. A time with a zero fraction ends
        // at the seconds, while .250000 is written out.
        QCOMPARE(readFile(dir.filePath(files[1])),
                 u"id,email,name,consent_given,consent_date,created_at,updated_at\r\n"
                 "1,ann@example.org,\"Ann \"\"A\"\", Smith\",True,2025-03-14T09:15:00,2025-03-14T09:15:00,"
                 "2025-03-14T09:15:00.250000\r\n"
                 "2,bob@example.org,,False,,2025-03-15T10:00:00,2025-03-15T10:00:00\r\n"_s);
        const QStringList campaignRows = readFile(dir.filePath(files[0])).split(u"\r\n"_s);
        QCOMPARE(campaignRows[0],
                 u"id,name,subject,status,from_email,from_name,scheduled_for,sent_at,created_at,updated_at"_s);
        // The name with the comma is quoted here too. The fields after the address are empty
        // because no sender name, schedule or sending time was set; the creation times are left
        // out of the check, as they depend on the clock.
        QVERIFY2(campaignRows[1].startsWith(u"1,\"Spring, appeal\",Help us,draft,team@food.org,,,,"_s),
                 qPrintable(campaignRows[1]));
        QVERIFY(QFile(dir.filePath(files[1])).size() > 0 &&
                !readFile(dir.filePath(files[1])).startsWith(QChar(0xFEFF)));
        Q_UNUSED(asked);
    }

    // Uses one page for a cancelled export, an empty database, a single kind of data and a folder
    // that does not exist, so it also shows that the button works again after each outcome.
    void exportEdgeCases() {
        QTemporaryDir dir;
        QString folder;
        // The variable is captured by reference, so each part below chooses its folder by
        // assigning to it. It is still empty for the first click, which is how the chooser reports
        // a cancelled dialog.
        SettingsView::set_folder_chooser_for_testing([&](QWidget*) { return folder; });
        SettingsView v;
        QSignalSpy done(&v, &SettingsView::export_finished);

        // Cancelled: nothing written, nothing shown.
        find<QPushButton>(v, "exportButton")->click();
        QVERIFY(!v.is_export_running());
        QCOMPARE(done.count(), 0);

        folder = dir.path();
        auto empty = answerNextBox();
        find<QPushButton>(v, "exportButton")->click();
        QVERIFY(done.wait(10000));
        QCOMPARE(empty->title, u"Export Complete"_s);
        QCOMPARE(empty->text, u"No data to export. Database is empty."_s);
        // Without data no file is made, not even one that holds just the heading line.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());

        {
            // One subscriber and no campaign: the message must name just the file that was
            // written, and the folder must hold one file.
            auto s = m_db->session();
            Subscriber ann(u"ann@example.org"_s);
            SubscriberRepository(*s).create(ann);
            s->commit();
        }
        auto one = answerNextBox();
        find<QPushButton>(v, "exportButton")->click();
        QVERIFY(done.wait(10000));
        QVERIFY2(one->text.contains(u"subscribers_"_s), qPrintable(one->text));
        QVERIFY(!one->text.contains(u"campaigns_"_s));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);

        // The folder is not created for the export, so the files cannot be opened and the failure
        // has to reach the user.
        folder = dir.filePath(u"missing/folder"_s);
        auto failed = answerNextBox();
        find<QPushButton>(v, "exportButton")->click();
        QVERIFY(done.wait(10000));
        QCOMPARE(failed->title, u"Export Failed"_s);
        QVERIFY2(failed->text.startsWith(u"Failed to export data:\n\n"_s), qPrintable(failed->text));
        // The button must come back after a failure too, so that the user can choose another
        // folder and try again.
        QVERIFY(find<QPushButton>(v, "exportButton")->isEnabled());
    }

    // ---- screens -------------------------------------------------------------------------------------------

    void layoutAndScreenshots() {
        settings()->set_email_provider(u"smtp"_s);
        settings()->set_imap_host(u"imap.example.org"_s);
        settings()->set_imap_use_smtp_credentials(false);
        // The theme is applied before each page is built, so both themes are checked on a page
        // that was created in them.
        for (ThemeMode mode : {ThemeMode::LIGHT, ThemeMode::DARK}) {
            get_theme_manager()->apply_theme(mode);
            SettingsView v;
            v.resize(1280, 800);
            v.show();
            QVERIFY(QTest::qWaitForWindowExposed(&v));
            // The page has to fit a window of 1280 by 800 with its contents, which is why its
            // minimum size is checked and not the size it was given.
            QVERIFY(v.minimumSizeHint().width() <= 1280 && v.minimumSizeHint().height() <= 800);
            auto* tabs = find<QTabWidget>(v, "settingsTabs");
            // In the order of the tabs, and used for the file names and messages. The array is
            // indexed by tab, so another tab needs another entry here.
            const char* names[] = {"provider", "sender", "preferences"};
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                QApplication::processEvents();
                const QString overlap = overlapIn(&v);
                QVERIFY2(overlap.isEmpty(), qPrintable(u"%1: %2"_s.arg(QString::fromLatin1(names[i]), overlap)));
                // The pictures go to the build folder, one for each tab and theme. Saving is
                // checked as well, so a missing picture is noticed.
                QVERIFY(v.grab().save(u"%1/settings_%2_%3.png"_s.arg(QStringLiteral(VONNEL_BINARY_DIR),
                                                                     QString::fromLatin1(names[i]), toString(mode))));
            }
        }
        get_theme_manager()->apply_theme(ThemeMode::SYSTEM);
    }

    // The smallest font: nothing overlaps either, and the page still fits.
    void smallFont() {
        // Size 10 is the lower limit of the font size box. It is applied before the page is built;
        // a change while the page is open is tested separately below.
        get_theme_manager()->apply_font_size(10);
        {
            SettingsView v;
            v.resize(1280, 800);
            v.show();
            QVERIFY(QTest::qWaitForWindowExposed(&v));
            auto* tabs = find<QTabWidget>(v, "settingsTabs");
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                QApplication::processEvents();
                const QString overlap = overlapIn(&v);
                QVERIFY2(overlap.isEmpty(), qPrintable(overlap));
            }
            // The loop has left the last tab open, which is the one named in the file. The block
            // ends before the font is put back, so the page is gone by then.
            QVERIFY(v.grab().save(QStringLiteral(VONNEL_BINARY_DIR "/settings_preferences_10pt.png")));
        }
        get_theme_manager()->apply_font_size(16);
    }

    // A size put in force while the page is open, by Preview Changes as by Save, reaches its hints too: they kept
    // the size the page was built at, larger than the new base text.
    void hintsFollowAFontSizeAppliedWhileOpen() {
        // The page has to be built at the larger size, so that a hint which does not follow the
        // change is left above 10 and is found.
        get_theme_manager()->apply_font_size(16);
        {
            SettingsView v;
            v.show();
            QVERIFY(QTest::qWaitForWindowExposed(&v));
            QList<QLabel*> hints;
            // Hints are recognised by a property set on their labels, so this covers the ones on
            // all tabs without a list of names.
            for (QLabel* l : v.findChildren<QLabel*>())
                if (l->property("settingsHint").toBool())
                    hints << l;
            // With no label marked as a hint, the loop below would pass without checking anything.
            QVERIFY(!hints.isEmpty());
            find<QSpinBox>(v, "fontSizeSpin")->setValue(10);
            v._on_preview();
            for (QLabel* hint : hints) {
                // Labels on tabs that have not been opened may still wait for their style. This
                // applies it, so that font() gives the size they would be drawn with.
                hint->ensurePolished();
                QVERIFY2(hint->font().pointSizeF() <= 10.0,
                         qPrintable(hint->text() + QStringLiteral(": %1 pt").arg(hint->font().pointSizeF())));
            }
        }
        get_theme_manager()->apply_font_size(16);
    }

    void insideTheMainWindow() {
        settings()->set_setup_complete(true);
        // The scheduler is reset before and after the main window, so the window does not meet one
        // left by an earlier test and leaves none behind.
        reset_scheduler_for_testing();
        {
            MainWindow window;
            window.resize(1280, 800);
            window._switch_view(MainWindow::VIEW_SETTINGS);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(window.settings_view()->isVisible());
            // A window grows beyond the size it was given if its contents need more, so this fails
            // when the settings page is too large for the room left beside the other parts of the
            // window.
            QVERIFY(window.width() <= 1280 && window.height() <= 800);
            const QString overlap = overlapIn(window.settings_view());
            QVERIFY2(overlap.isEmpty(), qPrintable(overlap));
            QVERIFY(window.grab().save(QStringLiteral(VONNEL_BINARY_DIR "/settings_in_main_window.png")));
            // Closed and destroyed inside the block, before the scheduler is reset.
            window.close();
        }
        reset_scheduler_for_testing();
    }
};

// Creates the QApplication that the widgets need and runs the private slots in the order in which
// they are declared.
QTEST_MAIN(TestSettingsView)
#include "test_settings_view.moc"
