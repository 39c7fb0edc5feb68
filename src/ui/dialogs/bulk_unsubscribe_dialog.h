#pragma once

#include "ui/dialogs/bulk_unsubscribe_request.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QPushButton;

namespace vonnel {

// Confirms that many subscribers are to be unsubscribed. Writes nothing: the request goes to the opener
// through unsubscribe_confirmed. Large selections need the confirmation box ticked.
class BulkUnsubscribeDialog : public HelpButtonMixin<BulkUnsubscribeDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "subscriber_list";
    // Above this many subscribers the user must tick the confirmation box.
    static constexpr int CONFIRM_THRESHOLD = 10;

    explicit BulkUnsubscribeDialog(const QList<qint64>& subscriber_ids, QWidget* parent = nullptr);

    QList<qint64> subscriber_ids() const { return m_ids; }
    int subscriber_count() const { return int(m_ids.size()); }

signals:
    void unsubscribe_confirmed(const vonnel::BulkUnsubscribeRequest& request);

private:
    void _setup_ui();
    void _connect_signals();
    void _update_button_state();
    void _on_confirm();

    const QList<qint64> m_ids;
    QCheckBox* m_confirmCheck = nullptr;
    QPushButton* m_unsubscribeButton = nullptr;
};

} // namespace vonnel
