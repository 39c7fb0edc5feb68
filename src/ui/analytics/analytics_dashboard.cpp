/*
 * Shows six figures about subscribers and campaigns for a chosen date range and keeps them current
 * while the page is visible. Buttons, settled date changes and noticed commits all lead to
 * refreshSafely, which lets one count run at a time; countFinished then fills the cards, or counts
 * again when something was asked meanwhile. The count normally reads over a connection of its own
 * on a worker thread, and the widgets are touched on the page's thread. The look of the three rate
 * cards follows the provider, the last sync and simulation, and is applied by callbacks after the
 * figures.
 */
#include "ui/analytics/analytics_dashboard.h"

#include "models/database.h"
#include "models/table_changes.h"
#include "services/credential_store.h"
#include "ui/analytics/metric_card.h"
#include "ui/analytics/simulate_events_dialog.h"
#include "ui/analytics/sync_events_dialog.h"
#include "ui/components/button_style.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_label.h"
#include "ui/components/text_size.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/components/window_sizing.h"
#include "ui/help/help_dialog.h"
#include "ui/widgets/flow_layout.h"
#include "utils/logging.h"
#include "utils/number_format.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.analytics.analytics_dashboard");
}

// Positions in m_cards, which must match the order of the specs in buildLayout. BOUNCE to CLICK
// must stay next to each other, because the rate card loops run from one to the other, and the
// cards that depend on the period must stay behind EMAILS_SENT.
constexpr int SUBSCRIBERS = 0;
constexpr int ACTIVE = 1;
constexpr int EMAILS_SENT = 2;
constexpr int BOUNCE = 3;
constexpr int OPEN = 4;
constexpr int CLICK = 5;

const char* const RED = "#e74c3c";
const char* const GREEN = "#27ae60";
const char* const PURPLE = "#9b59b6";
// Stands on a card whose figure could not be read, so that a failure is not taken for a count of
// 0.
const QString NO_VALUE = QStringLiteral("\u2014");


// A date field's value settles once the user has stopped stepping it for this long.
constexpr int RANGE_SETTLE_MS = 400;
// How often a shown page looks whether a commit changed what it counts from.
constexpr int CHANGE_WATCH_MS = 1000;

// Turns the start of a day on the user's clock into UTC. At two hours ahead of UTC, 1 May 00:00
// becomes 30 April 22:00.
DateTime localMidnightUtc(const QDate& day) {
    return DateTime::fromQDateTime(QDateTime(day, QTime(0, 0), Qt::LocalTime).toUTC());
}

} // namespace

// Without a credential store from the caller, the page makes one as its own child, so Qt deletes
// it with the page.
AnalyticsDashboard::AnalyticsDashboard(Session& session, QWidget* parent, CredentialStore* credentials)
    : QWidget(parent), m_session(session), m_credentials(credentials ? credentials : new CredentialStore(this)),
      m_rangeSettled(new QTimer(this)), m_changeWatch(new QTimer(this)) {
    m_sendgridConfigured = m_credentials->exists(CredentialType::SENDGRID_API_KEY);
    m_syncFailedAuth = false;
    m_rangeSettled->setSingleShot(true);
    m_rangeSettled->setInterval(RANGE_SETTLE_MS);
    connect(m_rangeSettled, &QTimer::timeout, this, [this] {
        logger()->debug("Date range changed, refreshing metrics");
        refreshSafely(false);
    });
    m_changeWatch->setInterval(CHANGE_WATCH_MS);
    connect(m_changeWatch, &QTimer::timeout, this, &AnalyticsDashboard::refreshIfChanged);
    // The order matters: the provider status writes to buttons and cards, so they must exist, and
    // the first count needs m_rateCardsEnabled settled to know whether the rate cards take
    // figures.
    buildLayout();
    _update_provider_status();
    // Counted meanwhile: the window opens at once, and a database that cannot be read does not keep it from opening.
    refreshSafely(false);
    connect(get_theme_manager(), &ThemeManager::theme_changed, this, [this] { applyBannerStyle(); });
    // The banner's text size is written in points at the size in force.
    connect(get_theme_manager(), &ThemeManager::font_applied, this, [this] { applyBannerStyle(); });
    logger()->info("AnalyticsDashboard initialized");
}

