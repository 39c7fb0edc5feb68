/*
 * While is_running() holds, both ways out only call requestCancel(), and the close event is
 * ignored so Qt keeps the dialog open.
 */
#include "ui/components/worker_dialog.h"

#include <QCloseEvent>

namespace vonnel {

void WorkerDialog::reject() {
    if (is_running()) {
        requestCancel();
        return;
    }
    QDialog::reject();
}

void WorkerDialog::closeEvent(QCloseEvent* event) {
    if (is_running()) {
        requestCancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace vonnel
