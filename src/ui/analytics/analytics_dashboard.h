#pragma once

#include "analytics/dashboard_figures.h"
#include "utils/date_time.h"

#include <QFutureWatcher>
#include <QMap>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QDateEdit;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace vonnel {

class CredentialStore;
class HelpDialog;
class MetricCard;
class Session;

// The analytics page: six metric cards over a From/To range of local days, the Sync Events and Simulate
// Events tools and the user guide. The figures are counted on a thread of their own (a long history takes
// seconds), and counted again when the range settles or a commit changes what they are counted from.
class AnalyticsDashboard : public QWidget {
    Q_OBJECT
public:
    enum class RateState { Unavailable, Live, Synced, Limited, Simulated };

    // credentials: where the SendGrid key is looked for (a store of the page's own when absent).
    explicit AnalyticsDashboard(Session& session, QWidget* parent = nullptr, CredentialStore* credentials = nullptr);

    // Reloads all six cards at once, on this thread; a database failure is logged and passed on.
    void refresh_metrics(bool include_simulated = false);
    // Whether a count the page asked for has yet to reach the cards (a range still being edited included).
    bool refreshing() const;
    void set_date_range(const DateTime& start, const DateTime& end);
    // The six values as the cards show them.
    QMap<QString, QString> get_metrics() const;

    // The half-open range of the date fields as inclusive naive UTC bounds: From 00:00 local to the last
    // microsecond before the day after To, 00:00 local.
    std::pair<DateTime, DateTime> date_range() const;
    RateState rate_state() const { return m_rateState; }
    bool sendgrid_configured() const { return m_sendgridConfigured; }
    MetricCard* card(int index) const { return m_cards.at(size_t(index)); }

signals:
    void subscribers_clicked();
    // The cards show the figures of a count asked for; none is pending.
    void metrics_refreshed();
    void campaigns_clicked();
    // A line for the main window's status bar (a refresh that failed).
    void status_message(const QString& text);

private slots:
    void _on_sync_clicked();
    void _on_simulate_clicked();
    void _on_help_clicked();

private:
    void buildLayout();
    void _update_provider_status();
    void _set_row2_enabled(bool enabled);
    void _on_sync_auth_failed();
    void _on_sync_success();
    void setAccent(const QString& color);
    void setRateSubtitles(const QString& text);
    void setRateTooltips(const QString& text);
    // refresh_metrics for the page's own slots, counted on a worker thread; then runs once the cards show the new
    // figures. A failure shows "—" and is told, never thrown.
    void refreshSafely(bool include_simulated, std::function<void()> then = {});
    void startCount();
    void countFinished();
    void showFigures(const DashboardFigures& figures, bool include_simulated);
    void showFailure(const QString& error);
    // The commits that changed what the cards are counted from, as this process counts them.
    std::optional<std::int64_t> sourceChanges() const;
    void refreshIfChanged();
    void showEvent(QShowEvent* event) override;
    void applyBannerStyle();

    struct Count {
        std::optional<DashboardFigures> figures;
        QString error;
        bool include_simulated = false;
        DateTime start;
        DateTime end;
    };
    // The cards that count the period say so from a change of the period until its figures are shown.
    void setPeriodCounting(bool counting);

    Session& m_session;
    CredentialStore* m_credentials;
    bool m_sendgridConfigured = false;
    bool m_syncFailedAuth = false;
    bool m_rateCardsEnabled = true;
    RateState m_rateState = RateState::Live;
    QDateEdit* m_fromDate;
    QDateEdit* m_toDate;
    QPushButton* m_refreshButton;
    QPushButton* m_syncButton;
    QPushButton* m_simulateButton;
    QPushButton* m_helpButton;
    QFrame* m_banner;
    QLabel* m_bannerText;
    std::array<MetricCard*, 6> m_cards{};
    HelpDialog* m_helpDialog = nullptr;
    QFutureWatcher<Count>* m_count = nullptr;
    std::optional<bool> m_pending; // a count asked for while one ran: with or without simulated events
    std::vector<std::function<void()>> m_then;
    QTimer* m_rangeSettled;
    QTimer* m_changeWatch;
    std::optional<std::int64_t> m_countedChanges;
    std::optional<std::pair<DateTime, DateTime>> m_shownRange; // the period the cards' figures are of
};

} // namespace vonnel