void AnalyticsDashboard::buildLayout() {
    // The cards' texts wrap into more lines at large fonts than the page has room for: the page scrolls itself,
    // whatever holds it, rather than squeeze the cards.
    auto* outer = new QVBoxLayout(this);
    // The margins sit on the scrolled body instead, so the scroll area reaches the edges of the
    // page.
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);

    auto* title = plain_label(QStringLiteral("Analytics Dashboard"), this);
    set_sized_font(title, 1.5, true);
    title->setWordWrap(true);
    // The title has a row of its own, the date range and the action buttons the next ones; each row wraps where
    // the page is narrower than it (large fonts), so the page never scrolls sideways for it.
    layout->addWidget(title);
    auto* header = new FlowLayout(nullptr, 0, 6);
    header->set_line_alignment(Qt::AlignRight);
    const QDate today = QDate::currentDate();
    const auto dateField = [this, header](const char* label, const QDate& date, const char* name) {
        auto* edit = new QDateEdit(date, this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        header->addWidget(labelled_field(plain_label(QString::fromUtf8(label), this), edit, this));
        return edit;
    };
    // The default range runs from 30 days ago to today. Both days count in full, so it covers 31
    // calendar days. The date signals are connected further down, so these first values start no
    // count.
    m_fromDate = dateField("From:", today.addDays(-30), "fromDate");
    m_toDate = dateField("To:", today, "toDate");
    m_refreshButton = new QPushButton(QStringLiteral("Refresh"), this);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    header->addWidget(m_refreshButton);
    auto* actions = new FlowLayout(nullptr, 0, 6);
    actions->set_line_alignment(Qt::AlignRight);
    m_syncButton = new QPushButton(QStringLiteral("Sync Events"), this);
    m_syncButton->setObjectName(QStringLiteral("syncButton"));
    m_syncButton->setToolTip(QStringLiteral("Fetch delivery events from SendGrid Activity API"));
    set_themed_style_sheet(m_syncButton, action_button_style("#3498db", "#2980b9", "6px 12px"));
    actions->addWidget(m_syncButton);
    m_simulateButton = new QPushButton(QStringLiteral("Simulate Events"), this);
    m_simulateButton->setObjectName(QStringLiteral("simulateButton"));
    m_simulateButton->setToolTip(QStringLiteral("Generate simulated delivery events for testing analytics"));
    set_themed_style_sheet(m_simulateButton, action_button_style("#9b59b6", "#8e44ad", "6px 12px"));
    actions->addWidget(m_simulateButton);
    m_helpButton = new QPushButton(QStringLiteral("Help"), this);
    m_helpButton->setObjectName(QStringLiteral("helpButton"));
    m_helpButton->setToolTip(QStringLiteral("Open the User Guide"));
    set_themed_style_sheet(m_helpButton, action_button_style("#2c3e50", "#1a252f", "6px 12px"));
    actions->addWidget(m_helpButton);
    auto* headerRows = new QVBoxLayout();
    headerRows->setSpacing(8);
    headerRows->addLayout(header);
    headerRows->addLayout(actions);
    layout->addLayout(headerRows);

    m_banner = new QFrame(this);
    m_banner->setObjectName(QStringLiteral("providerBanner"));
    auto* bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(12, 8, 12, 8);
    auto* sign = icon_label(QStyle::SP_MessageBoxInformation, 20, QStringLiteral("Information"), m_banner);
    bannerLayout->addWidget(sign);
    m_bannerText = plain_label(
        QStringLiteral("Analytics tracking (opens, clicks, bounces) requires SendGrid with Activity API. SMTP "
                       "providers don't support event tracking. Use 'Simulate Events' to test the analytics "
                       "dashboard."),
        m_banner);
    m_bannerText->setWordWrap(true);
    bannerLayout->addWidget(m_bannerText, 1);
    m_banner->hide();
    layout->addWidget(m_banner);
    applyBannerStyle();

    auto* grid = new QGridLayout();
    grid->setSpacing(16);
    const struct {
        const char* title;
        const char* subtitle;
        bool clickable;
    } specs[6] = {{"Total Subscribers", "All subscribers, with or without consent", true},
                  {"Active Campaigns", "In progress or scheduled", true},
                  {"Emails Sent", "In selected period", false},
                  {"Avg Bounce Rate", "", false},
                  {"Avg Open Rate", "", false},
                  {"Avg Click Rate", "", false}};
    // Three cards to a row: indices 0 to 2 fill the first row and the rates, 3 to 5, the second.
    // Index 4, for example, lands in row 1, column 1.
    for (int i = 0; i < 6; ++i) {
        m_cards[size_t(i)] = new MetricCard(QString::fromUtf8(specs[i].title), QStringLiteral("0"),
                                            QString::fromUtf8(specs[i].subtitle), specs[i].clickable, this);
        grid->addWidget(m_cards[size_t(i)], i / 3, i % 3);
    }
    layout->addLayout(grid);
    layout->addStretch();
    outer->addWidget(scroll_body(body, this));

    connect(m_refreshButton, &QPushButton::clicked, this, [this] { refreshSafely(false); });
    // Each step of a date field (a key held down, the wheel) changes the date: the count waits until the steps stop,
    // or the field is left.
    for (QDateEdit* field : {m_fromDate, m_toDate}) {
        // Each step restarts the timer, so holding a key down leads to one count. The cards are
        // marked as counting at once, and the mark goes again when the user steps back to the
        // range already shown.
        connect(field, &QDateEdit::dateChanged, this, [this] {
            setPeriodCounting(m_shownRange != date_range());
            m_rangeSettled->start();
        });
        connect(field, &QDateEdit::editingFinished, this, [this] {
            // An idle timer means that no date change is waiting, so merely passing through the
            // field starts no count.
            if (m_rangeSettled->isActive()) {
                logger()->debug("Date range changed, refreshing metrics");
                refreshSafely(false); // stops the timer
            }
        });
    }
    connect(m_cards[SUBSCRIBERS], &MetricCard::clicked, this, [this] {
        logger()->debug("Subscribers card clicked");
        emit subscribers_clicked();
    });
    connect(m_cards[ACTIVE], &MetricCard::clicked, this, [this] {
        logger()->debug("Campaigns card clicked");
        emit campaigns_clicked();
    });
    connect(m_syncButton, &QPushButton::clicked, this, &AnalyticsDashboard::_on_sync_clicked);
    connect(m_simulateButton, &QPushButton::clicked, this, &AnalyticsDashboard::_on_simulate_clicked);
    connect(m_helpButton, &QPushButton::clicked, this, &AnalyticsDashboard::_on_help_clicked);
}

