/*
 * Keeps the current page, page size and record total, and shows them in a row of buttons, a page
 * field and a size list. Pages count from 0 inside and in the signals, but from 1 in the field.
 * The buttons and the field meet in goTo, which updates the controls and then emits page_changed.
 * The public setters change the same state but end in _update_controls, so they emit nothing.
 */
#include "ui/components/pagination_widget.h"

#include "ui/components/count_text.h"
#include "utils/logging.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>
#include <limits>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.components.pagination_widget");
    return l;
}

QPushButton* navButton(const char* text, const char* tip, const char* name, QWidget* parent) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(QString::fromLatin1(tip));
    button->setFixedWidth(40);
    // The theme's wide button padding would leave no room for the arrow text in 40 pixels.
    button->setStyleSheet(QStringLiteral("QPushButton { padding-left: 0px; padding-right: 0px; }"));
    return button;
}

} // namespace

const QList<int>& PaginationWidget::DEFAULT_PAGE_SIZES() {
    static const QList<int> sizes{25, 50, 100, 200};
    return sizes;
}

// Keeps the given sizes in their order, dropping repeats and values below 1: {0, 50, 50, 20}
// becomes 50, 20. If none are left the defaults apply, and a page_size that is not in the list
// gives way to the first entry.
PaginationWidget::PaginationWidget(QWidget* parent, int page_size, const QList<int>& page_sizes)
    : QWidget(parent), m_pageSize(page_size) {
    // A size of 0 or less would divide by zero when counting pages.
    for (int size : page_sizes)
        if (size > 0 && !m_pageSizes.contains(size))
            m_pageSizes << size;
    if (m_pageSizes.isEmpty())
        m_pageSizes = DEFAULT_PAGE_SIZES();
    if (!m_pageSizes.contains(m_pageSize))
        m_pageSize = m_pageSizes.first();
    // The sizes must be settled by now, as _setup_ui fills the list from them. Signals are
    // connected only after the first values are in, so building the row runs no slot.
    _setup_ui();
    _connect_signals();
    _update_controls();
    logger()->debug("PaginationWidget initialized with page_size={}", m_pageSize);
}

void PaginationWidget::_setup_ui() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_firstButton = navButton("|<", "First page (Ctrl+Home)", "firstButton", this);
    m_prevButton = navButton("<", "Previous page (Page Up)", "prevButton", this);
    m_nextButton = navButton(">", "Next page (Page Down)", "nextButton", this);
    m_lastButton = navButton(">|", "Last page (Ctrl+End)", "lastButton", this);

    m_pageInput = new QSpinBox(this);
    m_pageInput->setObjectName(QStringLiteral("pageInput"));
    // As wide as its largest page number needs, never stretched over the row.
    m_pageInput->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_pageInput->setAlignment(Qt::AlignCenter);
    m_pageInput->setRange(1, 1);
    m_pageInput->setValue(1);

    m_ofLabel = new QLabel(QStringLiteral("of 1"), this);
    m_ofLabel->setObjectName(QStringLiteral("ofLabel"));

    m_sizeCombo = new QComboBox(this);
    m_sizeCombo->setObjectName(QStringLiteral("sizeCombo"));
    m_sizeCombo->setFixedWidth(70);
    // Each size is also stored as item data, which _on_page_size_changed reads back instead of
    // parsing the text.
    for (int size : m_pageSizes)
        m_sizeCombo->addItem(QString::number(size), size);
    m_sizeCombo->setCurrentIndex(int(m_pageSizes.indexOf(m_pageSize)));

    m_recordLabel = new QLabel(QStringLiteral("0 records"), this);
    m_recordLabel->setObjectName(QStringLiteral("recordLabel"));

    layout->addWidget(m_firstButton);
    layout->addWidget(m_prevButton);
    layout->addWidget(new QLabel(QStringLiteral("Page"), this));
    layout->addWidget(m_pageInput);
    layout->addWidget(m_ofLabel);
    layout->addWidget(m_nextButton);
    layout->addWidget(m_lastButton);
    layout->addStretch();
    layout->addWidget(new QLabel(QStringLiteral("Show"), this));
    layout->addWidget(m_sizeCombo);
    layout->addWidget(new QLabel(QStringLiteral("per page"), this));
    layout->addStretch();
    layout->addWidget(m_recordLabel);
}

void PaginationWidget::_connect_signals() {
    connect(m_firstButton, &QPushButton::clicked, this, &PaginationWidget::_on_first_page);
    connect(m_prevButton, &QPushButton::clicked, this, &PaginationWidget::_on_prev_page);
    connect(m_nextButton, &QPushButton::clicked, this, &PaginationWidget::_on_next_page);
    connect(m_lastButton, &QPushButton::clicked, this, &PaginationWidget::_on_last_page);
    connect(m_pageInput, &QSpinBox::valueChanged, this, &PaginationWidget::_on_page_input_changed);
    connect(m_sizeCombo, &QComboBox::currentIndexChanged, this, &PaginationWidget::_on_page_size_changed);
}

