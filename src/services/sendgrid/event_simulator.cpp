/*
 * Makes up SendGrid-style events for sent deliveries and passes them to the event sync service as
 * if the provider had reported them. simulate_campaign_events() loads the SENT rows and their
 * addresses, draws a fate for each row from the configured rates, collects all records and hands
 * them over in one batch at the end. simulate_single_event() skips the rates and sends one chosen
 * event, stamped with the current time. Both use the same payload builders, and all random choices
 * come from one generator, so the order of draws determines what a seed produces.
 */
#include "services/sendgrid/event_simulator.h"

#include "models/database.h"
#include "services/sendgrid/operation_cancelled.h"

#include <QThread>
#include <algorithm>

namespace vonnel {

namespace {

// Unix time in seconds with a fractional part, the unit of every "timestamp" made here.
double nowSeconds() {
    return double(DateTime::now().microsSinceEpoch()) / 1e6;
}

QString configText(const SimulationConfig& c) {
    return QStringLiteral("SimulationConfig(delivery_rate=%1, open_rate=%2, click_rate=%3, bounce_rate=%4, "
                          "spam_report_rate=%5, event_delay_ms=%6)")
        .arg(c.delivery_rate)
        .arg(c.open_rate)
        .arg(c.click_rate)
        .arg(c.bounce_rate)
        .arg(c.spam_report_rate)
        .arg(c.event_delay_ms);
}

} // namespace

const QStringList& EventSimulator::USER_AGENTS() {
    static const QStringList agents = {
        QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"),
        QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36"),
        QStringLiteral("Mozilla/5.0 (iPhone; CPU iPhone OS 14_0 like Mac OS X) AppleWebKit/605.1.15"),
        QStringLiteral("Mozilla/5.0 (Linux; Android 11; SM-G991B) AppleWebKit/537.36"),
        QStringLiteral("Mozilla/5.0 (iPad; CPU OS 14_0 like Mac OS X) AppleWebKit/605.1.15")};
    return agents;
}

const QStringList& EventSimulator::SAMPLE_URLS() {
    static const QStringList urls = {
        QStringLiteral("https://example.org/donate"), QStringLiteral("https://example.org/events"),
        QStringLiteral("https://example.org/newsletter/december"), QStringLiteral("https://example.org/volunteer"),
        QStringLiteral("https://example.org/contact")};
    return urls;
}

// Without a seed, two random_device values are combined, the second shifted into the upper 32
// bits, to fill a 64-bit seed. With a given seed, adding, removing or reordering a draw anywhere
// changes every later choice.
EventSimulator::EventSimulator(Session& session, SimulationConfig config, std::optional<quint64> seed)
    : m_session(session), m_config(config), m_deliveries(session), m_sync(session),
      m_rng(seed ? *seed : std::random_device{}() ^ (quint64(std::random_device{}()) << 32)),
      m_log(get_logger("vonnel_app.services.sendgrid.event_simulator")) {
    m_log->debug("EventSimulator initialized with config: {}", configText(m_config));
}

void EventSimulator::set_progress_callback(std::function<void(int, int)> callback) {
    // Called after each row with the rows done and the total, for example (1, 3), (2, 3), (3, 3).
    // An empty callback is allowed, since it is tested before use.
    m_progress = std::move(callback);
}

void EventSimulator::set_stop_check(std::function<bool()> should_stop) {
    m_shouldStop = std::move(should_stop);
}

double EventSimulator::draw() {
    // The range is half open, 0 up to but not including 1, so a test "draw() < rate" never
    // succeeds for rate 0 and always does for rate 1.
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_rng);
}

int EventSimulator::drawInt(int low, int high) {
    // Both ends are included, so an index into a list must be drawn up to its size minus 1.
    return std::uniform_int_distribution<int>(low, high)(m_rng);
}

QString EventSimulator::newEventId() {
    // The first 16 hex digits of a version-4 UUID: the 13th digit is the version.
    quint64 bits = m_rng();
    // The 13th of 16 hex digits sits in bits 12 to 15: the mask clears them and the 4 is put in
    // their place. Low digits ABCD become 4BCD.
    bits = (bits & ~(quint64(0xF) << 12)) | (quint64(0x4) << 12);
    // Padded with zeros to 16 digits, so each id is "sim_" plus 16 characters even when the
    // leading bits are zero.
    return QStringLiteral("sim_") + QStringLiteral("%1").arg(bits, 16, 16, QLatin1Char('0'));
}

QString EventSimulator::randomIp() {
    return QStringLiteral("192.168.%1.%2").arg(drawInt(1, 255)).arg(drawInt(1, 255));
}

QString EventSimulator::messageIdOf(const DeliveryLog& row) {
    // A row without a provider id gets one built from its own key: row 42 gives "sim_42". The
    // result is the same on each call, so all events of a row carry one message id.
    const auto& id = row.sendgrid_message_id();
    return id && !id->isEmpty() ? *id : QStringLiteral("sim_%1").arg(row.id.value_or(0));
}