void AnalyticsDashboard::applyBannerStyle() {
    const bool dark = get_theme_manager()->get_theme() == ThemeMode::DARK;
    // The selector carries the object name because a QLabel is a QFrame too: a bare QFrame rule
    // would also draw its border around the labels inside the banner.
    m_banner->setStyleSheet(
        dark ? QStringLiteral("QFrame#providerBanner { background-color: #2d2d2d; border: 1px solid #3d3d3d; "
                              "border-radius: 4px; }")
             : QStringLiteral("QFrame#providerBanner { background-color: #f8f9fa; border: 1px solid #dee2e6; "
                              "border-radius: 4px; }"));
    m_bannerText->setStyleSheet(
        resolve_text_sizes(QStringLiteral("color: %1; font-size: 0.9em; background: transparent;")
                               .arg(dark ? QStringLiteral("#b0b0b0") : QStringLiteral("#4a5568"))));
}

// Brings the sync button, the banner and the rate cards in line with m_sendgridConfigured. It
// starts no count itself: cards switched on here keep their old texts until the next figures
// arrive.
void AnalyticsDashboard::_update_provider_status() {
    if (m_sendgridConfigured) {
        m_syncButton->setEnabled(true);
        m_syncButton->setToolTip(QStringLiteral("Fetch delivery events from SendGrid Activity API"));
        m_banner->hide();
        _set_row2_enabled(true);
        m_rateState = RateState::Live;
    } else {
        m_syncButton->setEnabled(false);
        m_syncButton->setToolTip(QStringLiteral("Sync Events requires SendGrid API key.\n"
                                                "Configure SendGrid in Settings to enable this feature."));
        m_banner->show();
        _set_row2_enabled(false);
        m_rateState = RateState::Unavailable;
    }
}

