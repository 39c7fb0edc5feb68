/*
 * Revokes stored consent for a list of addresses: each is expanded into its spellings, the
 * subscribers holding any of them are gathered as one group, and the group takes a single outcome.
 * Reads, updates and the final commit share one session, so an exception at any address discards
 * the work done for the earlier ones.
 */
#include "services/consent_withdrawal.h"

#include "models/database.h"
#include "repositories/subscriber_repository.h"
#include "services/imap/mail_address.h"
#include "utils/logging.h"

#include <QSet>
#include <algorithm>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.services.consent_withdrawal");
    return l;
}
} // namespace

// Every address takes exactly one of three branches, so on return the three counters add up to the
// number of emails.
ConsentWithdrawalResult ConsentWithdrawal::withdraw(const QStringList& emails) {
    ConsentWithdrawalResult result;
    auto session = get_session();
    // Set before the repository and the lookup are built on the session, so their statements are
    // under this limit too.
    session->setBusyTimeout(GUI_THREAD_LOCK_WAIT_MS);
    try {
        SubscriberRepository repository(*session);
        const SubscriberRepository::AddressLookup lookup(*session);
        for (const QString& email : emails) {
            // Every stored spelling of the address is the same person.
            std::vector<Subscriber> holders;
            // Two spellings can lead to the same row; the id set keeps it from being updated
            // twice.
            QSet<qint64> seen;
            for (const QString& spelling : MailAddress::spellings(email))
                for (Subscriber& s : lookup.holders(spelling))
                    if (s.id && !seen.contains(*s.id)) {
                        seen.insert(*s.id);
                        holders.push_back(std::move(s));
                    }
            const QString shown = holders.empty() ? email : holders.front().email();
            // One consenting holder is enough: with two holders, one already withdrawn, only the
            // other is updated and processed rises by 1.
            const bool consented =
                std::any_of(holders.begin(), holders.end(), [](const Subscriber& s) { return s.consent_given(); });
            if (holders.empty()) {
                result.lines << QStringLiteral("\u274c %1 - Not found in database").arg(shown);
                ++result.not_found;
            } else if (!consented) {
                result.lines << QStringLiteral("\u26aa %1 - Already unsubscribed").arg(shown);
                ++result.already;
            } else {
                for (Subscriber& subscriber : holders) {
                    if (!subscriber.consent_given())
                        continue;
                    subscriber.revoke_consent();
                    repository.update(subscriber);
                }
                result.lines << QStringLiteral("\u2705 %1 - Consent revoked").arg(shown);
                ++result.processed;
                logger()->info("Unsubscribed via manual process: {}", shown);
            }
        }
        session->commit();
        session->close();
    } catch (...) {
        abandon_quietly(session.get());
        throw;
    }
    return result;
}

} // namespace vonnel
