// The Campaigns page and the send dialog on large data. Targets: the page loads 5,000 campaigns in under 300 ms;
// the send dialog counts the recipients among 100,000 consenting subscribers in under 200 ms.
#include "models/campaign.h"
#include "services/rate_limiter.h"
#include "support/temp_database.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "utils/logging.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

using namespace vonnel;

namespace {

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    constexpr int CAMPAIGNS = 5000;
    constexpr int SUBSCRIBERS = 100000;
    test::TempDatabase db;
    auto session = db.session();

    const QString now = DateTime::now().toDbString();
    const char* statuses[] = {"draft", "scheduled", "sending", "sent", "failed"};
    for (int i = 0; i < CAMPAIGNS; ++i)
        session->exec("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) "
                      "VALUES (?, ?, '<p>x</p>', ?, ?, ?)",
                      QStringLiteral("Campaign %1").arg(i), QStringLiteral("News from {{organization_name}} %1").arg(i),
                      statuses[i % 5], now, now);
    for (int i = 0; i < SUBSCRIBERS; ++i)
        session->exec("INSERT INTO subscribers (email, name, tags, consent_given, consent_date, created_at, "
                      "updated_at) VALUES (?, NULL, '', 1, ?, ?, ?)",
                      QStringLiteral("person%1@example.org").arg(i), now, now, now);
    session->commit();

    QElapsedTimer t;
    t.start();
    CampaignListView view(*session);
    const double buildMs = msSince(t);
    t.restart();
    view.refresh();
    const double refreshMs = msSince(t);
    std::printf("campaign page with %d campaigns: built %.1f ms, refresh %.1f ms (target < 300 ms)\n", CAMPAIGNS,
                buildMs, refreshMs);

    std::optional<Campaign> campaign;
    {
        auto q = session->query("SELECT id FROM campaigns WHERE status = 'draft' LIMIT 1");
        q.next();
        Campaign c;
        c.id = q.toInt(0);
        c.set_name(QStringLiteral("Bench"));
        c.set_subject(QStringLiteral("Hello"));
        c.set_body(QStringLiteral("<p>x</p>"));
        campaign = c;
    }
    t.restart();
    SendCampaignDialog dialog(*session, *campaign, nullptr, std::make_shared<RateLimiter>(), std::nullopt);
    const double dialogMs = msSince(t);
    std::printf("send dialog counting %zu recipients: %.1f ms (target < 200 ms)\n", dialog.recipient_ids().size(),
                dialogMs);
    const bool ok = refreshMs < 300 && buildMs < 300 && dialogMs < 200;
    std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    return ok ? 0 : 1;
}
