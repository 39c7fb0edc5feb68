#pragma once

#include "ui/mixins/help_button_mixin.h"
#include <QDialog>
#include <QList>
#include <QStringList>

namespace vonnel {

// Confirmation for bringing subscribers back; nothing archives subscribers, so no screen opens it.
class RestoreSubscriberDialog : public HelpButtonMixin<RestoreSubscriberDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "subscriber_list";
    RestoreSubscriberDialog(const QList<qint64>& subscriber_ids, const QStringList& subscriber_emails = {},
                            QWidget* parent = nullptr);

    QList<qint64> subscriber_ids() const { return m_ids; }

signals:
    void restore_confirmed(const QList<qint64>& subscriber_ids);

private:
    QList<qint64> m_ids;
};

} // namespace vonnel
