#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

namespace vonnel {

// Writes every subscriber and every campaign to two CSV files in a folder, reading through a session of its own.
// Each file appears whole or not at all.
class DataExport {
public:
    struct Result {
        bool ok = false;
        QStringList files; // "subscribers_{timestamp}.csv ({count} records)", subscribers first
        QString error;
    };

    // On the calling thread. timestamp: "%Y%m%d_%H%M%S" of the local time when the export started. Never throws.
    static Result export_all(const QString& folder, const QString& timestamp);
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::DataExport::Result)
