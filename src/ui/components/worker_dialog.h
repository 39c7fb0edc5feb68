#pragma once

#include <QDialog>

class QCloseEvent;

namespace vonnel {

// A dialog whose job runs on a worker thread. While it runs, Cancel, Escape and the close button ask the
// worker to stop rather than close: the dialog stays until the worker has ended.
class WorkerDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;

    virtual bool is_running() const = 0;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Asks the running worker to stop and shows that it is stopping.
    virtual void requestCancel() = 0;
};

} // namespace vonnel
