#pragma once

#include "utils/date_time.h"

#include <QString>
#include <optional>
#include <vector>

namespace vonnel {

class Session;

// The delivery rows of a campaign's current run (every row of a campaign that does not recur), those left out
// excepted: the recipients the run's account counts, as the Analytics detail view lists them and the report
// exporter writes them. Newest first.
class RunRecipients {
public:
    struct Row {
        qint64 subscriber_id = 0;
        QString email;
        std::optional<QString> name;
        QString status;
        OptDateTime timestamp;
        std::optional<QString> error_message;
    };

    // As many as DeliveryAccount::of_campaign(...).run_rows().
    static qint64 count(Session& session, qint64 campaign_id);
    // A page of them; every one when limit is absent.
    static std::vector<Row> page(Session& session, qint64 campaign_id, std::optional<qint64> limit = std::nullopt,
                                 qint64 offset = 0);
};

} // namespace vonnel
