#pragma once

#include "ui/dialogs/delete_request.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace vonnel {

// Confirms a deletion. Subscribers are deleted for good, with their delivery history, so the dialog says so;
// more than one subscriber needs the confirmation box ticked.
class DeleteSubscriberDialog : public HelpButtonMixin<DeleteSubscriberDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "subscriber_list";

    DeleteSubscriberDialog(const QList<qint64>& subscriber_ids, const QStringList& subscriber_emails = {},
                           QWidget* parent = nullptr, bool allow_hard_delete = false);

    DeleteMode delete_mode() const { return m_mode; }
    QList<qint64> subscriber_ids() const { return m_ids; }
    int subscriber_count() const { return int(m_ids.size()); }

    QLabel* warning_label() const { return m_warning; }
    QListWidget* email_list() const { return m_list; }
    QCheckBox* confirm_box() const { return m_confirm; }
    QPushButton* delete_button() const { return m_deleteButton; }

signals:
    void deletion_confirmed(const vonnel::DeleteRequest& request);

private:
    void updateDeleteButton();
    void onDelete();

    QList<qint64> m_ids;
    DeleteMode m_mode = DeleteMode::HARD;
    QLabel* m_warning = nullptr;
    QListWidget* m_list = nullptr;
    QCheckBox* m_confirm = nullptr;
    QPushButton* m_deleteButton = nullptr;
};

} // namespace vonnel
