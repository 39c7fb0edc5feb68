#pragma once

#include "models/base.h"
#include "models/schema.h"

#include <QString>
#include <optional>

namespace vonnel {

// 32 secure random bytes, URL-safe Base64 without padding: 43 characters.
QString generate_token();

// A one-time token naming one subscriber and one campaign in an unsubscribe link.
class UnsubscribeToken : public RecordBase {
public:
    static constexpr const char* TABLE = "unsubscribe_tokens";
    static constexpr const char* CLASS_NAME = "UnsubscribeToken";

    UnsubscribeToken() = default;

    qint64 subscriber_id() const { return m_subscriber_id; }
    void set_subscriber_id(qint64 id) { m_subscriber_id = id; }
    qint64 campaign_id() const { return m_campaign_id; }
    void set_campaign_id(qint64 id) { m_campaign_id = id; }
    // Empty until set; a token is generated at insert when none was set.
    const QString& token() const { return m_token; }
    void set_token(const QString& token) { m_token = token; }
    const OptDateTime& used_at() const { return m_used_at; }
    void set_used_at(const OptDateTime& t) { m_used_at = t; }
    const std::optional<QString>& ip_address() const { return m_ip_address; }
    void set_ip_address(std::optional<QString> ip) { m_ip_address = std::move(ip); }
    const std::optional<QString>& user_agent() const { return m_user_agent; }
    void set_user_agent(std::optional<QString> ua) { m_user_agent = std::move(ua); }

    bool is_used() const { return m_used_at.has_value(); }
    bool is_valid() const { return !is_used(); }
    // Throws "Token has already been used" and changes nothing on a used token.
    void mark_used(const std::optional<QString>& ip_address = std::nullopt,
                   const std::optional<QString>& user_agent = std::nullopt);
    QString get_unsubscribe_url(const QString& base_url) const;
    // Tokens are secrets: a log shows only this much of one, enough to tell them apart, not to use one.
    static QString log_prefix(const QString& token) { return token.left(8); }
    static UnsubscribeToken create_for_send(qint64 subscriber_id, qint64 campaign_id);

    QString str() const;
    QString readable() const;
    RecordDict to_dict() const;

    // Fills the token when none was set; the repository calls it before an insert.
    void apply_insert_defaults();
    static const QStringList& columns();
    SqlParams columnValues() const;
    static UnsubscribeToken fromRow(const Query& q);
    static void deleteChildren(Session&, qint64) {}
    static TableSchema schema();

private:
    qint64 m_subscriber_id = 0;
    qint64 m_campaign_id = 0;
    QString m_token;
    OptDateTime m_used_at;
    std::optional<QString> m_ip_address;
    std::optional<QString> m_user_agent;
};

} // namespace vonnel