std::optional<QString> EventSimulator::subscriberEmail(qint64 subscriber_id) const {
    // The cache is filled only during a campaign run; on a miss the address is read from the
    // database. No subscriber row gives nullopt, and the callers then create no event.
    if (const auto it = m_emails.constFind(subscriber_id); it != m_emails.constEnd())
        return *it;
    auto q = m_session.query("SELECT email FROM subscribers WHERE id = ?", subscriber_id);
    if (q.next())
        return q.toText(0);
    return std::nullopt;
}

RecordDict EventSimulator::base(const char* event, const QString& email, const QString& message_id, double timestamp) {
    // The fields common to all events; the builders append their own. Each call draws a new
    // sg_event_id, so the events of one message share sg_message_id but not this id.
    return {{QStringLiteral("event"), QString::fromLatin1(event)},
            {QStringLiteral("email"), email},
            {QStringLiteral("sg_message_id"), message_id},
            {QStringLiteral("sg_event_id"), newEventId()},
            {QStringLiteral("timestamp"), timestamp}};
}

RecordDict EventSimulator::_create_delivered_payload(const QString& email, const QString& message_id,
                                                     double timestamp) {
    RecordDict r = base("delivered", email, message_id, timestamp);
    r.append({QStringLiteral("response"), QStringLiteral("250 OK")});
    return r;
}

RecordDict EventSimulator::_create_open_payload(const QString& email, const QString& message_id, double timestamp) {
    RecordDict r = base("open", email, message_id, timestamp);
    r.append({QStringLiteral("useragent"), USER_AGENTS().at(drawInt(0, int(USER_AGENTS().size()) - 1))});
    r.append({QStringLiteral("ip"), randomIp()});
    return r;
}

RecordDict EventSimulator::_create_click_payload(const QString& email, const QString& message_id, double timestamp) {
    RecordDict r = base("click", email, message_id, timestamp);
    r.append({QStringLiteral("url"), SAMPLE_URLS().at(drawInt(0, int(SAMPLE_URLS().size()) - 1))});
    r.append({QStringLiteral("useragent"), USER_AGENTS().at(drawInt(0, int(USER_AGENTS().size()) - 1))});
    r.append({QStringLiteral("ip"), randomIp()});
    return r;
}

RecordDict EventSimulator::_create_bounce_payload(const QString& email, const QString& message_id, double timestamp) {
    static const QStringList types = {QStringLiteral("hard"), QStringLiteral("soft"), QStringLiteral("blocked")};
    static const QStringList reasons = {QStringLiteral("550 User unknown"), QStringLiteral("550 Mailbox not found"),
                                        QStringLiteral("552 Mailbox full"), QStringLiteral("550 Host not found")};
    RecordDict r = base("bounce", email, message_id, timestamp);
    // The bounds 2 and 3 are the last indices of the two lists and must change along with them.
    // Type and reason are drawn independently, so "soft" can come with "550 User unknown".
    r.append({QStringLiteral("type"), types.at(drawInt(0, 2))});
    r.append({QStringLiteral("reason"), reasons.at(drawInt(0, 3))});
    return r;
}

RecordDict EventSimulator::_create_spam_payload(const QString& email, const QString& message_id, double timestamp) {
    return base("spamreport", email, message_id, timestamp);
}

std::vector<RecordDict> EventSimulator::_simulate_delivery_events(const DeliveryLog& row,
                                                                  const SimulationConfig& config) {
    // Taken once per row, so all its events are measured against the same "now". Bounces and spam
    // reports are stamped with this time directly.
    const double baseTime = nowSeconds();
    const auto email = subscriberEmail(row.subscriber_id());
    if (!email)
        return {};
    const QString messageId = messageIdOf(row);
    // The rates apply one after another, each to what the earlier tests left over. With bounce
    // 0.02, spam 0.01 and delivery 0.95, a spam report has a chance of 0.98 * 0.01 = 0.0098 and a
    // delivery 0.98 * 0.99 * 0.95, about 0.92.
    if (draw() < config.bounce_rate)
        return {_create_bounce_payload(*email, messageId, baseTime)};
    if (draw() < config.spam_report_rate)
        return {_create_spam_payload(*email, messageId, baseTime)};
    if (draw() >= config.delivery_rate)
        return {};
    // Events lie between the send and now: a delay that would pass now is scaled into what is left (by its share
    // of the longest delay, so the draws stay those of a seed), and reports up to now count every event in the
    // order delivered, open, click.
    const double sentAt =
        row.timestamp() ? std::min(double(row.timestamp()->microsSinceEpoch()) / 1e6, baseTime) : baseTime;
    const auto after = [&](double from, double delay, double longest) {
        // Example: delivered 600 seconds ago, with an open delay of 14400 out of at most 28800
        // seconds. That would lie in the future, so the open is placed at 600 * 14400 / 28800 =
        // 300 seconds after delivery. The delay must not exceed longest, or the result would pass
        // now.
        return from + delay <= baseTime ? from + delay : from + (baseTime - from) * delay / longest;
    };
    std::vector<RecordDict> records;
    const double deliveredAt = after(sentAt, drawInt(1, 30), 30);
    records.push_back(_create_delivered_payload(*email, messageId, deliveredAt));
    if (draw() < config.open_rate) {
        const double openedAt = after(deliveredAt, 60.0 * drawInt(5, 480), 60.0 * 480);
        records.push_back(_create_open_payload(*email, messageId, openedAt));
        // Clicks are drawn only for opened messages, so click_rate is a share of opens: an open
        // rate of 0.4 and a click rate of 0.25 give clicks on 0.1 of the deliveries.
        if (draw() < config.click_rate)
            records.push_back(_create_click_payload(*email, messageId, after(openedAt, drawInt(10, 300), 300)));
    }
    return records;
}

