/*
 * Builds the settings page, fills it from the settings manager and the credential store, and
 * writes it back on Save. While code rather than the user changes the fields, m_suppress keeps
 * markChanged() quiet; loading, saving and resetting each raise it and must lower it again.
 * Loading does not put secrets into their fields: m_stored and m_memoryOnly, one slot for each
 * credential type, record how each is held and drive the placeholders and Remove buttons.
 * Connection tests and the export have threads of their own, which cleanup() waits for briefly at
 * the end.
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

void SettingsView::set_folder_chooser_for_testing(std::function<QString(QWidget*)> chooser) {
    folderChooser() = std::move(chooser);
}

SettingsView::SettingsView(QWidget* parent)
    : QWidget(parent), m_credentials(get_credential_store()), m_settings(get_settings_manager()),
      m_theme(get_theme_manager()) {
    setObjectName(QStringLiteral("settingsView"));
    _setup_ui();
    applyThemeColours();
    connect(m_theme, &ThemeManager::theme_changed, this, &SettingsView::applyThemeColours);
    // The hints' sizes in points follow every size put in force, a preview's too.
    connect(m_theme, &ThemeManager::font_applied, this, &SettingsView::applyThemeColours);
    // Loading comes before connecting, so filling the fields sets off none of the handlers
    // connected in _connect_signals(); _load_settings() calls the ones it needs by itself.
    _load_settings();
    _connect_signals();
    // The test at load waits for the event loop, so the window is shown first and never waits on it.
    if (m_settings->get_value(SettingsManager::KEY_PROVIDER).toString() == QLatin1String("sendgrid") &&
        secretStored(CredentialType::SENDGRID_API_KEY))
        QTimer::singleShot(0, this, [this] {
            // Checked again because things may have changed before the event loop got here: a test
            // the user has already started is not doubled, and a switch to another provider drops
            // this one. With this as the timer's context, the call is dropped if the page is
            // destroyed first.
            if (!m_sendgridThread && selectedProvider() == QLatin1String("sendgrid"))
                runSendGridTest(true);
        });
}

SettingsView::~SettingsView() = default;

// ---------------------------------------------------------------------------------------------------------------
// Layout

void SettingsView::_setup_ui() {
    auto* layout = new QVBoxLayout(this);
    const int m = scaled(16);
    layout->setContentsMargins(m, m, m, m);
    layout->setSpacing(m);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(QStringLiteral("Settings"), this);
    m_title->setObjectName(QStringLiteral("settingsTitle"));
    header->addWidget(m_title);
    header->addStretch();
    m_storageBadge = new QLabel(this);
    m_storageBadge->setObjectName(QStringLiteral("storageBadge"));
    m_storageBadge->setTextFormat(Qt::PlainText);
    header->addWidget(m_storageBadge);
    layout->addLayout(header);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(buildProviderTab(), QStringLiteral("Email Provider"));
    m_tabs->addTab(buildSenderTab(), QStringLiteral("Sender Info"));
    m_tabs->addTab(buildPreferencesTab(), QStringLiteral("Preferences"));
    layout->addWidget(m_tabs, 1);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, scaled(8), 0, 0);
    m_saveStatus = statusLabel(this, "saveStatus");
    // The stretch gives the status text the spare width, which keeps the two buttons at the right
    // edge.
    actions->addWidget(m_saveStatus, 1);
    m_resetButton = button(QStringLiteral("Reset to Defaults"), this, "resetButton");
    actions->addWidget(m_resetButton);
    m_saveButton = button(QStringLiteral("Save Settings"), this, "saveButton");
    m_saveButton->setDefault(true);
    actions->addWidget(m_saveButton);
    layout->addLayout(actions);
    // Comes last because it ends in applyScaledSizes(), which then runs with the whole page built.
    updateStorageBadge();
}

// What the credential store can keep now; after a store the system refused it reads "temporary".
void SettingsView::updateStorageBadge() {
    const StorageInfo info = m_credentials->get_storage_info();
    // Warning is the starting colour, so the last branch sets only its text. Secure and encrypted
    // gives the success colour, secure alone the working colour; a store that is not secure stays
    // at warning even if it reports encryption.
    const char* badgeColour = COLOUR_WARNING;
    if (info.is_secure && info.is_encrypted) {
        m_storageBadge->setText(QStringLiteral("Secure storage active"));
        badgeColour = COLOUR_SUCCESS;
    } else if (info.is_secure) {
        m_storageBadge->setText(QStringLiteral("File storage active"));
        badgeColour = COLOUR_WORKING;
    } else {
        m_storageBadge->setText(QStringLiteral("Using temporary storage"));
    }
    // Set before applyScaledSizes() runs, so that the current colour is already on the label by
    // then.
    m_storageBadge->setProperty("badgeColour", QString::fromLatin1(badgeColour));
    applyScaledSizes();
}

void SettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A font size or theme applied while the page exists (Preview Changes, Save) changes what scaled gives.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        applyScaledSizes();
}

// Fills the page from storage. A stored value the page cannot use is replaced on the page by a
// default and reported through log_unused_value(); nothing is written back here, so the next Save
// is what replaces it.
void SettingsView::_load_settings() {
    m_suppress = true;
    try {
        const QVariant provider = m_settings->get_value(SettingsManager::KEY_PROVIDER);
        const bool smtp = provider.toString() == QLatin1String("smtp");
        m_providerCards->set_selected(smtp ? QStringLiteral("smtp") : QStringLiteral("sendgrid"));
        // With no provider stored, SendGrid is selected without a word. A stored name that is
        // neither "smtp" nor "sendgrid" leads to the same card but is logged.
        if (provider.isValid() && !smtp && provider.toString() != QLatin1String("sendgrid"))
            m_settings->log_unused_value(SettingsManager::KEY_PROVIDER, provider, QStringLiteral("sendgrid"));

        for (CredentialType type :
             {CredentialType::SENDGRID_API_KEY, CredentialType::SMTP_PASSWORD, CredentialType::IMAP_PASSWORD}) {
            // Only the presence of a secret is asked for, and its text stays in the store. Whether
            // it is held in memory only is asked just for a secret that exists, so the second flag
            // cannot be true here without the first.
            m_stored[slot(type)] = m_credentials->exists(type);
            m_memoryOnly[slot(type)] = m_stored[slot(type)] && m_credentials->held_in_memory_only(type);
            refreshSecretField(type);
        }

        m_smtpHost->setText(m_settings->get_value(SettingsManager::KEY_SMTP_HOST, QString()).toString());
        const QVariant storedPort = m_settings->get_value(SettingsManager::KEY_SMTP_PORT);
        bool portOk = false;
        // Read by way of text, so a number and a string both work: 2525 and " 2525 " give 2525.
        // "abc", 0 and 70000 fall back to the default and are logged; a missing value takes the
        // default without a log line.
        const int port = storedPort.isValid() ? storedPort.toString().trimmed().toInt(&portOk) : DEFAULT_SMTP_PORT;
        const bool portUsable = !storedPort.isValid() || (portOk && port >= 1 && port <= 65535);
        m_smtpPort->setValue(portUsable ? port : DEFAULT_SMTP_PORT);
        if (!portUsable)
            m_settings->log_unused_value(SettingsManager::KEY_SMTP_PORT, storedPort,
                                         QString::number(DEFAULT_SMTP_PORT));
        const QVariant tls = m_settings->get_value(SettingsManager::KEY_SMTP_USE_TLS, true);
        bool useTls = tls.toBool();
        // A text is compared here because QVariant::toBool() takes nearly any non-empty string for
        // true, "no" included. Here "TRUE" switches TLS on, "False" switches it off, and "no"
        // switches it off and is logged.
        if (tls.typeId() == QMetaType::QString) {
            useTls = tls.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            if (!useTls && tls.toString().compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
                m_settings->log_unused_value(SettingsManager::KEY_SMTP_USE_TLS, tls, QStringLiteral("false"));
        }
        m_smtpTls->setChecked(useTls);
        m_smtpUsername->setText(m_settings->get_value(SettingsManager::KEY_SMTP_USERNAME, QString()).toString());

        m_fontSize->setValue(m_settings->get_font_size());
        // The combo index is the number of the ThemeMode, here and in _on_save(), so the entries
        // must keep the order of the enum.
        m_themeCombo->setCurrentIndex(static_cast<int>(m_settings->get_theme_mode()));

        m_orgName->setText(m_settings->get_organization_name());
        m_orgAddress->setPlainText(m_settings->get_organization_address());
        m_fromName->setText(m_settings->get_sender_name());
        m_fromEmail->setText(m_settings->get_sender_email());
        m_replyTo->setText(m_settings->get_reply_to());

        // The stored words and the card names differ: "url" stands for the card
        // "sendgrid_tracking", and everything else shows the "mailto" card. _on_save() maps them
        // back, so both places must agree.
        const QString method = m_settings->get_unsubscribe_method();
        m_unsubCards->set_selected(method == QLatin1String("url") ? QStringLiteral("sendgrid_tracking")
                                                                  : QStringLiteral("mailto"));
        if (method != QLatin1String("url") && method != QLatin1String("mailto"))
            m_settings->log_unused_value(SettingsManager::KEY_UNSUBSCRIBE_METHOD, method, QStringLiteral("mailto"));
        // The stored address only: a blank field keeps following Reply-To (then the sender), as its hint says,
        // where showing the fallback would store it with the next Save.
        m_unsubEmail->setText(
            m_settings->get_value(SettingsManager::KEY_UNSUBSCRIBE_EMAIL, QString()).toString().trimmed());

        m_useSmtpCredentials = m_settings->get_imap_use_smtp_credentials();
        m_imapCredCards->set_selected(m_useSmtpCredentials ? QStringLiteral("smtp_creds")
                                                           : QStringLiteral("separate_creds"));
        const QString imapHost = m_settings->get_imap_host();
        m_imapHost->setText(imapHost);
        const int imapPort = m_settings->get_imap_port();
        // The box itself takes only 1 to 65535 and would clamp a stored 0 to 1; testing first
        // gives the default port instead and leaves a log line.
        const bool imapPortUsable = imapPort >= 1 && imapPort <= 65535;
        m_imapPort->setValue(imapPortUsable ? imapPort : SettingsManager::DEFAULT_IMAP_PORT);
        if (!imapPortUsable)
            m_settings->log_unused_value(SettingsManager::KEY_IMAP_PORT, imapPort,
                                         QString::number(SettingsManager::DEFAULT_IMAP_PORT));
        m_imapSsl->setChecked(m_settings->get_imap_use_ssl());
        m_imapUsername->setText(m_settings->get_imap_username());
        const QString folder = m_settings->get_imap_folder();
        m_imapFolder->setText(folder.isEmpty() ? QStringLiteral("INBOX") : folder);

        // Derived from the host rather than read from a setting of its own: any host that is not
        // blank ticks the box.
        m_inboxScanning->setChecked(!imapHost.trimmed().isEmpty());

        // Called by hand because at the first load no signal is connected yet, and only now, when
        // the fields they may look at hold their loaded values.
        _on_provider_changed();
        _on_unsub_method_changed();
        _on_inbox_scanning_changed();
        _on_imap_cred_source_changed();
        updateSenderPreview();
        _update_config_path();
        _update_config_status();
    } catch (const std::exception& e) {
        // The fields not reached before the exception keep what they showed; the page stays
        // usable.
        logger()->error("Failed to load settings: {}", e.what());
    }
    // Reached after an exception too. If m_suppress stayed up, markChanged() would ignore the
    // user's edits from then on.
    m_changed = false;
    m_saveStatus->clear();
    m_suppress = false;
}

// To be called once: a second call would connect the slots again, and each click or edit would
// then run them twice.
void SettingsView::_connect_signals() {
    // textChanged also fires when code sets the text, which is why loading, saving and resetting
    // need m_suppress.
    for (QLineEdit* e : {m_apiKey, m_smtpHost, m_smtpUsername, m_smtpPassword, m_unsubEmail, m_imapHost, m_imapUsername,
                         m_imapPassword, m_imapFolder, m_orgName, m_fromName, m_fromEmail, m_replyTo})
        connect(e, &QLineEdit::textChanged, this, &SettingsView::markChanged);
    connect(m_orgAddress, &QPlainTextEdit::textChanged, this, &SettingsView::markChanged);
    // The casts give the list one common element type, as the port boxes are of a derived class.
    for (QSpinBox* s : {static_cast<QSpinBox*>(m_smtpPort), static_cast<QSpinBox*>(m_imapPort), m_fontSize})
        connect(s, &QSpinBox::valueChanged, this, &SettingsView::markChanged);
    // A port that is not one yet changes no value, but it is a change all the same.
    for (PortSpinBox* s : {m_smtpPort, m_imapPort})
        connect(s, &PortSpinBox::text_edited, this, &SettingsView::markChanged);
    for (QCheckBox* c : {m_smtpTls, m_imapSsl, m_inboxScanning, m_trackOpens, m_trackClicks})
        connect(c, &QCheckBox::toggled, this, &SettingsView::markChanged);
    connect(m_themeCombo, &QComboBox::currentIndexChanged, this, &SettingsView::markChanged);
    for (CardSelectionGroup* g : {m_providerCards, m_unsubCards, m_imapCredCards})
        connect(g, &CardSelectionGroup::selection_changed, this, &SettingsView::markChanged);

    // m_suppress holds back only markChanged(). The handlers connected from here on also run when
    // code changes the fields, as in a reset.
    for (QLineEdit* e : {m_fromName, m_fromEmail, m_replyTo})
        connect(e, &QLineEdit::textChanged, this, &SettingsView::updateSenderPreview);
    connect(m_providerCards, &CardSelectionGroup::selection_changed, this,
            [this](const QString& id) { _on_provider_changed(id); });
    connect(m_unsubCards, &CardSelectionGroup::selection_changed, this,
            [this](const QString& id) { _on_unsub_method_changed(id); });
    connect(m_inboxScanning, &QCheckBox::toggled, this, &SettingsView::_on_inbox_scanning_changed);
    connect(m_imapCredCards, &CardSelectionGroup::selection_changed, this,
            [this](const QString& id) { _on_imap_cred_source_changed(id); });

    connect(m_sendgridTest, &QPushButton::clicked, this, &SettingsView::_test_sendgrid);
    connect(m_smtpTest, &QPushButton::clicked, this, &SettingsView::_test_smtp);
    connect(m_imapTest, &QPushButton::clicked, this, &SettingsView::_test_imap);
    connect(m_apiKeyRemove, &QPushButton::clicked, this, [this] { _remove_secret(CredentialType::SENDGRID_API_KEY); });
    connect(m_smtpPasswordRemove, &QPushButton::clicked, this,
            [this] { _remove_secret(CredentialType::SMTP_PASSWORD); });
    connect(m_imapPasswordRemove, &QPushButton::clicked, this,
            [this] { _remove_secret(CredentialType::IMAP_PASSWORD); });
    connect(m_previewButton, &QPushButton::clicked, this, &SettingsView::_on_preview);
    connect(m_exportButton, &QPushButton::clicked, this, &SettingsView::_on_export_data);
    connect(m_resetButton, &QPushButton::clicked, this, &SettingsView::_on_reset);
    connect(m_saveButton, &QPushButton::clicked, this, &SettingsView::_on_save);
}

// Records that the page differs from what is stored; a load or a successful Save clears m_changed
// again.
void SettingsView::markChanged() {
    if (m_suppress)
        return;
    m_changed = true;
    setStatus(m_saveStatus, QStringLiteral("Unsaved changes"), COLOUR_WARNING);
    _update_config_status();
}

// Shows through the placeholder how a secret is held, so the user sees it only while the field is
// empty. m_stored and m_memoryOnly must be up to date before the call; text already typed is left
// alone.
void SettingsView::refreshSecretField(CredentialType type) {
    QLineEdit* field = secretField(type);
    const bool stored = m_stored[slot(type)];
    const bool sendgrid = type == CredentialType::SENDGRID_API_KEY;
    if (stored && m_memoryOnly[slot(type)])
        field->setPlaceholderText(sendgrid ? QStringLiteral("Key kept only until the program closes - type it again")
                                           : QStringLiteral("Kept only until the program closes - type it again"));
    else if (stored)
        field->setPlaceholderText(sendgrid ? QStringLiteral("A key is stored - type a new one to replace it")
                                           : QStringLiteral("A password is stored - type a new one to replace it"));
    else
        field->setPlaceholderText(sendgrid ? QLatin1String(KEY_PREFIX) + QStringLiteral("xxxxxxxxxx...") : QString());
    // A secret held in memory only can be removed as well, since it counts as stored.
    removeButton(type)->setEnabled(stored);
}

// Gathers every problem instead of stopping at the first, so that the user can mend them in one
// go. It changes nothing on the page, and errors may be null when only the verdict matters.
bool SettingsView::_validate_settings(QStringList* errors) const {
    QStringList out;
    const QString provider = selectedProvider();
    if (provider == QLatin1String("sendgrid")) {
        // An empty field means "keep the stored key", so it is an error only when none is stored.
        // A typed key must have the prefix even if a stored one exists, because Save would replace
        // that one.
        const QString key = m_apiKey->text().trimmed();
        if (key.isEmpty() && !m_stored[slot(CredentialType::SENDGRID_API_KEY)])
            out << QStringLiteral("SendGrid API key is required");
        else if (!key.isEmpty() && !key.startsWith(QLatin1String(KEY_PREFIX)))
            out << keyPrefixMessage("SendGrid API key should start with");
    }
    const QString smtpHost = m_smtpHost->text().trimmed();
    if (provider == QLatin1String("smtp") && smtpHost.isEmpty())
        out << QStringLiteral("SMTP host is required");
    // Unlike the host requirement above, this and the port check apply with either provider, since
    // Save writes the SMTP values whichever card is selected.
    if (hasBlank(smtpHost))
        out << QStringLiteral("SMTP host must not contain spaces");
    // Asks for the typed text and not value(): with "70000" in the field the box still holds its
    // last valid port, and the mistake would go unseen.
    if (!m_smtpPort->typed_port())
        out << QStringLiteral("SMTP port must be a whole number from 1 to 65535");
    if (const auto refused = header_value_error(QStringLiteral("From Name"), m_fromName->text()))
        out << *refused;
    const QString from = m_fromEmail->text().trimmed();
    if (!from.isEmpty() && !matches_email_regex(from))
        out << QStringLiteral("Invalid sender email format");
    const QString reply = m_replyTo->text().trimmed();
    if (!reply.isEmpty() && !matches_email_regex(reply))
        out << QStringLiteral("Invalid reply-to email format");
    // It becomes every message's unsubscribe link and header.
    const QString unsubscribe = m_unsubEmail->text().trimmed();
    if (!unsubscribe.isEmpty() && !matches_email_regex(unsubscribe))
        out << QStringLiteral("Invalid unsubscribe email format");
    if (hasBlank(m_imapHost->text().trimmed()))
        out << QStringLiteral("IMAP host must not contain spaces");
    if (!m_imapPort->typed_port())
        out << QStringLiteral("IMAP port must be a whole number from 1 to 65535");
    if (errors)
        *errors = out;
    return out.isEmpty();
}

// Validates, stores the secrets, hands over the settings, then writes the file; a failed
// validation returns before anything is stored. The page counts as saved only when the file was
// written: after a failed write or an exception m_changed keeps its value and settings_saved is
// not emitted.
void SettingsView::_on_save() {
    QStringList errors;
    if (!_validate_settings(&errors)) {
        QString text = QStringLiteral("Please fix the following errors:\n");
        for (const QString& e : errors)
            text += QStringLiteral("\n- ") + e;
        MessageBox::warning(this, QStringLiteral("Validation Error"), text);
        return;
    }
    // Storing a secret clears its field, which would otherwise mark the page as changed in the
    // middle of saving.
    m_suppress = true;
    try {
        // Secrets the system store did not keep: said on the page, never shown as saved.
        QStringList notKept;
        // An empty field leaves the stored secret as it is. A secret that is held but not
        // persisted is named in notKept, leaves its field and is flagged as memory only; one that
        // is not held at all is named too, but its text stays in the field for another try.
        auto storeSecret = [this, &notKept](CredentialType type, const QString& value, const char* what) {
            if (value.isEmpty())
                return;
            const StorageResult r = m_credentials->store(type, value);
            if (!r.success || !r.persisted) {
                logger()->warn("Failed to store {}: {}", what,
                               redact_secrets(r.error_message.value_or(QString()), {value}));
                notKept << secret_display_name(type);
            }
            if (!r.success)
                return; // nothing holds it: it stays in its field
            // Once held the secret leaves the field; the field's placeholder says for how long it is kept.
            m_stored[slot(type)] = true;
            m_memoryOnly[slot(type)] = !r.persisted;
            secretField(type)->clear();
            refreshSecretField(type);
        };
        // The key is trimmed because spaces from pasting are no part of it; passwords are taken
        // exactly as typed, since a space may belong to them.
        storeSecret(CredentialType::SENDGRID_API_KEY, m_apiKey->text().trimmed(), "API key");
        storeSecret(CredentialType::SMTP_PASSWORD, m_smtpPassword->text(), "SMTP password");

        const int fontSize = m_fontSize->value();
        const auto mode = static_cast<ThemeMode>(m_themeCombo->currentIndex());
        // The settings keep size and theme for the next start, the theme manager puts them in
        // force now.
        m_settings->set_font_size(fontSize);
        m_settings->set_theme_mode(mode);
        m_theme->set_font_size(fontSize);
        m_theme->set_theme(mode);

        const QString orgName = m_orgName->text().trimmed();
        const QString orgAddress = m_orgAddress->toPlainText().trimmed();
        const QString senderName = m_fromName->text().trimmed();
        const QString senderEmail = m_fromEmail->text().trimmed();
        m_settings->set_organization_name(orgName);
        m_settings->set_organization_address(orgAddress);
        m_settings->set_sender_name(senderName);
        m_settings->set_sender_email(senderEmail);
        m_settings->set_reply_to(m_replyTo->text().trimmed());

        // With no card selected, "sendgrid" is stored, the same choice loading makes when no
        // provider is stored.
        m_settings->set_email_provider(selectedProvider().isEmpty() ? QStringLiteral("sendgrid") : selectedProvider());
        m_settings->set_value(SettingsManager::KEY_SMTP_HOST, m_smtpHost->text().trimmed());
        // Validation has already refused a text that is no port, so value() is only a formal
        // fallback.
        m_settings->set_value(SettingsManager::KEY_SMTP_PORT, m_smtpPort->typed_port().value_or(m_smtpPort->value()));
        m_settings->set_value(SettingsManager::KEY_SMTP_USE_TLS, m_smtpTls->isChecked());
        m_settings->set_value(SettingsManager::KEY_SMTP_USERNAME, m_smtpUsername->text().trimmed());

        // With no card selected, as after a reset, "mailto" is stored.
        const QString method = m_unsubCards->get_selected() == QStringLiteral("sendgrid_tracking")
                                   ? QStringLiteral("url")
                                   : QStringLiteral("mailto");
        m_settings->set_unsubscribe_method(method);
        m_settings->set_unsubscribe_email(m_unsubEmail->text().trimmed());

        m_settings->set_imap_use_smtp_credentials(m_useSmtpCredentials);
        m_settings->set_imap_host(m_imapHost->text().trimmed());
        m_settings->set_imap_port(m_imapPort->typed_port().value_or(m_imapPort->value()));
        m_settings->set_imap_use_ssl(m_imapSsl->isChecked());
        m_settings->set_imap_username(m_imapUsername->text().trimmed());
        const QString folder = m_imapFolder->text().trimmed();
        m_settings->set_imap_folder(folder.isEmpty() ? QStringLiteral("INBOX") : folder);

        // With the SMTP credentials shared, whatever stands in the IMAP password field is neither
        // stored nor cleared.
        if (!m_useSmtpCredentials)
            storeSecret(CredentialType::IMAP_PASSWORD, m_imapPassword->text(), "IMAP password");

        // The badge and the status are refreshed whether or not the file was written, because the
        // secrets went to the credential store separately and may have changed how it reports
        // itself.
        const bool written = m_settings->sync();
        updateStorageBadge();
        _update_config_status();
        m_suppress = false;
        const QString secretsText = unstored_secrets_message(notKept);
        // Leaves before m_changed is lowered, so the page still counts as unsaved. Secrets that
        // were not kept are added to the same status text, as the label shows one message at a
        // time.
        if (!written) {
            const QString file = QDir::toNativeSeparators(m_settings->file_name());
            QString text =
                QStringLiteral(
                    "Settings could not be saved: the settings file %1 cannot be written. The new values are "
                    "in use until Vonnel closes.")
                    .arg(file);
            if (!secretsText.isEmpty())
                text += QLatin1Char(' ') + secretsText;
            setStatus(m_saveStatus, text, COLOUR_FAILURE);
            MessageBox::critical(this, QStringLiteral("Error"),
                                 QStringLiteral("Settings could not be saved.\n\nThe settings file cannot be "
                                                "written:\n%1\n\nThe new values are in use until Vonnel closes "
                                                "and are lost then. They are still on this page; make the file "
                                                "writable and save again.")
                                     .arg(file));
            return;
        }
        logger()->info("Settings saved: org={}, address={}, sender={} <{}>, unsubscribe={}", orgName,
                       orgAddress.left(50), senderName, senderEmail, method);
        m_changed = false;
        // Secrets that were not kept turn the status into a warning, but the other settings are
        // written, so settings_saved is still emitted.
        if (secretsText.isEmpty())
            setStatus(m_saveStatus, QStringLiteral("Settings saved"), COLOUR_SUCCESS);
        else
            setStatus(m_saveStatus, secretsText + QStringLiteral(" The other settings were saved."), COLOUR_WARNING);
        emit settings_saved();
    } catch (const std::exception& e) {
        // The exception skipped the place above where the flag is lowered; without this no later
        // edit would be marked.
        m_suppress = false;
        logger()->error("Failed to save settings: {}", e.what());
        MessageBox::critical(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to save settings:\n\n") +
                                 redact_secrets(QString::fromUtf8(e.what()), knownSecrets()));
    }
}

void SettingsView::_on_reset() {
    // No is the default button, so pressing Enter by habit resets nothing.
    const auto answer = MessageBox::question(this, QStringLiteral("Reset Settings"),
                                             QStringLiteral("Are you sure you want to reset all settings to "
                                                            "defaults?\n\nThis will not affect your stored "
                                                            "credentials."),
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        _reset_to_defaults();
}

// Resets only what the page shows; the settings are stored by the next Save. Stored secrets
// survive that Save too: their fields are emptied, which Save reads as "keep", and m_stored is
// left as it is.
void SettingsView::_reset_to_defaults() {
    m_suppress = true;
    // The default card, as at a first start, so that a Save right after still names a provider.
    m_providerCards->clear_selection();
    m_providerCards->set_selected(QStringLiteral("sendgrid"));
    m_apiKey->clear();
    m_smtpHost->clear();
    m_smtpUsername->clear();
    m_smtpPassword->clear();
    m_smtpPort->setValue(DEFAULT_SMTP_PORT);
    m_smtpTls->setChecked(true);

    m_orgName->clear();
    m_orgAddress->clear();
    m_fromName->clear();
    m_fromEmail->clear();
    m_replyTo->clear();

    m_unsubCards->clear_selection();
    m_unsubEmail->clear();
    m_inboxScanning->setChecked(false);
    m_imapCredCards->clear_selection();
    m_imapCredCards->set_selected(QStringLiteral("smtp_creds"));
    // Set by hand along with the card, because Save reads this flag and not the card.
    m_useSmtpCredentials = true;
    m_imapHost->clear();
    m_imapUsername->clear();
    m_imapPassword->clear();
    m_imapPort->setValue(SettingsManager::DEFAULT_IMAP_PORT);
    m_imapSsl->setChecked(true);
    m_imapFolder->setText(QStringLiteral("INBOX"));

    // The handlers are connected by now and may have run while the fields were half reset; this
    // pass works on the provider, unsubscribe and IMAP values as they finally stand.
    _on_provider_changed();
    _on_unsub_method_changed();
    _on_inbox_scanning_changed();
    _on_imap_cred_source_changed();
    _update_config_path();

    m_fontSize->setValue(SettingsManager::DEFAULT_FONT_SIZE);
    m_themeCombo->setCurrentIndex(0);
    m_unsubLink->setChecked(true);
    m_trackOpens->setChecked(false);
    m_trackClicks->setChecked(false);
    updateSenderPreview();
    // Must be lowered first, or markChanged() would return at once and the reset would not show as
    // unsaved.
    m_suppress = false;
    markChanged();
}

// Acts on the credential store at once, unlike the fields of the page, which wait for Save.
// Without a stored secret it returns before asking.
void SettingsView::_remove_secret(CredentialType type) {
    if (!m_stored[slot(type)])
        return;
    const auto answer =
        MessageBox::question(this, QStringLiteral("Remove Stored Secret"),
                             QStringLiteral("Remove the stored %1?\n\nIt is deleted at once; nothing that needs it "
                                            "works until a new one is saved.")
                                 .arg(secret_display_name(type)),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    m_credentials->delete_(type);
    // The store is asked again instead of taking the removal for granted: if the secret is still
    // there, both flags go on saying so, the Remove button stays enabled and the user is told.
    m_stored[slot(type)] = m_credentials->exists(type);
    m_memoryOnly[slot(type)] = m_stored[slot(type)] && m_credentials->held_in_memory_only(type);
    if (m_stored[slot(type)]) {
        MessageBox::critical(this, QStringLiteral("Error"),
                             QStringLiteral("The stored %1 could not be removed.").arg(secret_display_name(type)));
    } else {
        logger()->info("Removed the stored {}", secret_display_name(type));
    }
    // Only the placeholder and the button change; a new secret already typed stays in the field
    // and can still be saved.
    refreshSecretField(type);
    _update_config_status();
}

// Blocks the calling thread while it waits, so it belongs at the end of the program and not in
// normal use. A second call finds the three pointers below null and skips their waits.
void SettingsView::cleanup() {
    m_closed = true;
    _stop_imap_test_thread();
    // The other tests and the export lose their listener; a short wait lets most of them end before the
    // process does. One that goes on ends on its own within its time-outs.
    for (QThread* thread : {m_sendgridThread.data(), m_smtpThread.data(), m_exportThread.data()}) {
        if (!thread)
            continue;
        disconnect(thread, nullptr, this, nullptr);
        // Waits at most 2000 ms for each thread, so three busy ones hold this call for about 6 s,
        // besides the IMAP stop. The result is not looked at: a thread that takes longer is left
        // running, not terminated.
        thread->wait(2000);
    }
    // Drops the references only; no thread is deleted here.
    m_sendgridThread = nullptr;
    m_smtpThread = nullptr;
    m_exportThread = nullptr;
}

void SettingsView::closeEvent(QCloseEvent* event) {
    // Closing the page stops just the IMAP test; the other tests and the export go on until they
    // end or cleanup() is called.
    _stop_imap_test_thread();
    QWidget::closeEvent(event);
}

} // namespace vonnel
