#pragma once

#include <QProgressDialog>
#include <QString>

class QLabel;

namespace vonnel {

// Progress of a long bulk operation. Shows itself only when the work looks like taking more than half a
// second, and closes itself at the end; the owner asks wasCanceled() between items.
class BulkProgressDialog : public QProgressDialog {
    Q_OBJECT
public:
    BulkProgressDialog(const QString& operation_name, int total_count, QWidget* parent = nullptr);

    void update_progress(int processed, const QString& current_item = QString());
    int processed_count() const { return m_processed; }

private:
    QString m_operationName;
    int m_processed = 0;
    QLabel* m_label = nullptr;
};

} // namespace vonnel