SimulationResult EventSimulator::simulate_campaign_events(qint64 campaign_id,
                                                          const std::optional<SimulationConfig>& config) {
    const SimulationConfig cfg = config.value_or(m_config);
    SimulationResult result;
    const std::vector<DeliveryLog> rows = m_deliveries.get_campaign_logs_by_status(campaign_id, DeliveryStatus::SENT);
    if (rows.empty()) {
        m_log->info("No SENT deliveries found for campaign {}", campaign_id);
        return result;
    }
    result.total_emails = int(rows.size());
    // Read for this run only: a later single event reads its address afresh.
    struct Forget {
        QHash<qint64, QString>& emails;
        // A destructor clears the cache on every way out, including the OperationCancelled thrown
        // from the loop below.
        ~Forget() { emails.clear(); }
    } forget{m_emails};
    {
        m_emails.clear();
        // One query loads the addresses for the whole campaign, which spares a query per row in
        // subscriberEmail().
        auto q = m_session.query("SELECT s.id, s.email FROM subscribers s WHERE s.id IN (SELECT subscriber_id FROM "
                                 "delivery_logs WHERE campaign_id = ? AND status = 'sent')",
                                 campaign_id);
        while (q.next())
            m_emails.insert(q.toInt(0), q.toText(1));
    }
    m_log->info("Simulating events for {} emails in campaign {}", result.total_emails, campaign_id);

    std::vector<RecordDict> records;
    int current = 0;
    for (const DeliveryLog& row : rows) {
        for (RecordDict& r : _simulate_delivery_events(row, cfg)) {
            // The dereference relies on base() having put "event" into every record. The counters
            // count events, not rows: a clicked message adds one each to delivered, opened and
            // clicked, and a spam report counts as failed.
            const QString event = dictValue(r, QStringLiteral("event"))->toString();
            if (event == QLatin1String("delivered"))
                ++result.delivered;
            else if (event == QLatin1String("open"))
                ++result.opened;
            else if (event == QLatin1String("click"))
                ++result.clicked;
            else if (event == QLatin1String("bounce"))
                ++result.bounced;
            else if (event == QLatin1String("spamreport") || event == QLatin1String("dropped"))
                ++result.failed;
            records.push_back(std::move(r));
        }
        ++current;
        if (m_progress)
            m_progress(current, result.total_emails);
        // Checked after each row, the last one included. The records reach m_sync only after the
        // loop, so a stop here discards them all before any is applied.
        if (m_shouldStop && m_shouldStop())
            throw OperationCancelled();
        // The pause follows every row: 100 rows at 200 ms take at least 20 seconds, and a stop
        // request can wait for one pause.
        if (cfg.event_delay_ms > 0)
            QThread::msleep(ulong(cfg.event_delay_ms));
    }
    result.events_created = int(records.size());
    // events_created is the number of records generated; what the sync made of them is in
    // sync_result.
    result.sync_result = m_sync.process_events(records, campaign_id);
    m_log->info("Simulation complete: {} delivered, {} opened, {} clicked, {} bounced", result.delivered, result.opened,
                result.clicked, result.bounced);
    return result;
}

EventSyncResult EventSimulator::simulate_single_event(const DeliveryLog& row, const QString& event_type) {
    // Outside a campaign run the cache is empty, so this reads the address from the database.
    const auto email = subscriberEmail(row.subscriber_id());
    if (!email)
        return {};
    const QString messageId = messageIdOf(row);
    const double now = nowSeconds();
    RecordDict record;
    if (event_type == QLatin1String("delivered"))
        record = _create_delivered_payload(*email, messageId, now);
    else if (event_type == QLatin1String("open"))
        record = _create_open_payload(*email, messageId, now);
    else if (event_type == QLatin1String("click"))
        record = _create_click_payload(*email, messageId, now);
    else if (event_type == QLatin1String("bounce"))
        record = _create_bounce_payload(*email, messageId, now);
    else {
        // "spamreport" ends up here as well: only the four names above are accepted, and any other
        // gives an empty result without calling the sync.
        m_log->warn("Unknown event type: {}", event_type);
        return {};
    }
    return m_sync.process_event(record, row.campaign_id());
}

} // namespace vonnel
