/*
 * Exports subscribers from the database to a CSV file with the chosen columns, delimiter and
 * encoding. The constructor only stores the choices; run loads the matching rows into memory,
 * closes its session, then formats and writes them one by one. names_of holds the settings name,
 * label and header of each field, and the header row and build_row both walk m_fields, so titles
 * and values line up. Failures inside run travel as exceptions and come back as text in its
 * Result.
 */
#include "services/subscriber_export.h"

#include "models/database.h"
#include "models/database_error_text.h"
#include "repositories/subscriber_repository.h"
#include "services/csv_writer.h"
#include "services/segmentation/segment_repository.h"
#include "services/text_encoding.h"
#include "utils/file_writing.h"
#include "utils/logging.h"

#include <utility>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.subscriber_export");
    return l;
}

// Keeps at most 19 characters, the length of yyyy-MM-dd HH:mm:ss; a longer text is cut there. An
// absent date gives an empty cell.
QString stamp(const OptDateTime& t) {
    return t ? t->toDbString().left(19) : QString();
}

// Carries a message that goes into the Result as it is. It does not derive from std::exception, so
// the handler in run that passes errors through database_error_text does not take it.
struct WriteFailure {
    QString message;
};

// What a field is called: in settings, on the dialog's check boxes, and in the file's header row.
struct FieldNames {
    const char* name = nullptr;
    const char* label = nullptr;
    const char* header = nullptr;
};

// The names of one field can differ: CONSENT_STATUS is consent_status in settings but consent in
// the file. A value outside the enum gives null pointers, which latin1 turns into empty strings.
FieldNames names_of(ExportField f) {
    switch (f) {
    case ExportField::EMAIL:
        return {"email", "Email Address", "email"};
    case ExportField::NAME:
        return {"name", "Name", "name"};
    case ExportField::TAGS:
        return {"tags", "Tags", "tags"};
    case ExportField::CONSENT_STATUS:
        return {"consent_status", "Consent Status", "consent"};
    case ExportField::CONSENT_DATE:
        return {"consent_date", "Consent Date", "consent_date"};
    case ExportField::CREATED_AT:
        return {"created_at", "Created Date", "created_at"};
    case ExportField::UPDATED_AT:
        return {"updated_at", "Updated Date", "updated_at"};
    }
    return {};
}

QString latin1(const char* text) {
    return text ? QString::fromLatin1(text) : QString();
}

} // namespace

QString toString(ExportFilter f) {
    switch (f) {
    case ExportFilter::ALL:
        return QStringLiteral("all");
    case ExportFilter::CONSENTED:
        return QStringLiteral("consented");
    case ExportFilter::UNCONSENTED:
        return QStringLiteral("unconsented");
    case ExportFilter::SEGMENT:
        return QStringLiteral("segment");
    }
    return {};
}

QString toString(ExportField f) {
    return latin1(names_of(f).name);
}

const QList<ExportField>& all_export_fields() {
    static const QList<ExportField> fields{
        ExportField::EMAIL,        ExportField::NAME,       ExportField::TAGS,      ExportField::CONSENT_STATUS,
        ExportField::CONSENT_DATE, ExportField::CREATED_AT, ExportField::UPDATED_AT};
    return fields;
}

QString field_label(ExportField f) {
    return latin1(names_of(f).label);
}

QString field_header(ExportField f) {
    return latin1(names_of(f).header);
}

SubscriberExport::SubscriberExport(QString file_path, QList<ExportField> fields, ExportFilter filter_type,
                                   QChar delimiter, QString encoding, bool include_header,
                                   std::optional<qint64> segment_id)
    : m_filePath(std::move(file_path)), m_fields(std::move(fields)), m_filter(filter_type), m_delimiter(delimiter),
      m_encoding(std::move(encoding)), m_includeHeader(include_header), m_segmentId(segment_id) {}

