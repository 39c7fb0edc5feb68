/*
 * Presents subscriber rows as a four-column Qt table without editing. The caller fetches a page,
 * hands it over with the total count through set_subscribers, and reads rows back by their
 * displayed position, which a sort may change.
 */
#pragma once

#include "ui/models/subscriber_data.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <optional>
#include <vector>

namespace vonnel {

// The values are the view's column numbers and are cast to and from int, so they must match the
// order of COLUMN_HEADERS and stay below COLUMN_COUNT.
enum class SubscriberColumn { EMAIL = 0, NAME = 1, CONSENT = 2, CONSENT_DATE = 3 };

// One page of subscribers. Sorting re-orders the page held and is applied again to every later page.
class SubscriberTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static const QStringList COLUMN_HEADERS;
    static constexpr int COLUMN_COUNT = 4;

    explicit SubscriberTableModel(QObject* parent = nullptr);

    int page() const { return m_page; }
    int page_size() const { return m_pageSize; }
    void set_page_size(int size);
    qint64 total_count() const { return m_totalCount; }
    int total_pages() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void set_subscribers(const std::vector<SubscriberData>& subscribers, qint64 total_count, int page = 0);
    // Returns a copy, which a later sort or page change leaves untouched; a row out of range gives
    // nullopt.
    std::optional<SubscriberData> get_subscriber_at_row(int row) const;
    std::optional<qint64> get_subscriber_id_at_row(int row) const;
    void clear();

    SubscriberColumn sort_column() const { return m_sortColumn; }
    Qt::SortOrder sort_order() const { return m_sortOrder; }

signals:
    // Sent after set_subscribers has finished its reset; separate from Qt's own dataChanged.
    void data_changed();
    void loading_started();
    void loading_finished();

private:
    void sortRows();

    std::vector<SubscriberData> m_delivered; // the loader's order: ties keep it whatever sorts came before
    // The same rows in displayed order, rebuilt from m_delivered by each sort.
    std::vector<SubscriberData> m_rows;
    // Counts subscribers over all pages, so it can exceed the rows held.
    qint64 m_totalCount = 0;
    int m_page = 0;
    int m_pageSize = 50;
    SubscriberColumn m_sortColumn = SubscriberColumn::EMAIL;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

} // namespace vonnel
