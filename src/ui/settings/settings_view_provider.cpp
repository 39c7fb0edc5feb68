/*
 * Builds the provider tab and keeps its dependent choices consistent. The chosen provider and the
 * tracking states known for SendGrid decide which unsubscribe cards, tracking boxes and IMAP
 * credential cards can be used. _on_provider_changed drives this: it resets outdated states,
 * refreshes the dependent controls and then redraws the path banner from the resulting selections.
 * Cards are identified by string ids shared between the builder and the handlers. A separate
 * method derives the status texts from the typed fields and the record of stored secrets.
 */
#include "ui/settings/settings_view.h"

#include "models/database.h"
#include "services/batch_config.h"
#include "services/credential_store.h"
#include "services/email_provider.h"
#include "services/email_sender_protocol.h"
#include "services/retry_policy.h"
#include "services/settings_manager.h"
#include "ui/components/card_selection_group.h"
#include "ui/components/configuration_path_banner.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_tool_tip.h"
#include "ui/components/provider_card.h"
#include "ui/components/tab_order.h"
#include "ui/components/text_size.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/components/wrapping_label.h"
#include "ui/settings/imap_test_worker.h"
#include "ui/settings/port_spin_box.h"
#include "ui/settings/secret_redaction.h"
#include "ui/settings/settings_widgets.h"
#include "ui/settings/smtp_test_worker.h"
#include "ui/settings/unstored_secrets.h"
#include "utils/logging.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

using namespace settings_widgets;

