// Import of a generated 100,000-row CSV (5% duplicates, 2% invalid addresses) into a database that already
// holds 100,000 subscribers, and export of 100,000 subscribers. Targets: import under 5 s including the
// commit, export under 2 s. The log level is WARNING unless BENCH_LOG_LEVEL says otherwise: at INFO the
// repository writes a line per created row, which then measures the terminal as much as the import.
#include "models/database.h"
#include "services/subscriber_csv_file.h"
#include "services/subscriber_importer.h"
#include "support/temp_database.h"
#include "ui/dialogs/export_worker.h"
#include "utils/logging.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

using namespace vonnel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setup_logging(
        QString::fromLocal8Bit(qgetenv("BENCH_LOG_LEVEL").isEmpty() ? "WARNING" : qgetenv("BENCH_LOG_LEVEL")));
    test::TempDatabase db;
    QTemporaryDir dir;
    const int N = 100000;
    {
        auto s = db.session();
        const QString now = DateTime::now().toDbString();
        for (int i = 0; i < N; ++i)
            s->exec("INSERT INTO subscribers (email, name, tags, consent_given, consent_date, created_at, updated_at) "
                    "VALUES (?, ?, NULL, 1, ?, ?, ?)",
                    QStringLiteral("old%1@example.org").arg(i), QStringLiteral("Old %1").arg(i), now, now, now);
        s->commit();
    }
    const QString csvPath = dir.filePath(QStringLiteral("import.csv"));
    {
        QFile f(csvPath);
        f.open(QIODevice::WriteOnly);
        QByteArray out = "Email Address,First Name,Last Name,Tags,consent\r\n";
        for (int i = 0; i < N; ++i) {
            QByteArray email;
            if (i % 100 < 5)
                email = "old" + QByteArray::number(i) + "@example.org"; // already stored
            else if (i % 100 < 7)
                email = "broken" + QByteArray::number(i) + "-at-example.org";
            else
                email = "new" + QByteArray::number(i) + "@example.org";
            out += email + ",First" + QByteArray::number(i) + ",Last,\"donor,volunteer\",yes\r\n";
        }
        f.write(out);
    }

    QElapsedTimer t;
    t.start();
    const auto file = SubscriberCsvFile::load(csvPath);
    const qint64 loadMs = t.elapsed();
    std::vector<ColumnMapping> mappings;
    for (int i = 0; i < file.headers.size(); ++i)
        mappings.push_back({i, file.headers[i], mailchimp_field_for(file.headers[i])});
    int reports = 0;
    auto s = db.session();
    const auto result =
        SubscriberImporter::import_records(*s, file.records, mappings, true, [&](int, int) { ++reports; });
    s->commit();
    const qint64 importMs = t.elapsed();
    std::printf("import: load %lld ms, total %lld ms (imported %d, duplicates %zu, errors %zu)\n", loadMs, importMs,
                result.imported, result.duplicates.size(), result.errors.size());

    t.restart();
    ExportWorker worker(dir.filePath(QStringLiteral("export.csv")),
                        {ExportField::EMAIL, ExportField::NAME, ExportField::TAGS, ExportField::CONSENT_STATUS,
                         ExportField::CONSENT_DATE},
                        ExportFilter::CONSENTED, QLatin1Char(','), QStringLiteral("utf-8"), true);
    int exported = -1;
    QObject::connect(&worker, &ExportWorker::finished, [&](int n) { exported = n; });
    worker.start();
    worker.wait();
    const qint64 exportMs = t.elapsed();
    std::printf("export: %d subscribers in %lld ms\n", exported, exportMs);

    const bool ok = importMs < 5000 && exportMs < 2000 && result.imported == 93000 && exported >= 100000;
    std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    return ok ? 0 : 1;
}
