#pragma once

#include "ui/campaigns/campaign_data.h"

#include <QAbstractTableModel>
#include <optional>
#include <vector>

namespace vonnel {

// Read-only model of the campaign page. Sorts in memory; the chosen sort survives every set_campaigns.
class CampaignTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CampaignTableModel(QObject* parent = nullptr);

    void set_campaigns(std::vector<CampaignData> campaigns);
    const CampaignData* get_campaign(int row) const;
    std::optional<qint64> get_campaign_id(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int sort_column() const { return m_sortColumn; }
    Qt::SortOrder sort_order() const { return m_sortOrder; }

    // "%Y-%m-%d %H:%M" in the computer's local zone; empty for no time.
    // In the zone given (the one the user chose for the campaign's runs), named; an empty zone is the computer's.
    static QString format_time(const OptDateTime& utc, const QString& zone = QString());
    static QString status_label(const QString& status);
    static QString status_color(const QString& status);

private:
    void applySort();
    QString displayText(const CampaignData& c, int column) const;
    QString toolTip(const CampaignData& c, int column) const;

    std::vector<CampaignData> m_supplied;  // as the page gave them
    std::vector<CampaignData> m_campaigns; // in display order
    int m_sortColumn = int(CampaignColumn::CREATED);
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
};

} // namespace vonnel
