#pragma once

#include "models/base.h"
#include "models/schema.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vonnel {

// Whole trimmed, lower-cased address; the add and edit dialogs apply the same pattern.
inline const QString EMAIL_PATTERN = QStringLiteral("^[A-Za-z0-9_.+\\-]+@[A-Za-z0-9\\-]+\\.[A-Za-z0-9\\-.]+$");

// One person on the mailing list.
class Subscriber : public RecordBase {
public:
    static constexpr const char* TABLE = "subscribers";
    static constexpr const char* CLASS_NAME = "Subscriber";
    // The one consent rule: the flag counts only with the date consent was given. Every road that reads consent
    // (list, filters, counts, segments, exports, imports, send) asks has_valid_consent or these conditions.
    static bool has_valid_consent(bool given, const OptDateTime& date) { return given && date.has_value(); }
    // has_valid_consent as a condition on the table's columns, and its exact negation.
    static constexpr const char* VALID_CONSENT_SQL = "consent_given = 1 AND consent_date IS NOT NULL";
    static constexpr const char* NO_VALID_CONSENT_SQL = "NOT (consent_given = 1 AND consent_date IS NOT NULL)";
    // Covers the valid-consent count; made by the schema upgrade, so older files get it too.
    static constexpr const char* CONSENTED_INDEX_SQL =
        "CREATE INDEX IF NOT EXISTS ix_subscribers_consented ON subscribers (consent_given, consent_date)";
    // Holds the two searched columns, so counting a search's matches reads far fewer pages than the table.
    static constexpr const char* SEARCH_INDEX_SQL =
        "CREATE INDEX IF NOT EXISTS ix_subscribers_search ON subscribers (email, name)";
    static constexpr const char* DROP_SEARCH_INDEX_SQL = "DROP INDEX IF EXISTS ix_subscribers_search";

    Subscriber() = default;
    // Validates the address (throws InvalidArgument).
    explicit Subscriber(const QString& email, std::optional<QString> name = std::nullopt);

    const QString& email() const { return m_email; }
    // Trims and lower-cases; throws "Email address is required", "Email address must be 255 characters or less"
    // or "Invalid email format: {email}" and keeps the old value.
    void set_email(const QString& email);
    const std::optional<QString>& name() const { return m_name; }
    void set_name(std::optional<QString> name) { m_name = std::move(name); }
    // The stored comma-joined text; absent when there are no tags.
    const std::optional<QString>& tags() const { return m_tags; }
    // Stores the text as it is (no normalisation); set_tags(list) is the normal way.
    void set_tags_text(std::optional<QString> tags) { m_tags = std::move(tags); }
    bool consent_given() const { return m_consent_given; }
    void set_consent_given(bool given) { m_consent_given = given; }
    const OptDateTime& consent_date() const { return m_consent_date; }
    // Throws "Consent date cannot be in the future" for a time later than now.
    void set_consent_date(const OptDateTime& date);

    static QString validate_email(const QString& email);

    void give_consent();
    void revoke_consent();
    bool has_consent() const;

    QStringList get_tags() const;
    // The tags of a tag text, as TagText reads it (pieces that cannot be tags left out).
    static QStringList split_tags(const QString& text);
    void set_tags(const QStringList& tags);
    bool add_tag(const QString& tag);
    bool remove_tag(const QString& tag);
    bool has_tag(const QString& tag) const;

    QString str() const;
    QString readable() const;
    RecordDict to_dict() const;

    static const QStringList& columns();
    SqlParams columnValues() const;
    static Subscriber fromRow(const Query& q);
    // Delivery logs, events and unsubscribe tokens go before the subscriber.
    static void deleteChildren(Session& session, qint64 id);
    static TableSchema schema();

private:
    QString m_email;
    std::optional<QString> m_name;
    std::optional<QString> m_tags;
    bool m_consent_given = false;
    OptDateTime m_consent_date;
};

} // namespace vonnel