// An empty list still counts as one page, so the field reads 1 of 1 and lastPage() does not fall
// below 0.
int PaginationWidget::total_pages() const {
    if (m_totalRecords == 0)
        return 1;
    // Rounds up: 101 records at 50 a page give (101 + 49) / 50 = 3 pages, and exactly 100 give 2.
    const qint64 pages = (m_totalRecords + m_pageSize - 1) / m_pageSize;
    // The page field counts in int; a list that long is far beyond any real one.
    return int(std::min<qint64>(pages, std::numeric_limits<int>::max()));
}

// The page is widened before the multiplication, so a high page number does not overflow int. Page
// 2 at 50 a page starts at record 101.
qint64 PaginationWidget::start_record() const {
    return m_totalRecords == 0 ? 0 : qint64(m_currentPage) * m_pageSize + 1;
}

// The last page may be short: with 120 records at 50 a page, page 2 ends at min(150, 120) = 120.
qint64 PaginationWidget::end_record() const {
    return m_totalRecords == 0 ? 0 : std::min(start_record() + m_pageSize - 1, m_totalRecords);
}

void PaginationWidget::set_total_records(qint64 total) {
    m_totalRecords = std::max<qint64>(total, 0);
    logger()->debug("Total records set to {} (pages: {})", m_totalRecords, total_pages());
    // A smaller total can leave the page past the end: on page 2 at 50 a page, a drop to 60
    // records moves it to page 1. No signal tells of the move; the owner sees it in
    // current_page().
    if (m_currentPage > lastPage())
        m_currentPage = lastPage();
    _update_controls();
}

void PaginationWidget::set_current_page(int page) {
    // A page out of range moves to the nearest valid one, where goTo would ignore it. The total
    // has to be set first: with no records every page becomes 0.
    m_currentPage = std::clamp(page, 0, lastPage());
    _update_controls();
}

void PaginationWidget::set_page_size(int size) {
    // Falls back to the first size on offer, as the constructor does.
    if (!m_pageSizes.contains(size)) {
        logger()->warn("Invalid page size {}, using default", size);
        size = m_pageSizes.first();
    }
    m_pageSize = size;
    {
        const QSignalBlocker quiet(m_sizeCombo);
        m_sizeCombo->setCurrentIndex(int(m_pageSizes.indexOf(size)));
    }
    m_currentPage = 0;
    _update_controls();
}

// The chosen page size is kept.
void PaginationWidget::reset() {
    m_currentPage = 0;
    m_totalRecords = 0;
    _update_controls();
}

void PaginationWidget::_update_controls() {
    const int pages = total_pages();
    {
        // Unblocked, a shrinking range could undo the owner's call. With 200 records at 25 a page
        // and the field at 8, a change to 100 a page would clamp the field to 2, and goTo(1) would
        // leave the page 0 just set and emit page_changed.
        const QSignalBlocker quiet(m_pageInput);
        // The range goes first, since setValue clamps to it.
        m_pageInput->setRange(1, std::max(pages, 1));
        m_pageInput->setValue(m_currentPage + 1);
    }
    m_ofLabel->setText(QStringLiteral("of %1").arg(pages));
    // With a single page all four buttons are off.
    m_firstButton->setEnabled(m_currentPage > 0);
    m_prevButton->setEnabled(m_currentPage > 0);
    m_nextButton->setEnabled(m_currentPage < pages - 1);
    m_lastButton->setEnabled(m_currentPage < pages - 1);
    if (m_totalRecords == 0)
        m_recordLabel->setText(QStringLiteral("0 records"));
    else
        m_recordLabel->setText(
            QStringLiteral("Showing %1-%2 of %3")
                .arg(count_text(start_record()), count_text(end_record()), count_text(m_totalRecords)));
}

void PaginationWidget::_emit_page_changed() {
    logger()->debug("Page changed: page={}, size={}", m_currentPage, m_pageSize);
    emit page_changed(m_currentPage, m_pageSize);
}

// Asking for the page already shown does nothing, so it causes no second load. State and controls
// are updated before the signal, so a slot that reads current_page() or the record bounds gets the
// new values.
void PaginationWidget::goTo(int page) {
    if (page == m_currentPage || page < 0 || page > lastPage())
        return;
    m_currentPage = page;
    _update_controls();
    _emit_page_changed();
}

void PaginationWidget::_on_first_page() {
    goTo(0);
}

void PaginationWidget::_on_prev_page() {
    // On page 0 this asks for -1, which goTo ignores.
    goTo(m_currentPage - 1);
}

void PaginationWidget::_on_next_page() {
    goTo(m_currentPage + 1);
}

void PaginationWidget::_on_last_page() {
    goTo(lastPage());
}

void PaginationWidget::_on_page_input_changed(int value) {
    goTo(value - 1);
}

void PaginationWidget::_on_page_size_changed(int index) {
    // An index of -1 means that the list has no selection.
    if (index < 0)
        return;
    const int size = m_sizeCombo->itemData(index).toInt();
    if (size == m_pageSize)
        return;
    m_pageSize = size;
    m_currentPage = 0;
    _update_controls();
    logger()->debug("Page size changed to {}", size);
    // The new size is announced before the page. page_changed follows even if the page was 0
    // already, as the page now holds a different number of records; goTo would have skipped it.
    emit page_size_changed(size);
    _emit_page_changed();
}

} // namespace vonnel