void AnalyticsDashboard::_set_row2_enabled(bool enabled) {
    // Other methods test this flag before they write to the rate cards, so a late count or failure
    // does not overwrite the "N/A" of a disabled card.
    m_rateCardsEnabled = enabled;
    for (int i = BOUNCE; i <= CLICK; ++i) {
        MetricCard* card = m_cards[size_t(i)];
        card->setEnabled(enabled);
        if (enabled) {
            // Switching on clears the tooltip alone; value and subtitle are replaced when figures
            // are shown, so a refresh should follow.
            card->setToolTip(QString());
        } else {
            // Disabled, the card draws itself dimmed.
            card->set_counting(false); // nothing of it is counted
            card->setToolTip(QStringLiteral("Rate metrics require SendGrid with Activity API.\n"
                                            "Use 'Simulate Events' for testing, or configure SendGrid."));
            card->set_value(QStringLiteral("N/A"));
            card->set_subtitle(QStringLiteral("Requires SendGrid"));
        }
    }
}

void AnalyticsDashboard::setAccent(const QString& color) {
    for (int i = BOUNCE; i <= CLICK; ++i)
        m_cards[size_t(i)]->set_accent_color(color);
}

void AnalyticsDashboard::setRateSubtitles(const QString& text) {
    for (int i = BOUNCE; i <= CLICK; ++i)
        m_cards[size_t(i)]->set_subtitle(text);
}

void AnalyticsDashboard::setRateTooltips(const QString& text) {
    for (int i = BOUNCE; i <= CLICK; ++i)
        m_cards[size_t(i)]->setToolTip(text);
}

// The end is the last microsecond of the "To" day, so the range includes both days. With both
// fields on 1 May it runs from local midnight up to one microsecond before midnight of 2 May. The
// day is added to the date before the conversion to UTC, so a day of 23 or 25 hours at a clock
// change is still covered whole.
std::pair<DateTime, DateTime> AnalyticsDashboard::date_range() const {
    const DateTime start = localMidnightUtc(m_fromDate->date());
    const DateTime end = localMidnightUtc(m_toDate->date().addDays(1)).addMicros(-1);
    return {start, end};
}

// The direct way to refresh: it reads on the calling thread through m_session and has filled the
// cards when it returns. It runs no queued callbacks and does not emit metrics_refreshed. A failed
// read is logged and thrown on, so the caller must be ready to catch it.
void AnalyticsDashboard::refresh_metrics(bool include_simulated) {
    logger()->info("Refreshing dashboard metrics (include_simulated={})", include_simulated ? "True" : "False");
    try {
        const auto [start, end] = date_range();
        m_countedChanges = sourceChanges();
        showFigures(DashboardFigures::read(m_session, start, end, include_simulated), include_simulated);
    } catch (const std::exception& e) {
        logger()->error("Error refreshing dashboard metrics: {}", e.what());
        throw;
    }
}

