#pragma once

#include "models/base.h"
#include "models/delivery_log.h"
#include "repositories/delivery_log_repository.h"
#include "services/sendgrid/event_sync.h"
#include "services/sendgrid/simulation_config.h"
#include "services/sendgrid/simulation_result.h"
#include "utils/logging.h"

#include <QHash>
#include <QStringList>
#include <functional>
#include <optional>
#include <random>

namespace vonnel {

class Session;

// Draws believable delivery and engagement events for a sent campaign's rows in "sent" and hands them to the
// event synchroniser. Every event id begins "sim_". Never commits.
class EventSimulator {
public:
    static const QStringList& USER_AGENTS();
    static const QStringList& SAMPLE_URLS();

    // A seed makes the draws repeatable (tests); without one they come from the system's entropy.
    explicit EventSimulator(Session& session, SimulationConfig config = SimulationConfig(),
                            std::optional<quint64> seed = std::nullopt);

    void set_progress_callback(std::function<void(int current, int total)> callback);
    // Asked after each row; true ends the run with OperationCancelled before anything is handed on.
    void set_stop_check(std::function<bool()> should_stop);

    SimulationResult simulate_campaign_events(qint64 campaign_id,
                                              const std::optional<SimulationConfig>& config = std::nullopt);
    EventSyncResult simulate_single_event(const DeliveryLog& row, const QString& event_type);

    std::vector<RecordDict> _simulate_delivery_events(const DeliveryLog& row, const SimulationConfig& config);
    RecordDict _create_delivered_payload(const QString& email, const QString& message_id, double timestamp);
    RecordDict _create_open_payload(const QString& email, const QString& message_id, double timestamp);
    RecordDict _create_click_payload(const QString& email, const QString& message_id, double timestamp);
    RecordDict _create_bounce_payload(const QString& email, const QString& message_id, double timestamp);
    RecordDict _create_spam_payload(const QString& email, const QString& message_id, double timestamp);

private:
    double draw();
    int drawInt(int low, int high);
    QString newEventId();
    QString randomIp();
    RecordDict base(const char* event, const QString& email, const QString& message_id, double timestamp);
    std::optional<QString> subscriberEmail(qint64 subscriber_id) const;
    static QString messageIdOf(const DeliveryLog& row);

    Session& m_session;
    SimulationConfig m_config;
    DeliveryLogRepository m_deliveries;
    EventSyncService m_sync;
    std::function<void(int, int)> m_progress;
    std::function<bool()> m_shouldStop;
    std::mt19937_64 m_rng;
    // The addresses of the rows a run simulates, read in one query when it starts.
    QHash<qint64, QString> m_emails;
    Logger m_log;
};

} // namespace vonnel
