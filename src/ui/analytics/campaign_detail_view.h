#pragma once

#include "analytics/campaign_metrics.h"
#include "analytics/event_aggregator.h"
#include "models/campaign.h"
#include "services/run_recipients.h"
#include "utils/logging.h"

#include <QMap>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace vonnel {

class MetricCard;
class Session;

// One campaign's counts and rates on cards, its recipients a page at a time, and an export of its summary.
class CampaignDetailView : public QWidget {
    Q_OBJECT
public:
    static constexpr int RECIPIENT_PAGE_SIZE = 50;
    static const QStringList RECIPIENT_COLUMNS;

    explicit CampaignDetailView(Session& session, std::optional<qint64> campaign_id = std::nullopt,
                                QWidget* parent = nullptr);

    void load_campaign(qint64 campaign_id);
    std::optional<qint64> get_campaign_id() const { return m_campaignId; }
    CampaignMetrics get_metrics() const;

    int current_page() const { return int(m_pageStarts.size()) - 1; }
    int total_pages() const { return m_pages; }
    QString title_text() const;
    MetricCard* card(const QString& title) const { return m_cards.value(title); }
    QTableWidget* recipient_table() const { return m_table; }

    // "{base}_report_{local time}.csv", the base being the campaign's name (or "campaign_{id}") with every
    // character outside letters, digits, ".", "_" and "-" made "_".
    QString _proposed_file_name() const;
    // Writes the campaign summary to path and tells the user how it went; true when written.
    bool _export_to(const QString& path);

signals:
    void back_clicked();
    void subscriber_selected(int subscriber_id);

private slots:
    void _on_export();
    void _on_previous();
    void _on_next();
    void _on_cell_clicked(int row, int column);

private:
    // Fills the cards and counts the run's recipients.
    void _update_metrics();
    // Shows the first page of the run's recipients.
    void _reload_recipients();
    // Shows the last page reached, which begins after m_pageStarts.back().
    void _update_recipient_table();

    Session& m_session;
    EventAggregator m_aggregator;
    std::optional<qint64> m_campaignId;
    std::optional<Campaign> m_campaign;
    int m_pages = 1;
    qint64 m_recipientCount = 0; // the run's recipients, as its account counts them when loaded
    // Where each page reached so far begins (none for the first), the one shown last, and where it ends.
    std::vector<std::optional<RunRecipients::Position>> m_pageStarts{std::nullopt};
    std::optional<RunRecipients::Position> m_shownEnd;
    QLabel* m_title;
    QMap<QString, MetricCard*> m_cards;
    QTableWidget* m_table;
    QPushButton* m_previous;
    QLabel* m_pageLabel;
    QPushButton* m_next;
    Logger m_log;
};

} // namespace vonnel
