#include "ui/settings/settings_view.h"

#include "models/database.h"
#include "services/batch_config.h"
#include "services/credential_store.h"
#include "services/email_provider.h"
#include "services/email_sender_protocol.h"
#include "services/retry_policy.h"
#include "services/settings_manager.h"
#include "services/theme_manager.h"
#include "ui/components/card_selection_group.h"
#include "ui/components/configuration_path_banner.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_tool_tip.h"
#include "ui/components/provider_card.h"
#include "ui/components/tab_order.h"
#include "ui/components/text_size.h"
#include "ui/components/theme_colours.h"
#include "ui/components/wrapping_label.h"
#include "ui/settings/imap_test_worker.h"
#include "ui/settings/port_spin_box.h"
#include "ui/settings/secret_redaction.h"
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

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.settings.settings_view");
    return l;
}

constexpr const char* KEY_PREFIX = "SG.";
constexpr const char* COLOUR_WORKING = "#3498db";
constexpr const char* COLOUR_SUCCESS = "#27ae60";
constexpr const char* COLOUR_WARNING = "#e67e22";
constexpr const char* COLOUR_FAILURE = "#e74c3c";
constexpr int DEFAULT_SMTP_PORT = 587;
const QString SAMPLE_SENDER = QStringLiteral("newsletter@example.org");
const QString HINT_STYLE = QStringLiteral("font-size: 0.85em;");

std::function<QString(QWidget*)>& folderChooser() {
    static std::function<QString(QWidget*)> chooser;
    return chooser;
}

QString keyPrefixMessage(const char* lead) {
    return QString::fromLatin1(lead) + QStringLiteral(" '") + QLatin1String(KEY_PREFIX) + QLatin1Char('\'');
}

bool hasBlank(const QString& text) {
    for (const QChar c : text)
        if (c.isSpace())
            return true;
    return false;
}

// Runs worker->run() on a thread of its own. The thread has no parent and deletes itself (and the worker)
// when done, so it may outlive the page; the page hears the result only while it exists.
template <class Worker, class Signal> QThread* startWorker(Worker* worker, Signal signal) {
    auto* thread = new QThread;
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, &Worker::run);
    QObject::connect(worker, signal, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    return thread;
}

QWidget* scrollTab(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    keep_focus_in_view(scroll); // Tab goes to what it holds, which it scrolls into view
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    return scroll;
}

QVBoxLayout* tabLayout(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(scaled(16));
    const int m = scaled(8);
    layout->setContentsMargins(m, m, m, m);
    return layout;
}

QLabel* hint(const QString& text, QWidget* parent, const char* name) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("settingsHint", true);
    return label;
}

QPushButton* button(const QString& text, QWidget* parent, const char* name, bool compact = false) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Compact: as wide as its text needs at any font, rather than stretched over its row.
    if (compact)
        b->setSizePolicy(QSizePolicy::Fixed, b->sizePolicy().verticalPolicy());
    return b;
}

QLineEdit* lineEdit(QWidget* parent, const char* name, const QString& placeholder = QString()) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setPlaceholderText(placeholder);
    return e;
}

QSpinBox* spinBox(QWidget* parent, const char* name, int min, int max, int value, const QString& suffix = QString()) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(min, max);
    s->setValue(value);
    s->setSuffix(suffix);
    return s;
}

PortSpinBox* portBox(QWidget* parent, const char* name, int value) {
    auto* s = new PortSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setValue(value);
    return s;
}

// Messages carry outside text (host names, paths, server replies): they wrap, inside a long word too.
QLabel* statusLabel(QWidget* parent, const char* name) {
    auto* l = new WrappingLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    l->setSizePolicy(policy);
    return l;
}

// Control characters shown as their visible pictures, so a line break in a name cannot draw a header line.
QString visibleControls(QString text) {
    for (QChar& c : text) {
        if (c.unicode() < 0x20)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7f)
            c = QChar(0x2421);
        else if (has_header_breaking_characters(QString(c)))
            c = QChar(0xfffd);
    }
    return text;
}

// A test button with its status label beside it.
QWidget* testRow(QPushButton* test, QLabel* status, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(test);
    layout->addWidget(status, 1);
    return row;
}

// A masked secret field with its Show and Remove buttons.
QWidget* secretRow(QLineEdit* field, QPushButton* show, QPushButton* remove, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    if (show)
        layout->addWidget(show);
    layout->addWidget(remove);
    return row;
}

void makeShowToggle(QPushButton* show, QLineEdit* field) {
    show->setCheckable(true);
    QObject::connect(show, &QPushButton::toggled, field, [show, field](bool on) {
        field->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        show->setText(on ? QStringLiteral("Hide") : QStringLiteral("Show"));
    });
}

int slot(CredentialType type) {
    return static_cast<int>(type);
}

} // namespace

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
    _load_settings();
    _connect_signals();
    // The test at load waits for the event loop, so the window is shown first and never waits on it.
    if (m_settings->get_value(SettingsManager::KEY_PROVIDER).toString() == QLatin1String("sendgrid") &&
        secretStored(CredentialType::SENDGRID_API_KEY))
        QTimer::singleShot(0, this, [this] {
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
    actions->addWidget(m_saveStatus, 1);
    m_resetButton = button(QStringLiteral("Reset to Defaults"), this, "resetButton");
    actions->addWidget(m_resetButton);
    m_saveButton = button(QStringLiteral("Save Settings"), this, "saveButton");
    m_saveButton->setDefault(true);
    actions->addWidget(m_saveButton);
    layout->addLayout(actions);
    updateStorageBadge();
}

// What the credential store can keep now; after a store the system refused it reads "temporary".
void SettingsView::updateStorageBadge() {
    const StorageInfo info = m_credentials->get_storage_info();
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
    m_storageBadge->setProperty("badgeColour", QString::fromLatin1(badgeColour));
    applyScaledSizes();
}

void SettingsView::applyScaledSizes() {
    if (!m_saveButton)
        return;
    set_themed_style_sheet(m_storageBadge, QStringLiteral("color: %1; border: 1px solid %1; padding: %2px %3px; "
                                                          "border-radius: %2px;")
                                               .arg(m_storageBadge->property("badgeColour").toString())
                                               .arg(scaled(4))
                                               .arg(scaled(8)));
    set_themed_style_sheet(
        m_saveButton,
        QStringLiteral("QPushButton { background-color: #3498db; color: white; font-weight: bold; padding: %1px %2px; "
                       "border: none; border-radius: %3px; }"
                       "QPushButton:hover { background-color: #2980b9; }"
                       "QPushButton:pressed { background-color: #1c5980; }")
            .arg(scaled(8))
            .arg(scaled(24))
            .arg(scaled(4)));
    if (m_orgAddress)
        m_orgAddress->setFixedHeight(scaled(100));
    if (m_senderPreview)
        set_themed_style_sheet(m_senderPreview, QStringLiteral("padding: %1px; background-color: #f8f9fa; "
                                                               "color: #2c3e50; border-radius: %2px;")
                                                    .arg(scaled(12))
                                                    .arg(scaled(4)));
    m_title->setStyleSheet(resolve_text_sizes(
        QStringLiteral("font-size: 1.5em; font-weight: bold; color: %1;")
            .arg(m_theme->get_theme() == ThemeMode::DARK ? QStringLiteral("#ecf0f1") : QStringLiteral("#2c3e50"))));
}

void SettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A font size or theme applied while the page exists (Preview Changes, Save) changes what scaled gives.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        applyScaledSizes();
}