// Lays out the tab from the path banner down to the IMAP server group and returns it in a scroll
// area. It only creates widgets and sets starting values; it selects no card and connects none of
// the handlers below, so the groups' final titles and availability come later.
QWidget* SettingsView::buildProviderTab() {
    auto* content = new QWidget;
    auto* layout = tabLayout(content);

    // _update_config_path writes to the banner without checking it, so the banner has to exist
    // before any handler that ends in that call.
    m_banner = new ConfigurationPathBanner(content);
    layout->addWidget(m_banner);

    auto* active = new QGroupBox(QStringLiteral("Active Email Provider"), content);
    auto* activeLayout = new QVBoxLayout(active);
    auto* activeHint = hint(QStringLiteral("Select which provider to use for sending. You can configure both below."),
                            active, "providerHint");
    // Kept as a property for applyThemeColours, which adds it each time it rewrites the hint's
    // style sheet.
    activeHint->setProperty("hintExtra", QStringLiteral(" margin-bottom: 8px;"));
    activeLayout->addWidget(activeHint);
    m_providerCards = new CardSelectionGroup(active);
    m_providerCards->setObjectName(QStringLiteral("providerCards"));
    // The first argument is the card's id. selectedProvider returns it, and the handlers compare
    // against "sendgrid" and "smtp", so an id changed here must be changed there as well.
    m_providerCards->add_card(new ProviderCard(QStringLiteral("sendgrid"), QStringLiteral("SendGrid"),
                                               QStringLiteral("Reliable delivery with analytics, open/click tracking"),
                                               m_providerCards));
    m_providerCards->add_card(new ProviderCard(QStringLiteral("smtp"), QStringLiteral("SMTP (Generic)"),
                                               QStringLiteral("Direct sending via your own email server"),
                                               m_providerCards));
    activeLayout->addWidget(m_providerCards);
    layout->addWidget(active);

    // SendGrid
    m_sendgridGroup = new QGroupBox(QStringLiteral("SendGrid Configuration"), content);
    m_sendgridGroup->setObjectName(QStringLiteral("sendgridGroup"));
    auto* sg = new QFormLayout(m_sendgridGroup);
    m_apiKey = lineEdit(m_sendgridGroup, "apiKeyEdit");
    // Hidden from the start; the Show button wired up below is what lets the user check a typed
    // key.
    m_apiKey->setEchoMode(QLineEdit::Password);
    m_apiKeyShow = button(QStringLiteral("Show"), m_sendgridGroup, "apiKeyShowButton", true);
    makeShowToggle(m_apiKeyShow, m_apiKey);
    m_apiKeyRemove = button(QStringLiteral("Remove"), m_sendgridGroup, "apiKeyRemoveButton", true);
    m_apiKeyRemove->setToolTip(QStringLiteral("Remove the stored API key"));
    sg->addRow(QStringLiteral("API Key:"),
               secretRow(QStringLiteral("SendGrid API Key"), m_apiKey, m_apiKeyShow, m_apiKeyRemove, m_sendgridGroup));
    m_sendgridTest = button(QStringLiteral("Test Connection"), m_sendgridGroup, "sendgridTestButton", true);
    m_sendgridTestStatus = statusLabel(m_sendgridGroup, "sendgridTestStatus");
    sg->addRow(testRow(m_sendgridTest, m_sendgridTestStatus, m_sendgridGroup));
    // Its text, with the link's colour, is set with the theme's colours.
    m_apiKeyLink = new QLabel(m_sendgridGroup);
    m_apiKeyLink->setObjectName(QStringLiteral("apiKeyLink"));
    m_apiKeyLink->setTextFormat(Qt::RichText);
    // Lets Qt open the link itself, so no slot is needed for a click.
    m_apiKeyLink->setOpenExternalLinks(true);
    // Marks the link as a hint, so applyThemeColours also gives it the small hint style. The
    // anchor's own colour is written into its text separately.
    m_apiKeyLink->setProperty("settingsHint", true);
    sg->addRow(m_apiKeyLink);
    m_sendgridStatus = statusLabel(m_sendgridGroup, "sendgridStatus");
    sg->addRow(QStringLiteral("Status:"), m_sendgridStatus);
    layout->addWidget(m_sendgridGroup);

    // SMTP
    m_smtpGroup = new QGroupBox(QStringLiteral("SMTP Configuration"), content);
    m_smtpGroup->setObjectName(QStringLiteral("smtpGroup"));
    auto* smtp = new QFormLayout(m_smtpGroup);
    m_smtpHost = lineEdit(m_smtpGroup, "smtpHostEdit", QStringLiteral("smtp.example.org"));
    smtp->addRow(QStringLiteral("SMTP Host:"), m_smtpHost);
    // The port comes from a spin box and not a text field, so the value is always a number.
    m_smtpPort = portBox(m_smtpGroup, "smtpPortSpin", DEFAULT_SMTP_PORT);
    smtp->addRow(QStringLiteral("SMTP Port:"), m_smtpPort);
    m_smtpTls = new QCheckBox(QStringLiteral("Use TLS encryption"), m_smtpGroup);
    m_smtpTls->setObjectName(QStringLiteral("smtpTlsCheck"));
    // Encryption starts switched on, so turning it off takes a deliberate step. The IMAP box does
    // the same.
    m_smtpTls->setChecked(true);
    smtp->addRow(m_smtpTls);
    m_smtpUsername = lineEdit(m_smtpGroup, "smtpUsernameEdit", QStringLiteral("username"));
    smtp->addRow(QStringLiteral("Username:"), m_smtpUsername);
    m_smtpPassword = lineEdit(m_smtpGroup, "smtpPasswordEdit");
    m_smtpPassword->setEchoMode(QLineEdit::Password);
    m_smtpPasswordShow = button(QStringLiteral("Show"), m_smtpGroup, "smtpPasswordShowButton", true);
    makeShowToggle(m_smtpPasswordShow, m_smtpPassword);
    m_smtpPasswordRemove = button(QStringLiteral("Remove"), m_smtpGroup, "smtpPasswordRemoveButton", true);
    m_smtpPasswordRemove->setToolTip(QStringLiteral("Remove the stored SMTP password"));
    smtp->addRow(QStringLiteral("Password:"), secretRow(QStringLiteral("SMTP Password"), m_smtpPassword,
                                                        m_smtpPasswordShow, m_smtpPasswordRemove, m_smtpGroup));
    m_smtpTest = button(QStringLiteral("Test Connection"), m_smtpGroup, "smtpTestButton", true);
    m_smtpTestStatus = statusLabel(m_smtpGroup, "smtpTestStatus");
    smtp->addRow(testRow(m_smtpTest, m_smtpTestStatus, m_smtpGroup));
    m_smtpStatus = statusLabel(m_smtpGroup, "smtpStatus");
    smtp->addRow(QStringLiteral("Status:"), m_smtpStatus);
    layout->addWidget(m_smtpGroup);

    // Unsubscribe method
    auto* unsub = new QGroupBox(QStringLiteral("Unsubscribe Method"), content);
    auto* unsubLayout = new QVBoxLayout(unsub);
    // These ids, "sendgrid_tracking" and "mailto", are what the availability, explanation and path
    // methods compare against.
    m_unsubCards = new CardSelectionGroup(unsub);
    m_unsubCards->setObjectName(QStringLiteral("unsubCards"));
    m_unsubCards->add_card(new ProviderCard(
        QStringLiteral("sendgrid_tracking"), QStringLiteral("SendGrid Tracking"),
        QStringLiteral("SendGrid handles unsubscribes automatically via subscription tracking"), m_unsubCards));
    m_unsubCards->add_card(
        new ProviderCard(QStringLiteral("mailto"), QStringLiteral("Email Request"),
                         QStringLiteral("Recipients send an email to request removal from your list"), m_unsubCards));
    unsubLayout->addWidget(m_unsubCards);
    auto* unsubForm = new QFormLayout;
    // Only a top gap is wanted: the group's own layout already provides the side margins.
    unsubForm->setContentsMargins(0, scaled(8), 0, 0);
    m_unsubEmail =
        lineEdit(unsub, "unsubEmailEdit", QStringLiteral("unsubscribe@example.org (or leave blank to use Reply-To)"));
    m_unsubEmail->setToolTip(QStringLiteral("Email address where unsubscribe requests will be sent.\n"
                                            "Leave blank to use the Reply-To address."));
    unsubForm->addRow(QStringLiteral("Unsubscribe Email:"), m_unsubEmail);
    unsubLayout->addLayout(unsubForm);
    // A starting text only. _on_unsub_method_changed replaces it with the wording for the chosen
    // method.
    m_unsubExplanation = hint(QStringLiteral("With Email Request method, recipients will send an email to request "
                                             "removal. Use Tools \u2192 Process Unsubscribe Requests to update their "
                                             "consent status."),
                              unsub, "unsubExplanation");
    unsubLayout->addWidget(m_unsubExplanation);
    layout->addWidget(unsub);

    // Inbox scanning
    auto* inbox = new QGroupBox(QStringLiteral("Inbox Scanning (Optional)"), content);
    auto* inboxLayout = new QVBoxLayout(inbox);
    m_inboxScanning = new QCheckBox(QStringLiteral("Enable inbox scanning for unsubscribe requests"), inbox);
    m_inboxScanning->setObjectName(QStringLiteral("inboxScanningCheck"));
    m_inboxScanning->setToolTip(QStringLiteral("When enabled, you can scan your inbox for unsubscribe request emails\n"
                                               "using Tools \u2192 Process Unsubscribe Requests \u2192 Scan Inbox."));
    inboxLayout->addWidget(m_inboxScanning);
    m_imapCredCards = new CardSelectionGroup(inbox);
    m_imapCredCards->setObjectName(QStringLiteral("imapCredCards"));
    // This card depends on the provider: _on_provider_changed enables it for SMTP alone, since
    // there are no SMTP credentials in use otherwise.
    m_imapCredCards->add_card(new ProviderCard(QStringLiteral("smtp_creds"), QStringLiteral("Use SMTP Credentials"),
                                               QStringLiteral("Same username and password as your SMTP server"),
                                               m_imapCredCards));
    m_imapCredCards->add_card(
        new ProviderCard(QStringLiteral("separate_creds"), QStringLiteral("Separate IMAP Credentials"),
                         QStringLiteral("Different credentials for IMAP server access"), m_imapCredCards));
    inboxLayout->addWidget(m_imapCredCards);
    layout->addWidget(inbox);

    // IMAP server
    m_imapGroup = new QGroupBox(QStringLiteral("IMAP Server Settings"), content);
    m_imapGroup->setObjectName(QStringLiteral("imapGroup"));
    auto* imap = new QFormLayout(m_imapGroup);
    m_imapHost = lineEdit(m_imapGroup, "imapHostEdit", QStringLiteral("imap.example.org"));
    imap->addRow(QStringLiteral("IMAP Host:"), m_imapHost);
    m_imapPort = portBox(m_imapGroup, "imapPortSpin", SettingsManager::DEFAULT_IMAP_PORT);
    imap->addRow(QStringLiteral("IMAP Port:"), m_imapPort);
    m_imapSsl = new QCheckBox(QStringLiteral("Use SSL encryption"), m_imapGroup);
    m_imapSsl->setObjectName(QStringLiteral("imapSslCheck"));
    m_imapSsl->setChecked(true);
    imap->addRow(m_imapSsl);
    // Username and password share one container, so _on_imap_cred_source_changed can hide both
    // rows together while host, port and folder stay visible.
    m_imapCredentialRows = new QWidget(m_imapGroup);
    m_imapCredentialRows->setObjectName(QStringLiteral("imapCredentialRows"));
    auto* creds = new QFormLayout(m_imapCredentialRows);
    // The container sits inside another form, so its own margins are removed to avoid an extra
    // indent.
    creds->setContentsMargins(0, 0, 0, 0);
    m_imapUsername = lineEdit(m_imapCredentialRows, "imapUsernameEdit", QStringLiteral("username"));
    creds->addRow(QStringLiteral("IMAP Username:"), m_imapUsername);
    m_imapPassword = lineEdit(m_imapCredentialRows, "imapPasswordEdit");
    m_imapPassword->setEchoMode(QLineEdit::Password);
    m_imapPasswordRemove = button(QStringLiteral("Remove"), m_imapCredentialRows, "imapPasswordRemoveButton", true);
    m_imapPasswordRemove->setToolTip(QStringLiteral("Remove the stored IMAP password"));
    // The null pointer stands where the other secret rows pass their Show button: the IMAP
    // password has none.
    creds->addRow(QStringLiteral("IMAP Password:"), secretRow(QStringLiteral("IMAP Password"), m_imapPassword, nullptr,
                                                              m_imapPasswordRemove, m_imapCredentialRows));
    imap->addRow(m_imapCredentialRows);
    m_imapFolder = lineEdit(m_imapGroup, "imapFolderEdit", QStringLiteral("INBOX"));
    // Real text as well as a placeholder, so the field starts with a usable value. If the user
    // clears it, _test_imap falls back to the same name.
    m_imapFolder->setText(QStringLiteral("INBOX"));
    m_imapFolder->setToolTip(QStringLiteral("The folder to scan for unsubscribe requests"));
    imap->addRow(QStringLiteral("Folder to Scan:"), m_imapFolder);
    m_imapTest = button(QStringLiteral("Test Connection"), m_imapGroup, "imapTestButton", true);
    m_imapTestStatus = statusLabel(m_imapGroup, "imapTestStatus");
    imap->addRow(testRow(m_imapTest, m_imapTestStatus, m_imapGroup));
    imap->addRow(hint(QStringLiteral("IMAP is used to scan your inbox for unsubscribe request emails. Configure this "
                                     "to use the 'Scan Inbox' feature in Tools \u2192 Process Unsubscribe Requests."),
                      m_imapGroup, "imapNote"));
    layout->addWidget(m_imapGroup);

    // Takes up the spare height, so the groups stay packed at the top when the IMAP group is
    // hidden.
    layout->addStretch();
    return scrollTab(content, this);
}

