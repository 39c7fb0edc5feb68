/*
 * Shows how many items of a bulk operation are done, with the operation's name in the title and
 * the label. The owner gives the total at construction and then calls update_progress with the
 * running count.
 */
#include "ui/components/bulk_progress_dialog.h"

#include "ui/components/plain_label.h"
#include "utils/logging.h"

#include <QLabel>

namespace vonnel {

BulkProgressDialog::BulkProgressDialog(const QString& operation_name, int total_count, QWidget* parent)
    : QProgressDialog(parent), m_operationName(operation_name) {
    // Item texts are addresses and names: the label never takes them for markup.
    m_label = plain_label(m_operationName + QStringLiteral("..."), this);
    m_label->setObjectName(QStringLiteral("progressLabel"));
    // The dialog owns the label from here on; m_label only serves to change its text.
    setLabel(m_label);
    setCancelButtonText(QStringLiteral("Cancel"));
    setRange(0, total_count);
    setWindowTitle(QStringLiteral("Bulk ") + m_operationName);
    setMinimumDuration(500);
    setAutoClose(true);
    setAutoReset(true);
    get_logger("vonnel_app.ui.components.bulk_operations_toolbar")
        ->debug("BulkProgressDialog created for {}: {} items", m_operationName, total_count);
}

void BulkProgressDialog::update_progress(int processed, const QString& current_item) {
    // Kept apart from the dialog's own value, which the automatic reset rewinds on reaching the
    // total. When the dialog is modal, setValue also handles pending events, which lets a click on
    // Cancel through.
    m_processed = processed;
    setValue(processed);
    if (!current_item.isEmpty())
        m_label->setText(m_operationName + QStringLiteral("...\n") + current_item);
}

} // namespace vonnel