QWidget* SettingsView::buildProviderTab() {
    auto* content = new QWidget;
    auto* layout = tabLayout(content);

    m_banner = new ConfigurationPathBanner(content);
    layout->addWidget(m_banner);

    auto* active = new QGroupBox(QStringLiteral("Active Email Provider"), content);
    auto* activeLayout = new QVBoxLayout(active);
    auto* activeHint = hint(QStringLiteral("Select which provider to use for sending. You can configure both below."),
                            active, "providerHint");
    activeHint->setProperty("hintExtra", QStringLiteral(" margin-bottom: 8px;"));
    activeLayout->addWidget(activeHint);
    m_providerCards = new CardSelectionGroup(active);
    m_providerCards->setObjectName(QStringLiteral("providerCards"));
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
    m_apiKey->setEchoMode(QLineEdit::Password);
    m_apiKeyShow = button(QStringLiteral("Show"), m_sendgridGroup, "apiKeyShowButton", true);
    makeShowToggle(m_apiKeyShow, m_apiKey);
    m_apiKeyRemove = button(QStringLiteral("Remove"), m_sendgridGroup, "apiKeyRemoveButton", true);
    m_apiKeyRemove->setToolTip(QStringLiteral("Remove the stored API key"));
    sg->addRow(QStringLiteral("API Key:"), secretRow(m_apiKey, m_apiKeyShow, m_apiKeyRemove, m_sendgridGroup));
    m_sendgridTest = button(QStringLiteral("Test Connection"), m_sendgridGroup, "sendgridTestButton", true);
    m_sendgridTestStatus = statusLabel(m_sendgridGroup, "sendgridTestStatus");
    sg->addRow(testRow(m_sendgridTest, m_sendgridTestStatus, m_sendgridGroup));
    // Its text, with the link's colour, is set with the theme's colours.
    m_apiKeyLink = new QLabel(m_sendgridGroup);
    m_apiKeyLink->setObjectName(QStringLiteral("apiKeyLink"));
    m_apiKeyLink->setTextFormat(Qt::RichText);
    m_apiKeyLink->setOpenExternalLinks(true);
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
    m_smtpPort = portBox(m_smtpGroup, "smtpPortSpin", DEFAULT_SMTP_PORT);
    smtp->addRow(QStringLiteral("SMTP Port:"), m_smtpPort);
    m_smtpTls = new QCheckBox(QStringLiteral("Use TLS encryption"), m_smtpGroup);
    m_smtpTls->setObjectName(QStringLiteral("smtpTlsCheck"));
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
    smtp->addRow(QStringLiteral("Password:"),
                 secretRow(m_smtpPassword, m_smtpPasswordShow, m_smtpPasswordRemove, m_smtpGroup));
    m_smtpTest = button(QStringLiteral("Test Connection"), m_smtpGroup, "smtpTestButton", true);
    m_smtpTestStatus = statusLabel(m_smtpGroup, "smtpTestStatus");
    smtp->addRow(testRow(m_smtpTest, m_smtpTestStatus, m_smtpGroup));
    m_smtpStatus = statusLabel(m_smtpGroup, "smtpStatus");
    smtp->addRow(QStringLiteral("Status:"), m_smtpStatus);
    layout->addWidget(m_smtpGroup);

    // Unsubscribe method
    auto* unsub = new QGroupBox(QStringLiteral("Unsubscribe Method"), content);
    auto* unsubLayout = new QVBoxLayout(unsub);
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
    unsubForm->setContentsMargins(0, scaled(8), 0, 0);
    m_unsubEmail =
        lineEdit(unsub, "unsubEmailEdit", QStringLiteral("unsubscribe@example.org (or leave blank to use Reply-To)"));
    m_unsubEmail->setToolTip(QStringLiteral("Email address where unsubscribe requests will be sent.\n"
                                            "Leave blank to use the Reply-To address."));
    unsubForm->addRow(QStringLiteral("Unsubscribe Email:"), m_unsubEmail);
    unsubLayout->addLayout(unsubForm);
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
    m_imapCredentialRows = new QWidget(m_imapGroup);
    m_imapCredentialRows->setObjectName(QStringLiteral("imapCredentialRows"));
    auto* creds = new QFormLayout(m_imapCredentialRows);
    creds->setContentsMargins(0, 0, 0, 0);
    m_imapUsername = lineEdit(m_imapCredentialRows, "imapUsernameEdit", QStringLiteral("username"));
    creds->addRow(QStringLiteral("IMAP Username:"), m_imapUsername);
    m_imapPassword = lineEdit(m_imapCredentialRows, "imapPasswordEdit");
    m_imapPassword->setEchoMode(QLineEdit::Password);
    m_imapPasswordRemove = button(QStringLiteral("Remove"), m_imapCredentialRows, "imapPasswordRemoveButton", true);
    m_imapPasswordRemove->setToolTip(QStringLiteral("Remove the stored IMAP password"));
    creds->addRow(QStringLiteral("IMAP Password:"),
                  secretRow(m_imapPassword, nullptr, m_imapPasswordRemove, m_imapCredentialRows));
    imap->addRow(m_imapCredentialRows);
    m_imapFolder = lineEdit(m_imapGroup, "imapFolderEdit", QStringLiteral("INBOX"));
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

    layout->addStretch();
    return scrollTab(content, this);
}