// Gives an empty string when no card is selected. Callers compare it with the two known ids, so an
// empty result matches neither.
QString SettingsView::selectedProvider() const {
    return m_providerCards->get_selected().value_or(QString());
}

// Brings everything that depends on the provider into line. An empty id means the current
// selection is used. The helpers called below read the selection from the cards and ignore the id,
// so the card must already be selected when this runs.
void SettingsView::_on_provider_changed(const QString& provider_id) {
    const QString provider = provider_id.isEmpty() ? selectedProvider() : provider_id;
    if (provider == QLatin1String("sendgrid")) {
        m_sendgridGroup->setTitle(QStringLiteral("SendGrid Configuration (Active)"));
        m_smtpGroup->setTitle(QStringLiteral("SMTP Configuration"));
    } else if (provider == QLatin1String("smtp")) {
        m_sendgridGroup->setTitle(QStringLiteral("SendGrid Configuration"));
        m_smtpGroup->setTitle(QStringLiteral("SMTP Configuration (Active)"));
        // Switching to SMTP discards what was known about the SendGrid account's tracking. On
        // switching back, the tracking options stay unavailable until the states are set again.
        m_subscriptionTracking = m_clickTracking = m_openTracking = TrackingState::UNDETERMINED;
        // The number moves on with each reset, so one noted before the switch no longer matches
        // afterwards.
        ++m_trackingGeneration;
    }
    // Both helpers read the tracking states, so they must come after the reset above.
    _update_unsubscribe_method_availability();
    _update_tracking_checkboxes_availability();
    m_imapCredCards->set_card_enabled(QStringLiteral("smtp_creds"), provider == QLatin1String("smtp"),
                                      QStringLiteral("Only available when using SMTP provider"));
    // The SMTP credentials card has just been disabled for SendGrid, so a selection left on it
    // moves to separate credentials. With no card selected the comparison is false and nothing is
    // chosen for the user.
    if (provider == QLatin1String("sendgrid") && m_imapCredCards->get_selected() == QStringLiteral("smtp_creds"))
        m_imapCredCards->set_selected(QStringLiteral("separate_creds"));
    // Comes last because the steps before it may change the selections that the path is drawn
    // from.
    _update_config_path();
}

