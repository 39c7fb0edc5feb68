#include "services/consent_value_table.h"

#include "services/subscriber_importer.h"
#include "services/subscription_status.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace vonnel {

namespace {

// Words that pre-set a value's reading. A value none of them knows is no consent until the user says otherwise,
// so a missing word costs a question, never a consent.
const QSet<QString>& yesWords() {
    static const QSet<QString> words{
        QStringLiteral("yes"),   QStringLiteral("y"),     QStringLiteral("true"),     QStringLiteral("1"),
        QStringLiteral("ja"),    QStringLiteral("j"),     QStringLiteral("sim"),      QStringLiteral("oui"),
        QStringLiteral("sí"),    QStringLiteral("si"),    QStringLiteral("sì"),       QStringLiteral("да"),
        QStringLiteral("tak"),   QStringLiteral("evet"),  QStringLiteral("igen"),     QStringLiteral("kyllä"),
        QStringLiteral("ano"),   QStringLiteral("ναι"),   QStringLiteral("是"),       QStringLiteral("はい"),
        QStringLiteral("네"),    QStringLiteral("예"),    QStringLiteral("כן"),       QStringLiteral("نعم"),
        QStringLiteral("wahr"),  QStringLiteral("vrai"),  QStringLiteral("verdadeiro"), QStringLiteral("verdadero"),
        QStringLiteral("x"),     QStringLiteral("✓"),     QStringLiteral("✔"),        QStringLiteral("☑"),
        QStringLiteral("on"),    QStringLiteral("checked"), QStringLiteral("opted in"), QStringLiteral("agreed"),
        QStringLiteral("subscribed")};
    return words;
}

const QSet<QString>& noWords() {
    static const QSet<QString> words{
        QStringLiteral("no"),    QStringLiteral("n"),     QStringLiteral("false"),  QStringLiteral("0"),
        QStringLiteral("nein"),  QStringLiteral("não"),   QStringLiteral("nao"),    QStringLiteral("non"),
        QStringLiteral("нет"),   QStringLiteral("nie"),   QStringLiteral("hayır"),  QStringLiteral("nem"),
        QStringLiteral("ei"),    QStringLiteral("ne"),    QStringLiteral("nee"),    QStringLiteral("όχι"),
        QStringLiteral("否"),    QStringLiteral("いいえ"), QStringLiteral("아니요"), QStringLiteral("לא"),
        QStringLiteral("لا"),    QStringLiteral("falsch"), QStringLiteral("faux"),  QStringLiteral("falso"),
        QStringLiteral("off"),   QStringLiteral("declined")};
    return words;
}

// Status values that say the person left, and those that say consent was never confirmed.
const QSet<QString>& leftWords() {
    static const QSet<QString> words{
        QStringLiteral("unsubscribed"), QStringLiteral("cleaned"),      QStringLiteral("bounced"),
        QStringLiteral("hard bounced"), QStringLiteral("blocked"),      QStringLiteral("blocklisted"),
        QStringLiteral("blacklisted"),  QStringLiteral("opted out"),    QStringLiteral("complained"),
        QStringLiteral("spam"),         QStringLiteral("deleted"),      QStringLiteral("suppressed"),
        QStringLiteral("removed"),      QStringLiteral("abgemeldet"),   QStringLiteral("descadastrado"),
        QStringLiteral("désabonné"),    QStringLiteral("desuscrito"),   QStringLiteral("junk"),
        QStringLiteral("cancelled"),    QStringLiteral("canceled"),     QStringLiteral("marked as spam"),
        QStringLiteral("hard bounce")};
    return words;
}

const QSet<QString>& notYetWords() {
    static const QSet<QString> words{QStringLiteral("pending"), QStringLiteral("unconfirmed"),
                                     QStringLiteral("not subscribed"), QStringLiteral("non subscribed"),
                                     QStringLiteral("never subscribed"), QStringLiteral("transactional")};
    return words;
}

bool anyPart(const QString& key, std::initializer_list<const char*> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](const char* p) { return key.contains(QString::fromUtf8(p)); });
}

QString wordKey(const QString& value) {
    return SubscriptionStatus::key(value).toCaseFolded();
}

bool readsAsDate(const QString& key) {
    return ImportDateReading::parse(key, DateOrder::DAY_FIRST) || ImportDateReading::parse(key, DateOrder::MONTH_FIRST) ||
           ImportDateReading::parse(key, DateOrder::YEAR_FIRST);
}