// Each field adds exactly one cell, empty where a name, tags or date is missing, so rows stay as
// wide as the header. The order is that of m_fields, not of the enum.
QStringList SubscriberExport::build_row(const Subscriber& s) const {
    QStringList row;
    for (ExportField f : m_fields) {
        switch (f) {
        case ExportField::EMAIL:
            row << s.email();
            break;
        case ExportField::NAME:
            row << s.name().value_or(QString());
            break;
        case ExportField::TAGS:
            row << s.tags().value_or(QString());
            break;
        case ExportField::CONSENT_STATUS:
            row << (s.has_consent() ? QStringLiteral("yes") : QStringLiteral("no")); // as the list shows it
            break;
        case ExportField::CONSENT_DATE:
            row << stamp(s.consent_date());
            break;
        case ExportField::CREATED_AT:
            row << stamp(s.created_at);
            break;
        case ExportField::UPDATED_AT:
            row << stamp(s.updated_at);
            break;
        }
    }
    return row;
}

SubscriberExport::Result SubscriberExport::run(const std::function<void(int, int)>& progress) const {
    try {
        // Declared outside the session's block: the rows are read whole first, so the session is
        // not held open while the file is written.
        std::vector<Subscriber> subscribers;
        {
            auto session = get_session();
            SubscriberRepository repository(*session);
            switch (m_filter) {
            case ExportFilter::ALL:
                subscribers = repository.get_all();
                break;
            case ExportFilter::CONSENTED:
                subscribers = repository.get_consented_subscribers();
                break;
            case ExportFilter::UNCONSENTED:
                subscribers = repository.get_unconsented_subscribers();
                break;
            case ExportFilter::SEGMENT:
                if (!m_segmentId)
                    return {0, QStringLiteral("No segment selected")};
                subscribers = SegmentRepository(*session).get_segment_members(*m_segmentId, std::nullopt, 0, false);
                break;
            }
            session->rollback();
            session->close();
        }
        const int total = int(subscribers.size());
        // Returns before the writer exists. Count 0 without an error means nobody matched; a
        // failure also has count 0 but carries a text.
        if (total == 0)
            return {};

        WholeFileWriter file(m_filePath);
        const auto cannot_write = [&] { return WriteFailure{file.error()}; };
        if (!file.open())
            throw cannot_write();
        auto put = [&](const QByteArray& bytes) {
            if (!file.write(bytes))
                throw cannot_write();
        };
        const CsvWriter writer(m_delimiter);
        // The mark goes out ahead of the optional header, so it comes first in the file even with
        // the header switched off.
        if (m_encoding.toLower() == QLatin1String("utf-8-sig"))
            put("\xEF\xBB\xBF");
        if (m_includeHeader) {
            QStringList headers;
            for (ExportField f : m_fields)
                headers << field_header(f);
            put(TextEncoding::encode(writer.format_row(headers), m_encoding));
        }
        // About a hundred progress reports whatever the size, so the GUI thread is not flooded.
        const int step = std::max(1, total / 100);
        for (int i = 0; i < total; ++i) {
            const Subscriber& s = subscribers[size_t(i)];
            try {
                put(TextEncoding::encode(writer.format_row(build_row(s)), m_encoding));
            } catch (const EncodingError& e) {
                // Rewords an encoding failure to name the record. A WriteFailure from put passes
                // this handler by, and both end in the outer WriteFailure handler.
                throw WriteFailure{QStringLiteral("%1 in the record of %2").arg(e.message(), s.email())};
            }
            if (progress && ((i + 1) % step == 0 || i + 1 == total))
                progress(i + 1, total);
        }
        // Success is reported only after the commit; if that fails the count is 0, although every
        // row was written.
        if (!file.commit())
            throw cannot_write();
        logger()->info("Exported {} subscribers to {}", total, m_filePath);
        return {total, std::nullopt};
    } catch (const WriteFailure& e) {
        logger()->error("Export error: {}", e.message);
        return {0, e.message};
    } catch (const std::exception& e) {
        logger()->error("Export error: {}", e.what());
        return {0, database_error_text(e)};
    }
}

} // namespace vonnel
