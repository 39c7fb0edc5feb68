/*
 * Divides a record count into pages and tracks the current one, without holding the records. Page
 * count and record bounds are worked out on request from the page, the size and the total, so they
 * cannot go stale. User actions and the owner's calls change the same three values.
 */
#pragma once

#include <QList>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace vonnel {

// A one-row page navigator. The owner tells it how many records there are and loads the page that
// page_changed names; the owner's own calls emit nothing, the user's actions always do.
class PaginationWidget : public QWidget {
    Q_OBJECT
public:
    static const QList<int>& DEFAULT_PAGE_SIZES();

    // An empty page_sizes stands for the defaults.
    explicit PaginationWidget(QWidget* parent = nullptr, int page_size = 50, const QList<int>& page_sizes = {});

    int current_page() const { return m_currentPage; }
    int page_size() const { return m_pageSize; }
    qint64 total_records() const { return m_totalRecords; }
    int total_pages() const;
    // Both bounds count records from 1 and are 0 when there are none.
    qint64 start_record() const;
    qint64 end_record() const;

    void set_total_records(qint64 total);
    void set_current_page(int page);
    void set_page_size(int size);
    void reset();

signals:
    // page counts from 0, so the records to skip are page * page_size.
    void page_changed(int page, int page_size);
    void page_size_changed(int page_size);

private:
    void _setup_ui();
    void _connect_signals();
    void _update_controls();
    void _emit_page_changed();
    void _on_first_page();
    void _on_prev_page();
    void _on_next_page();
    void _on_last_page();
    void _on_page_input_changed(int value);
    void _on_page_size_changed(int index);
    int lastPage() const { return total_pages() - 1; }
    void goTo(int page);

    // Stays between 0 and lastPage().
    int m_currentPage = 0;
    int m_pageSize = 50;
    qint64 m_totalRecords = 0;
    // Once constructed, holds at least one size, each above 0, and m_pageSize is among them.
    QList<int> m_pageSizes;

    QPushButton* m_firstButton = nullptr;
    QPushButton* m_prevButton = nullptr;
    QSpinBox* m_pageInput = nullptr;
    QLabel* m_ofLabel = nullptr;
    QPushButton* m_nextButton = nullptr;
    QPushButton* m_lastButton = nullptr;
    QComboBox* m_sizeCombo = nullptr;
    QLabel* m_recordLabel = nullptr;
};

} // namespace vonnel
