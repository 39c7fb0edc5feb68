#pragma once

#include "utils/date_time.h"

#include <QString>
#include <optional>
#include <vector>

namespace vonnel {

class Session;

// The delivery rows of a campaign's current run (every row of a campaign that does not recur), those left out
// excepted: the recipients the run's account counts, as the Analytics detail view lists them and the report
// exporter writes them. Newest first; as many as DeliveryAccount::of_campaign(...).run_rows().
class RunRecipients {
public:
    // Where a row stands in the order: its time as stored and its id. A page goes on after the last row of the
    // one before, so a late page costs what the first does and a row that moves meanwhile is not shown twice.
    struct Position {
        QString timestamp;
        qint64 id = 0;
    };
    struct Row {
        qint64 subscriber_id = 0;
        QString email;
        std::optional<QString> name;
        QString status;
        OptDateTime timestamp;
        std::optional<QString> error_message;
        Position position;
    };

    // Up to limit of them (every one when absent) that come after the given position, or from the newest.
    static std::vector<Row> page(Session& session, qint64 campaign_id, std::optional<qint64> limit = std::nullopt,
                                 const std::optional<Position>& after = std::nullopt);
};

} // namespace vonnel