// The preset reading of one value, and whether anything knew it.
ConsentReading presetReading(const ConsentColumn& c, const QString& key, bool markColumn, bool& known) {
    known = true;
    const QString word = wordKey(key);
    if (c.time)
        return key.isEmpty() ? ConsentReading::NO_CONSENT : ConsentReading::CONSENT;
    // Only the column that decides gives consent: the others' "consent" is "no change", and a value they do not
    // know changes nothing there (the deciding column's own word stands).
    const ConsentReading unknown = c.decides ? ConsentReading::NO_CONSENT : ConsentReading::CONSENT;
    if (leftWords().contains(word))
        return ConsentReading::LEFT;
    if (notYetWords().contains(word))
        return ConsentReading::NO_CONSENT;
    if (c.kind == ConsentColumn::Kind::STATUS) {
        if (SubscriptionStatus::is_subscribed(key))
            return ConsentReading::CONSENT;
        known = false;
        return unknown;
    }
    // Of a column that says who left, a date says when they did, and an empty cell says nothing.
    if (c.opt_out && !c.decides && key.isEmpty() && !markColumn)
        return ConsentReading::CONSENT;
    if (c.opt_out && !key.isEmpty() && readsAsDate(key))
        return ConsentReading::LEFT;
    // A mark column: the mark is the yes, an empty cell the no.
    const bool yes = yesWords().contains(word) || (markColumn && !key.isEmpty());
    const bool no = noWords().contains(word) || (markColumn && key.isEmpty());
    if (yes)
        return c.opt_out ? ConsentReading::LEFT : ConsentReading::CONSENT;
    if (no)
        return c.opt_out ? ConsentReading::CONSENT : ConsentReading::NO_CONSENT;
    known = false;
    return c.decides || c.kind == ConsentColumn::Kind::POSSIBLE ? ConsentReading::NO_CONSENT : unknown;
}

// A cell no one writes as a yes or a no: a date, a number ("1615334400", "12.50"), an identifier ("CMP-2021-07",
// "A1043"). "1" and "0" are answers.
bool readsAsDateNumberOrIdentifier(const QString& key) {
    if (key == QLatin1String("1") || key == QLatin1String("0"))
        return false;
    static const QRegularExpression number(QStringLiteral("^[-+#]?\\d[\\d.,:/ ]*$"));
    static const QRegularExpression identifier(QStringLiteral("^[\\p{L}#]{0,6}[-_#]?\\d[\\w-]*$"));
    return number.match(key).hasMatch() || identifier.match(key).hasMatch() || readsAsDate(key);
}

// Whether most of the column's filled values are dates, numbers or identifiers: a column of when, how much or
// which one, never an answer.
bool holdsNoAnswers(const ImportFileProfile::Column& column) {
    int filled = 0, other = 0;
    for (const ImportFileProfile::Value& v : column.values) {
        if (v.key.isEmpty())
            continue;
        filled += v.rows;
        if (readsAsDateNumberOrIdentifier(v.key))
            other += v.rows;
    }
    return filled > 0 && other * 2 > filled;
}

// Whether a value of the column is a word the table knows.
bool holdsKnownWord(const ImportFileProfile::Column& column) {
    return std::any_of(column.values.begin(), column.values.end(), [](const ImportFileProfile::Value& v) {
        const QString w = wordKey(v.key);
        return !w.isEmpty() && (yesWords().contains(w) || noWords().contains(w) || leftWords().contains(w) ||
                                notYetWords().contains(w));
    });
}

bool isMarkColumn(const ImportFileProfile::Column& column) {
    int filledValues = 0;
    bool empty = false;
    for (const ImportFileProfile::Value& v : column.values) {
        if (v.key.isEmpty())
            empty = true;
        else
            ++filledValues;
    }
    return empty && filledValues == 1 && column.other_rows == 0;
}

// Whether every listed filled value is a date: beside a heading that speaks of consent, a column of when.
bool holdsDates(const ImportFileProfile::Column& column) {
    bool any = false;
    for (const ImportFileProfile::Value& v : column.values) {
        if (v.key.isEmpty())
            continue;
        if (!ImportDateReading::parse(v.key, DateOrder::DAY_FIRST) &&
            !ImportDateReading::parse(v.key, DateOrder::MONTH_FIRST) &&
            !ImportDateReading::parse(v.key, DateOrder::YEAR_FIRST))
            return false;
        any = true;
    }
    return any;
}

