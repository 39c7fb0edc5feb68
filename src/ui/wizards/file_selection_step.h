#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>
#include <vector>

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
    };
    Data get_data() const { return {m_path, m_headers, m_recordCount}; }
    bool is_valid() const { return !m_path.isEmpty() && m_recordCount > 0; }
    void _load_file(const QString& path);

signals:
    void file_selected(const QString& path, const QStringList& headers, const QList<QStringList>& preview);

private:
    void _on_browse();
    void _update_preview();

    QString m_path;
    QStringList m_headers;
    int m_recordCount = 0;
    QList<QStringList> m_preview;
    qint64 m_sizeBytes = 0;
    int m_shortRecords = 0;

    QLineEdit* m_pathEdit = nullptr;
    QLabel* m_infoLabel = nullptr;
    QTableWidget* m_previewTable = nullptr;
    QLabel* m_statusLabel = nullptr;
};

} // namespace vonnel
