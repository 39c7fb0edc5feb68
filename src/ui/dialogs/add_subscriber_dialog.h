#pragma once

#include "ui/dialogs/subscriber_form.h"
#include "ui/dialogs/subscriber_form_data.h"
#include "ui/mixins/geometry_persistence_mixin.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

namespace vonnel {

class Session;

// The form for one new subscriber. It writes nothing: Save emits the form's record, the receiver saves it and
// answers with report_save_result() during the emission.
class AddSubscriberDialog
    : public HelpButtonMixin<AddSubscriberDialog, GeometryPersistenceMixin<AddSubscriberDialog, QDialog>> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "add_subscriber";
    static constexpr const char* GEOMETRY_ID = "add_subscriber";
    static constexpr int GEOMETRY_DEFAULT_WIDTH = 450;
    static constexpr int GEOMETRY_DEFAULT_HEIGHT = 350;

    using DuplicateChecker = std::function<bool(const QString& email)>;

    explicit AddSubscriberDialog(Session& session, QWidget* parent = nullptr, DuplicateChecker duplicate_checker = {});

    bool validate();
    SubscriberFormData get_form_data() const;
    void clear_form();
    void set_email(const QString& text);
    void set_name(const QString& text);
    void set_duplicate_checker(DuplicateChecker checker) { m_duplicateChecker = std::move(checker); }

    // Called by the receiver of subscriber_added: whether the subscriber was stored, and why not.
    void report_save_result(bool saved, const QString& error = QString());

    SubscriberForm& form() { return *m_form; }

signals:
    void subscriber_added(const vonnel::SubscriberFormData& data);

private:
    void onSave();

    Session& m_session;
    DuplicateChecker m_duplicateChecker;
    std::unique_ptr<SubscriberForm> m_form;
    std::optional<bool> m_saved;
    QString m_saveError;
};

} // namespace vonnel
