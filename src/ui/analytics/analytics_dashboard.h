#pragma once

#include "analytics/event_aggregator.h"
#include "utils/date_time.h"

#include <QMap>
#include <QString>
#include <QWidget>
#include <array>
#include <utility>

class QDateEdit;
class QFrame;
class QLabel;
class QPushButton;

namespace vonnel {

class CredentialStore;
class HelpDialog;
class MetricCard;
class Session;

// The analytics page: six metric cards over a From/To range of local days, the Sync Events and Simulate
// Events tools and the user guide. The numbers change only through the page's own actions.
class AnalyticsDashboard : public QWidget {
    Q_OBJECT
public:
    enum class RateState { Unavailable, Live, Synced, Limited, Simulated };

    // credentials: where the SendGrid key is looked for (a store of the page's own when absent).
    explicit AnalyticsDashboard(Session& session, QWidget* parent = nullptr, CredentialStore* credentials = nullptr);

    // Reloads all six cards; a database failure is logged and passed on.
    void refresh_metrics(bool include_simulated = false);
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
    // refresh_metrics for the page's own slots: a failure shows "—" and is told, never thrown.
    bool refreshSafely(bool include_simulated);
    void applyBannerStyle();

    Session& m_session;
    EventAggregator m_aggregator;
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
};

} // namespace vonnel