QString reasonFor(const ConsentColumn& c, const ConsentValue& e) {
    const QString header = c.header.trimmed();
    if (c.time)
        return (e.key.isEmpty() ? QStringLiteral("%1 empty") : QStringLiteral("%1 filled in")).arg(header);
    const QString what = c.kind == ConsentColumn::Kind::STATUS   ? QStringLiteral("status")
                         : c.kind == ConsentColumn::Kind::MAPPED ? QStringLiteral("consent")
                                                                 : header;
    if (e.key.isEmpty())
        return QStringLiteral("%1 empty").arg(what);
    if (e.key == ConsentValueTable::OTHER_KEY)
        return QStringLiteral("%1: other values").arg(what);
    if (!e.known && c.kind == ConsentColumn::Kind::MAPPED)
        return QStringLiteral("consent not read as yes or no");
    return QStringLiteral("%1 \u201c%2\u201d").arg(what, e.key);
}

} // namespace

const QString ConsentValueTable::OTHER_KEY = QStringLiteral("\u0001other");

QString toString(ConsentReading reading) {
    switch (reading) {
    case ConsentReading::CONSENT:
        return QStringLiteral("consent");
    case ConsentReading::NO_CONSENT:
        return QStringLiteral("no consent");
    case ConsentReading::LEFT:
        return QStringLiteral("has left");
    }
    return {};
}

int ConsentColumn::entry_index(const QString& cell) const {
    const QString key = ImportFileProfile::key(cell);
    int other = -1;
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].key == ConsentValueTable::OTHER_KEY)
            other = int(i);
        else if (values[i].key == key)
            return int(i);
    }
    return other;
}

const ConsentValue& ConsentColumn::entry(const QString& cell) const {
    const int i = entry_index(cell);
    return values[size_t(i < 0 ? int(values.size()) - 1 : i)];
}

bool ConsentColumn::has_unknown() const {
    return std::any_of(values.begin(), values.end(), [](const ConsentValue& v) { return !v.known && v.rows > 0; });
}

bool ConsentValueTable::heading_speaks_of_leaving(const QString& header) {
    const QString k = wordKey(header);
    return anyPart(k, {"opt out", "optout", "opted out", "unsub", "do not", "don't", "no email", "no mail",
                       "blacklist", "blocklist", "bounce", "abmeld", "abbestell", "descadastr", "désabonn",
                       "desinscri", "désinscri", "baja", "cancelad"});
}

bool ConsentValueTable::heading_speaks_of_consent(const QString& header) {
    const QString k = wordKey(header);
    return heading_speaks_of_leaving(header) ||
           anyPart(k, {"consent", "opt in", "optin", "opted in", "subscri", "newsletter", "permission", "gdpr",
                       "dsgvo", "rgpd", "lgpd", "einwillig", "zustimm", "consentim", "aceite", "marketing",
                       "mailing", "e mail ok", "email ok", "can email"});
}

bool ConsentValueTable::looks_like_yes_no(const ImportFileProfile::Column& column) {
    if (column.other_rows > 0)
        return false;
    int filled = 0, rows = 0;
    bool empty = false, long_ = false;
    QString only;
    for (const ImportFileProfile::Value& v : column.values) {
        rows += v.rows;
        if (v.key.isEmpty()) {
            empty = true;
            continue;
        }
        ++filled;
        only = v.key;
        if (v.key.contains(QLatin1Char('@')) || readsAsDateNumberOrIdentifier(v.key))
            return false;
        // Beside others, a word or two: a longer text among several is free text, not an answer.
        long_ = long_ || v.key.size() > 16 || v.key.count(QLatin1Char(' ')) > 1;
    }
    const int distinct = filled + (empty ? 1 : 0);
    // A yes/no repeats its values; a column of two names in a two-row file does not.
    if (distinct < 2 || distinct > 3 || rows <= distinct)
        return false;
    // One answer beside empty cells, whatever its length ("x", "✓", "Yes, keep me posted about events"), is a
    // form's tick box; a single word there ("Home") may be a kind, and is offered only where it is a yes or no.
    if (filled == 1) {
        if (only.size() == 1 || yesWords().contains(wordKey(only)) || noWords().contains(wordKey(only)))
            return true;
        return only.count(QLatin1Char(' ')) >= 2;
    }
    return !long_;
}