// Puts one set of figures on the cards. The first three cards are always written, the rates only
// while their cards are enabled.
void AnalyticsDashboard::showFigures(const DashboardFigures& f, bool include_simulated) {
    m_cards[SUBSCRIBERS]->set_value(grouped(f.subscribers));
    m_cards[ACTIVE]->set_value(QString::number(f.active_campaigns));
    m_cards[EMAILS_SENT]->set_value(grouped(f.sent));
    if (m_rateCardsEnabled) {
        m_cards[BOUNCE]->set_value(fixed_point(f.bounce_rate(), 1) + QLatin1Char('%'));
        m_cards[OPEN]->set_value(fixed_point(f.open_rate(), 1) + QLatin1Char('%'));
        m_cards[CLICK]->set_value(fixed_point(f.click_rate(), 1) + QLatin1Char('%'));
        // A refused sync takes precedence and keeps the red look through later counts. For
        // simulated figures without such a refusal neither branch runs, so the look set by the
        // simulation callback stays when the same data is counted again.
        if (m_syncFailedAuth) {
            setRateSubtitles(QStringLiteral("Requires SendGrid Pro/Premier"));
            setAccent(QString::fromLatin1(RED));
            m_rateState = RateState::Limited;
        } else if (!include_simulated) {
            setRateSubtitles(QStringLiteral("From %1 campaigns").arg(f.campaigns));
            setAccent(QString());
            setRateTooltips(QString());
            m_rateState = RateState::Live;
        }
    }
    logger()->info("Dashboard metrics refreshed: {} subscribers, {} active campaigns, {} emails sent, {}% open rate",
                   f.subscribers, f.active_campaigns, f.sent, fixed_point(f.open_rate(), 1));
}

// Reports through the status signal instead of a dialog, because a count may start without the
// user having asked for one. Disabled rate cards keep their "N/A".
void AnalyticsDashboard::showFailure(const QString& error) {
    logger()->error("Error refreshing dashboard metrics: {}", error);
    for (int i = 0; i < 6; ++i)
        if (i < BOUNCE || m_rateCardsEnabled)
            m_cards[size_t(i)]->set_value(NO_VALUE);
    emit status_message(QStringLiteral("Analytics could not be loaded: %1").arg(error));
}

// Subscribers and active campaigns are left out, as they do not depend on the period; disabled
// rate cards are skipped because nothing is counted for them.
void AnalyticsDashboard::setPeriodCounting(bool counting) {
    for (int i = EMAILS_SENT; i < 6; ++i)
        if (i == EMAILS_SENT || m_rateCardsEnabled)
            m_cards[size_t(i)]->set_counting(counting);
}

// True while a count runs, while another is asked for, or while a date change is still settling,
// so it also covers the time before a count has begun.
bool AnalyticsDashboard::refreshing() const {
    return m_count || m_pending || m_rangeSettled->isActive();
}

// Asks for a count and returns; then is called on the page's thread once a count ends with no
// newer request waiting, whether that count succeeded or failed.
void AnalyticsDashboard::refreshSafely(bool include_simulated, std::function<void()> then) {
    // startCount reads the date fields afresh, so this count already covers a change that was
    // still settling; leaving the timer on would count the same range twice.
    m_rangeSettled->stop();
    if (then)
        m_then.push_back(std::move(then));
    // One count at a time: what is asked meanwhile is counted once that one ends, over the range then set.
    m_pending = include_simulated;
    // While a count runs, the request stays in m_pending for countFinished to pick up. There is
    // room for one, and the latest wins: asking with true and then with false during the same
    // count leaves false. The callbacks of both are kept.
    if (!m_count)
        startCount();
}

