#pragma once

#include "services/subscriber_importer.h"

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QGroupBox;
class QLabel;
class QProgressBar;
class QTableWidget;

namespace vonnel {

class ImportWorker;
class Session;

// Page 3 of the import wizard: runs the import on an ImportWorker and shows its progress and summary.
class ImportProgressStep : public QWidget {
    Q_OBJECT
public:
    // The session is the main window's; the worker writes through a session of its own on the same file.
    explicit ImportProgressStep(Session& session, QWidget* parent = nullptr);
    ~ImportProgressStep() override;

    // Reads the records of the file again on the worker; record_count is what the file step counted.
    void start_import(const QString& path, int record_count, ImportSetup setup);
    std::optional<ImportResult> get_result() const { return m_result; }
    bool is_running() const { return m_running; }
    // The last import was undone as a whole (a lock, a full disk): it may be tried again as it was set up.
    bool has_failed() const { return m_failed; }

signals:
    void import_complete(const vonnel::ImportResult& result);
    void import_failed(const QString& message);

private:
    void _on_progress(int current, int total);
    void _on_finished(const ImportResult& result);
    void _on_error(const QString& message);

    Session& m_session;
    std::unique_ptr<ImportWorker> m_worker;
    std::optional<ImportResult> m_result;
    bool m_running = false;
    bool m_failed = false;

    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_count = nullptr;
    QGroupBox* m_resultsGroup = nullptr;
    QLabel* m_summary = nullptr;
    QTableWidget* m_errorTable = nullptr;
};

} // namespace vonnel
