#pragma once

#include "analytics/event_aggregator.h"
#include "models/campaign.h"
#include "utils/logging.h"

#include <QFrame>
#include <QStringList>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace vonnel {

class Session;

// Campaigns a page at a time with status, send date, recipients and open rate, sorted by the database on the
// column picked in the header.
class CampaignListWidget : public QFrame {
    Q_OBJECT
public:
    static constexpr int PAGE_SIZE = 10;
    static const QStringList COLUMNS;

    // Throws when the first page cannot be read.
    explicit CampaignListWidget(Session& session, QWidget* parent = nullptr);

    // Throws what the database threw, after logging it.
    void refresh();
    std::optional<qint64> get_selected_campaign_id() const;
    void set_page_size(int page_size);

    int current_page() const { return m_page; }
    int total_pages() const { return m_pages; }
    int sort_column() const { return m_sortColumn; }
    bool sort_descending() const { return m_descending; }
    const std::vector<Campaign>& campaigns() const { return m_campaigns; }
    QTableWidget* table() const { return m_table; }

signals:
    void campaign_selected(int campaign_id);
    void campaign_double_clicked(int campaign_id);

private slots:
    void _on_header_clicked(int column);
    void _on_previous();
    void _on_next();
    void _on_cell_clicked(int row, int column);
    void _on_cell_double_clicked(int row, int column);

private:
    // Runs refresh from a slot: a failure is logged there and goes no further.
    void refreshFromSlot();

    Session& m_session;
    EventAggregator m_aggregator;
    int m_page = 0;
    int m_pages = 1;
    int m_sortColumn = 2;
    bool m_descending = true;
    int m_pageSize = PAGE_SIZE;
    std::vector<Campaign> m_campaigns;
    QTableWidget* m_table;
    QPushButton* m_previous;
    QLabel* m_pageLabel;
    QPushButton* m_next;
    Logger m_log;
};

} // namespace vonnel