// Allows only the unsubscribe methods that the provider can carry out and moves the selection to
// match. With no provider selected the cards are left as they are.
void SettingsView::_update_unsubscribe_method_availability() {
    const QString provider = selectedProvider();
    const QString tracking = QStringLiteral("sendgrid_tracking");
    const QString mailto = QStringLiteral("mailto");
    // Skips a card that is already selected, so a repeated refresh does not set the same choice
    // again.
    auto select = [this](const QString& id) {
        if (m_unsubCards->get_selected() != id)
            m_unsubCards->set_selected(id);
    };
    // SMTP has no subscription tracking, so the email request is the one possible method. The card
    // is enabled before it is selected, an order the SendGrid cases follow too.
    if (provider == QLatin1String("smtp")) {
        m_unsubCards->set_card_enabled(tracking, false,
                                       QStringLiteral("Requires SendGrid with Subscription Tracking enabled"));
        m_unsubCards->set_card_enabled(mailto, true);
        select(mailto);
    } else if (provider == QLatin1String("sendgrid")) {
        // With SendGrid exactly one method fits each known state: tracking when it is ON, the
        // email request when it is OFF. The other card is disabled with the reason shown to the
        // user.
        switch (m_subscriptionTracking) {
        case TrackingState::ON:
            m_unsubCards->set_card_enabled(tracking, true);
            m_unsubCards->set_card_enabled(
                mailto, false, QStringLiteral("SendGrid Subscription Tracking is enabled - use SendGrid Tracking"));
            select(tracking);
            break;
        case TrackingState::OFF:
            m_unsubCards->set_card_enabled(
                tracking, false, QStringLiteral("Enable Subscription Tracking in SendGrid to use this option"));
            m_unsubCards->set_card_enabled(mailto, true);
            select(mailto);
            break;
        // The right method cannot be told yet, so both cards are disabled and the current
        // selection stays as it was until the state is known.
        case TrackingState::UNDETERMINED: {
            const QString why = QStringLiteral("Test SendGrid connection to check tracking status");
            m_unsubCards->set_card_enabled(tracking, false, why);
            m_unsubCards->set_card_enabled(mailto, false, why);
            break;
        }
        }
    }
}

