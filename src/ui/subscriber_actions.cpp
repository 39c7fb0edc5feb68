/*
 * Carries out the subscriber commands of the main window, each with a modal dialog that lives on
 * the stack for the length of its exec(). The add, edit and delete dialogs hand their data back by
 * signal while still open, and the save or delete method writes it through the shared session. A
 * write that succeeds is followed by subscribers_changed, so that lists can reload, and by a
 * status bar message; a failed one is rolled back or reported and leaves the signal out. Import
 * and export do their work in their own dialogs and report a count here.
 */
#include "ui/subscriber_actions.h"

#include "models/database.h"
#include "models/subscriber.h"
#include "repositories/subscriber_repository.h"
#include "repositories/tag_repository.h"
#include "ui/components/database_write.h"
#include "ui/dialogs/add_subscriber_dialog.h"
#include "ui/dialogs/csv_export_dialog.h"
#include "ui/dialogs/delete_subscriber_dialog.h"
#include "ui/dialogs/edit_subscriber_dialog.h"
#include "ui/wizards/csv_import_wizard.h"
#include "utils/logging.h"
#include "utils/number_format.h"

#include <QMainWindow>
#include <QStatusBar>
#include <algorithm>
#include <exception>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.subscriber_actions");
    return l;
}

QString subscriberCount(qint64 count) {
    return counted(count, QStringLiteral("subscriber"), QStringLiteral("subscribers"));
}
} // namespace

SubscriberActions::SubscriberActions(Session& session, SubscriberRepository& subscribers, QMainWindow* window)
    : QObject(window), m_session(session), m_subscribers(subscribers), m_window(window) {}

void SubscriberActions::raiseWindow() {
    m_window->activateWindow();
    m_window->raise();
}

void SubscriberActions::add() {
    // The callback lets the dialog ask whether an address is already taken without knowing the
    // repository.
    AddSubscriberDialog dialog(m_session, m_window,
                               [this](const QString& email) { return m_subscribers.email_exists(email); });
    // The dialog is captured by reference: the connection ends when the dialog is destroyed, so
    // the lambda cannot run after it. The result goes back to the dialog, which is still open at
    // that point.
    connect(&dialog, &AddSubscriberDialog::subscriber_added, this, [this, &dialog](const SubscriberFormData& data) {
        QString error;
        const bool saved = save_new(data, &error);
        dialog.report_save_result(saved, error);
    });
    dialog.exec();
    raiseWindow();
}

// Returns false on failure and puts the reason in error, which may be null. The status bar tells
// only of success here; telling the user of a failure is left to the caller.
bool SubscriberActions::save_new(const SubscriberFormData& data, QString* error) {
    try {
        Subscriber subscriber(data.email, data.name);
        subscriber.set_consent_given(data.consent_given);
        subscriber.set_consent_date(data.consent_date);
        if (!data.tags.isEmpty())
            subscriber.set_tags(Subscriber::split_tags(data.tags));
        // The row and its tags share one commit: if keep_in_step() throws, the rollback takes the
        // new subscriber back too, and no row is left whose tags were not dealt with.
        m_subscribers.create(subscriber);
        TagRepository(m_session).keep_in_step(subscriber.get_tags());
        m_session.commit();
    } catch (const std::exception& e) {
        m_session.rollback();
        logger()->error("Failed to add subscriber: {}", e.what());
        if (error)
            *error = database_failure_reason(e);
        return false;
    }
    // Comes after the commit, so listeners that reload find the new row.
    emit subscribers_changed();
    m_window->statusBar()->showMessage(QStringLiteral("Subscriber added successfully"), 3000);
    return true;
}

void SubscriberActions::edit(qint64 subscriber_id) {
    std::optional<Subscriber> subscriber;
    try {
        // Read afresh by id, so the form starts from the stored row and not from what a list
        // shows. A failed read or a row that is gone ends the command with no dialog.
        subscriber = m_subscribers.get_by_id(subscriber_id);
    } catch (const std::exception& e) {
        logger()->error("Failed to load subscriber {}: {}", subscriber_id, e.what());
        return;
    }
    if (!subscriber)
        return;
    EditSubscriberDialog dialog(m_session, subscriber_id, m_window, [this](const QString& email, qint64 id) {
        // The subscriber's own address must not count as taken. Editing id 7, holders {7} give
        // false and the address may stay; holders {7, 12} give true because of 12.
        const std::vector<Subscriber> holders = m_subscribers.find_all_by_email(email);
        return std::any_of(holders.begin(), holders.end(), [id](const Subscriber& s) { return s.id != id; });
    });
    dialog.set_subscriber_data(subscriber->email(), subscriber->name(), subscriber->consent_given(),
                               subscriber->consent_date(), subscriber->tags().value_or(QString()),
                               subscriber->updated_at);
    connect(&dialog, &EditSubscriberDialog::subscriber_updated, this, [this, &dialog](const EditSubscriberData& data) {
        QString error;
        const bool saved = save_updated(data, &error);
        dialog.report_save_result(saved, error);
    });
    dialog.exec();
    raiseWindow();
}

