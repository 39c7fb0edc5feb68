#pragma once

#include "ui/models/subscriber_data.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;

namespace vonnel {

class SubscriberTableModel;

// The subscriber page: search, actions, one page of subscribers and the page bar. It reads nothing itself;
// the main window hands it a loader that returns one page and the total of matches.
class SubscriberListView : public QWidget {
    Q_OBJECT
public:
    using Page = std::pair<std::vector<SubscriberData>, qint64>;
    using DataLoader = std::function<Page(int page, int page_size, const QString& search_text)>;

    // Typing pauses this long before the page reloads, so a fast typist triggers one query, not one per key.
    static constexpr int SEARCH_DEBOUNCE_MS = 250;

    explicit SubscriberListView(QWidget* parent = nullptr, int page_size = 50);

    void set_data_loader(DataLoader loader);
    void refresh();
    void load_page(int page, const QString& search_text = QString());
    QList<qint64> get_selected_subscriber_ids() const;
    void clear_selection();
    void select_row(int row);

    int current_page() const { return m_currentPage; }
    int page_size() const { return m_pageSize; }
    SubscriberTableModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QLineEdit* search_box() const { return m_search; }

signals:
    void subscriber_selected(qint64 subscriber_id);
    void selection_changed(const QList<qint64>& subscriber_ids);
    void add_requested();
    void edit_requested(qint64 subscriber_id);
    void delete_requested(const QList<qint64>& subscriber_ids);
    void export_requested();
    void page_changed(int page);
    void search_changed(const QString& text);

private:
    void setupUi();
    void updatePageBar();
    void goToPage(int page);
    void onSearchTimeout();
    void onSelectionChanged();
    void onEditClicked();
    void onDeleteClicked();
    void onContextMenu(const QPoint& pos);

    int m_pageSize;
    int m_currentPage = 0;
    DataLoader m_loader;
    SubscriberTableModel* m_model;

    QLineEdit* m_search = nullptr;
    QTimer* m_searchTimer = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QTableView* m_table = nullptr;
    QPushButton* m_firstButton = nullptr;
    QPushButton* m_prevButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    QPushButton* m_lastButton = nullptr;
    QSpinBox* m_pageSpin = nullptr;
    QLabel* m_pageOfLabel = nullptr;
    QLabel* m_recordLabel = nullptr;
};

} // namespace vonnel