// Applies one rule to both boxes: usable only with SendGrid as provider and the matching tracking
// state ON. In the other cases the box is disabled, cleared and given a tool tip that names the
// reason.
void SettingsView::_update_tracking_checkboxes_availability() {
    const bool sendgrid = selectedProvider() == QLatin1String("sendgrid");
    auto apply = [sendgrid](QCheckBox* box, TrackingState state, const QString& onTip, const QString& offTip) {
        // Enabling leaves the tick alone, while the path below clears it. A box that was ticked
        // before going unavailable therefore comes back unticked.
        if (sendgrid && state == TrackingState::ON) {
            box->setEnabled(true);
            box->setToolTip(onTip);
            return;
        }
        box->setEnabled(false);
        box->setChecked(false);
        // The provider is checked first because it is the more basic reason. Under SMTP the state
        // is also undetermined, but advice to test SendGrid would not help there.
        if (!sendgrid)
            box->setToolTip(QStringLiteral("Requires SendGrid as email provider"));
        else if (state == TrackingState::OFF)
            box->setToolTip(offTip);
        else
            box->setToolTip(QStringLiteral("Test SendGrid connection to check tracking availability"));
    };
    apply(m_trackOpens, m_openTracking, QStringLiteral("Track when recipients open your emails"),
          QStringLiteral("Enable Open Tracking in your SendGrid account settings"));
    apply(m_trackClicks, m_clickTracking, QStringLiteral("Track when recipients click links in your emails"),
          QStringLiteral("Enable Click Tracking in your SendGrid account settings"));
}

