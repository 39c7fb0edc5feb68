/*
 * Lets the user pick an e-mail provider, shows the fields that provider needs and checks their
 * form. The text of the provider box steers everything: onProviderChanged() uses it to show a
 * group, validate() to pick the rules, and the getters to decide what to hand out. Each change of
 * provider or text field ends in _validate_and_update(). save() only logs, so the entered values
 * leave through get_data(), while the key and the password have getters of their own.
 */
#include "ui/wizards/email_config_step.h"

#include "ui/components/theme_colours.h"
#include "utils/logging.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.wizards.email_config_step");
    return l;
}
} // namespace

EmailConfigStep::EmailConfigStep(QWidget* parent) : BaseWizardStep(parent) {
    // The widgets must exist before validate() reads them. The first entry, CHOICE_NONE, needs no
    // details, so the step starts out valid.
    _setup_ui();
    set_optional(true);
    set_valid(validate());
}

void EmailConfigStep::_setup_ui() {
    BaseWizardStep::_setup_ui();
    QVBoxLayout* layout = main_layout();
    layout->addWidget(_create_title_label(QStringLiteral("Email Provider Configuration")));
    layout->addWidget(_create_description_label(QStringLiteral(
        "Configure your email sending service. You can skip this step and configure it later in Settings.")));
    layout->addWidget(_create_separator());

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Email Provider:"), this));
    m_provider = new QComboBox(this);
    // Filling the empty box selects its first entry and emits currentTextChanged. The connection
    // is made at the end of this method, so onProviderChanged() does not run while the groups and
    // the help label are still null.
    m_provider->addItems({CHOICE_NONE, CHOICE_SENDGRID, CHOICE_SMTP, CHOICE_LATER});
    row->addWidget(m_provider);
    row->addStretch();
    layout->addLayout(row);
    layout->addSpacing(10);

    auto* container = new QWidget(this);
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);

    m_sendgridGroup = new QGroupBox(QStringLiteral("SendGrid Configuration"), container);
    auto* sgForm = new QFormLayout(m_sendgridGroup);
    m_apiKey = new QLineEdit(m_sendgridGroup);
    m_apiKey->setEchoMode(QLineEdit::Password);
    m_apiKey->setPlaceholderText(KEY_PREFIX + QStringLiteral("xxxxxxxxxx..."));
    auto* keyRow = new QHBoxLayout();
    keyRow->addWidget(m_apiKey);
    m_showKey = new QPushButton(QStringLiteral("Show"), m_sendgridGroup);
    // Checkable, so that toggled carries the state that switches the echo mode below.
    m_showKey->setCheckable(true);
    keyRow->addWidget(m_showKey);
    sgForm->addRow(QStringLiteral("API Key:"), keyRow);
    m_test = new QPushButton(QStringLiteral("Test Connection"), m_sendgridGroup);
    sgForm->addRow(QString(), m_test);
    auto* note = new QLabel(QStringLiteral("Get your API key from: https://app.sendgrid.com/settings/api_keys"),
                            m_sendgridGroup);
    note->setTextFormat(Qt::PlainText);
    set_themed_style_sheet(note, QStringLiteral("font-size: 0.8em; color: #666;"));
    sgForm->addRow(QString(), note);
    containerLayout->addWidget(m_sendgridGroup);

    m_smtpGroup = new QGroupBox(QStringLiteral("SMTP Configuration"), container);
    auto* smtpForm = new QFormLayout(m_smtpGroup);
    m_host = new QLineEdit(m_smtpGroup);
    m_host->setPlaceholderText(QStringLiteral("smtp.example.org"));
    m_port = new QLineEdit(m_smtpGroup);
    m_port->setPlaceholderText(QStringLiteral("587"));
    // As on the settings page: without it the first send to a server lacking STARTTLS would fail.
    m_tls = new QCheckBox(QStringLiteral("Use TLS encryption"), m_smtpGroup);
    // The same default as set_data() uses for a record without smtp_use_tls.
    m_tls->setChecked(true);
    m_user = new QLineEdit(m_smtpGroup);
    m_user->setPlaceholderText(QStringLiteral("username"));
    m_password = new QLineEdit(m_smtpGroup);
    m_password->setEchoMode(QLineEdit::Password);
    smtpForm->addRow(QStringLiteral("SMTP Host:"), m_host);
    smtpForm->addRow(QStringLiteral("SMTP Port:"), m_port);
    smtpForm->addRow(QString(), m_tls);
    smtpForm->addRow(QStringLiteral("Username:"), m_user);
    smtpForm->addRow(QStringLiteral("Password:"), m_password);
    containerLayout->addWidget(m_smtpGroup);
    // Both groups start hidden to match CHOICE_NONE; onProviderChanged() shows one when its
    // provider is picked.
    m_sendgridGroup->hide();
    m_smtpGroup->hide();
    layout->addWidget(container);

    m_help = new QLabel(this);
    m_help->setWordWrap(true);
    set_themed_style_sheet(m_help, QStringLiteral("font-size: 0.85em; color: #666;"));
    layout->addWidget(m_help);
    layout->addStretch();
    m_status = new QLabel(this);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);

    connect(m_provider, &QComboBox::currentTextChanged, this, &EmailConfigStep::onProviderChanged);
    connect(m_showKey, &QPushButton::toggled, this,
            [this](bool on) { m_apiKey->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    connect(m_test, &QPushButton::clicked, this, &EmailConfigStep::testConnection);
    // The TLS box is not connected because validate() does not look at it.
    for (QLineEdit* field : {m_apiKey, m_host, m_port, m_user, m_password})
        connect(field, &QLineEdit::textChanged, this, [this] { _validate_and_update(); });
}

// Hiding both groups and clearing the help first means each branch only adds what its choice
// needs, and CHOICE_NONE ends with an empty page. Hidden fields keep their text, so switching back
// brings the entries up again.
void EmailConfigStep::onProviderChanged() {
    m_sendgridGroup->hide();
    m_smtpGroup->hide();
    m_help->clear();
    const QString choice = m_provider->currentText();
    if (choice == CHOICE_SENDGRID) {
        m_sendgridGroup->show();
        m_help->setText(QStringLiteral("SendGrid is recommended for reliable email delivery with analytics."));
    } else if (choice == CHOICE_SMTP) {
        m_smtpGroup->show();
        m_help->setText(QStringLiteral("Use SMTP for direct email server connection."));
    } else if (choice == CHOICE_LATER) {
        m_help->setText(QStringLiteral("You can configure email settings later from Settings > Email Provider."));
    }
    _validate_and_update();
}

bool EmailConfigStep::validate() {
    const QString choice = m_provider->currentText();
    if (choice == CHOICE_SENDGRID) {
        const QString key = m_apiKey->text().trimmed();
        // The trimmed key needs the prefix, in this exact case, and at least 11 characters:
        // "SG.12345678" passes, while "SG.1234567" with 10 does not.
        return key.startsWith(KEY_PREFIX) && key.size() > 10;
    }
    if (choice == CHOICE_SMTP) {
        // \A and \z bind the match to the whole text, so "587" passes while "58a" and an empty
        // port fail. The expression is static and is built once.
        static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
        return !m_host->text().trimmed().isEmpty() && digits.match(m_port->text().trimmed()).hasMatch();
    }
    // CHOICE_NONE and CHOICE_LATER ask for nothing, which is what lets the user move on without a
    // provider.
    return true;
}

// Looks at the text of the key alone and contacts no server. The result goes to the status label;
// the validity of the step is not touched.
void EmailConfigStep::testConnection() {
    const QString key = m_apiKey->text().trimmed();
    if (key.isEmpty()) {
        m_status->setText(QStringLiteral("Please enter an API key first"));
        set_themed_style_sheet(m_status, QStringLiteral("color: orange;"));
    } else if (key.startsWith(KEY_PREFIX)) {
        m_status->setText(QStringLiteral("API key format looks correct"));
        set_themed_style_sheet(m_status, QStringLiteral("color: green;"));
        // Only the outcome is logged, not the key.
        logger()->info("SendGrid API key validated (format check)");
    } else {
        m_status->setText(QStringLiteral("API key should start with '%1'").arg(KEY_PREFIX));
        set_themed_style_sheet(m_status, QStringLiteral("color: red;"));
    }
}

// Writes a log line and nothing else, and returns true for every choice, so this step does not
// hold the wizard back.
bool EmailConfigStep::save() {
    const QString choice = m_provider->currentText();
    if (choice == CHOICE_SENDGRID)
        logger()->info("SendGrid configuration saved");
    else if (choice == CHOICE_SMTP)
        logger()->info("SMTP configuration saved");
    else
        logger()->info("Email configuration skipped");
    return true;
}

// The provider is recorded by its display text. SMTP details are added only while SMTP is chosen,
// the port as typed text, and neither secret is included.
OrderedJson EmailConfigStep::get_data() const {
    OrderedJson data = OrderedJson::object();
    const QString choice = m_provider->currentText();
    data.insert(QStringLiteral("provider"), choice);
    if (choice == CHOICE_SMTP) {
        data.insert(QStringLiteral("smtp_host"), m_host->text());
        data.insert(QStringLiteral("smtp_port"), m_port->text());
        data.insert(QStringLiteral("smtp_user"), m_user->text());
        data.insert(QStringLiteral("smtp_use_tls"), m_tls->isChecked());
    }
    return data;
}

void EmailConfigStep::set_data(const OrderedJson& data) {
    const QString provider = record_text(data, QStringLiteral("provider"));
    // A provider the box does not list is ignored and the current choice stays. Rewording a
    // CHOICE_ constant would therefore make older records lose their provider here.
    if (!provider.isEmpty() && m_provider->findText(provider) >= 0)
        m_provider->setCurrentText(provider);
    const std::pair<const char*, QLineEdit*> fields[] = {
        {"smtp_host", m_host}, {"smtp_port", m_port}, {"smtp_user", m_user}};
    // Empty or absent entries leave their field alone. The fields are filled whichever provider is
    // chosen, even while their group is hidden.
    for (const auto& [name, field] : fields)
        if (const QString text = record_text(data, QString::fromLatin1(name)); !text.isEmpty())
            field->setText(text);
    // Unlike the text fields, the box is set on each call, and to checked when the record has no
    // flag.
    m_tls->setChecked(record_flag(data, QStringLiteral("smtp_use_tls"), true));
}

// The field may still hold a key after the user has moved to another provider, so the choice is
// checked first. The key is trimmed as in validate().
QString EmailConfigStep::api_key() const {
    return m_provider->currentText() == CHOICE_SENDGRID ? m_apiKey->text().trimmed() : QString();
}

// Returned untrimmed, since spaces can be part of a password.
QString EmailConfigStep::smtp_password() const {
    return m_provider->currentText() == CHOICE_SMTP ? m_password->text() : QString();
}

} // namespace vonnel