ConsentValueTable ConsentValueTable::build(const QStringList& headers, const std::vector<ColumnMapping>& mappings,
                                           const ImportFileProfile& profile, const ConsentChoices& choices) {
    ConsentValueTable table;
    auto fieldOf = [&](int column) {
        SubscriberField field = SubscriberField::SKIP;
        for (const ColumnMapping& m : mappings)
            if (m.column == column)
                field = m.field;
        return field;
    };
    QStringList all = headers;
    for (const ColumnMapping& m : mappings) {
        while (all.size() <= m.column)
            all << QString();
        if (all[m.column].isEmpty())
            all[m.column] = m.header;
    }
    // The column that decides: the last mapped to Consent, else the first status column, else the last consent time
    // column mapped to Consent (a time says when, a status whether: beside a status it only dates the consent).
    int decider = -1, timeDecider = -1;
    for (int i = 0; i < all.size(); ++i)
        if (fieldOf(i) == SubscriberField::CONSENT)
            (SubscriptionStatus::is_consent_time_header(all[i]) ? timeDecider : decider) = i;
    if (decider < 0)
        for (int i = 0; i < all.size() && decider < 0; ++i)
            if (SubscriptionStatus::is_status_header(all[i]) && fieldOf(i) != SubscriberField::EMAIL)
                decider = i;
    if (decider < 0)
        decider = timeDecider;
    if (decider == timeDecider)
        for (int i = 0; i < all.size(); ++i)
            if (fieldOf(i) == SubscriberField::CONSENT && SubscriptionStatus::is_consent_time_header(all[i]))
                table.m_consentTimes.push_back(i);

    for (int i = 0; i < all.size(); ++i) {
        const QString& header = all[i];
        const SubscriberField field = fieldOf(i);
        const ImportFileProfile::Column& values = profile.column(i);
        const bool leaving = SubscriptionStatus::is_leaving_header(header) && field != SubscriberField::CONSENT;
        ConsentColumn c;
        c.column = i;
        c.header = header;
        c.decides = i == decider;
        c.opt_out = leaving || heading_speaks_of_leaving(header);
        c.time = SubscriptionStatus::is_consent_time_header(header);
        if (c.time && !c.decides)
            continue; // read for the date alone
        // A column of dates, numbers or identifiers ("Ticket Type" codes, "Attendee #", campaign IDs) is no answer,
        // nor is one the user mapped to another field.
        const bool answers = field == SubscriberField::SKIP && !c.time &&
                             (!holdsNoAnswers(values) || (heading_speaks_of_consent(header) && holdsDates(values)));
        if (SubscriptionStatus::is_status_header(header) && field != SubscriberField::EMAIL)
            c.kind = ConsentColumn::Kind::STATUS;
        else if (field == SubscriberField::CONSENT)
            c.kind = ConsentColumn::Kind::MAPPED;
        else if (leaving && field != SubscriberField::EMAIL)
            c.kind = ConsentColumn::Kind::POSSIBLE; // who left is read whatever else the column is stored as
        else if (answers && decider < 0 &&
                 (looks_like_yes_no(values) || (heading_speaks_of_consent(header) && holdsKnownWord(values))))
            c.kind = ConsentColumn::Kind::POSSIBLE;
        else if (answers && c.opt_out && (looks_like_yes_no(values) || holdsKnownWord(values)))
            c.kind = ConsentColumn::Kind::POSSIBLE;
        else if (field == SubscriberField::SKIP && !c.time && decider < 0 && heading_speaks_of_consent(header) &&
                 holdsDates(values))
            c.kind = ConsentColumn::Kind::POSSIBLE;
        else
            continue;
        const bool mark = isMarkColumn(values);
        // An unmapped column of dates whose heading speaks of consent ("Data de consentimento") is read as a time
        // column: one entry for every date, and its empty cells put before the user. Of a column that says who left
        // ("Unsubscribed At"), a date says they left.
        const bool dated = c.kind == ConsentColumn::Kind::POSSIBLE && holdsDates(values);
        if (c.time || dated) {
            c.time = true;
            if (c.opt_out) {
                c.values.push_back({QString(), QStringLiteral("(empty)"), 0, ConsentReading::CONSENT, true});
                c.values.push_back({OTHER_KEY, QStringLiteral("(any date)"), 0, ConsentReading::LEFT, true});
            } else {
                c.values.push_back({QString(), QStringLiteral("(empty)"), 0, ConsentReading::NO_CONSENT, !dated});
                c.values.push_back({OTHER_KEY, QStringLiteral("(any date)"), 0, ConsentReading::CONSENT, true});
            }
            for (const ImportFileProfile::Value& v : values.values)
                (v.key.isEmpty() ? c.values[0] : c.values[1]).rows += v.rows;
            c.values[1].rows += values.other_rows;
        } else {
            for (const ImportFileProfile::Value& v : values.values) {
                ConsentValue e;
                e.key = v.key;
                e.shown = v.key.isEmpty() ? QStringLiteral("(empty)") : v.spellings.join(QStringLiteral(" / "));
                e.rows = v.rows;
                e.reading = presetReading(c, v.key, mark, e.known);
                // An empty cell of the column that decides is one more value: no consent until the user says so.
                if (v.key.isEmpty() && c.decides && !mark)
                    e.known = false;
                c.values.push_back(e);
            }
            // Whatever the file holds beyond the listed values (or a value a changed file brings) reads as no
            // consent where the column decides.
            ConsentValue other{OTHER_KEY, QStringLiteral("(other values)"), values.other_rows,
                               c.decides ? ConsentReading::NO_CONSENT : ConsentReading::CONSENT,
                               values.other_rows == 0};
            if (c.kind == ConsentColumn::Kind::POSSIBLE)
                other.reading = ConsentReading::NO_CONSENT;
            if (c.values.empty() || c.decides || values.other_rows > 0 || c.kind == ConsentColumn::Kind::POSSIBLE) {
                if (std::none_of(c.values.begin(), c.values.end(), [](const ConsentValue& v) { return v.key.isEmpty(); }))
                    c.values.push_back({QString(), QStringLiteral("(empty)"), 0,
                                        c.decides || c.kind == ConsentColumn::Kind::POSSIBLE
                                            ? ConsentReading::NO_CONSENT
                                            : ConsentReading::CONSENT,
                                        true});
                c.values.push_back(other);
            }
        }
        const auto chosen = choices.constFind(i);
        for (ConsentValue& e : c.values)
            if (chosen != choices.constEnd() && chosen->contains(e.key)) {
                e.reading = chosen->value(e.key);
                e.known = true;
            }
        table.m_columns.push_back(std::move(c));
    }
    return table;
}