bool SubscriberActions::save_updated(const EditSubscriberData& data, QString* error) {
    logger()->info("Saving subscriber id={}, name={}", data.id, data.name);
    try {
        // Loaded again when saving, since the row may have been deleted while the dialog was open.
        // The form's fields are then laid over the current row, and fields the form does not set
        // keep their stored values.
        std::optional<Subscriber> subscriber = m_subscribers.get_by_id(data.id);
        if (!subscriber) {
            logger()->error("Subscriber not found for update: id={}", data.id);
            m_window->statusBar()->showMessage(QStringLiteral("Error: Subscriber not found"), 5000);
            if (error)
                *error = QStringLiteral("Subscriber not found");
            return false;
        }
        subscriber->set_email(data.email);
        subscriber->set_name(data.name);
        subscriber->set_consent_given(data.consent_given);
        // Withdrawing consent keeps the date consent was last given, as revoking does everywhere else.
        if (data.consent_given)
            subscriber->set_consent_date(data.consent_date);
        // Taken before set_tags() replaces them, or the tags being removed would be lost to
        // keep_in_step(). With a, b before and b, c after, it receives a, b, b, c: the dropped a
        // as well as the new c.
        const QStringList before = subscriber->get_tags();
        subscriber->set_tags(Subscriber::split_tags(data.tags));
        m_subscribers.update(*subscriber);
        TagRepository(m_session).keep_in_step(before + subscriber->get_tags());
        m_session.commit();
    } catch (const std::exception& e) {
        m_session.rollback();
        logger()->error("Failed to update subscriber: {}", e.what());
        const QString reason = database_failure_reason(e);
        m_window->statusBar()->showMessage(QStringLiteral("Error updating subscriber: %1").arg(reason), 5000);
        if (error)
            *error = reason;
        return false;
    }
    emit subscribers_changed();
    m_window->statusBar()->showMessage(QStringLiteral("Subscriber updated successfully"), 3000);
    logger()->info("Updated subscriber id={}, name={}", data.id, data.name);
    return true;
}

void SubscriberActions::remove(const QList<qint64>& subscriber_ids) {
    if (subscriber_ids.isEmpty())
        return;
    QStringList emails;
    try {
        // Ids whose row is already gone add no address, so emails can be shorter than
        // subscriber_ids and the two must not be matched by position.
        for (qint64 id : subscriber_ids)
            if (auto s = m_subscribers.get_by_id(id))
                emails << s->email();
    } catch (const std::exception& e) {
        logger()->error("Failed to load subscribers for deletion: {}", e.what());
        return;
    }
    DeleteSubscriberDialog dialog(subscriber_ids, emails, m_window, false);
    connect(&dialog, &DeleteSubscriberDialog::deletion_confirmed, this,
            [this](const DeleteRequest& request) { delete_subscribers(request); });
    dialog.exec();
    raiseWindow();
}

// An id without a row is passed over and not treated as an error: of ids 3, 4 and 5 with 4 already
// gone, the result is 2. A result of 0 therefore means that the write went through and found
// nothing, while -1 means that it failed; whatever was counted before the failure is dropped.
int SubscriberActions::delete_subscribers(const DeleteRequest& request) {
    int deleted = 0;
    if (!run_database_write(m_window, m_session, QStringLiteral("Failed to delete subscribers: %1"), [&] {
            for (qint64 id : request.subscriber_ids)
                if (m_subscribers.delete_by_id(id))
                    ++deleted;
            return true;
        }))
        return -1;
    emit subscribers_changed();
    // The count of rows that were there to delete, not of the ids asked for.
    m_window->statusBar()->showMessage(QStringLiteral("Deleted %1").arg(subscriberCount(deleted)), 3000);
    return deleted;
}

void SubscriberActions::import() {
    CSVImportWizard wizard(m_session, m_window);
    connect(&wizard, &CSVImportWizard::import_completed, this, &SubscriberActions::import_completed);
    wizard.exec();
}

// The wizard has written the rows by itself, so the change is announced here on its behalf.
void SubscriberActions::import_completed(int count) {
    emit subscribers_changed();
    m_window->statusBar()->showMessage(
        QStringLiteral("Successfully imported %1").arg(subscriberCount(count)), 5000);
}

void SubscriberActions::export_subscribers() {
    CSVExportDialog dialog(m_session, m_window);
    connect(&dialog, &CSVExportDialog::export_completed, this, &SubscriberActions::export_completed);
    dialog.exec();
    raiseWindow();
}

// Exporting only reads the list, so subscribers_changed is not emitted.
void SubscriberActions::export_completed(int count) {
    // An export that found nobody wrote no file: the status bar says what the dialog said.
    m_window->statusBar()->showMessage(
        count == 0 ? QString::fromLatin1(CSVExportDialog::NOTHING_EXPORTED_TEXT)
                   : QStringLiteral("Successfully exported %1").arg(subscriberCount(count)),
        5000);
}

} // namespace vonnel
