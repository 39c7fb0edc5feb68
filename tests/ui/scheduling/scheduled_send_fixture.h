/*
 * Fills a session's database with subscribers and campaigns and counts what a test SMTP server
 * received. The adders commit before they return the new id, so other sessions can see the row;
 * receivedPerAddress() then shows how often each address got mail.
 */
#pragma once

#include "models/campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "services/credential_store.h"
#include "services/email_provider.h"
#include "services/rate_limiter_registry.h"
#include "services/settings_manager.h"
#include "support/smtp_provider.h"
#include "support/smtp_test_server.h"
#include "support/temp_database.h"

#include <QMap>
#include <QStringList>

namespace vonnel::test {

inline qint64 addSubscriber(Session& session, const QString& email, bool consent = true) {
    Subscriber s(email);
    s.set_consent_given(consent);
    if (consent)
        s.set_consent_date(DateTime::now().addDays(-30));
    BaseRepository<Subscriber>(session).create(s);
    session.commit();
    return *s.id;
}

inline qint64 addCampaign(Session& session, const QString& name) {
    Campaign c(name, name + QStringLiteral(" for {{email}}"), QStringLiteral("<p>Hello {{email}}</p>"));
    c.set_from_email(QStringLiteral("news@charity.org"));
    BaseRepository<Campaign>(session).create(c);
    session.commit();
    return *c.id;
}

// Messages received, per recipient address.
inline QMap<QString, int> receivedPerAddress(const SmtpTestServer& server) {
    // A message with two recipients adds one to both addresses. An address that got nothing has no
    // entry, not a zero.
    QMap<QString, int> out;
    for (const auto& m : server.messages())
        for (const QString& to : m.rcpt_tos)
            out[to] += 1;
    return out;
}

} // namespace vonnel::test
