/*
 * Runs a modal set-up dialog whose pages sit in a stack, with m_index naming the page that header,
 * buttons and focus follow. Next lets the current page validate and save; moving then leaves the
 * old page, writes the progress file and enters the new page. Pages hand over their entries as
 * JSON records, gathered under fixed keys for the progress file, the closing summary and the final
 * settings. Finishing stores credentials first, then settings, syncs them to disk and puts the old
 * settings back if that fails. A new dialog resumes from the progress file when there is one.
 */
#include "ui/wizards/getting_started_wizard.h"

#include "services/credential_store.h"
#include "services/settings_manager.h"
#include "ui/components/message_box.h"
#include "ui/components/tab_order.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "ui/settings/unstored_secrets.h"
#include "ui/wizards/completion_step.h"
#include "ui/wizards/database_step.h"
#include "ui/wizards/email_config_step.h"
#include "ui/wizards/import_step.h"
#include "ui/wizards/sender_step.h"
#include "ui/wizards/welcome_step.h"
#include "utils/file_writing.h"
#include "utils/json_writer.h"
#include "utils/logging.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.wizards.getting_started_wizard");
    return l;
}

// Key i names the record of m_steps[i], so order and length must match the page list and the loops
// up to 5. The completion page has no key because it only shows the others' data. These texts are
// also the keys in saved progress files and in _apply_settings; renaming one makes older progress
// for that page go unread.
const char* const STEP_KEYS[] = {"welcome", "database", "email_config", "sender", "import"};

// Appends the value to out, recursing through objects only; anything else, arrays included, is
// written by JsonWriter on the current line. Members are indented by 2 * (depth + 1) blanks and
// the closing brace by 2 * depth, so an object nested at depth 1 has its members at 4 blanks and
// its brace at 2. The caller has already placed the text before the opening brace, which is why
// that brace gets no padding.
void writeIndented(QString& out, const OrderedJson& value, int depth) {
    const QString pad(2 * (depth + 1), QLatin1Char(' '));
    const QString closePad(2 * depth, QLatin1Char(' '));
    if (value.isObject()) {
        const auto& members = value.toObject();
        if (members.empty()) {
            out += QStringLiteral("{}");
            return;
        }
        out += QStringLiteral("{\n");
        for (size_t i = 0; i < members.size(); ++i) {
            out += pad + JsonWriter::quote(members[i].first) + QStringLiteral(": ");
            writeIndented(out, members[i].second, depth + 1);
            // The comma depends on the position, since JSON allows none after the last member.
            out += i + 1 < members.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
        }
        out += closePad + QLatin1Char('}');
        return;
    }
    out += JsonWriter::dumps(value);
}

QFrame* sunkenLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The #name selector keeps the grey background on the band itself and off the labels and buttons
// inside it, so the name must be usable as a style sheet identifier. setLayout hands the layout
// over to the new widget.
QWidget* band(QWidget* parent, const QString& name, QLayout* content) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->setAttribute(Qt::WA_StyledBackground);
    set_themed_style_sheet(w, QStringLiteral("#%1 { background-color: #f5f5f5; }").arg(name));
    content->setContentsMargins(20, 10, 20, 10);
    w->setLayout(content);
    return w;
}

} // namespace

