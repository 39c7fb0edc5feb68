#pragma once

#include "ui/dialogs/export_worker.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QMap>
#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QWidget;

namespace vonnel {

class Session;

// Writes subscribers to a CSV file: chosen fields, which subscribers (all, by consent, or the members of
// one active segment), delimiter, encoding and header row; the export runs on an ExportWorker.
// While an export runs the dialog does not close: a close asked for then waits for the worker's end.
class CSVExportDialog : public HelpButtonMixin<CSVExportDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "export_dialog";
    // What an export that found nobody says, here and on the main window's status bar.
    static constexpr const char* NOTHING_EXPORTED_TEXT = "No subscribers matched the selection; no file was written.";

    // The counts and the segment list are read once here, on the given (shared) session. When the database cannot
    // be read the dialog still opens, without counts, and says why in a box.
    explicit CSVExportDialog(Session& session, QWidget* parent = nullptr);
    ~CSVExportDialog() override;

    void done(int result) override;

signals:
    void export_completed(int count);

private:
    void _load_counts(Session& session);
    QString _count_suffix(qint64 count) const;
    void _setup_ui();
    void _connect_signals();
    void _select_all_fields();
    void _select_no_fields();
    void _on_browse();
    QList<ExportField> _get_selected_fields() const;
    void _on_filter_changed();
    ExportFilter _get_filter_type() const;
    std::optional<qint64> _get_selected_segment_id() const;
    qint64 _get_subscriber_count() const;
    void _update_preview();
    void _update_export_button();
    void _on_export();
    void _on_progress(int current, int total);
    void _on_finished(int count);
    void _on_error(const QString& message);

    std::unique_ptr<ExportWorker> m_worker;
    qint64 m_totalCount = 0;
    qint64 m_consentedCount = 0;
    qint64 m_unconsentedCount = 0;
    std::vector<std::pair<qint64, QString>> m_segments; // id, name
    QMap<qint64, qint64> m_segmentCounts;
    // Why the counts could not be read; empty when they were.
    QString m_countError;
    QMap<ExportField, QCheckBox*> m_fieldChecks;
    bool m_running = false;
    bool m_closePending = false;

    QRadioButton* m_allRadio = nullptr;
    QRadioButton* m_consentedRadio = nullptr;
    QRadioButton* m_unconsentedRadio = nullptr;
    QRadioButton* m_segmentRadio = nullptr;
    QButtonGroup* m_filterGroup = nullptr;
    QComboBox* m_segmentCombo = nullptr;
    QComboBox* m_delimiterCombo = nullptr;
    QComboBox* m_encodingCombo = nullptr;
    QCheckBox* m_headerCheck = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QPushButton* m_browseButton = nullptr;
    QLabel* m_summaryLabel = nullptr;
    QWidget* m_progressArea = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_progressLabel = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_exportButton = nullptr;
};

} // namespace vonnel