// Swaps the explanation under the cards and redraws the path. An empty id falls back to the
// selected card; with no selection either, the SendGrid wording is shown.
void SettingsView::_on_unsub_method_changed(const QString& method_id) {
    const QString method = method_id.isEmpty() ? m_unsubCards->get_selected().value_or(QString()) : method_id;
    if (method == QLatin1String("mailto"))
        m_unsubExplanation->setText(QStringLiteral("Recipients click a mailto: link to request removal. Use Tools "
                                                   "\u2192 Process Unsubscribe Requests to update their consent "
                                                   "status."));
    else
        m_unsubExplanation->setText(
            QStringLiteral("SendGrid automatically adds an unsubscribe footer to emails. Your template's unsubscribe "
                           "links will use mailto: to your configured email. Use Tools \u2192 Process Unsubscribe "
                           "Requests to process incoming requests."));
    _update_config_path();
}

// Rebuilds the banner from the current selections and keeps no state of its own, so it can be
// called after any change. Each step pairs a label with a flag: true for a choice that has been
// made, false for one still missing.
void SettingsView::_update_config_path() {
    QList<ConfigurationPathBanner::Step> steps;
    const QString provider = selectedProvider();
    if (provider == QLatin1String("sendgrid"))
        steps.append({QStringLiteral("SendGrid"), true});
    else if (provider == QLatin1String("smtp"))
        steps.append({QStringLiteral("SMTP"), true});
    else {
        // Without a provider there is no first step, so the banner is emptied and not left showing
        // an older path.
        m_banner->clear_path();
        return;
    }
    const QString method = m_unsubCards->get_selected().value_or(QString());
    if (method == QLatin1String("sendgrid_tracking"))
        steps.append({QStringLiteral("SendGrid Tracking"), true});
    else if (method == QLatin1String("mailto"))
        steps.append({QStringLiteral("Email Request"), true});
    else {
        // The path stops at the first gap: a missing method is shown as an unfinished step, and
        // nothing about the inbox follows it.
        steps.append({QStringLiteral("Unsubscribe"), false});
        m_banner->set_path_steps(steps);
        return;
    }
    // Inbox scanning joins the path only for email requests. SMTP with "mailto", scanning ticked
    // and "smtp_creds" gives SMTP, Email Request, IMAP (SMTP creds). With SendGrid Tracking
    // selected the path ends after two steps, even if the scanning box is ticked.
    if (method == QLatin1String("mailto") && m_inboxScanning->isChecked()) {
        const QString source = m_imapCredCards->get_selected().value_or(QString());
        if (source == QLatin1String("smtp_creds"))
            steps.append({QStringLiteral("IMAP (SMTP creds)"), true});
        else if (source == QLatin1String("separate_creds"))
            steps.append({QStringLiteral("IMAP (separate)"), true});
        else
            steps.append({QStringLiteral("IMAP"), false});
    }
    m_banner->set_path_steps(steps);
}

