#pragma once

#include <QString>
#include <QStringList>

namespace vonnel {

// What withdrawing the consent of a list of addresses did, one line per address in the order given.
struct ConsentWithdrawalResult {
    QStringList lines; // "✅ {email} - Consent revoked", "⚪ … - Already unsubscribed", "❌ … - Not found in database"
    int processed = 0;
    int already = 0;
    int not_found = 0;
};

// Withdraws the consent of the people who asked, in one unit of work on a session of its own: all of it is kept, or
// none. Each address finds every stored spelling of it (letter case, the domain's Unicode or xn-- form, needless
// quotes around the local part aside); the lines name the stored spelling.
class ConsentWithdrawal {
public:
    // Waits no longer than the window may for another program's lock. Throws what the database threw, the work
    // rolled back.
    static ConsentWithdrawalResult withdraw(const QStringList& emails);
};

} // namespace vonnel