void AnalyticsDashboard::startCount() {
    const bool include_simulated = m_pending.value_or(false);
    // Cleared before the count starts, so a value found there at the end can only come from a
    // request made meanwhile.
    m_pending.reset();
    logger()->info("Refreshing dashboard metrics (include_simulated={})", include_simulated ? "True" : "False");
    const auto [start, end] = date_range();
    // Taken before the count reads: a commit during it is counted again.
    m_countedChanges = sourceChanges();
    m_count = new QFutureWatcher<Count>(this);
    // Connected before setFuture, so that a count that ends very quickly cannot finish unnoticed.
    connect(m_count, &QFutureWatcher<Count>::finished, this, &AnalyticsDashboard::countFinished);
    // The worker holds its own share of the engine and captures no pointer to the page, so with a
    // database file the count does not depend on the page staying alive.
    const std::shared_ptr<Engine> engine = m_session.engine();
    // A second connection to ":memory:" would open an empty database of its own, so such a count
    // has to use the page's session.
    const bool ownConnection = engine->path() != QLatin1String(":memory:");
    Session* shared = ownConnection ? nullptr : &m_session;
    // A recount of the range already on show leaves the cards unmarked, so the periodic refresh
    // does not make them flicker.
    if (m_shownRange != std::pair(start, end))
        setPeriodCounting(true);
    // The result travels back by value, with either figures or an error text in it. Standard
    // exceptions are turned into text here, so reading the result in countFinished does not throw
    // them again. The range goes along because the date fields may have moved by then.
    m_count->setFuture(QtConcurrent::run([engine, shared, start, end, include_simulated] {
        Count c;
        c.include_simulated = include_simulated;
        c.start = start;
        c.end = end;
        try {
            if (shared) {
                c.figures = DashboardFigures::read(*shared, start, end, include_simulated);
            } else {
                // Opened inside the worker, so that the session is created, used and closed on one
                // thread.
                Session session(engine);
                c.figures = DashboardFigures::read(session, start, end, include_simulated);
                session.close();
            }
        } catch (const std::exception& e) {
            c.error = QString::fromUtf8(e.what());
        }
        return c;
    }));
    // Blocks until the figures are read, but the finished signal still arrives through the event
    // loop: the cards are filled after this method has returned, as with a database file.
    if (shared)
        m_count->waitForFinished(); // one connection: it is not shared with another thread
}

void AnalyticsDashboard::countFinished() {
    const Count c = m_count->result();
    // The watcher is the sender of the signal being handled, so it must not be deleted on the
    // spot. Clearing m_count afterwards is what allows the next count to start.
    m_count->deleteLater();
    m_count = nullptr;
    // The result is dropped without being shown. The callbacks stay in m_then and run after the
    // last count, so they meet the figures they were meant for.
    if (m_pending) {
        startCount(); // the figures asked for are of another range or another state
        return;
    }
    if (c.figures)
        showFigures(*c.figures, c.include_simulated);
    else
        showFailure(c.error);
    // Set after a failure too: the dashes are then what is shown for this range, and the cards do
    // not stay marked as counting.
    m_shownRange = std::pair(c.start, c.end);
    // The mark remains only if the user has moved a date since and that change is still settling;
    // otherwise it is taken off.
    setPeriodCounting(m_rangeSettled->isActive() && m_shownRange != date_range());
    // The list is emptied before it is walked, because a callback may call refreshSafely and add
    // to m_then, which would upset a loop running over it.
    const std::vector<std::function<void()>> then = std::exchange(m_then, {});
    for (const auto& f : then)
        f();
    // Sent after the callbacks, so listeners find the final colours and subtitles as well as the
    // figures.
    emit metrics_refreshed();
}

// These four tables are the ones watched for commits. If the figures come to depend on another
// table, it has to be added here, or the page will not notice changes in it.
std::optional<std::int64_t> AnalyticsDashboard::sourceChanges() const {
    return tables_changed_stamp(m_session.handle(), {"subscribers", "campaigns", "delivery_logs", "email_events"});
}

