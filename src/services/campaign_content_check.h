#pragma once

#include "models/campaign.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace vonnel {

// What the campaign itself must hold before it goes out: a subject, a sender and content whose links all lead
// somewhere. Every road that sends or books a send asks these, the send dialog shows them.
struct ContentCheck {
    QString label;
    bool passed = false;
    QString failure; // what is missing and where it is set
};

std::vector<ContentCheck> campaign_content_checks(const Campaign& campaign);

// The failures alone, in order; empty when the campaign may go.
QStringList campaign_content_problems(const Campaign& campaign);

// "'Spring appeal' cannot be sent as it stands: <each problem>": empty when the campaign may go.
QString campaign_not_ready_text(const Campaign& campaign, const QString& what = QStringLiteral("sent"));

} // namespace vonnel
