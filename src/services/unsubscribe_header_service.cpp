/*
 * Builds the header values that let a mail program offer unsubscribing, from one token and the
 * settings given at construction. generate_headers does the work and generate_headers_dict turns
 * its result into name and value pairs; neither changes the settings, so one instance can serve
 * many tokens.
 */
#include "services/unsubscribe_header_service.h"

#include "models/unsubscribe_token.h"

#include <QStringList>

namespace vonnel {

UnsubscribeHeaderService::UnsubscribeHeaderService(const QString& base_url, std::optional<QString> unsubscribe_email)
    : m_base_url(base_url), m_unsubscribe_email(std::move(unsubscribe_email)),
      m_log(get_logger("vonnel_app.services.unsubscribe_header_service")) {
    while (m_base_url.endsWith(QLatin1Char('/')))
        m_base_url.chop(1);
    m_log->info("UnsubscribeHeaderService initialized with base_url={}", m_base_url);
}

UnsubscribeHeaders UnsubscribeHeaderService::generate_headers(const UnsubscribeToken& token) const {
    QStringList entries;
    // An absent or empty address leaves the web entry alone in the list; otherwise the mailto
    // entry comes first.
    if (m_unsubscribe_email && !m_unsubscribe_email->isEmpty())
        entries << QStringLiteral("<mailto:") + *m_unsubscribe_email +
                       QStringLiteral("?subject=Unsubscribe&body=Token:") + token.token() + QStringLiteral(">");
    entries << QStringLiteral("<") + token.get_unsubscribe_url(m_base_url) + QStringLiteral(">");

    UnsubscribeHeaders headers;
    headers.list_unsubscribe = entries.join(QStringLiteral(", "));
    // The fixed value that RFC 8058 prescribes for one-click unsubscribing.
    headers.list_unsubscribe_post = QStringLiteral("List-Unsubscribe=One-Click");
    m_log->debug("Generated unsubscribe headers for token {}...", UnsubscribeToken::log_prefix(token.token()));
    return headers;
}

OrderedStringMap UnsubscribeHeaderService::generate_headers_dict(const UnsubscribeToken& token) const {
    return generate_headers(token).to_dict();
}

UnsubscribeHeaderService create_unsubscribe_header_service(const QString& base_url,
                                                           std::optional<QString> unsubscribe_email) {
    return UnsubscribeHeaderService(base_url, std::move(unsubscribe_email));
}

} // namespace vonnel
