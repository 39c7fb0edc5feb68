/*
 * Shows campaigns in a read-only table, one page at a time, with paging buttons and a clickable
 * header. The header, paging and page-size handlers change the page, sort column or direction and
 * then have refresh read the count, the page's campaigns and their run figures and rebuild the
 * rows. m_campaigns mirrors the table row for row, so the click handlers and the selection lookup
 * use it to turn a row into a campaign. Clicks leave the widget as signals carrying the campaign's
 * id.
 */
#include "ui/analytics/campaign_list_widget.h"

#include "repositories/campaign_repository.h"
#include "services/scheduler/timezone_utils.h"
#include "ui/components/text_size.h"
#include "utils/number_format.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>

namespace vonnel {

namespace {

// The given width, or more when the font needs it (large font sizes), so no button text is cut.
void setFixedWidthAtLeast(QPushButton* b, int width) {
    // The size hint depends on the button's text and font, so both must be set before this is
    // called.
    b->setFixedWidth(std::max(width, b->sizeHint().width()));
}

QString capitalised(QString s) {
    // An empty string has no first character to write to and comes back unchanged.
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

QTableWidgetItem* numberItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

const QStringList CampaignListWidget::COLUMNS = {QStringLiteral("Campaign Name"), QStringLiteral("Status"),
                                                 QStringLiteral("Sent Date"), QStringLiteral("Recipients"),
                                                 QStringLiteral("Open Rate")};

CampaignListWidget::CampaignListWidget(Session& session, QWidget* parent)
    : QFrame(parent), m_session(session), m_aggregator(session),
      m_log(get_logger("vonnel_app.ui.analytics.campaign_list_widget")) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("Recent Campaigns"), this);
    set_sized_font(heading, 1.25, true);
    layout->addWidget(heading);

    m_table = new QTableWidget(0, int(COLUMNS.size()), this);
    m_table->setHorizontalHeaderLabels(COLUMNS);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSortingEnabled(false); // rows keep the query's order
    m_table->verticalHeader()->setVisible(false);
    QHeaderView* h = m_table->horizontalHeader();
    h->setStretchLastSection(false);
    h->setSectionsClickable(true);
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    const int widths[] = {100, 120, 80, 80};
    const QFontMetrics fm(h->font());
    // Column 0 stretches over the spare width, so the fixed columns start at 1 and read widths[c -
    // 1]; this bound, widths and COLUMNS have to change together.
    for (int c = 1; c < 5; ++c) {
        h->setSectionResizeMode(c, QHeaderView::Fixed);
        // Wider only where a large font would cut the heading or a date.
        const int needed = std::max(fm.horizontalAdvance(COLUMNS.at(c)),
                                    c == 2 ? fm.horizontalAdvance(QStringLiteral("0000-00-00")) : 0);
        // A heading 95 pixels wide gives column 1 a width of 95 + 20 = 115 instead of 100; one 60
        // wide leaves it at 100.
        m_table->setColumnWidth(c, std::max(widths[c - 1], needed + 20));
    }
    layout->addWidget(m_table, 1);

    auto* paging = new QHBoxLayout;
    paging->setSpacing(8);
    m_previous = new QPushButton(QStringLiteral("Previous"), this);
    setFixedWidthAtLeast(m_previous, 80);
    m_pageLabel = new QLabel(QStringLiteral("Page 1 of 1"), this);
    m_pageLabel->setAlignment(Qt::AlignCenter);
    m_next = new QPushButton(QStringLiteral("Next"), this);
    setFixedWidthAtLeast(m_next, 80);
    paging->addWidget(m_previous);
    paging->addWidget(m_pageLabel, 1);
    paging->addWidget(m_next);
    layout->addLayout(paging);
    setMinimumSize(500, 300);

    connect(h, &QHeaderView::sectionClicked, this, &CampaignListWidget::_on_header_clicked);
    connect(m_previous, &QPushButton::clicked, this, &CampaignListWidget::_on_previous);
    connect(m_next, &QPushButton::clicked, this, &CampaignListWidget::_on_next);
    connect(m_table, &QTableWidget::cellClicked, this, &CampaignListWidget::_on_cell_clicked);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &CampaignListWidget::_on_cell_double_clicked);

    // Comes after the table, label and buttons exist, because refresh fills them all. It is called
    // directly, not through refreshFromSlot, so a failed read leaves the constructor as an
    // exception.
    refresh();
    m_log->info("CampaignListWidget initialized");
}