QWidget* SettingsView::buildSenderTab() {
    auto* content = new QWidget;
    auto* layout = tabLayout(content);

    auto* org = new QGroupBox(QStringLiteral("Organization"), content);
    auto* orgForm = new QFormLayout(org);
    m_orgName = lineEdit(org, "orgNameEdit", QStringLiteral("Your Nonprofit Name"));
    orgForm->addRow(QStringLiteral("Organization Name:"), m_orgName);
    m_orgAddress = new QPlainTextEdit(org);
    m_orgAddress->setTabChangesFocus(true); // Tab moves on to the next field, as in every other field
    m_orgAddress->setObjectName(QStringLiteral("orgAddressEdit"));
    m_orgAddress->setFixedHeight(scaled(100));
    m_orgAddress->setTabChangesFocus(true);
    m_orgAddress->setPlaceholderText(QStringLiteral("123 Main Street\nSuite 456\nAnytown, CA 90210"));
    m_orgAddress->setToolTip(QStringLiteral("Physical address required by CAN-SPAM for email compliance.\n"
                                            "Enter on multiple lines as you would on an envelope."));
    orgForm->addRow(QStringLiteral("Organization Address:"), m_orgAddress);
    layout->addWidget(org);

    auto* identity = new QGroupBox(QStringLiteral("Sender Identity"), content);
    auto* idForm = new QFormLayout(identity);
    m_fromName = lineEdit(identity, "fromNameEdit", QStringLiteral("Newsletter Team"));
    idForm->addRow(QStringLiteral("From Name:"), m_fromName);
    m_fromEmail = lineEdit(identity, "fromEmailEdit", SAMPLE_SENDER);
    idForm->addRow(QStringLiteral("From Email:"), m_fromEmail);
    m_replyTo = lineEdit(identity, "replyToEdit", QStringLiteral("Same as From Email if blank"));
    idForm->addRow(QStringLiteral("Reply-To Email:"), m_replyTo);
    layout->addWidget(identity);

    auto* preview = new QGroupBox(QStringLiteral("Email Header Preview"), content);
    auto* previewLayout = new QVBoxLayout(preview);
    m_senderPreview = new WrappingLabel(preview);
    m_senderPreview->setObjectName(QStringLiteral("senderPreview"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(QApplication::font().pointSize());
    m_senderPreview->setFont(mono);
    previewLayout->addWidget(m_senderPreview);
    layout->addWidget(preview);

    auto* tip = hint(QStringLiteral("Tip: Use a recognizable sender name so recipients know who you are. Avoid generic "
                                    "names like 'noreply' which can reduce engagement."),
                     content, "senderTip");
    tip->setProperty("hintExtra", QStringLiteral(" padding: %1px;").arg(scaled(8)));
    tip->setProperty("hintSize", false);
    layout->addWidget(tip);
    layout->addStretch();
    updateSenderPreview();
    return scrollTab(content, this);
}

QWidget* SettingsView::buildPreferencesTab() {
    auto* content = new QWidget;
    auto* layout = tabLayout(content);

    auto* access = new QGroupBox(QStringLiteral("Accessibility"), content);
    auto* accessForm = new QFormLayout(access);
    m_fontSize = spinBox(access, "fontSizeSpin", SettingsManager::MIN_FONT_SIZE, SettingsManager::MAX_FONT_SIZE,
                         SettingsManager::DEFAULT_FONT_SIZE, QStringLiteral(" pt"));
    m_fontSize->setToolTip(QStringLiteral("Font size for the application (10-32 points)"));
    accessForm->addRow(QStringLiteral("Font Size:"), m_fontSize);
    m_themeCombo = new QComboBox(access);
    m_themeCombo->setObjectName(QStringLiteral("themeCombo"));
    m_themeCombo->addItems({QStringLiteral("System Default"), QStringLiteral("Light"), QStringLiteral("Dark")});
    m_themeCombo->setToolTip(QStringLiteral("Application color theme"));
    accessForm->addRow(QStringLiteral("Theme:"), m_themeCombo);
    m_previewButton = button(QStringLiteral("Preview Changes"), access, "previewButton", true);
    m_previewButton->setToolTip(QStringLiteral("Apply changes temporarily to preview them"));
    accessForm->addRow(m_previewButton);
    layout->addWidget(access);

    // The figures every send path uses, read from the code that sends; none can be changed.
    auto* defaults = new QGroupBox(QStringLiteral("Email Defaults"), content);
    auto* defaultsForm = new QFormLayout(defaults);
    auto figure = [defaults](const QString& text, const char* name) {
        auto* label = new QLabel(text, defaults);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        return label;
    };
    defaultsForm->addRow(QStringLiteral("Batch Size:"),
                         figure(QStringLiteral("%1 emails per batch").arg(BatchConfig().batch_size), "batchSizeValue"));
    defaultsForm->addRow(
        QStringLiteral("Daily Limit:"),
        figure(QStringLiteral("%1 emails a day for each provider account").arg(EmailProvider::DEFAULT_DAILY_LIMIT),
               "dailyLimitValue"));
    defaultsForm->addRow(QStringLiteral("Attempts:"),
                         figure(QStringLiteral("Up to %1 per message; a time-out or a rate-limit reply is tried again")
                                    .arg(RetryPolicy().max_retries),
                                "attemptsValue"));
    defaultsForm->addRow(hint(QStringLiteral("Every send uses these figures. ") +
                                  QString::fromLatin1(EmailProvider::DAILY_LIMIT_FIXED_NOTE),
                              defaults, "emailDefaultsNote"));
    layout->addWidget(defaults);

    auto* privacy = new QGroupBox(QStringLiteral("Privacy && Compliance"), content);
    auto* privacyForm = new QFormLayout(privacy);
    m_unsubLink = new QCheckBox(QStringLiteral("Add unsubscribe link to all emails"), privacy);
    m_unsubLink->setObjectName(QStringLiteral("unsubLinkCheck"));
    m_unsubLink->setChecked(true);
    m_unsubLink->setEnabled(false);
    m_unsubLink->setToolTip(QStringLiteral("Required for CAN-SPAM/GDPR compliance - always enabled"));
    m_unsubLink->setStyleSheet(QStringLiteral("QCheckBox:disabled { color: #27ae60; }"
                                              "QCheckBox::indicator:checked:disabled { background-color: #27ae60; "
                                              "border: 1px solid #27ae60; border-radius: 2px; }"));
    privacyForm->addRow(m_unsubLink);
    m_trackOpens = new QCheckBox(QStringLiteral("Track email opens"), privacy);
    m_trackOpens->setObjectName(QStringLiteral("trackOpensCheck"));
    m_trackOpens->setEnabled(false);
    m_trackOpens->setToolTip(QStringLiteral("Requires SendGrid with Open Tracking enabled"));
    privacyForm->addRow(m_trackOpens);
    m_trackClicks = new QCheckBox(QStringLiteral("Track link clicks"), privacy);
    m_trackClicks->setObjectName(QStringLiteral("trackClicksCheck"));
    m_trackClicks->setEnabled(false);
    m_trackClicks->setToolTip(QStringLiteral("Requires SendGrid with Click Tracking enabled"));
    privacyForm->addRow(m_trackClicks);
    privacyForm->addRow(hint(QStringLiteral("Open and click tracking are switched on and off in your SendGrid "
                                            "account; these boxes show what it offers and change nothing here."),
                             privacy, "trackingNote"));
    layout->addWidget(privacy);

    auto* data = new QGroupBox(QStringLiteral("Data Management"), content);
    auto* dataForm = new QFormLayout(data);
    m_databasePath = lineEdit(data, "databasePathEdit");
    m_databasePath->setReadOnly(true);
    set_themed_style_sheet(m_databasePath, QStringLiteral("background-color: #f0f0f0; color: #2c3e50;"));
    QString dbPath;
    try {
        const auto eng = engine();
        dbPath = eng->path().isEmpty() ? Engine::maskUrl(eng->url())
                                       : QDir::toNativeSeparators(QFileInfo(eng->path()).absoluteFilePath());
    } catch (const std::exception& e) {
        logger()->warn("Could not tell the database location: {}", e.what());
    }
    m_databasePath->setText(dbPath);
    m_databasePath->setToolTip(plain_tool_tip(dbPath));
    m_databasePath->setCursorPosition(0);
    dataForm->addRow(QStringLiteral("Database:"), m_databasePath);
    m_exportButton = button(QStringLiteral("Export All Data..."), data, "exportButton", true);
    m_exportButton->setToolTip(QStringLiteral("Export all subscribers and campaigns to CSV files"));
    dataForm->addRow(m_exportButton);
    layout->addWidget(data);

    layout->addStretch();
    return scrollTab(content, this);
}

// The few texts drawn in fixed colours follow the theme; "system" is drawn with the light colours.
void SettingsView::applyThemeColours() {
    const bool dark = m_theme->get_theme() == ThemeMode::DARK;
    applyScaledSizes();
    const QString colour = dark ? QStringLiteral("#b0b8c0") : QStringLiteral("#666");
    // The palette's link colour is too dark on the dark window: the link takes one that reads on either.
    m_apiKeyLink->setText(QStringLiteral("<a href=\"https://app.sendgrid.com/settings/api_keys\" style=\"color: %1;\">"
                                         "Get your API key from SendGrid</a>")
                              .arg(dark ? QStringLiteral("#6cb6f0") : QStringLiteral("#1f6fb2")));
    for (QLabel* label : findChildren<QLabel*>()) {
        if (!label->property("settingsHint").toBool())
            continue;
        const bool small = label->property("hintSize").toBool() || !label->property("hintSize").isValid();
        label->setStyleSheet(resolve_text_sizes(QStringLiteral("color: %1;").arg(colour) +
                                                (small ? HINT_STYLE : QString()) +
                                                label->property("hintExtra").toString()));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Load, change marking, preview

void SettingsView::_load_settings() {
    m_suppress = true;
    try {
        const QVariant provider = m_settings->get_value(SettingsManager::KEY_PROVIDER);
        const bool smtp = provider.toString() == QLatin1String("smtp");
        m_providerCards->set_selected(smtp ? QStringLiteral("smtp") : QStringLiteral("sendgrid"));
        if (provider.isValid() && !smtp && provider.toString() != QLatin1String("sendgrid"))
            m_settings->log_unused_value(SettingsManager::KEY_PROVIDER, provider, QStringLiteral("sendgrid"));

        for (CredentialType type :
             {CredentialType::SENDGRID_API_KEY, CredentialType::SMTP_PASSWORD, CredentialType::IMAP_PASSWORD}) {
            m_stored[slot(type)] = m_credentials->exists(type);
            m_memoryOnly[slot(type)] = m_stored[slot(type)] && m_credentials->held_in_memory_only(type);
            refreshSecretField(type);
        }

        m_smtpHost->setText(m_settings->get_value(SettingsManager::KEY_SMTP_HOST, QString()).toString());
        const QVariant storedPort = m_settings->get_value(SettingsManager::KEY_SMTP_PORT);
        bool portOk = false;
        const int port = storedPort.isValid() ? storedPort.toString().trimmed().toInt(&portOk) : DEFAULT_SMTP_PORT;
        const bool portUsable = !storedPort.isValid() || (portOk && port >= 1 && port <= 65535);
        m_smtpPort->setValue(portUsable ? port : DEFAULT_SMTP_PORT);
        if (!portUsable)
            m_settings->log_unused_value(SettingsManager::KEY_SMTP_PORT, storedPort,
                                         QString::number(DEFAULT_SMTP_PORT));
        const QVariant tls = m_settings->get_value(SettingsManager::KEY_SMTP_USE_TLS, true);
        bool useTls = tls.toBool();
        if (tls.typeId() == QMetaType::QString) {
            useTls = tls.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            if (!useTls && tls.toString().compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
                m_settings->log_unused_value(SettingsManager::KEY_SMTP_USE_TLS, tls, QStringLiteral("false"));
        }
        m_smtpTls->setChecked(useTls);
        m_smtpUsername->setText(m_settings->get_value(SettingsManager::KEY_SMTP_USERNAME, QString()).toString());

        m_fontSize->setValue(m_settings->get_font_size());
        m_themeCombo->setCurrentIndex(static_cast<int>(m_settings->get_theme_mode()));

        m_orgName->setText(m_settings->get_organization_name());
        m_orgAddress->setPlainText(m_settings->get_organization_address());
        m_fromName->setText(m_settings->get_sender_name());
        m_fromEmail->setText(m_settings->get_sender_email());
        m_replyTo->setText(m_settings->get_reply_to());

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
        const bool imapPortUsable = imapPort >= 1 && imapPort <= 65535;
        m_imapPort->setValue(imapPortUsable ? imapPort : SettingsManager::DEFAULT_IMAP_PORT);
        if (!imapPortUsable)
            m_settings->log_unused_value(SettingsManager::KEY_IMAP_PORT, imapPort,
                                         QString::number(SettingsManager::DEFAULT_IMAP_PORT));
        m_imapSsl->setChecked(m_settings->get_imap_use_ssl());
        m_imapUsername->setText(m_settings->get_imap_username());
        const QString folder = m_settings->get_imap_folder();
        m_imapFolder->setText(folder.isEmpty() ? QStringLiteral("INBOX") : folder);

        m_inboxScanning->setChecked(!imapHost.trimmed().isEmpty());

        _on_provider_changed();
        _on_unsub_method_changed();
        _on_inbox_scanning_changed();
        _on_imap_cred_source_changed();
        updateSenderPreview();
        _update_config_path();
        _update_config_status();
    } catch (const std::exception& e) {
        logger()->error("Failed to load settings: {}", e.what());
    }
    m_changed = false;
    m_saveStatus->clear();
    m_suppress = false;
}

void SettingsView::_connect_signals() {
    for (QLineEdit* e : {m_apiKey, m_smtpHost, m_smtpUsername, m_smtpPassword, m_unsubEmail, m_imapHost, m_imapUsername,
                         m_imapPassword, m_imapFolder, m_orgName, m_fromName, m_fromEmail, m_replyTo})
        connect(e, &QLineEdit::textChanged, this, &SettingsView::markChanged);
    connect(m_orgAddress, &QPlainTextEdit::textChanged, this, &SettingsView::markChanged);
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

void SettingsView::markChanged() {
    if (m_suppress)
        return;
    m_changed = true;
    setStatus(m_saveStatus, QStringLiteral("Unsaved changes"), COLOUR_WARNING);
    _update_config_status();
}

void SettingsView::updateSenderPreview() {
    const QString name = m_fromName->text().isEmpty() ? QStringLiteral("Newsletter") : m_fromName->text();
    const QString address = m_fromEmail->text().isEmpty() ? SAMPLE_SENDER : m_fromEmail->text();
    const QString reply = m_replyTo->text().isEmpty() ? address : m_replyTo->text();
    m_senderPreview->setText(QStringLiteral("From: %1 <%2>\nReply-To: %3")
                                 .arg(visibleControls(name), visibleControls(address), visibleControls(reply)));
}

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
    removeButton(type)->setEnabled(stored);
}

void SettingsView::_on_preview() {
    m_theme->apply_font_size(m_fontSize->value());
    m_theme->apply_theme(static_cast<ThemeMode>(m_themeCombo->currentIndex()));
    setStatus(m_saveStatus, QStringLiteral("Preview active - save to keep changes"), COLOUR_WORKING);
}

// ---------------------------------------------------------------------------------------------------------------
// Validation, save, reset

bool SettingsView::_validate_settings(QStringList* errors) const {
    QStringList out;
    const QString provider = selectedProvider();
    if (provider == QLatin1String("sendgrid")) {
        const QString key = m_apiKey->text().trimmed();
        if (key.isEmpty() && !m_stored[slot(CredentialType::SENDGRID_API_KEY)])
            out << QStringLiteral("SendGrid API key is required");
        else if (!key.isEmpty() && !key.startsWith(QLatin1String(KEY_PREFIX)))
            out << keyPrefixMessage("SendGrid API key should start with");
    }
    const QString smtpHost = m_smtpHost->text().trimmed();
    if (provider == QLatin1String("smtp") && smtpHost.isEmpty())
        out << QStringLiteral("SMTP host is required");
    if (hasBlank(smtpHost))
        out << QStringLiteral("SMTP host must not contain spaces");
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

void SettingsView::_on_save() {
    QStringList errors;
    if (!_validate_settings(&errors)) {
        QString text = QStringLiteral("Please fix the following errors:\n");
        for (const QString& e : errors)
            text += QStringLiteral("\n- ") + e;
        MessageBox::warning(this, QStringLiteral("Validation Error"), text);
        return;
    }
    m_suppress = true;
    try {
        // Secrets the system store did not keep: said on the page, never shown as saved.
        QStringList notKept;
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
        storeSecret(CredentialType::SENDGRID_API_KEY, m_apiKey->text().trimmed(), "API key");
        storeSecret(CredentialType::SMTP_PASSWORD, m_smtpPassword->text(), "SMTP password");

        const int fontSize = m_fontSize->value();
        const auto mode = static_cast<ThemeMode>(m_themeCombo->currentIndex());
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

        m_settings->set_email_provider(selectedProvider().isEmpty() ? QStringLiteral("sendgrid") : selectedProvider());
        m_settings->set_value(SettingsManager::KEY_SMTP_HOST, m_smtpHost->text().trimmed());
        m_settings->set_value(SettingsManager::KEY_SMTP_PORT, m_smtpPort->typed_port().value_or(m_smtpPort->value()));
        m_settings->set_value(SettingsManager::KEY_SMTP_USE_TLS, m_smtpTls->isChecked());
        m_settings->set_value(SettingsManager::KEY_SMTP_USERNAME, m_smtpUsername->text().trimmed());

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

        if (!m_useSmtpCredentials)
            storeSecret(CredentialType::IMAP_PASSWORD, m_imapPassword->text(), "IMAP password");

        const bool written = m_settings->sync();
        updateStorageBadge();
        _update_config_status();
        m_suppress = false;
        const QString secretsText = unstored_secrets_message(notKept);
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
        if (secretsText.isEmpty())
            setStatus(m_saveStatus, QStringLiteral("Settings saved"), COLOUR_SUCCESS);
        else
            setStatus(m_saveStatus, secretsText + QStringLiteral(" The other settings were saved."), COLOUR_WARNING);
        emit settings_saved();
    } catch (const std::exception& e) {
        m_suppress = false;
        logger()->error("Failed to save settings: {}", e.what());
        MessageBox::critical(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to save settings:\n\n") +
                                 redact_secrets(QString::fromUtf8(e.what()), knownSecrets()));
    }
}

void SettingsView::_on_reset() {
    const auto answer = MessageBox::question(this, QStringLiteral("Reset Settings"),
                                             QStringLiteral("Are you sure you want to reset all settings to "
                                                            "defaults?\n\nThis will not affect your stored "
                                                            "credentials."),
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        _reset_to_defaults();
}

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
    m_useSmtpCredentials = true;
    m_imapHost->clear();
    m_imapUsername->clear();
    m_imapPassword->clear();
    m_imapPort->setValue(SettingsManager::DEFAULT_IMAP_PORT);
    m_imapSsl->setChecked(true);
    m_imapFolder->setText(QStringLiteral("INBOX"));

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
    m_suppress = false;
    markChanged();
}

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
    m_stored[slot(type)] = m_credentials->exists(type);
    m_memoryOnly[slot(type)] = m_stored[slot(type)] && m_credentials->held_in_memory_only(type);
    if (m_stored[slot(type)]) {
        MessageBox::critical(this, QStringLiteral("Error"),
                             QStringLiteral("The stored %1 could not be removed.").arg(secret_display_name(type)));
    } else {
        logger()->info("Removed the stored {}", secret_display_name(type));
    }
    refreshSecretField(type);
    _update_config_status();
}

// ---------------------------------------------------------------------------------------------------------------
// Provider, unsubscribe and inbox rules

QString SettingsView::selectedProvider() const {
    return m_providerCards->get_selected().value_or(QString());
}

void SettingsView::_on_provider_changed(const QString& provider_id) {
    const QString provider = provider_id.isEmpty() ? selectedProvider() : provider_id;
    if (provider == QLatin1String("sendgrid")) {
        m_sendgridGroup->setTitle(QStringLiteral("SendGrid Configuration (Active)"));
        m_smtpGroup->setTitle(QStringLiteral("SMTP Configuration"));
    } else if (provider == QLatin1String("smtp")) {
        m_sendgridGroup->setTitle(QStringLiteral("SendGrid Configuration"));
        m_smtpGroup->setTitle(QStringLiteral("SMTP Configuration (Active)"));
        m_subscriptionTracking = m_clickTracking = m_openTracking = TrackingState::UNDETERMINED;
        ++m_trackingGeneration;
    }
    _update_unsubscribe_method_availability();
    _update_tracking_checkboxes_availability();
    m_imapCredCards->set_card_enabled(QStringLiteral("smtp_creds"), provider == QLatin1String("smtp"),
                                      QStringLiteral("Only available when using SMTP provider"));
    if (provider == QLatin1String("sendgrid") && m_imapCredCards->get_selected() == QStringLiteral("smtp_creds"))
        m_imapCredCards->set_selected(QStringLiteral("separate_creds"));
    _update_config_path();
}

void SettingsView::_update_unsubscribe_method_availability() {
    const QString provider = selectedProvider();
    const QString tracking = QStringLiteral("sendgrid_tracking");
    const QString mailto = QStringLiteral("mailto");
    auto select = [this](const QString& id) {
        if (m_unsubCards->get_selected() != id)
            m_unsubCards->set_selected(id);
    };
    if (provider == QLatin1String("smtp")) {
        m_unsubCards->set_card_enabled(tracking, false,
                                       QStringLiteral("Requires SendGrid with Subscription Tracking enabled"));
        m_unsubCards->set_card_enabled(mailto, true);
        select(mailto);
    } else if (provider == QLatin1String("sendgrid")) {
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
        case TrackingState::UNDETERMINED: {
            const QString why = QStringLiteral("Test SendGrid connection to check tracking status");
            m_unsubCards->set_card_enabled(tracking, false, why);
            m_unsubCards->set_card_enabled(mailto, false, why);
            break;
        }
        }
    }
}

void SettingsView::_update_tracking_checkboxes_availability() {
    const bool sendgrid = selectedProvider() == QLatin1String("sendgrid");
    auto apply = [sendgrid](QCheckBox* box, TrackingState state, const QString& onTip, const QString& offTip) {
        if (sendgrid && state == TrackingState::ON) {
            box->setEnabled(true);
            box->setToolTip(onTip);
            return;
        }
        box->setEnabled(false);
        box->setChecked(false);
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

void SettingsView::_on_inbox_scanning_changed() {
    const bool on = m_inboxScanning->isChecked();
    m_imapCredCards->setVisible(on);
    m_imapGroup->setVisible(on);
    _update_config_path();
}

void SettingsView::_on_imap_cred_source_changed(const QString& source_id) {
    const QString source = source_id.isEmpty() ? m_imapCredCards->get_selected().value_or(QString()) : source_id;
    m_useSmtpCredentials = source == QLatin1String("smtp_creds");
    m_imapCredentialRows->setVisible(!m_useSmtpCredentials);
    _update_config_path();
}

void SettingsView::_update_config_path() {
    QList<ConfigurationPathBanner::Step> steps;
    const QString provider = selectedProvider();
    if (provider == QLatin1String("sendgrid"))
        steps.append({QStringLiteral("SendGrid"), true});
    else if (provider == QLatin1String("smtp"))
        steps.append({QStringLiteral("SMTP"), true});
    else {
        m_banner->clear_path();
        return;
    }
    const QString method = m_unsubCards->get_selected().value_or(QString());
    if (method == QLatin1String("sendgrid_tracking"))
        steps.append({QStringLiteral("SendGrid Tracking"), true});
    else if (method == QLatin1String("mailto"))
        steps.append({QStringLiteral("Email Request"), true});
    else {
        steps.append({QStringLiteral("Unsubscribe"), false});
        m_banner->set_path_steps(steps);
        return;
    }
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

void SettingsView::_update_config_status() {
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
    set_themed_style_sheet(m_sendgridStatus,
                           sgText == QLatin1String("Configured") ? QStringLiteral("color: #27ae60; font-weight: bold;")
                           : sgText == QLatin1String("Invalid key format") ? QStringLiteral("color: #e67e22;")
                                                                           : QStringLiteral("color: #6c7a89;"));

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

// ---------------------------------------------------------------------------------------------------------------
// Connection tests

bool SettingsView::secretStored(CredentialType type) const {
    return m_stored[slot(type)];
}

QLineEdit* SettingsView::secretField(CredentialType type) const {
    switch (type) {
    case CredentialType::SENDGRID_API_KEY:
        return m_apiKey;
    case CredentialType::SMTP_PASSWORD:
        return m_smtpPassword;
    case CredentialType::IMAP_PASSWORD:
        return m_imapPassword;
    }
    return m_apiKey;
}

QPushButton* SettingsView::removeButton(CredentialType type) const {
    switch (type) {
    case CredentialType::SENDGRID_API_KEY:
        return m_apiKeyRemove;
    case CredentialType::SMTP_PASSWORD:
        return m_smtpPasswordRemove;
    case CredentialType::IMAP_PASSWORD:
        return m_imapPasswordRemove;
    }
    return m_apiKeyRemove;
}

QString SettingsView::effectiveSecret(CredentialType type) const {
    QString typed = secretField(type)->text();
    if (type == CredentialType::SENDGRID_API_KEY)
        typed = typed.trimmed();
    if (!typed.isEmpty() || !m_stored[slot(type)])
        return typed;
    return m_credentials->retrieve(type).value_or(QString());
}

QStringList SettingsView::knownSecrets() const {
    return {m_apiKey->text().trimmed(), m_smtpPassword->text(), m_imapPassword->text()};
}

void SettingsView::setStatus(QLabel* label, const QString& text, const char* colour) {
    label->setText(text);
    if (colour)
        set_themed_style_sheet(label, QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

void SettingsView::_test_sendgrid() {
    runSendGridTest(false);
}

void SettingsView::runSendGridTest(bool at_load) {
    if (m_sendgridThread) {
        m_sendgridTestStatus->setText(QStringLiteral("Test already in progress..."));
        return;
    }
    const QString key = effectiveSecret(CredentialType::SENDGRID_API_KEY);
    if (key.isEmpty()) {
        setStatus(m_sendgridTestStatus, QStringLiteral("Enter an API key first"), COLOUR_WARNING);
        return;
    }
    if (!key.startsWith(QLatin1String(KEY_PREFIX)) || key.size() <= 20) {
        setStatus(m_sendgridTestStatus, keyPrefixMessage("API key should start with"), COLOUR_FAILURE);
        return;
    }
    startSendGridTest(key, at_load);
}

void SettingsView::startSendGridTest(const QString& key, bool at_load) {
    setStatus(m_sendgridTestStatus, QStringLiteral("Testing connection..."), COLOUR_WORKING);
    m_sendgridTest->setEnabled(false);
    auto* worker = new SendGridTestWorker(key);
    QThread* thread = startWorker(worker, &SendGridTestWorker::finished);
    const int generation = m_trackingGeneration;
    connect(worker, &SendGridTestWorker::finished, this,
            [this, generation, at_load](const SendGridTestWorker::Result& r) {
                _on_sendgrid_test_finished(r, generation, at_load);
            });
    connect(thread, &QThread::finished, this, [this] { m_sendgridThread = nullptr; });
    m_sendgridThread = thread;
    thread->start();
}

void SettingsView::_on_sendgrid_test_finished(const SendGridTestWorker::Result& result) {
    _on_sendgrid_test_finished(result, m_trackingGeneration, false);
}

void SettingsView::_on_sendgrid_test_finished(const SendGridTestWorker::Result& result, int generation, bool at_load) {
    if (m_closed)
        return;
    m_sendgridTest->setEnabled(true);
    m_sendgridThread = nullptr;
    // SMTP was chosen while the test ran: what it learnt must not come back through the rules.
    const bool current = generation == m_trackingGeneration;
    if (result.unexpected) {
        setStatus(m_sendgridTestStatus, QStringLiteral("Error: ") + result.message, COLOUR_FAILURE);
        m_subscriptionTracking = m_clickTracking = m_openTracking = TrackingState::UNDETERMINED;
    } else if (!result.connected) {
        setStatus(m_sendgridTestStatus, QStringLiteral("Connection failed: ") + result.message, COLOUR_FAILURE);
        emit sendgrid_test_finished();
        return;
    } else {
        QStringList on;
        QStringList unknown;
        const std::pair<const char*, TrackingState> states[] = {{"Subscription Tracking", result.subscription},
                                                                {"Click Tracking", result.click},
                                                                {"Open Tracking", result.open}};
        for (const auto& [name, state] : states) {
            if (state == TrackingState::ON)
                on << QString::fromLatin1(name);
            else if (state == TrackingState::UNDETERMINED)
                unknown << QString::fromLatin1(name);
        }
        QString text = QStringLiteral("\u2713 Connected | ");
        if (!on.isEmpty())
            text += QStringLiteral("Enabled: ") + on.join(QStringLiteral(", "));
        else if (unknown.isEmpty())
            text += QStringLiteral("No tracking services enabled");
        if (!unknown.isEmpty())
            text += (on.isEmpty() ? QString() : QStringLiteral(" | ")) + QStringLiteral("Could not check: ") +
                    unknown.join(QStringLiteral(", "));
        setStatus(m_sendgridTestStatus, text, COLOUR_SUCCESS);
        logger()->info("SendGrid connection test: {}", text);
        if (current) {
            m_subscriptionTracking = result.subscription;
            m_clickTracking = result.click;
            m_openTracking = result.open;
        }
    }
    if (current) {
        // The test at load belongs to the load: the selections it moves are no change of the user's.
        const bool suppressed = m_suppress;
        m_suppress = suppressed || at_load;
        _update_unsubscribe_method_availability();
        _update_tracking_checkboxes_availability();
        m_suppress = suppressed;
    }
    emit sendgrid_test_finished();
}

void SettingsView::_test_smtp() {
    if (m_smtpThread) {
        m_smtpTestStatus->setText(QStringLiteral("Test already in progress..."));
        return;
    }
    const QString host = m_smtpHost->text().trimmed();
    if (host.isEmpty()) {
        setStatus(m_smtpTestStatus, QStringLiteral("Enter SMTP host first"), COLOUR_WARNING);
        return;
    }
    if (hasBlank(host) || !m_smtpPort->hasAcceptableInput()) {
        setStatus(m_smtpTestStatus, QStringLiteral("Enter a valid SMTP host and port first"), COLOUR_WARNING);
        return;
    }
    const QString username = m_smtpUsername->text().trimmed();
    const QString password = effectiveSecret(CredentialType::SMTP_PASSWORD);
    if (!username.isEmpty() && password.isEmpty()) {
        setStatus(m_smtpTestStatus, QStringLiteral("Enter the SMTP password first"), COLOUR_WARNING);
        return;
    }
    setStatus(m_smtpTestStatus, QStringLiteral("Testing connection..."), COLOUR_WORKING);
    m_smtpTest->setEnabled(false);
    auto* worker = new SmtpTestWorker(host, m_smtpPort->value(), username, password, m_smtpTls->isChecked());
    QThread* thread = startWorker(worker, &SmtpTestWorker::finished);
    connect(worker, &SmtpTestWorker::finished, this, &SettingsView::_on_smtp_test_finished);
    connect(thread, &QThread::finished, this, [this] { m_smtpThread = nullptr; });
    m_smtpThread = thread;
    thread->start();
}

void SettingsView::_on_smtp_test_finished(bool ok, const QString& message) {
    if (m_closed)
        return;
    m_smtpTest->setEnabled(true);
    m_smtpThread = nullptr;
    setStatus(m_smtpTestStatus, message, ok ? COLOUR_SUCCESS : COLOUR_FAILURE);
    emit smtp_test_finished();
}

void SettingsView::_test_imap() {
    if (m_imapThread) {
        m_imapTestStatus->setText(QStringLiteral("Test already in progress..."));
        return;
    }
    const QString host = m_imapHost->text().trimmed();
    if (host.isEmpty()) {
        setStatus(m_imapTestStatus, QStringLiteral("Enter IMAP host first"), COLOUR_WARNING);
        return;
    }
    if (hasBlank(host) || !m_imapPort->hasAcceptableInput()) {
        setStatus(m_imapTestStatus, QStringLiteral("Enter a valid IMAP host and port first"), COLOUR_WARNING);
        return;
    }
    QString username;
    QString password;
    if (m_useSmtpCredentials) {
        username = m_smtpUsername->text().trimmed();
        if (username.isEmpty())
            username = m_settings->get_value(SettingsManager::KEY_SMTP_USERNAME, QString()).toString().trimmed();
        password = effectiveSecret(CredentialType::SMTP_PASSWORD);
        if (username.isEmpty() || password.isEmpty()) {
            setStatus(m_imapTestStatus, QStringLiteral("Configure SMTP credentials first"), COLOUR_WARNING);
            return;
        }
    } else {
        username = m_imapUsername->text().trimmed();
        password = effectiveSecret(CredentialType::IMAP_PASSWORD);
        if (username.isEmpty() || password.isEmpty()) {
            setStatus(m_imapTestStatus, QStringLiteral("Enter IMAP username and password"), COLOUR_WARNING);
            return;
        }
    }
    QString folder = m_imapFolder->text().trimmed();
    if (folder.isEmpty())
        folder = QStringLiteral("INBOX");
    setStatus(m_imapTestStatus, QStringLiteral("Testing..."), COLOUR_WORKING);
    m_imapTest->setEnabled(false);
    auto* worker = new ImapTestWorker(host, m_imapPort->value(), username, password, m_imapSsl->isChecked(), folder);
    QThread* thread = startWorker(worker, &ImapTestWorker::finished);
    connect(worker, &ImapTestWorker::finished, this, &SettingsView::_on_imap_test_finished);
    connect(thread, &QThread::finished, this, &SettingsView::_on_imap_thread_finished);
    m_imapThread = thread;
    m_imapWorker = worker;
    thread->start();
}

void SettingsView::_on_imap_test_finished(bool ok, const QString& message) {
    m_imapTest->setEnabled(true);
    const char* colour = ok                                                                  ? COLOUR_SUCCESS
                         : message.contains(QLatin1String("not found"), Qt::CaseInsensitive) ? COLOUR_WARNING
                                                                                             : COLOUR_FAILURE;
    setStatus(m_imapTestStatus, message, colour);
    emit imap_test_finished();
}

void SettingsView::_on_imap_thread_finished() {
    m_imapThread = nullptr;
    m_imapWorker = nullptr;
}

void SettingsView::_stop_imap_test_thread() {
    QThread* thread = m_imapThread;
    if (!thread)
        return;
    // From here the page hears nothing from this test; the thread and its worker delete themselves.
    disconnect(thread, nullptr, this, nullptr);
    if (m_imapWorker)
        disconnect(m_imapWorker, nullptr, this, nullptr);
    if (thread->isRunning()) {
        thread->quit();
        if (!thread->wait(2000))
            logger()->warn("IMAP connection test still running at close; it ends on its own");
    }
    m_imapThread = nullptr;
    m_imapWorker = nullptr;
    m_imapTest->setEnabled(true);
}

void SettingsView::cleanup() {
    m_closed = true;
    _stop_imap_test_thread();
    // The other tests and the export lose their listener; a short wait lets most of them end before the
    // process does. One that goes on ends on its own within its time-outs.
    for (QThread* thread : {m_sendgridThread.data(), m_smtpThread.data(), m_exportThread.data()}) {
        if (!thread)
            continue;
        disconnect(thread, nullptr, this, nullptr);
        thread->wait(2000);
    }
    m_sendgridThread = nullptr;
    m_smtpThread = nullptr;
    m_exportThread = nullptr;
}

void SettingsView::closeEvent(QCloseEvent* event) {
    _stop_imap_test_thread();
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------------------------
// Export

void SettingsView::_on_export_data() {
    const QString folder = folderChooser()
                               ? folderChooser()(this)
                               : QFileDialog::getExistingDirectory(this, QStringLiteral("Select Export Folder"),
                                                                   QDir::homePath(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    _export_to(folder);
}

void SettingsView::_export_to(const QString& folder) {
    if (m_exportThread)
        return;
    const QString timestamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    m_exportButton->setEnabled(false);
    auto* worker = new DataExportWorker(folder, timestamp);
    QThread* thread = startWorker(worker, &DataExportWorker::finished);
    connect(worker, &DataExportWorker::finished, this,
            [this, folder](const DataExportWorker::Result& r) { _on_export_finished(r, folder); });
    connect(thread, &QThread::finished, this, [this] { m_exportThread = nullptr; });
    m_exportThread = thread;
    thread->start();
}

void SettingsView::_on_export_finished(const DataExportWorker::Result& result, const QString& folder) {
    if (m_closed)
        return;
    m_exportButton->setEnabled(true);
    m_exportThread = nullptr;
    if (!result.ok) {
        MessageBox::critical(this, QStringLiteral("Export Failed"),
                             QStringLiteral("Failed to export data:\n\n") + result.error);
    } else if (result.files.isEmpty()) {
        MessageBox::information(this, QStringLiteral("Export Complete"),
                                QStringLiteral("No data to export. Database is empty."));
    } else {
        QString text = QStringLiteral("Data exported to:\n") + QDir::toNativeSeparators(folder) +
                       QStringLiteral("\n\nFiles created:");
        for (const QString& line : result.files)
            text += QStringLiteral("\n\u2022 ") + line;
        MessageBox::information(this, QStringLiteral("Export Complete"), text);
    }
    emit export_finished();
}

} // namespace vonnel
