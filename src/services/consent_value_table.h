#pragma once

#include "services/import_file_profile.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vonnel {

struct ColumnMapping;

// How one value of a column that speaks of consent is taken.
enum class ConsentReading { CONSENT, NO_CONSENT, LEFT };
QString toString(ConsentReading reading); // "consent", "no consent", "has left"

// One distinct value of such a column (letter case aside), its rows and its reading.
struct ConsentValue {
    QString key;      // ImportFileProfile::key of the cell; OTHER_KEY for the values not listed
    QString shown;    // as the file writes it ("sim / SIM"), "(empty)" or "(other values)"
    int rows = 0;
    ConsentReading reading = ConsentReading::NO_CONSENT;
    bool known = true; // false: nothing told the program what it means; the user is asked
};

// A column of the file that says something of consent, and the reading of each of its values.
struct ConsentColumn {
    enum class Kind {
        MAPPED,  // mapped to Consent by the user (or the preset)
        STATUS,  // a subscription status column ("Status", "Member Status"...)
        POSSIBLE // not mapped, but its values or its heading look like a yes/no or opt-in/opt-out column
    };
    int column = 0;
    QString header;
    Kind kind = Kind::MAPPED;
    bool opt_out = false; // its heading speaks of opting out or unsubscribing: a yes reads as has left
    bool time = false;    // a time column (OPTIN_TIME...): a filled cell is consent
    // The one column that gives consent; the others only take it away (their CONSENT reads "no change").
    bool decides = false;
    std::vector<ConsentValue> values;

    // The entry a cell falls under (the "other values" one where it is not listed).
    const ConsentValue& entry(const QString& cell) const;
    int entry_index(const QString& cell) const;
    bool has_unknown() const;
};

// The user's own readings: column position to value key to reading. They win over every preset.
using ConsentChoices = QMap<int, QMap<QString, ConsentReading>>;

// What the file says of one row's consent.
struct ConsentDecision {
    bool given = false;
    bool left = false;          // a column says the person left: a stored subscriber's consent is withdrawn
    bool by_assumption = false; // given by the assume-consent box (or an empty cell the user set to consent)
    // The file itself says no: a known value (or one the user set) of a consent column reads as no consent. A
    // stored subscriber's consent is withdrawn by it, as by a "left"; an unknown value or an empty time cell is no
    // such word.
    bool said_no = false;
    bool said_yes = false; // the deciding column's known value reads as consent
    std::optional<QString> reason; // why not given: the value that decided
};

// The one rule by which an import reads consent, whoever calls the importer. The user's mapping decides: a column
// mapped to Consent gives it; without one, a status column; without either, the assume-consent box. Every other
// column that speaks of consent (a status column beside a mapped one, an unmapped yes/no or opt-out column, a
// filled "UNSUB_TIME"...) can only take consent away. A value nothing told the program about is read as no consent
// in the column that decides, and the page asks the user. Words known in some languages only pre-set the table.
class ConsentValueTable {
public:
    static const QString OTHER_KEY;

    ConsentValueTable() = default;
    // headers: every column of the file; mappings: the columns the user mapped (SKIP ones may be among them).
    static ConsentValueTable build(const QStringList& headers, const std::vector<ColumnMapping>& mappings,
                                   const ImportFileProfile& profile, const ConsentChoices& choices = {});

    const std::vector<ConsentColumn>& columns() const { return m_columns; }
    // Whether a column decides consent (the assume-consent box then plays no part).
    bool has_deciding_column() const;
    const ConsentColumn* deciding_column() const;
    bool has_unknown_values() const;

    // entries, when given, receives for each column of columns() the index of the entry the row fell under.
    ConsentDecision decide(const QStringList& record, bool assume_consent, std::vector<int>* entries = nullptr) const;

    // Whether values of the column look like a yes/no: two or three distinct values (an empty cell counts as one)
    // that are short single words, or one mark and empty cells.
    static bool looks_like_yes_no(const ImportFileProfile::Column& column);
    static bool heading_speaks_of_consent(const QString& header);
    static bool heading_speaks_of_leaving(const QString& header);

private:
    std::vector<ConsentColumn> m_columns;
    std::vector<int> m_consentTimes;      // time columns mapped to Consent: one filled gives it
};

} // namespace vonnel