// The order matters: buildUi creates the stack that the pages are added to, and loadProgress needs
// both the pages and the stack. Navigation is refreshed after loading because the restored page
// and entries decide which buttons are enabled, and focusStep in turn reads that state.
GettingStartedWizard::GettingStartedWizard(SettingsManager* settings, QWidget* parent)
    : HelpButtonMixin(parent), m_settings(settings) {
    setWindowTitle(QStringLiteral("Getting Started - Non-Profit Vonnel"));
    setModal(true);
    buildUi();
    // Positions are part of the contract: index 2 is cast to EmailConfigStep and the last index to
    // CompletionStep without a check, and indexes 0 to 4 pair with STEP_KEYS. The list is complete
    // before any signal is connected, as _update_navigation looks pages up in it.
    m_steps = {new WelcomeStep(this), new DatabaseStep(this), new EmailConfigStep(this),
               new SenderStep(this),  new ImportStep(this),   new CompletionStep(this)};
    for (BaseWizardStep* s : m_steps) {
        // Pages scroll when a large font makes them taller than the screen.
        m_stack->addWidget(scroll_body(s, m_stack));
        connect(s, &BaseWizardStep::validation_changed, this, [this] { _update_navigation(); });
        connect(s, &BaseWizardStep::busy_changed, this, [this] { _update_navigation(); });
    }
    loadProgress();
    _update_navigation();
    focusStep();
    size_to_screen(this);
}

