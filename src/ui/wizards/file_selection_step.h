#pragma once

#include "ui/wizards/csv_file_scan.h"

#include <QList>
#include <QStringList>
#include <QWidget>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace vonnel {

// Page 1 of the import wizard: choose a CSV file, see its facts and its first five records.
class FileSelectionStep : public QWidget {
    Q_OBJECT
public:
    explicit FileSelectionStep(QWidget* parent = nullptr);

    // The records themselves stay in the file: the import reads them again, one at a time.
    struct Data {
        QString path;
        QStringList headers;
        int record_count = 0;
        QString encoding; // the one the user chose; empty: the one the file's bytes show
    };
    Data get_data() const { return {m_path, m_headers, m_recordCount, m_chosenEncoding}; }
    bool is_valid() const { return !m_path.isEmpty() && m_recordCount > 0; }
    // Starts reading the file on another thread; loading_finished follows (after file_selected when it could be
    // taken). The file read before stays chosen until then, and when this one is refused.
    void _load_file(const QString& path);
    bool is_loading() const;
    const ImportFileProfile& profile() const { return m_profile; }

signals:
    void file_selected(const QString& path, const QStringList& headers, const QList<QStringList>& preview);
    void loading_finished();

private:
    void _on_browse();
    void _show_scan(const CsvFileScan::Result& scan);
    void _update_preview();
    void _show_encoding(const CsvFileScan::Result& scan);

    QString m_path;
    QStringList m_headers;
    int m_recordCount = 0;
    QList<QStringList> m_preview;
    qint64 m_sizeBytes = 0;
    int m_shortRecords = 0;
    QString m_encoding;       // the encoding the file was read in
    QString m_chosenEncoding; // the user's choice, kept for the import; empty: the detector's
    ImportFileProfile m_profile;
    CsvFileScan* m_scan = nullptr;

    QLineEdit* m_pathEdit = nullptr;
    QLabel* m_infoLabel = nullptr;
    QComboBox* m_encodingBox = nullptr;
    QTableWidget* m_previewTable = nullptr;
    QLabel* m_statusLabel = nullptr;
};

} // namespace vonnel
