/*
 * Builds the closing page of the setup wizard and the plain-text summary shown on it. The wizard's
 * record and the list of missing secrets come in through two setters. Both setters, and each entry
 * to the page, rebuild the label from the stored members through summaryLines, which adds the
 * secrets to what the static summary_text returns. That function joins the record with what
 * Settings, the credential store and DatabaseStep report at that moment, so the same record can
 * give a different text later.
 */
#include "ui/wizards/completion_step.h"

#include "services/credential_store.h"
#include "services/settings_manager.h"
#include "ui/components/theme_colours.h"
#include "ui/wizards/database_step.h"

#include "utils/logging.h"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace vonnel {

// The page takes no input, so it is valid from the start. _setup_ui is virtual, but called from a
// constructor it runs this class's version. It has to run before on_enter or either setter, which
// use m_summary without a null test.
CompletionStep::CompletionStep(QWidget* parent) : BaseWizardStep(parent) {
    _setup_ui();
    set_valid(true);
}

void CompletionStep::_setup_ui() {
    BaseWizardStep::_setup_ui();
    QVBoxLayout* layout = main_layout();
    auto* heading = new QLabel(QStringLiteral("Setup Complete!"), this);
    set_themed_style_sheet(heading, QStringLiteral("font-size: 1.8em; font-weight: bold; color: #27ae60;"));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addSpacing(10);
    auto* text = new QLabel(QStringLiteral("Congratulations! You've successfully set up Non-Profit Vonnel. You're ready "
                                           "to start managing your email subscribers."),
                            this);
    set_themed_style_sheet(text, QStringLiteral("font-size: 1.1em;"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addSpacing(20);

    auto* summaryGroup = new QGroupBox(QStringLiteral("Configuration Summary"), this);
    auto* summaryLayout = new QVBoxLayout(summaryGroup);
    m_summary = new QLabel(summaryGroup);
    // The entries are the user's own text.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    set_themed_style_sheet(m_summary, QStringLiteral("font-size: 0.9em;"));
    summaryLayout->addWidget(m_summary);
    layout->addWidget(summaryGroup);
    layout->addSpacing(20);

    auto* next = new QGroupBox(QStringLiteral("Next Steps"), this);
    auto* nextLayout = new QVBoxLayout(next);
    // The titles carry their own numbers and the blocks are laid out in array order, so moving or
    // adding an entry means renumbering the texts too.
    const char* const items[][2] = {
        {"1. Add Subscribers", "Import or manually add your email contacts"},
        {"2. Configure Email", "Set up your email provider if you haven't already"},
        {"3. Send Emails", "Create and send your first email campaign"},
    };
    for (const auto& item : items) {
        auto* block = new QWidget(next);
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(10, 5, 10, 5);
        auto* title = new QLabel(QString::fromUtf8(item[0]), block);
        set_themed_style_sheet(title, QStringLiteral("font-size: 0.9em; font-weight: bold;"));
        auto* desc = new QLabel(QString::fromUtf8(item[1]), block);
        set_themed_style_sheet(desc, QStringLiteral("font-size: 0.85em; color: #666;"));
        blockLayout->addWidget(title);
        blockLayout->addWidget(desc);
        nextLayout->addWidget(block);
    }
    layout->addWidget(next);
    // The stretch takes up the spare height, which keeps the closing hint at the bottom of a tall
    // page.
    layout->addStretch();
    auto* finish =
        new QLabel(QStringLiteral("Click 'Finish' to close the wizard and start using Non-Profit Vonnel."), this);
    finish->setAlignment(Qt::AlignCenter);
    set_themed_style_sheet(finish, QStringLiteral("color: #888; font-style: italic;"));
    layout->addWidget(finish);
}

bool CompletionStep::save() {
    get_logger("vonnel_app.ui.wizards.completion_step")->info("Wizard completed successfully");
    return true;
}

// Settings or stored credentials may have changed since the record was handed over, so the text is
// built again on each entry.
void CompletionStep::on_enter() {
    BaseWizardStep::on_enter();
    m_summary->setText(summaryLines());
}

void CompletionStep::set_summary_data(const OrderedJson& record) {
    m_record = record;
    m_summary->setText(summaryLines());
}

// Each setter replaces its own value and rebuilds the whole text, so the two may be called in
// either order. An empty list takes the secret lines away again.
void CompletionStep::set_missing_secrets(const QStringList& names) {
    m_missingSecrets = names;
    m_summary->setText(summaryLines());
}

// Each secret brings its own leading line break. That joins cleanly because summary_text always
// returns at least the database line.
QString CompletionStep::summaryLines() const {
    QString out = summary_text(m_record);
    for (const QString& name : m_missingSecrets)
        out += QStringLiteral("\n%1: Not stored - go Back to Email Provider to enter it, or enter it later in Settings")
                   .arg(name);
    return out;
}

QString CompletionStep::summary_text(const OrderedJson& record) {
    // A section that is absent or is not an object becomes an empty object, so the lookups below
    // fall back to their defaults. The result is a copy and does not point into the record.
    auto member = [&record](const char* name) {
        const OrderedJson* m = record.find(QString::fromLatin1(name));
        return m && m->isObject() ? *m : OrderedJson::object();
    };
    QStringList lines;

    const OrderedJson database = member("database");
    // The file in use, whichever folder was chosen: a chosen folder is created, the database does not move there.
    lines << QStringLiteral("Database: %1").arg(DatabaseStep::database_file_in_use());
    // With no database section the default is true, so the folder line appears only when the
    // record says use_default is false.
    if (!record_flag(database, QStringLiteral("use_default"), true))
        lines << QStringLiteral("Data folder: %1").arg(record_text(database, QStringLiteral("custom_path")));

    // A step left alone (skipped, or "Configure Later") keeps what Settings already hold: that is what is said.
    SettingsManager* settings = get_settings_manager();
    const QString provider = record_text(member("email_config"), QStringLiteral("provider"));
    // An empty text, the combo's prompt and "Configure Later" all mean that no provider was chosen
    // on this run. A stored provider is then named only if its key setting exists: "smtp" with an
    // empty host still gives "Not configured".
    if (provider.isEmpty() || provider == QLatin1String("Select a provider...") ||
        provider == QLatin1String("Configure Later")) {
        const QString stored = settings->get_email_provider();
        if (stored == QLatin1String("smtp") &&
            !settings->get_value(SettingsManager::KEY_SMTP_HOST).toString().isEmpty())
            lines << QStringLiteral("Email Provider: SMTP, as set in Settings");
        else if (stored == QLatin1String("sendgrid") &&
                 get_credential_store()->exists(CredentialType::SENDGRID_API_KEY))
            lines << QStringLiteral("Email Provider: SendGrid, as set in Settings");
        else
            lines << QStringLiteral("Email Provider: Not configured (can set later)");
    } else {
        lines << QStringLiteral("Email Provider: %1").arg(provider);
    }

    const OrderedJson sender = member("sender");
    QString name = record_text(sender, QStringLiteral("sender_name"));
    QString email = record_text(sender, QStringLiteral("sender_email"));
    // The stored sender is used only when both entries are empty, so a typed name is never paired
    // with a stored address. A record with a name and no address therefore ends as "Not
    // configured".
    if (name.isEmpty() && email.isEmpty()) {
        name = settings->get_value(SettingsManager::KEY_SENDER_NAME).toString();
        email = settings->get_value(SettingsManager::KEY_SENDER_EMAIL).toString();
    }
    // The two-argument arg() fills both places in one pass, so a sender name that itself contains
    // "%2" is shown as typed.
    if (!name.isEmpty() && !email.isEmpty())
        lines << QStringLiteral("Sender: %1 <%2>").arg(name, email);
    else
        lines << QStringLiteral("Sender: Not configured");

    const OrderedJson import = member("import");
    // A missing import section counts as skipped. If the import was not skipped but no file is
    // named, the summary has no import line at all.
    if (record_flag(import, QStringLiteral("skip_import"), true))
        lines << QStringLiteral("Import: Skipped");
    else if (const QString file = record_text(import, QStringLiteral("import_file")); !file.isEmpty())
        lines << QStringLiteral("Import: %1").arg(file);
    return lines.join(QLatin1Char('\n'));
}

} // namespace vonnel