// Called by the timer and on showing the page. A hidden page skips the check, and a running or
// settling refresh is left to finish first.
void AnalyticsDashboard::refreshIfChanged() {
    if (!isVisible() || refreshing())
        return;
    const std::optional<std::int64_t> now = sourceChanges();
    // Without a stamp there is nothing to compare, so the page stays as it is. The stamp is noted
    // when a count starts, even one that then fails, so a failing read is not repeated every
    // second but waits for the next commit.
    if (!now || now == m_countedChanges)
        return;
    logger()->debug("The counted rows changed, refreshing metrics");
    // A page showing simulated figures keeps showing them.
    refreshSafely(m_rateState == RateState::Simulated);
}

void AnalyticsDashboard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first check would otherwise come a full interval later; the direct call below catches up
    // at once with commits made while the page was hidden.
    m_changeWatch->start();
    refreshIfChanged();
}

// Takes year, month and day as they stand in the arguments and drops the time of day. It starts no
// count itself: a date that really changes fires dateChanged, and two changes in a row share one
// settling period and so one count. Setting the dates already shown does nothing.
void AnalyticsDashboard::set_date_range(const DateTime& start, const DateTime& end) {
    const QDate from(start.year(), start.month(), start.day());
    const QDate to(end.year(), end.month(), end.day());
    m_fromDate->setDate(from);
    m_toDate->setDate(to);
}

// Returns the texts as the cards show them, not numbers: a rate comes with its percent sign, and a
// card may hold "N/A" or a dash. Callers must not parse them blindly.
QMap<QString, QString> AnalyticsDashboard::get_metrics() const {
    return {{QStringLiteral("subscribers"), m_cards[SUBSCRIBERS]->get_value()},
            {QStringLiteral("active_campaigns"), m_cards[ACTIVE]->get_value()},
            {QStringLiteral("open_rate"), m_cards[OPEN]->get_value()},
            {QStringLiteral("click_rate"), m_cards[CLICK]->get_value()},
            {QStringLiteral("emails_sent"), m_cards[EMAILS_SENT]->get_value()},
            {QStringLiteral("bounce_rate"), m_cards[BOUNCE]->get_value()}};
}

// Runs the sync dialog over the campaigns of the last seven days, then recounts. A database error
// or an empty list ends it with a message before the dialog is made.
void AnalyticsDashboard::_on_sync_clicked() {
    logger()->debug("Sync events clicked");
    std::vector<Campaign> campaigns;
    try {
        campaigns = DashboardFigures::sent_campaigns(m_session, DateTime::now().addDays(-7));
    } catch (const std::exception& e) {
        logger()->error("Could not list recent campaigns: {}", e.what());
        MessageBox::critical(this, QStringLiteral("Error"),
                             QStringLiteral("Could not list recent campaigns:\n\n") + QString::fromUtf8(e.what()));
        return;
    }
    if (campaigns.empty()) {
        MessageBox::information(this, QStringLiteral("No Recent Campaigns"),
                                QStringLiteral("No sent campaigns in the last 7 days.\n\n"
                                               "SendGrid Activity API only provides data for emails\n"
                                               "sent within the last 7 days."));
        return;
    }
    auto* dialog = new SyncEventsDialog(m_session, std::move(campaigns), this, m_credentials);
    bool authFailedThisRun = false;
    // The lambda refers to a local variable. This holds because the dialog is run and deleted
    // within this method, so the signal cannot arrive after the variable is gone.
    connect(dialog, &SyncEventsDialog::auth_failed, this, [this, &authFailedThisRun] {
        authFailedThisRun = true;
        _on_sync_auth_failed();
    });
    const int outcome = dialog->exec();
    // Read before the dialog is deleted, as the number lives in it.
    const int eventsIn = dialog->events_created();
    // The dialog has ended, and with it its worker; the flag captured above is not read again.
    delete dialog;
    // A cancelled dialog leads to no recount, though a refusal reported while it was open has
    // already turned the cards red.
    if (outcome == QDialog::Accepted) {
        // Green says events came in: a run that brought none leaves the cards as they were (green only when an
        // earlier sync had brought some).
        const bool wasSynced = m_rateState == RateState::Synced;
        if (!authFailedThisRun)
            m_syncFailedAuth = false; // cleared before the reload, so it shows the live subtitle
        // With no refusal, 12 new events give green; 0 events give green only if the cards were
        // green before. The earlier state has to be noted up front, because the recount sets
        // m_rateState back to Live.
        const bool synced = !authFailedThisRun && (eventsIn > 0 || wasSynced);
        // The green is applied in the callback because showFigures resets the accent for live
        // figures; set before the count, it would be wiped out by it.
        refreshSafely(false, [this, synced] {
            if (synced)
                _on_sync_success();
        });
    }
}

