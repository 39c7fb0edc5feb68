#pragma once

#include "models/database.h"
#include "services/consent_value_table.h"
#include "services/import_date_reading.h"
#include "services/import_file_profile.h"

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace vonnel {

// What a column of an import file is taken as.
enum class SubscriberField { SKIP, EMAIL, NAME, FIRST_NAME, LAST_NAME, TAGS, CONSENT, CONSENT_DATE, MIDDLE_NAME };
QString toString(SubscriberField f);

// Column names recognised by themselves (compared lower-cased and trimmed), MailChimp's among them.
const QList<QPair<QString, SubscriberField>>& MAILCHIMP_MAPPINGS();
SubscriberField mailchimp_field_for(const QString& header);
// The preset for a whole file: each header looked up as above, except that a file with a status column (any
// service's, SubscriptionStatus) has that column read as Consent and its consent time columns as Consent Date.
// With the file's profile, a file whose address column has no known heading has it found by its cells.
QList<SubscriberField> preset_fields(const QStringList& headers);
QList<SubscriberField> preset_fields(const QStringList& headers, const ImportFileProfile& profile);

struct ImportRowError {
    int row = 0;
    QString email; // the cell exactly as in the file
    QString message;
};

struct ImportDuplicate {
    int row = 0;
    QString email; // normalised
};

// A cell the import could not take as it stands, and what it did instead.
struct ImportCellNote {
    int row = 0;
    QString value;  // the cell exactly as in the file (of a tags cell: the piece that is no tag)
    QString reason; // why, where the kind of note does not say it
};

// Stored rows without valid consent that share one reason ("status “unsubscribed”", "consent not assumed"...).
struct ImportNoConsent {
    QString reason;
    int count = 0;
};

struct ImportResult {
    int total_rows = 0;
    int imported = 0;
    int skipped = 0; // rows without an address plus duplicates
    std::vector<ImportRowError> errors;
    std::vector<ImportDuplicate> duplicates;
    // Of the imported rows: consent cells read as neither yes nor no (stored as no consent), consent dates that
    // could not be read (the import time stored instead) and names cut to the name limit.
    std::vector<ImportCellNote> unread_consent;
    std::vector<ImportCellNote> unread_consent_dates;
    std::vector<ImportCellNote> cut_names;
    int undated_consent = 0; // imported rows giving consent with an empty consent date: dated at the import
    // Imported rows stored without valid consent, by reason in first-seen order; and the pieces of tags cells that
    // could not be a tag (left out of the row's tags; the row is imported).
    std::vector<ImportNoConsent> without_consent;
    std::vector<ImportCellNote> refused_tags;
    // The consent table the rows were read by, its rows counted over the imported rows.
    std::vector<ConsentColumn> consent_table;
    int by_assumption = 0; // imported rows given consent by the assume-consent box, not by the file
    int withdrawn = 0;     // stored subscribers whose consent the file withdrew (it says they left)
    int withdrawn_said_no = 0; // stored subscribers whose consent the file withdrew (it says no)
    // Stored subscribers without consent whom the file reads as yes: consent is given only at the person's own
    // request, and a file is not one.
    int kept_without_consent = 0;
    // Rows left out for want of an address, and rows whose mapped address cell was empty and whose address came
    // from another column holding addresses (value: the address; reason: that column's heading).
    std::vector<ImportCellNote> no_address;
    std::vector<ImportCellNote> address_from_other_column;
    bool name_mapped = true; // a column is mapped to a name or a part of one
    // Further addresses of a cell holding several (the first is imported), and a contacts export's own groups
    // left out of the tags, with their rows.
    std::vector<ImportCellNote> extra_addresses;
    QList<QPair<QString, int>> system_groups;
    QString tag_separator;
    DateOrder date_order = DateOrder::UNKNOWN;
    int stored_without_consent() const {
        int n = 0;
        for (const ImportNoConsent& c : without_consent)
            n += c.count;
        return n;
    }
};

// Mappings may name every column of the file, SKIP for those not taken: a column that says whether the row is
// subscribed (SubscriptionStatus) decides consent whatever it is mapped to.
struct ColumnMapping {
    int column = 0; // position in the record
    QString header;
    SubscriberField field = SubscriberField::SKIP;
};

// Everything an import is told: the file's columns and what the user chose on the mapping page. Columns the
// mappings leave out are read as skipped, so that one that speaks of consent still counts.
struct ImportSetup {
    QStringList headers;
    std::vector<ColumnMapping> mappings;
    bool assume_consent = true;
    ConsentChoices consent_choices;
    DateOrder date_order = DateOrder::UNKNOWN; // UNKNOWN: as the dates themselves prove it
    QString tag_separator;                     // empty: the one the file uses
    // What the file holds, as the page counted it; import_records counts it itself when absent.
    std::optional<ImportFileProfile> profile;
    QString encoding; // the one the user chose for the file; empty: the one its bytes show
};

// Consent of a row: a status column of the file decides it when there is one (only a subscribed status gives
// consent, whatever the consent column or the assume-consent box says); otherwise the consent column, and where
// it is empty or absent the box. A filled column saying the person left (UNSUB_TIME...) always takes it away.
// The date is the last filled consent date or consent time column's (OPTIN_TIME, CONFIRM_TIME... whatever they are
// mapped to), or the import time.
// Turns the records of a subscriber CSV file into subscribers, on the caller's session and inside its
// transaction; the caller commits. Each row is taken or refused on its own: a row is validated first and then
// stored with one INSERT, which SQLite undoes by itself when it fails, so one bad row spoils nothing else.
// Duplicates are the rows the address index refuses; no copy of the stored addresses is held.
class SubscriberImporter {
public:
    using Progress = std::function<void(int current, int total)>;
    // Fills record with the next record and returns true, or returns false at the end.
    using RecordSource = std::function<bool(QStringList& record)>;

    // Records read one at a time, so that a large file is never held whole; expected_total is the count the
    // progress reports against (the rows read are counted in total_rows). next_record is called on a thread of the
    // importer's own, a few hundred records ahead of the INSERTs; what it throws reaches the caller after the
    // records before it were taken.
    static ImportResult import_stream(Session& session, const RecordSource& next_record, int expected_total,
                                      const ImportSetup& setup, const Progress& progress = {});
    static ImportResult import_stream(Session& session, const RecordSource& next_record, int expected_total,
                                      const std::vector<ColumnMapping>& mappings, bool assume_consent,
                                      const Progress& progress = {});

    // Throws InvalidArgument "No email column mapped" before writing anything; database failures reach the caller.
    static ImportResult import_records(Session& session, const std::vector<QStringList>& records,
                                       const std::vector<ColumnMapping>& mappings, bool assume_consent,
                                       const Progress& progress = {});
    static ImportResult import_records(Session& session, const std::vector<QStringList>& records,
                                       ImportSetup setup, const Progress& progress = {});
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::ImportResult)
