#pragma once

#include "services/ordered_string_map.h"
#include "services/unsubscribe_headers.h"
#include "utils/logging.h"

#include <QString>
#include <optional>

namespace vonnel {

class UnsubscribeToken;

// Makes the List-Unsubscribe (web address, and mailto when an address is set) and List-Unsubscribe-Post
// headers for one unsubscribe token.
class UnsubscribeHeaderService {
public:
    // Every trailing slash of base_url is removed.
    explicit UnsubscribeHeaderService(const QString& base_url, std::optional<QString> unsubscribe_email = std::nullopt);

    const QString& base_url() const { return m_base_url; }
    const std::optional<QString>& unsubscribe_email() const { return m_unsubscribe_email; }

    UnsubscribeHeaders generate_headers(const UnsubscribeToken& token) const;
    OrderedStringMap generate_headers_dict(const UnsubscribeToken& token) const;

private:
    QString m_base_url;
    std::optional<QString> m_unsubscribe_email;
    Logger m_log;
};

UnsubscribeHeaderService create_unsubscribe_header_service(const QString& base_url,
                                                           std::optional<QString> unsubscribe_email = std::nullopt);

} // namespace vonnel
