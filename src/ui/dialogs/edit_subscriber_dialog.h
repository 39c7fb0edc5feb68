/*
 * Keeps two pictures of one subscriber: the widgets of a SubscriberForm, which the user changes,
 * and the values noted at loading. set_subscriber_data() sets both, and must run before
 * has_unsaved_changes() can report a change or rollback() has something to restore. The two
 * checkers are optional and supply the lookups that Save makes before it emits.
 */
#pragma once

#include "ui/dialogs/edit_subscriber_data.h"
#include "ui/dialogs/subscriber_form.h"
#include "ui/mixins/geometry_persistence_mixin.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace vonnel {

class Session;

// The form for changing one subscriber. Like the add dialog it writes nothing itself: Save emits the record and
// the receiver answers with report_save_result() during the emission.
class EditSubscriberDialog
    : public HelpButtonMixin<EditSubscriberDialog, GeometryPersistenceMixin<EditSubscriberDialog, QDialog>> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "edit_subscriber";
    static constexpr const char* GEOMETRY_ID = "edit_subscriber";
    static constexpr int GEOMETRY_DEFAULT_WIDTH = 450;
    static constexpr int GEOMETRY_DEFAULT_HEIGHT = 350;

    using DuplicateChecker = std::function<bool(const QString& email, qint64 subscriber_id)>;
    using ConflictChecker = std::function<bool(qint64 subscriber_id, const OptDateTime& updated_at)>;

    // The session is kept by reference and must outlive the dialog. The form starts without a
    // subscriber's data until set_subscriber_data() is called.
    EditSubscriberDialog(Session& session, qint64 subscriber_id, QWidget* parent = nullptr,
                         DuplicateChecker duplicate_checker = {}, ConflictChecker conflict_checker = {});

    void set_subscriber_data(const QString& email, const std::optional<QString>& name, bool consent_given,
                             const OptDateTime& consent_date, const QString& tags = QString(),
                             const OptDateTime& updated_at = std::nullopt);
    // Calls the duplicate checker if one is set, so it may read the database; onSave() runs it
    // inside a database step for that reason.
    bool validate();
    EditSubscriberData get_form_data() const;
    // Puts the loaded values back into the widgets; does nothing if none were loaded.
    void rollback();
    qint64 subscriber_id() const { return m_subscriberId; }
    void set_duplicate_checker(DuplicateChecker checker) { m_duplicateChecker = std::move(checker); }
    void set_conflict_checker(ConflictChecker checker) { m_conflictChecker = std::move(checker); }

    void report_save_result(bool saved, const QString& error = QString());
    bool has_unsaved_changes() const;

    SubscriberForm& form() { return *m_form; }

signals:
    void subscriber_updated(const vonnel::EditSubscriberData& data);

private:
    void onSave();
    void onCancel();
    static QSet<QString> lowerSet(const QStringList& names);

    Session& m_session;
    qint64 m_subscriberId;
    DuplicateChecker m_duplicateChecker;
    ConflictChecker m_conflictChecker;
    std::unique_ptr<SubscriberForm> m_form;
    // Empty until the first load; later loads replace it.
    std::optional<EditSubscriberData> m_loaded;
    // Tag keys as made by lowerSet(), not the tags as displayed.
    QSet<QString> m_loadedTags;
    OptDateTime m_loadedUpdatedAt;
    // Three states: empty while no answer has come, then true or false from report_save_result().
    std::optional<bool> m_saved;
    QString m_saveError;
};

} // namespace vonnel