void CampaignListWidget::refresh() {
    try {
        const qint64 total = CampaignRepository(m_session).count();
        // Rounds up: 25 campaigns at 10 a page give (25 + 9) / 10 = 3 pages. An empty list still
        // counts as one page, which keeps pages - 1 from going negative below.
        const int pages = int(std::max<qint64>(1, (total + m_pageSize - 1) / m_pageSize));
        // The list may have shrunk since the last read: on the third page (m_page 2) with 20
        // campaigns left, pages is 2 and m_page drops to 1.
        m_page = std::min(m_page, pages - 1);
        m_pages = pages;
        // Indexed by m_sortColumn, so it needs one entry for each column in COLUMNS; columns 2, 3
        // and 4 all order by SentAt.
        static const CampaignRepository::SortKey keys[] = {
            CampaignRepository::SortKey::Name, CampaignRepository::SortKey::Status, CampaignRepository::SortKey::SentAt,
            CampaignRepository::SortKey::SentAt, CampaignRepository::SortKey::SentAt};
        std::vector<Campaign> campaigns = CampaignRepository(m_session).get_page(
            keys[m_sortColumn], m_descending, m_pageSize, qint64(m_page) * m_pageSize);

        // Each campaign's run as the detail view's cards and the exported summary tell it: recipients and opens
        // of the current occurrence, not the rows left out.
        std::vector<qint64> shownIds;
        for (const Campaign& c : campaigns)
            shownIds.push_back(*c.id);
        // One call covers the whole page. It also comes before the table is touched, so a failure
        // in any of the reads leaves the old rows and m_campaigns standing.
        const std::map<qint64, RunMetrics> runs = m_aggregator.get_run_metrics(shownIds);

        m_campaigns = std::move(campaigns);
        m_table->clearSelection();
        // Dropping to zero rows first deletes the old items, so the new rows start out empty.
        m_table->setRowCount(0);
        m_table->setRowCount(int(m_campaigns.size()));
        for (int r = 0; r < int(m_campaigns.size()); ++r) {
            const Campaign& c = m_campaigns[size_t(r)];
            auto* name = new QTableWidgetItem(c.name());
            name->setData(Qt::UserRole, *c.id);
            m_table->setItem(r, 0, name);
            m_table->setItem(r, 1, new QTableWidgetItem(capitalised(c.status())));
            // The day in the computer's zone; the time itself, named, on hover.
            auto* sent = new QTableWidgetItem(c.sent_at() ? format_zoned_date(*c.sent_at()) : QStringLiteral("-"));
            if (c.sent_at())
                sent->setToolTip(format_zoned_time(*c.sent_at()));
            m_table->setItem(r, 2, sent);
            // at() throws for an id the map lacks, so this relies on get_run_metrics returning an
            // entry for each id it was given.
            const RunMetrics& run = runs.at(*c.id);
            m_table->setItem(r, 3, numberItem(QString::number(run.account.run_rows())));
            QString rate = QStringLiteral("-");
            // Compared with the stored lower-case status, not the capitalised text in column 1.
            // Campaigns in other states keep the dash, whatever their run figures say.
            if (c.status() == QLatin1String("sent"))
                rate = fixed_point(run.metrics.open_rate(), 1) + QLatin1Char('%');
            m_table->setItem(r, 4, numberItem(rate));
        }
        m_pageLabel->setText(QStringLiteral("Page %1 of %2").arg(m_page + 1).arg(m_pages));
        m_previous->setEnabled(m_page > 0);
        m_next->setEnabled(m_page < m_pages - 1);
        m_log->info("Campaign list refreshed: {} campaigns, page {} of {}", total, m_page + 1, m_pages);
    } catch (const std::exception& e) {
        m_log->error("Error refreshing campaign list: {}", e.what());
        // Passed on so that direct callers learn of the failure; the slots stop it in
        // refreshFromSlot.
        throw;
    }
}

void CampaignListWidget::refreshFromSlot() {
    try {
        // Qt does not support exceptions leaving a slot, so the header and paging handlers come
        // through here.
        refresh();
    } catch (const std::exception&) {
        // Logged by refresh; the table keeps what it showed.
    }
}

std::optional<qint64> CampaignListWidget::get_selected_campaign_id() const {
    const auto selected = m_table->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    // Selection is by whole single rows, so the selected items share one row and the first is
    // enough to find it.
    const int row = selected.constFirst()->row();
    if (row < 0 || row >= int(m_campaigns.size()))
        return std::nullopt;
    return m_campaigns[size_t(row)].id;
}

void CampaignListWidget::set_page_size(int page_size) {
    // The page size is a divisor in refresh, so zero and negative sizes are ignored and the
    // current one stays.
    if (page_size <= 0)
        return;
    m_pageSize = page_size;
    // The old page number would point at other campaigns under the new size, so paging starts
    // over.
    m_page = 0;
    refresh();
}

void CampaignListWidget::_on_header_clicked(int column) {
    if (column < 0 || column >= int(COLUMNS.size()))
        return;
    // Clicking the current column flips the direction; another column starts descending. From the
    // initial column 2, descending, a click on 2 gives ascending, and a click on 0 then gives
    // column 0, descending.
    if (column == m_sortColumn) {
        m_descending = !m_descending;
    } else {
        m_sortColumn = column;
        m_descending = true;
    }
    m_page = 0;
    refreshFromSlot();
}

void CampaignListWidget::_on_previous() {
    if (m_page > 0) {
        --m_page;
        refreshFromSlot();
    }
}

void CampaignListWidget::_on_next() {
    // m_pages dates from the last refresh; if the list has shrunk since, refresh pulls the
    // increased page back into range.
    if (m_page < m_pages - 1) {
        ++m_page;
        refreshFromSlot();
    }
}

void CampaignListWidget::_on_cell_clicked(int row, int) {
    if (row < 0 || row >= int(m_campaigns.size()))
        return;
    m_log->debug("Campaign selected: {}", *m_campaigns[size_t(row)].id);
    emit campaign_selected(int(*m_campaigns[size_t(row)].id));
}

// Qt reports the first click of a double-click as a cell click too, so campaign_selected has
// normally gone out before this signal.
void CampaignListWidget::_on_cell_double_clicked(int row, int) {
    if (row < 0 || row >= int(m_campaigns.size()))
        return;
    m_log->debug("Campaign double-clicked: {}", *m_campaigns[size_t(row)].id);
    emit campaign_double_clicked(int(*m_campaigns[size_t(row)].id));
}

} // namespace vonnel
