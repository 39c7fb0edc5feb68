/*
 * Fills a form with one subscriber, remembers what was loaded, and hands the changed record to
 * whoever is connected. set_subscriber_data() writes the widgets and the loaded values together;
 * has_unsaved_changes() and rollback() work from those values. Save validates, looks for a
 * concurrent edit, emits subscriber_updated and then reads the answer that report_save_result()
 * left in m_saved and m_saveError. The dialog is accepted only if that outcome is reported as
 * good; otherwise it stays open.
 */
#include "ui/dialogs/edit_subscriber_dialog.h"

#include "models/subscriber.h"
#include "models/tag_text.h"
#include "ui/components/database_write.h"
#include "ui/components/message_box.h"
#include "ui/components/theme_colours.h"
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
// The logger is fetched at the first call, not while static objects are being initialised, and is
// then reused.
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.dialogs.edit_subscriber_dialog");
    return l;
}
} // namespace

EditSubscriberDialog::EditSubscriberDialog(Session& session, qint64 subscriber_id, QWidget* parent,
                                           DuplicateChecker duplicate_checker, ConflictChecker conflict_checker)
    : HelpButtonMixin(parent), m_session(session), m_subscriberId(subscriber_id),
      m_duplicateChecker(std::move(duplicate_checker)), m_conflictChecker(std::move(conflict_checker)) {
    setWindowTitle(QStringLiteral("Edit Subscriber"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto* idLabel = new QLabel(QStringLiteral("Subscriber ID: %1").arg(subscriber_id), this);
    set_themed_style_sheet(idLabel, QStringLiteral("color: gray; font-size: 0.85em;"));
    layout->addWidget(idLabel);
    QDialogButtonBox* buttons = nullptr;
    // add_to() hands the button box back through the last argument, so the two connections below
    // can only be made after this call.
    m_form = SubscriberForm::add_to(session, this, layout, buttons);
    connect(buttons->button(QDialogButtonBox::Save), &QPushButton::clicked, this, &EditSubscriberDialog::onSave);
    connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &EditSubscriberDialog::onCancel);

    _restore_geometry();
    size_to_screen(this);
}

void EditSubscriberDialog::set_subscriber_data(const QString& email, const std::optional<QString>& name,
                                               bool consent_given, const OptDateTime& consent_date, const QString& tags,
                                               const OptDateTime& updated_at) {
    m_form->emailEdit->setText(email);
    m_form->nameEdit->setText(name.value_or(QString()));
    const QStringList names = Subscriber::split_tags(tags);
    m_form->tagWidget->set_selected_tags(names);
    // Names the master list lacks become chips of their own, so saving does not drop them.
    m_form->tagWidget->add_unlisted_tags(names);
    m_form->consentBox->setChecked(consent_given);
    // Without a consent date the form is given the current time as a starting value, while
    // m_loaded below keeps the date as missing.
    m_form->set_opt_in(consent_date.value_or(DateTime::now()));

    EditSubscriberData loaded;
    loaded.id = m_subscriberId;
    loaded.email = email;
    loaded.name = name.value_or(QString());
    loaded.consent_given = consent_given;
    loaded.consent_date = consent_date;
    loaded.tags = tags;
    loaded.original_updated_at = updated_at;
    m_loaded = loaded;
    // Read back from the widget and not from the tags text, so that has_unsaved_changes() later
    // compares two selections from the same source. It must follow both tag calls above, or
    // unlisted tags would count as a change at once.
    m_loadedTags = lowerSet(m_form->tagWidget->get_selected_tags());
    m_loadedUpdatedAt = updated_at;
    logger()->debug("Subscriber data set for editing: {}", email);
}

bool EditSubscriberDialog::validate() {
    std::function<bool(const QString&)> duplicate;
    // Stays empty when no checker is set. Otherwise the form's check of a bare email gets this
    // subscriber's id added, so the checker can tell the subscriber's own address from one that
    // belongs to somebody else.
    if (m_duplicateChecker)
        duplicate = [this](const QString& email) { return m_duplicateChecker(email, m_subscriberId); };
    return m_form->validate(duplicate, QStringLiteral("Email already exists for another subscriber"));
}

EditSubscriberData EditSubscriberDialog::get_form_data() const {
    EditSubscriberData d;
    d.id = m_subscriberId;
    d.email = m_form->email();
    d.name = m_form->name();
    d.consent_given = m_form->consent_given();
    d.consent_date = m_form->consent_date();
    d.tags = m_form->tags_text();
    // The time stamp from loading travels with the new values, so the receiver can see which state
    // of the record the edit started from.
    d.original_updated_at = m_loadedUpdatedAt;
    return d;
}

void EditSubscriberDialog::rollback() {
    if (!m_loaded)
        return;
    // A copy is needed: set_subscriber_data() takes references and replaces m_loaded while it
    // still uses them.
    const EditSubscriberData l = *m_loaded;
    set_subscriber_data(l.email, l.name, l.consent_given, l.consent_date, l.tags, l.original_updated_at);
}

// Only stores the answer; onSave() reads it as soon as the emission returns.
void EditSubscriberDialog::report_save_result(bool saved, const QString& error) {
    m_saved = saved;
    m_saveError = error;
}

// A set of keys ignores order and repeats, so picking the same two tags in reverse order is no
// change.
QSet<QString> EditSubscriberDialog::lowerSet(const QStringList& names) {
    QSet<QString> out;
    for (const QString& n : names)
        out.insert(TagText::key(n));
    return out;
}

bool EditSubscriberDialog::has_unsaved_changes() const {
    // Before set_subscriber_data() has run there is nothing to compare with, so nothing counts as
    // changed.
    if (!m_loaded)
        return false;
    if (m_form->emailEdit->text().trimmed().toLower() != m_loaded->email.toLower())
        return true;
    if (m_form->nameEdit->text().trimmed() != m_loaded->name)
        return true;
    if (m_form->consentBox->isChecked() != m_loaded->consent_given)
        return true;
    return lowerSet(m_form->tagWidget->get_selected_tags()) != m_loadedTags;
}

void EditSubscriberDialog::onSave() {
    const QString failure = QStringLiteral("Failed to update subscriber: %1");
    // The duplicate and conflict checks read the database, the receiver writes it: each may wait for another
    // program, and a failure is shown here with the form left as it is.
    bool conflict = false;
    // False covers both a form that failed validation and a step that failed. The conflict leaves
    // through its own variable, so the question about it is asked after the database step is over.
    const bool checked = run_database_step(this, failure, [this, &conflict] {
        if (!validate()) {
            logger()->debug("Form validation failed");
            return false;
        }
        // Without a checker or a loaded time stamp there is nothing to compare, and the save goes
        // on as if there were no conflict.
        conflict = m_conflictChecker && m_loadedUpdatedAt && m_conflictChecker(m_subscriberId, m_loadedUpdatedAt);
        return true;
    });
    if (!checked)
        return;
    if (conflict) {
        logger()->warn("Concurrent edit detected for subscriber {}", m_subscriberId);
        // Save stands for overwriting. Cancel is the default button, so overwriting takes a
        // deliberate choice.
        const auto answer = MessageBox::warning(
            this, QStringLiteral("Concurrent Edit Detected"),
            QStringLiteral("This subscriber has been modified by another user or process.\n\nWould you like to:\n"
                           "- Overwrite: Save your changes anyway\n- Cancel: Go back and review"),
            QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Save)
            return;
    }
    const EditSubscriberData data = get_form_data();
    logger()->info("Updating subscriber: id={}, email={}", data.id, data.email);
    // Clears the answer to an earlier attempt, so that a second Save cannot take it for its own.
    // An empty m_saved means that no receiver has answered yet.
    m_saved.reset();
    m_saveError.clear();
    // The receiver's work runs inside this step, which needs a direct connection: an answer from a
    // queued one would arrive after m_saved is read below.
    if (!run_database_step(this, failure, [this, &data] {
            emit subscriber_updated(data);
            return true;
        }))
        return;
    // On a failure the form stays open with the user's changes; the reason is shown here and on the status bar.
    if (!SubscriberForm::report_outcome(this, m_saved, failure.arg(m_saveError),
                                        QStringLiteral("Subscriber '%1' updated successfully!").arg(data.email)))
        return;
    accept();
}

void EditSubscriberDialog::onCancel() {
    // The question appears only if something differs from the loaded values; No is the default and
    // keeps the form open.
    if (has_unsaved_changes()) {
        const auto answer =
            MessageBox::question(this, QStringLiteral("Unsaved Changes"),
                                 QStringLiteral("You have unsaved changes. Are you sure you want to cancel?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    logger()->debug("Edit cancelled, rolling back changes");
    reject();
}

} // namespace vonnel
