/*
 * Collects one subscriber through a SubscriberForm and hands it to a receiver by signal, without
 * storing it here. Save runs onSave(), which validates, copies the fields into a
 * SubscriberFormData and emits subscriber_added. The receiver answers through
 * report_save_result(), whose two values onSave() reads once the database step is over. Only a
 * successful outcome clears the form and accepts the dialog.
 */
#include "ui/dialogs/add_subscriber_dialog.h"

#include "ui/components/database_write.h"
#include "ui/components/theme_manager.h"
#include "ui/components/window_sizing.h"
#include "ui/widgets/tag_selection_widget.h"
#include "utils/logging.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {
// The static is built on the first call, not at program load; later calls return a copy of it.
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.dialogs.add_subscriber_dialog");
    return l;
}
} // namespace

AddSubscriberDialog::AddSubscriberDialog(Session& session, QWidget* parent, DuplicateChecker duplicate_checker)
    : HelpButtonMixin(parent), m_session(session), m_duplicateChecker(std::move(duplicate_checker)) {
    setWindowTitle(QStringLiteral("Add Subscriber"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(scaled(12));
    const int m = scaled(16);
    layout->setContentsMargins(m, m, m, m);
    QDialogButtonBox* buttons = nullptr;
    m_form = SubscriberForm::add_to(session, this, layout, buttons);
    connect(buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, this, &AddSubscriberDialog::onSave);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Comes after the form is in the layout, because size_to_screen() works from the layout's
    // preferred size.
    _restore_geometry();
    size_to_screen(this);
}

bool AddSubscriberDialog::validate() {
    return m_form->validate(m_duplicateChecker, QStringLiteral("Email already exists"));
}

SubscriberFormData AddSubscriberDialog::get_form_data() const {
    SubscriberFormData d;
    d.email = m_form->email();
    d.name = m_form->name();
    d.consent_given = m_form->consent_given();
    d.consent_date = m_form->consent_date();
    d.tags = m_form->tags_text();
    return d;
}

// Consent returns to checked with the opt-in time set to now, and both error labels are hidden so
// no old message stays beside an empty field.
void AddSubscriberDialog::clear_form() {
    m_form->emailEdit->clear();
    m_form->nameEdit->clear();
    m_form->tagWidget->clear_selection();
    m_form->consentBox->setChecked(true);
    m_form->set_opt_in(DateTime::now());
    m_form->emailError->hide();
    m_form->nameError->hide();
}

void AddSubscriberDialog::set_email(const QString& text) {
    m_form->emailEdit->setText(text);
}

void AddSubscriberDialog::set_name(const QString& text) {
    m_form->nameEdit->setText(text);
}

void AddSubscriberDialog::report_save_result(bool saved, const QString& error) {
    m_saved = saved;
    m_saveError = error;
}

void AddSubscriberDialog::onSave() {
    const QString failure = QStringLiteral("Failed to add subscriber: %1");
    SubscriberFormData data;
    // Forgets the previous attempt: after a failed save m_saved holds false, and without this
    // reset a retry that gets no report would show that old result.
    m_saved.reset();
    m_saveError.clear();
    // The duplicate check reads the database and the receiver writes it: both may wait for another program.
    const bool emitted = run_database_step(this, failure, [this, &data] {
        if (!validate()) {
            logger()->debug("Form validation failed");
            return false;
        }
        data = get_form_data();
        logger()->info("Adding subscriber: {}", data.email);
        // The receiver has to call report_save_result() before this emit returns; a queued
        // connection would answer after m_saved has been read.
        emit subscriber_added(data);
        return true;
    });
    if (!emitted)
        return;
    // On a failure nothing is lost: the form keeps what was typed so the user can correct it or cancel.
    if (!SubscriberForm::report_outcome(this, m_saved, failure.arg(m_saveError),
                                        QStringLiteral("Subscriber '%1' added successfully!").arg(data.email)))
        return;
    clear_form();
    accept();
}

} // namespace vonnel