// Works out both status texts from what is typed now and from m_stored, which tells for each kind
// of secret whether one is stored. It checks that entries are present and contacts no server.
void SettingsView::_update_config_status() {
    // A typed key takes precedence over a stored one. A key without the expected prefix therefore
    // shows "Invalid key format" even when a stored key exists; clearing the field brings back
    // "Configured".
    const QString key = m_apiKey->text().trimmed();
    if (!key.isEmpty() && key.startsWith(QLatin1String(KEY_PREFIX)))
        m_sendgridStatus->setText(QStringLiteral("Configured"));
    else if (!key.isEmpty())
        m_sendgridStatus->setText(QStringLiteral("Invalid key format"));
    else if (m_stored[slot(CredentialType::SENDGRID_API_KEY)])
        m_sendgridStatus->setText(QStringLiteral("Configured"));
    else
        m_sendgridStatus->setText(QStringLiteral("Not configured"));
    const QString sgText = m_sendgridStatus->text();
    // The colour is chosen by comparing the label's text, so these strings must stay identical to
    // the ones set above. Text that matches neither gets the grey of "Not configured".
    set_themed_style_sheet(m_sendgridStatus,
                           sgText == QLatin1String("Configured") ? QStringLiteral("color: #27ae60; font-weight: bold;")
                           : sgText == QLatin1String("Invalid key format") ? QStringLiteral("color: #e67e22;")
                                                                           : QStringLiteral("color: #6c7a89;"));

    // Host and username are trimmed, so spaces alone count as empty. The password is not, because
    // spaces can be part of it, and a stored password counts as much as a typed one.
    const bool host = !m_smtpHost->text().trimmed().isEmpty();
    const bool user = !m_smtpUsername->text().trimmed().isEmpty();
    const bool password = !m_smtpPassword->text().isEmpty() || m_stored[slot(CredentialType::SMTP_PASSWORD)];
    if (host && user && password) {
        m_smtpStatus->setText(QStringLiteral("Configured"));
        set_themed_style_sheet(m_smtpStatus, QStringLiteral("color: #27ae60; font-weight: bold;"));
    } else if (host || user) {
        m_smtpStatus->setText(QStringLiteral("Incomplete"));
        set_themed_style_sheet(m_smtpStatus, QStringLiteral("color: #e67e22;"));
    } else {
        m_smtpStatus->setText(QStringLiteral("Not configured"));
        set_themed_style_sheet(m_smtpStatus, QStringLiteral("color: #6c7a89;"));
    }
}

} // namespace vonnel