void GettingStartedWizard::buildUi() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* headerLayout = new QHBoxLayout();
    m_header = new QLabel(this);
    set_themed_style_sheet(m_header, QStringLiteral("font-size: 0.9em; color: #666;"));
    headerLayout->addWidget(m_header);
    layout->addWidget(band(this, QStringLiteral("wizardHeader"), headerLayout));
    layout->addWidget(sunkenLine(this));
    m_stack = new QStackedWidget(this);
    // Stretch 1 gives spare height to the pages, while header and button bands keep their own
    // height.
    layout->addWidget(m_stack, 1);
    layout->addWidget(sunkenLine(this));

    auto* buttons = new QHBoxLayout();
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_back = new QPushButton(QStringLiteral("Back"), this);
    m_skip = new QPushButton(QStringLiteral("Skip"), this);
    m_next = new QPushButton(QStringLiteral("Next"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_back->setObjectName(QStringLiteral("backButton"));
    m_skip->setObjectName(QStringLiteral("skipButton"));
    m_next->setObjectName(QStringLiteral("nextButton"));
    // Push buttons in a dialog are auto-default unless told otherwise and would take over Enter
    // when focused. Switching that off leaves Next as the button Enter presses.
    for (QPushButton* b : {m_cancel, m_back, m_skip})
        b->setAutoDefault(false);
    m_next->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    buttons->addWidget(m_back);
    buttons->addWidget(m_skip);
    buttons->addWidget(m_next);
    layout->addWidget(band(this, QStringLiteral("wizardButtons"), buttons));

    connect(m_back, &QPushButton::clicked, this, &GettingStartedWizard::onBack);
    connect(m_next, &QPushButton::clicked, this, &GettingStartedWizard::onNext);
    connect(m_skip, &QPushButton::clicked, this, &GettingStartedWizard::onSkip);
    connect(m_cancel, &QPushButton::clicked, this, &GettingStartedWizard::onCancel);
}

QString GettingStartedWizard::data_folder() {
    return QDir::homePath() + QStringLiteral("/.quarrin-vonnel");
}

QString GettingStartedWizard::progress_file_path() {
    return data_folder() + QStringLiteral("/wizard_progress.json");
}

// Only the marker's existence counts, not its content; a leftover progress file has no say here.
bool GettingStartedWizard::should_show_wizard() {
    return !QFileInfo::exists(data_folder() + QStringLiteral("/wizard_completed"));
}

void GettingStartedWizard::mark_wizard_complete() {
    QDir().mkpath(data_folder());
    QFile marker(data_folder() + QStringLiteral("/wizard_completed"));
    // Append mode creates the marker when it is absent and does not truncate one that is already
    // there.
    if (marker.open(QIODevice::WriteOnly | QIODevice::Append)) {
        marker.close();
        marker.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    }
    logger()->info("Wizard marked as complete");
}

// Derives all button states from m_index and the current page, so it must run after either
// changes. The header counts from 1: index 2 reads "Step 3 of 6". A busy page blocks Next and
// Skip, while Back and Cancel stay usable. Skip is hidden on pages that are not optional and on
// the last one, but merely disabled while an optional page is busy.
void GettingStartedWizard::_update_navigation() {
    BaseWizardStep* current = m_steps.at(size_t(m_index));
    const bool last = m_index == STEP_COUNT - 1;
    m_header->setText(QStringLiteral("Step %1 of %2: %3").arg(m_index + 1).arg(STEP_COUNT).arg(current->title()));
    m_back->setEnabled(m_index > 0);
    m_skip->setVisible(current->is_optional() && !last);
    m_skip->setEnabled(current->is_optional() && !current->is_busy());
    m_next->setText(last ? QStringLiteral("Finish") : QStringLiteral("Next"));
    m_next->setEnabled(current->is_valid() && !current->is_busy());
}

// Call this after _update_navigation: the fallback picks Cancel when Next is disabled, since a
// disabled button cannot take the focus.
void GettingStartedWizard::focusStep() {
    // Each step opens on its first field; a step without one on its way on.
    if (!focus_first_field(m_steps.at(size_t(m_index))))
        (m_next->isEnabled() ? m_next : m_cancel)->setFocus();
}

void GettingStartedWizard::_go_to_step(int index) {
    // An index outside 0 to 5 is ignored before the current page is told anything.
    if (index < 0 || index >= STEP_COUNT)
        return;
    // on_leave comes before the save, so whatever the page settles while being left is in the
    // record. m_index still names the page being left: going from page 1 to page 2 writes
    // current_index 1.
    m_steps.at(size_t(m_index))->on_leave();
    saveProgress();
    m_index = index;
    m_stack->setCurrentIndex(index);
    BaseWizardStep* entered = m_steps.at(size_t(index));
    // The page is entered before the buttons are refreshed and the focus is set, so both see the
    // state on_enter leaves behind.
    entered->on_enter();
    if (qobject_cast<CompletionStep*>(entered))
        refreshSummary();
    _update_navigation();
    focusStep();
}

void GettingStartedWizard::refreshSummary() {
    auto* completion = static_cast<CompletionStep*>(m_steps.at(STEP_COUNT - 1));
    completion->set_missing_secrets(missingSecrets());
    completion->set_summary_data(_collect_all_data());
}

QStringList GettingStartedWizard::missingSecrets() const {
    auto* email = static_cast<EmailConfigStep*>(m_steps.at(2));
    const QString choice = email->provider_choice()->currentText();
    QStringList out;
    // The two choices exclude each other, so the list holds one name at most; any other choice
    // gives an empty list. With SMTP chosen, an empty password field is fine as long as the
    // credential store has a password.
    if (choice == EmailConfigStep::CHOICE_SENDGRID && email->api_key().isEmpty() &&
        !get_credential_store()->exists(CredentialType::SENDGRID_API_KEY))
        out << secret_display_name(CredentialType::SENDGRID_API_KEY);
    if (choice == EmailConfigStep::CHOICE_SMTP && email->smtp_password().isEmpty() &&
        !get_credential_store()->exists(CredentialType::SMTP_PASSWORD))
        out << secret_display_name(CredentialType::SMTP_PASSWORD);
    return out;
}

void GettingStartedWizard::onBack() {
    if (m_index > 0)
        _go_to_step(m_index - 1);
}

void GettingStartedWizard::onNext() {
    BaseWizardStep* current = m_steps.at(size_t(m_index));
    // The checks short-circuit: save runs only on a page that validated, and a failure of either
    // keeps the wizard where it is. This holds for the last page too, before _finish_wizard.
    if (current->is_busy() || !current->validate() || !current->save())
        return;
    if (m_index < STEP_COUNT - 1)
        _go_to_step(m_index + 1);
    else
        _finish_wizard();
}

// Neither validate nor save is called, so a skipped page may hold incomplete entries. Its get_data
// still goes into the record, both for the progress file and for _apply_settings.
void GettingStartedWizard::onSkip() {
    const BaseWizardStep* current = m_steps.at(size_t(m_index));
    if (current->is_optional() && !current->is_busy() && m_index < STEP_COUNT - 1)
        _go_to_step(m_index + 1);
}

void GettingStartedWizard::onCancel() {
    // Saved with m_index unchanged, so the next run opens on the page where Cancel was pressed.
    saveProgress();
    reject();
}

OrderedJson GettingStartedWizard::_collect_all_data() const {
    OrderedJson record = OrderedJson::object();
    for (int i = 0; i < 5; ++i)
        record.insert(QString::fromLatin1(STEP_KEYS[i]), m_steps.at(size_t(i))->get_data());
    return record;
}

// Wraps the record in the two members loadProgress looks for, for example "current_index": 2
// beside "steps"; the names must stay the same on both sides.
QString GettingStartedWizard::progress_json(int index, const OrderedJson& steps) {
    OrderedJson root = OrderedJson::object();
    root.insert(QStringLiteral("current_index"), index);
    root.insert(QStringLiteral("steps"), steps);
    QString out;
    writeIndented(out, root, 0);
    return out;
}

// A failure is only logged, so an unwritable folder never stops the user from moving between pages
// or cancelling.
void GettingStartedWizard::saveProgress() {
    const QString path = progress_file_path();
    QString error;
    if (!QDir().mkpath(data_folder())) {
        error = QStringLiteral("cannot create folder %1").arg(data_folder());
    } else {
        // No value from write_whole_file means success and becomes the empty text tested below.
        error = write_whole_file(path, progress_json(m_index, _collect_all_data()).toUtf8()).value_or(QString());
    }
    if (error.isEmpty())
        logger()->debug("Wizard progress saved to {}", path);
    else
        logger()->warn("Failed to save wizard progress: {}", error);
}

// No file means a fresh start on the first page. Any problem ends the loading with a warning
// instead of keeping the wizard from opening. Pages are filled in order, so if "email_config" is
// not an object, the database page keeps its restored entries, later pages keep their defaults and
// the index stays 0.
void GettingStartedWizard::loadProgress() {
    QFile file(progress_file_path());
    if (!file.exists())
        return;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        const std::optional<OrderedJson> root = OrderedJson::parse(file.readAll());
        if (!root)
            throw std::runtime_error("the file is not JSON");
        if (!root->isObject())
            throw std::runtime_error("the file does not hold an object");
        if (const OrderedJson* steps = root->find(QStringLiteral("steps"))) {
            if (!steps->isObject())
                throw std::runtime_error("'steps' is not an object");
            // Starts at 1: the welcome page's record is written but not read back.
            for (int i = 1; i < 5; ++i) {
                const OrderedJson* record = steps->find(QString::fromLatin1(STEP_KEYS[i]));
                // A missing, null or empty record leaves the page's defaults alone, as set_data is
                // not called for it.
                if (!record || record->isNull())
                    continue;
                if (!record->isObject())
                    throw std::runtime_error(std::string("'") + STEP_KEYS[i] + "' is not an object");
                if (record->size() > 0)
                    m_steps.at(size_t(i))->set_data(*record);
            }
        }
        qint64 index = 0;
        if (const OrderedJson* stored = root->find(QStringLiteral("current_index"))) {
            if (!stored->isInteger())
                throw std::runtime_error("'current_index' is not a whole number");
            index = stored->toInteger();
        }
        // The range is checked on the 64-bit value before narrowing, so 4294967298 is rejected
        // instead of turning into 2. An index out of range keeps the restored entries but stays on
        // the first page.
        if (index >= 0 && index < STEP_COUNT) {
            m_index = int(index);
            m_stack->setCurrentIndex(m_index);
            BaseWizardStep* entered = m_steps.at(size_t(m_index));
            // Restoring bypasses _go_to_step, which would save over the progress just read, so the
            // entry work is repeated here, including the summary when the last page is resumed.
            entered->on_enter();
            if (qobject_cast<CompletionStep*>(entered))
                refreshSummary();
        }
        logger()->info("Wizard progress restored");
    } catch (const std::exception& e) {
        logger()->warn("Failed to load wizard progress: {}", e.what());
    }
}