const ConsentColumn* ConsentValueTable::deciding_column() const {
    for (const ConsentColumn& c : m_columns)
        if (c.decides)
            return &c;
    return nullptr;
}

bool ConsentValueTable::has_deciding_column() const {
    return deciding_column() != nullptr;
}

bool ConsentValueTable::has_unknown_values() const {
    return std::any_of(m_columns.begin(), m_columns.end(), [](const ConsentColumn& c) { return c.has_unknown(); });
}

ConsentDecision ConsentValueTable::decide(const QStringList& record, bool assume_consent,
                                          std::vector<int>* entries) const {
    auto cell = [&record](int column) { return column < record.size() ? record[column] : QString(); };
    ConsentDecision d;
    if (entries)
        entries->assign(m_columns.size(), -1);
    const ConsentColumn* decider = deciding_column();
    if (!decider) {
        d.given = assume_consent;
        d.by_assumption = assume_consent;
        if (!assume_consent)
            d.reason = QStringLiteral("consent not assumed");
    }
    // A value nothing told the program about, in a column that does not decide: it changes nothing where another
    // column's known value speaks for the row; where none does, it holds back consent the box would give.
    std::optional<QString> unknownReason;
    bool spoken = false;
    // The deciding column first, then those that can take consent away.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < m_columns.size(); ++i) {
            const ConsentColumn& c = m_columns[i];
            if (c.decides != (pass == 0) || c.values.empty())
                continue;
            QString value = cell(c.column);
            // Of several consent time columns (MailChimp's OPTIN_TIME and CONFIRM_TIME), one filled is enough.
            if (c.decides && c.time)
                for (int t : m_consentTimes)
                    if (!cell(t).trimmed().isEmpty())
                        value = cell(t);
            const int index = c.entry_index(value);
            if (index < 0)
                continue;
            if (entries)
                (*entries)[i] = index;
            const ConsentValue& e = c.values[size_t(index)];
            if (c.decides) {
                d.given = e.reading == ConsentReading::CONSENT;
                d.left = e.reading == ConsentReading::LEFT;
                d.by_assumption = d.given && value.trimmed().isEmpty();
                d.said_no = e.known && e.reading == ConsentReading::NO_CONSENT && !value.trimmed().isEmpty();
                d.said_yes = e.known && d.given && !value.trimmed().isEmpty();
                if (!d.given)
                    d.reason = reasonFor(c, e);
                continue;
            }
            if (!e.known) {
                if (!unknownReason)
                    unknownReason = reasonFor(c, e) + QStringLiteral(" not read: choose what it means");
                continue;
            }
            spoken = spoken || !value.trimmed().isEmpty();
            if (e.reading == ConsentReading::LEFT) {
                if (d.given || !d.left)
                    d.reason = reasonFor(c, e);
                d.given = false;
                d.left = true;
            } else if (e.reading == ConsentReading::NO_CONSENT && d.given) {
                d.given = false;
                d.said_no = !value.trimmed().isEmpty();
                d.reason = reasonFor(c, e);
            }
        }
    if (unknownReason && !decider && !spoken && d.given) {
        d.given = false;
        d.reason = unknownReason;
    }
    if (!d.given)
        d.by_assumption = false;
    return d;
}

} // namespace vonnel
