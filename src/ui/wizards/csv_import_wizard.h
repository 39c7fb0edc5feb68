#pragma once

#include "services/subscriber_importer.h"
#include "ui/mixins/geometry_persistence_mixin.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace vonnel {

class ColumnMappingStep;
class FileSelectionStep;
class ImportProgressStep;
class Session;

// Brings subscribers in from a CSV file in three pages: file and preview, column mapping, import.
// While the import runs the wizard does not close: a close asked for then waits for the worker, and
// import_completed still reaches the main window when that import succeeds.
class CSVImportWizard : public HelpButtonMixin<CSVImportWizard, GeometryPersistenceMixin<CSVImportWizard, QDialog>> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "import_dialog";
    static constexpr const char* GEOMETRY_ID = "csv_import_wizard";
    static constexpr int GEOMETRY_DEFAULT_WIDTH = 750;
    static constexpr int GEOMETRY_DEFAULT_HEIGHT = 600;

    CSVImportWizard(Session& session, QWidget* parent = nullptr, const QString& initial_file = QString());

    void done(int result) override;
    int current_page() const;

signals:
    void import_completed(int count);

private:
    void _load_initial_file();
    void _setup_ui();
    void _connect_signals();
    void _update_ui();
    void _go_back();
    void _go_next();
    void _on_file_selected(const QString& path, const QStringList& headers, const QList<QStringList>& preview);
    void _start_import();
    void _on_import_complete(const ImportResult& result);
    void _on_import_failed();
    void finishPendingClose();
    void showResult();

    Session& m_session;
    QString m_initialFile;
    bool m_closePending = false;
    bool m_columnsPending = false; // a file was read whose columns the mapping page has not taken yet
    QStringList m_pendingHeaders;
    QStringList m_pendingSample;
    int m_pendingResult = QDialog::Rejected;

    QList<QLabel*> m_stepLabels;
    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_body = nullptr; // scrolls the page on show
    FileSelectionStep* m_fileStep = nullptr;
    ColumnMappingStep* m_mappingStep = nullptr;
    ImportProgressStep* m_progressStep = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_backButton = nullptr;
    QPushButton* m_nextButton = nullptr;
};

} // namespace vonnel