bool GettingStartedWizard::_apply_settings(const OrderedJson& record) {
    // A missing or wrongly typed record becomes an empty object, so the lookups below need no null
    // checks.
    auto member = [&record](const char* name) {
        const OrderedJson* m = record.find(QString::fromLatin1(name));
        return m && m->isObject() ? *m : OrderedJson::object();
    };
    const OrderedJson sender = member("sender");
    const OrderedJson email = member("email_config");
    const QString provider = record_text(email, QStringLiteral("provider"));
    const bool smtp = provider == EmailConfigStep::CHOICE_SMTP;
    const bool sendgrid = provider == EmailConfigStep::CHOICE_SENDGRID;

    // Everything is checked before anything is written, so a refused Finish leaves the stores as they were.
    std::optional<int> port;
    const QString portText = record_text(email, QStringLiteral("smtp_port")).trimmed();
    // The port matters only for SMTP. "587" is accepted; "0", "70000" and "abc" are refused. A
    // blank text leaves port unset, and the stored port is then not touched.
    if (smtp && !portText.isEmpty()) {
        bool ok = false;
        const int value = portText.toInt(&ok);
        if (!ok || value < 1 || value > 65535) {
            MessageBox::warning(this, QStringLiteral("Validation Error"),
                                QStringLiteral("The SMTP port must be a whole number from 1 to 65535.\n\n"
                                               "Go back to the Email Provider step to correct it."));
            return false;
        }
        port = value;
    }

    // Secrets are read from the page itself, since the record is also what goes into the progress
    // file. An empty field adds nothing to the list, which leaves a secret already in the store as
    // it is.
    auto* emailStep = static_cast<EmailConfigStep*>(m_steps.at(2));
    struct Secret {
        CredentialType type;
        QString value;
    };
    std::vector<Secret> secrets;
    if (sendgrid && !emailStep->api_key().isEmpty())
        secrets.push_back({CredentialType::SENDGRID_API_KEY, emailStep->api_key()});
    if (smtp && !emailStep->smtp_password().isEmpty())
        secrets.push_back({CredentialType::SMTP_PASSWORD, emailStep->smtp_password()});
    QStringList notKept;
    // The provider flags exclude each other, so there is one secret at most. Storing it comes
    // before the first settings write, so a refusal here returns with the settings untouched.
    for (const Secret& s : secrets) {
        const StorageResult result = get_credential_store()->store(s.type, s.value);
        if (!result.success) {
            MessageBox::critical(
                this, QStringLiteral("Error"),
                QStringLiteral("Failed to store credential: %1").arg(result.error_message.value_or(QString())));
            return false;
        }
        // A successful store can still carry a message; that goes to the log, while the user is
        // told only when the secret was not persisted.
        if (result.error_message && !result.error_message->isEmpty())
            logger()->warn("{}: {}", toString(s.type), *result.error_message);
        if (!result.persisted)
            notKept << secret_display_name(s.type);
    }
    // Held in memory only: the set-up goes on, but the user learns it is not kept.
    if (!notKept.isEmpty())
        MessageBox::warning(this, QStringLiteral("Not Stored"),
                            unstored_secrets_message(notKept, QStringLiteral(" in Settings > Email Provider")));

    // The sender fields were checked without their surrounding blanks; that is what is stored.
    const std::pair<const char*, void (SettingsManager::*)(const QString&)> senderFields[] = {
        {"org_name", &SettingsManager::set_organization_name},
        {"sender_name", &SettingsManager::set_sender_name},
        {"sender_email", &SettingsManager::set_sender_email},
        {"reply_to", &SettingsManager::set_reply_to},
    };
    // A field that is blank after trimming is passed over, so an earlier value stays: emptying a
    // field here does not clear the setting.
    for (const auto& [name, setter] : senderFields)
        if (const QString text = record_text(sender, QString::fromLatin1(name)).trimmed(); !text.isEmpty())
            (m_settings->*setter)(text);

    // Any other provider choice writes no provider settings, leaving the earlier ones in force.
    if (sendgrid) {
        m_settings->set_email_provider(QStringLiteral("sendgrid"));
    } else if (smtp) {
        m_settings->set_email_provider(QStringLiteral("smtp"));
        if (const QString host = record_text(email, QStringLiteral("smtp_host")); !host.isEmpty())
            m_settings->set_value(SettingsManager::KEY_SMTP_HOST, host);
        if (port)
            m_settings->set_value(SettingsManager::KEY_SMTP_PORT, *port);
        if (const QString user = record_text(email, QStringLiteral("smtp_user")); !user.isEmpty())
            m_settings->set_value(SettingsManager::KEY_SMTP_USERNAME, user);
        // Unlike host, port and user, this is written on every SMTP finish; a record without the
        // flag counts as TLS on.
        m_settings->set_value(SettingsManager::KEY_SMTP_USE_TLS,
                              record_flag(email, QStringLiteral("smtp_use_tls"), true));
    }
    logger()->info("Wizard settings applied to application");
    return true;
}