// The refusal is remembered even while the rate cards are disabled, so that showFigures can repeat
// the red look on later counts. It is cleared by a sync that ends without a refusal.
void AnalyticsDashboard::_on_sync_auth_failed() {
    logger()->warn("Sync failed due to API authorization - plan limitation");
    m_syncFailedAuth = true;
    if (!m_rateCardsEnabled)
        return;
    setRateSubtitles(QStringLiteral("Requires SendGrid Pro/Premier"));
    setRateTooltips(QStringLiteral("SendGrid Activity API requires:\n"
                                   "- SendGrid Essentials/Pro with 'Email Activity Feed' add-on, OR\n"
                                   "- SendGrid Premier plan\n\n"
                                   "Use 'Simulate Events' for testing analytics."));
    setAccent(QString::fromLatin1(RED));
    m_rateState = RateState::Limited;
}

void AnalyticsDashboard::_on_sync_success() {
    logger()->info("Sync succeeded - setting Row 2 text to green");
    m_syncFailedAuth = false;
    // Disabled cards keep their "N/A" look; only the remembered refusal is cleared for them.
    if (!m_rateCardsEnabled)
        return;
    setAccent(QString::fromLatin1(GREEN));
    m_rateState = RateState::Synced;
}

void AnalyticsDashboard::_on_simulate_clicked() {
    logger()->debug("Simulate events clicked");
    std::vector<Campaign> campaigns;
    try {
        // Called without a start date, unlike the sync: simulation does not depend on how long the
        // provider keeps its events.
        campaigns = DashboardFigures::sent_campaigns(m_session);
    } catch (const std::exception& e) {
        logger()->error("Could not list sent campaigns: {}", e.what());
        MessageBox::critical(this, QStringLiteral("Error"),
                             QStringLiteral("Could not list sent campaigns:\n\n") + QString::fromUtf8(e.what()));
        return;
    }
    if (campaigns.empty()) {
        MessageBox::information(this, QStringLiteral("No Campaigns"),
                                QStringLiteral("No sent campaigns available for simulation.\n\n"
                                               "Send a campaign first, then use this feature to simulate delivery "
                                               "events for testing analytics."));
        return;
    }
    SimulateEventsDialog dialog(m_session, std::move(campaigns), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Simulated events need no provider, so the rate cards are switched on even without a SendGrid
    // key. This has to come before the refresh, or showFigures would skip the rates. The sync
    // button and the banner stay as they are.
    _set_row2_enabled(true);
    // The purple look waits for the count, so it goes over whatever subtitle and accent
    // showFigures has just set. The state recorded last makes refreshIfChanged ask for simulated
    // figures again.
    refreshSafely(true, [this] {
        setAccent(QString::fromLatin1(PURPLE));
        setRateSubtitles(QStringLiteral("Simulated data"));
        setRateTooltips(QString());
        m_rateState = RateState::Simulated;
    });
}

void AnalyticsDashboard::_on_help_clicked() {
    logger()->debug("Help button clicked");
    // The dialog is made on the first click and reused, as a child of the page. It is shown
    // without blocking, so a click while it is already open has to raise and activate it to bring
    // it back to the front.
    if (!m_helpDialog)
        m_helpDialog = new HelpDialog(this);
    m_helpDialog->show();
    m_helpDialog->raise();
    m_helpDialog->activateWindow();
}

} // namespace vonnel
