#pragma once

#include "ui/dialogs/export_options.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QMap>
#include <optional>
#include <vector>

class QCheckBox;
class QDialogButtonBox;
class QPushButton;
class QRadioButton;

namespace vonnel {

// Gathers the options and destination of a subscriber export for its opener, which runs the export and
// reports back through show_success or show_error. The dialog writes no file and reads no database.
class ExportSubscriberDialog : public HelpButtonMixin<ExportSubscriberDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "export_dialog";

    struct Column {
        const char* label;
        const char* id;
        bool checked;
    };
    static const std::vector<Column>& AVAILABLE_COLUMNS();

    explicit ExportSubscriberDialog(int selected_count = 0, int filtered_count = 0, int total_count = 0,
                                    QWidget* parent = nullptr);

    // Asks for the destination file each time; nothing when the user cancels the file choice.
    std::optional<ExportOptions> get_export_options();
    void show_success(qint64 record_count, const QString& file_path);
    void show_error(const QString& error_message);

    int selected_count() const { return m_selectedCount; }
    int filtered_count() const { return m_filteredCount; }
    int total_count() const { return m_totalCount; }
    ExportScope export_scope() const { return _get_scope(); }
    QStringList selected_columns() const { return _get_selected_columns(); }
    bool include_header() const;

signals:
    void export_requested(const vonnel::ExportOptions& options);
    void export_completed(qint64 record_count, const QString& file_path);

private:
    void _setup_ui();
    void _connect_signals();
    ExportScope _get_scope() const;
    QStringList _get_selected_columns() const;
    void _on_export();

    const int m_selectedCount;
    const int m_filteredCount;
    const int m_totalCount;
    QRadioButton* m_selectedRadio = nullptr;
    QRadioButton* m_filteredRadio = nullptr;
    QRadioButton* m_allRadio = nullptr;
    QMap<QString, QCheckBox*> m_columnChecks;
    QCheckBox* m_headerCheck = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QPushButton* m_exportButton = nullptr;
};

} // namespace vonnel