void GettingStartedWizard::_finish_wizard() {
    const OrderedJson record = _collect_all_data();
    // Must be taken before _apply_settings changes anything, as put_back restores from it. A
    // setting newly written there needs its key in this list too, or a failed sync would leave the
    // new value in effect.
    const QHash<QString, QVariant> before = m_settings->stored_values(
        {SettingsManager::KEY_ORG_NAME, SettingsManager::KEY_SENDER_NAME, SettingsManager::KEY_SENDER_EMAIL,
         SettingsManager::KEY_REPLY_TO, SettingsManager::KEY_PROVIDER, SettingsManager::KEY_SMTP_HOST,
         SettingsManager::KEY_SMTP_PORT, SettingsManager::KEY_SMTP_USERNAME, SettingsManager::KEY_SMTP_USE_TLS});
    if (!_apply_settings(record))
        return;
    // Written now, not at exit: a file that cannot be written keeps the wizard open with its entries and its
    // progress, and nothing is marked as set up.
    if (!m_settings->sync()) {
        // What was not written is not left in effect either: a Cancel now leaves the settings as they were, and
        // Finish applies the entries again.
        m_settings->put_back(before);
        const QString reason = m_settings->sync_failure_reason();
        MessageBox::critical(this, QStringLiteral("Error"),
                             QStringLiteral("The settings could not be saved: the settings file %1 cannot be "
                                            "written%2.\n\nMake the file writable and press Finish again.")
                                 .arg(QDir::toNativeSeparators(m_settings->file_name()),
                                      reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
        return;
    }
    // Removed only once the settings are on disk, so a failed Finish can still be resumed. Failing
    // to delete it is logged and does not hold up completion.
    if (QFile::exists(progress_file_path()) && !QFile::remove(progress_file_path()))
        logger()->warn("Failed to delete wizard progress file: {}", progress_file_path());
    const OrderedJson import = [&record] {
        const OrderedJson* m = record.find(QStringLiteral("import"));
        return m ? *m : OrderedJson::object();
    }();
    // Stays empty unless the import record says outright that the import is not skipped; a missing
    // record or flag counts as skipped.
    QString file;
    if (!record_flag(import, QStringLiteral("skip_import"), true))
        file = record_text(import, QStringLiteral("import_file"));
    logger()->info("Getting Started wizard completed");
    emit wizard_completed(file);
    accept();
}

} // namespace vonnel
