/*
 * Shows one campaign's run as metric cards and a paged recipient table, and exports its summary as
 * CSV. load_campaign() reads the campaign, then fills the cards, then the table; that order
 * matters because the read for the cards also yields the recipient count from which the table
 * derives its number of pages. Paging keeps a stack of start positions in m_pageStarts: Next
 * pushes the position of the last row shown, Previous pops, and the table is always read from the
 * top entry. Database errors while loading or paging are logged and not passed on, while export
 * errors are also shown to the user.
 */
#include "ui/analytics/campaign_detail_view.h"

#include "analytics/report_exporter.h"
#include "models/database.h"
#include "repositories/campaign_repository.h"
#include "services/run_recipients.h"
#include "services/scheduler/timezone_utils.h"
#include "ui/analytics/metric_card.h"
#include "ui/components/count_text.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_tool_tip.h"
#include "ui/components/tab_order.h"
#include "ui/components/text_size.h"
#include "ui/components/theme_colours.h"
#include "utils/invalid_argument.h"
#include "utils/number_format.h"

#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>
#include <exception>

namespace vonnel {

namespace {

// The given width, or more when the font needs it (large font sizes), so no button text is cut.
void setFixedWidthAtLeast(QPushButton* b, int width) {
    // The size hint depends on the text, so the button must have its text before this call. With a
    // width of 80 and a hint of 97 the button becomes 97 wide.
    b->setFixedWidth(std::max(width, b->sizeHint().width()));
}

// The rate is not multiplied here, so it must already be a percentage: 12.5 becomes "12.5%".
QString rateText(double rate) {
    return fixed_point(rate, 1) + QLatin1Char('%');
}

// Only the first letter changes, "delivered" to "Delivered"; the check for empty text is needed
// because s[0] would be out of range.
QString capitalised(QString s) {
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

} // namespace

// The order is fixed by the column numbers used elsewhere: the constructor sizes columns 0 to 4 by
// index, the table is filled by index, and a click reads the subscriber from column 0. Moving a
// column means changing all of these.
const QStringList CampaignDetailView::RECIPIENT_COLUMNS = {QStringLiteral("Email"), QStringLiteral("Name"),
                                                           QStringLiteral("Status"), QStringLiteral("Sent At"),
                                                           QStringLiteral("Error")};

CampaignDetailView::CampaignDetailView(Session& session, std::optional<qint64> campaign_id, QWidget* parent)
    : QWidget(parent), m_session(session), m_aggregator(session),
      m_log(get_logger("vonnel_app.ui.analytics.campaign_detail_view")) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* back = new QPushButton(QStringLiteral("< Back"), this);
    setFixedWidthAtLeast(back, 80);
    m_title = new QLabel(QStringLiteral("Campaign Details"), this);
    m_title->setTextFormat(Qt::PlainText);
    set_sized_font(m_title, 1.5, true);
    m_title->setWordWrap(true); // a long campaign name in the title's larger type is wider than the page
    auto* exportButton = new QPushButton(QStringLiteral("Export Report"), this);
    setFixedWidthAtLeast(exportButton, 100);
    header->addWidget(back);
    header->addWidget(m_title, 1);
    header->addWidget(exportButton);
    outer->addLayout(header);

    auto* scroll = new QScrollArea(this);
    keep_focus_in_view(scroll); // Tab goes to what it holds, which it scrolls into view
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // Builds one row of cards and files each under its title in m_cards. _update_metrics() finds
    // the cards by the same titles, so a title must be unique across the three groups and spelled
    // alike in both places; a lookup that misses would return a null card.
    auto addGroup = [&](const QString& name, const QStringList& titles, const QString& initial) {
        auto* group = new QGroupBox(name, content);
        auto* grid = new QGridLayout(group);
        grid->setSpacing(12);
        for (int i = 0; i < titles.size(); ++i) {
            auto* c = new MetricCard(titles.at(i), initial, QString(), false, group);
            m_cards.insert(titles.at(i), c);
            grid->addWidget(c, 0, i);
        }
        column->addWidget(group);
    };
    addGroup(
        QStringLiteral("Delivery Metrics"),
        {QStringLiteral("Sent"), QStringLiteral("Delivered"), QStringLiteral("Bounced"), QStringLiteral("Dropped")},
        QStringLiteral("0"));
    addGroup(QStringLiteral("Engagement Metrics"),
             {QStringLiteral("Opens"), QStringLiteral("Unique Opens"), QStringLiteral("Clicks"),
              QStringLiteral("Unique Clicks")},
             QStringLiteral("0"));
    addGroup(QStringLiteral("Engagement Rates"),
             {QStringLiteral("Open Rate"), QStringLiteral("Click Rate"), QStringLiteral("Bounce Rate"),
              QStringLiteral("Spam Rate")},
             QStringLiteral("0%"));

    auto* recipients = new QGroupBox(QStringLiteral("Recipients"), content);
    auto* recipientsLayout = new QVBoxLayout(recipients);
    m_table = new QTableWidget(0, int(RECIPIENT_COLUMNS.size()), recipients);
    m_table->setHorizontalHeaderLabels(RECIPIENT_COLUMNS);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    QHeaderView* h = m_table->horizontalHeader();
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    h->setSectionResizeMode(4, QHeaderView::Stretch);
    const int fixed[][2] = {{1, 150}, {2, 100}, {3, 140}};
    const QFontMetrics fm(h->font());
    for (const auto& [col, width] : fixed) {
        h->setSectionResizeMode(col, QHeaderView::Fixed);
        // Wider only where a large font would cut a status or a time.
        const int needed =
            fm.horizontalAdvance(col == 3 ? QStringLiteral("0000-00-00 00:00") : QStringLiteral("Unsubscribed"));
        // The 20 pixels leave room for cell margins. If "Unsubscribed" measures 95 pixels, column
        // 2 becomes 115 wide instead of 100, while column 1 stays at 150.
        m_table->setColumnWidth(col, std::max(width, needed + 20));
    }
    m_table->setMinimumHeight(300);
    recipientsLayout->addWidget(m_table);
    auto* paging = new QHBoxLayout;
    m_previous = new QPushButton(QStringLiteral("Previous"), recipients);
    setFixedWidthAtLeast(m_previous, 80);
    m_pageLabel = new QLabel(QStringLiteral("Page 1 of 1"), recipients);
    m_pageLabel->setAlignment(Qt::AlignCenter);
    m_next = new QPushButton(QStringLiteral("Next"), recipients);
    setFixedWidthAtLeast(m_next, 80);
    paging->addWidget(m_previous);
    paging->addWidget(m_pageLabel, 1);
    paging->addWidget(m_next);
    recipientsLayout->addLayout(paging);
    column->addWidget(recipients);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    setMinimumSize(900, 600);

    connect(back, &QPushButton::clicked, this, &CampaignDetailView::back_clicked);
    connect(exportButton, &QPushButton::clicked, this, &CampaignDetailView::_on_export);
    connect(m_previous, &QPushButton::clicked, this, &CampaignDetailView::_on_previous);
    connect(m_next, &QPushButton::clicked, this, &CampaignDetailView::_on_next);
    connect(m_table, &QTableWidget::cellClicked, this, &CampaignDetailView::_on_cell_clicked);
    // Both buttons stay off until a table update has found out which pages exist.
    m_previous->setEnabled(false);
    m_next->setEnabled(false);

    // Loading comes after the whole layout is built, since it writes to the title, the cards, the
    // table and the page buttons.
    if (campaign_id)
        load_campaign(*campaign_id);
    m_log->info("CampaignDetailView initialized");
}

QString CampaignDetailView::title_text() const {
    return m_title->text();
}

// The title, cards and table are touched only once the campaign has been read. An error or an
// unknown id is logged and ends the load there, with m_campaign empty and m_campaignId already set
// to the id asked for.
void CampaignDetailView::load_campaign(qint64 campaign_id) {
    m_log->info("Loading campaign {}", campaign_id);
    m_campaignId = campaign_id;
    try {
        m_campaign = CampaignRepository(m_session).get_by_id(campaign_id);
    } catch (const std::exception& e) {
        m_log->error("Error loading campaign {}: {}", campaign_id, e.what());
        m_campaign.reset();
        return;
    }
    if (!m_campaign) {
        m_log->error("Campaign {} not found", campaign_id);
        return;
    }
    m_title->setText(QStringLiteral("Campaign: %1").arg(m_campaign->name()));
    _update_metrics(); // counts the recipients as well
    _reload_recipients();
    m_log->info("Campaign {} loaded successfully", campaign_id);
}

// Reads the figures anew on each call instead of taking them from the cards, and gives default
// metrics when no campaign id is set. Unlike _update_metrics() it lets a database error reach the
// caller.
CampaignMetrics CampaignDetailView::get_metrics() const {
    if (!m_campaignId)
        return CampaignMetrics{};
    // The run the campaign list and the recipient table tell, as the exported summary does.
    return m_aggregator.get_run_metrics(*m_campaignId).metrics;
}

// Fills the eight count cards and four rate cards from a single read, so the figures agree with
// each other. After a failure the recipient count is 0, which the table's page label tells as one
// page.
void CampaignDetailView::_update_metrics() {
    try {
        // One read of the run's account gives the cards and the recipient count: the count comes from the
        // (campaign, status) index, not from every row.
        const RunMetrics run = m_campaignId ? m_aggregator.get_run_metrics(*m_campaignId) : RunMetrics{};
        m_recipientCount = run.account.run_rows();
        const CampaignMetrics& m = run.metrics;
        // The titles are the keys of m_cards. The card "Sent" shows the processed count, not the
        // delivered one.
        const std::pair<const char*, qint64> counts[] = {{"Sent", m.processed},  {"Delivered", m.delivered},
                                                         {"Bounced", m.bounces}, {"Dropped", m.dropped},
                                                         {"Opens", m.opens},     {"Unique Opens", m.unique_opens},
                                                         {"Clicks", m.clicks},   {"Unique Clicks", m.unique_clicks}};
        for (const auto& [title, n] : counts)
            m_cards.value(QString::fromLatin1(title))->set_value(count_text(n));
        const std::pair<const char*, double> rates[] = {{"Open Rate", m.open_rate()},
                                                        {"Click Rate", m.click_rate()},
                                                        {"Bounce Rate", m.bounce_rate()},
                                                        {"Spam Rate", m.spam_rate()}};
        for (const auto& [title, rate] : rates)
            m_cards.value(QString::fromLatin1(title))->set_value(rateText(rate));
    } catch (const std::exception& e) {
        m_log->error("Error updating metrics: {}", e.what());
        m_recipientCount = 0;
    }
}

// Starts again at the first page: the stack gets a single empty entry, meaning no start position,
// and the end of the page shown before is forgotten so that Next can't continue from another run.
void CampaignDetailView::_reload_recipients() {
    m_pageStarts.assign(1, std::nullopt);
    m_shownEnd.reset();
    _update_recipient_table();
}

// Reads one page from the start position on top of m_pageStarts and rebuilds the table from it.
// Callers change the stack first and then call this; the recipient count must be up to date as
// well.
void CampaignDetailView::_update_recipient_table() {
    if (!m_campaignId)
        return;
    try {
        // Rounds up and never goes below one page. If a page held 100 rows, 201 recipients would
        // make 3 pages, 200 would make 2, and none would still read "Page 1 of 1".
        m_pages = int(std::max<qint64>(1, (m_recipientCount + RECIPIENT_PAGE_SIZE - 1) / RECIPIENT_PAGE_SIZE));
        const std::vector<RunRecipients::Row> rows =
            RunRecipients::page(m_session, *m_campaignId, RECIPIENT_PAGE_SIZE, m_pageStarts.back());
        // The position of the last row is what Next hands over as the start of the following page.
        // An empty page has none, and _on_next() then does nothing.
        m_shownEnd = rows.empty() ? std::nullopt : std::optional(rows.back().position);
        // Dropping to zero rows first discards the old items, so no text, colour or tooltip of the
        // previous page can remain.
        m_table->setRowCount(0);
        m_table->setRowCount(int(rows.size()));
        for (int r = 0; r < int(rows.size()); ++r) {
            const RunRecipients::Row& row = rows[size_t(r)];
            auto* email = new QTableWidgetItem(row.email);
            // The id travels with the email item, so a click in any column can find its subscriber
            // without another read.
            email->setData(Qt::UserRole, row.subscriber_id);
            m_table->setItem(r, 0, email);
            m_table->setItem(r, 1,
                             new QTableWidgetItem(row.name && !row.name->isEmpty() ? *row.name : QStringLiteral("-")));
            auto* status = new QTableWidgetItem(capitalised(row.status));
            // Green and red as dark or light as the theme's rows need for them to read.
            const QList<QColor> behind{m_table->palette().color(QPalette::Base),
                                       m_table->palette().color(QPalette::AlternateBase)};
            // The comparison uses the stored lower-case status, not the capitalised text shown in
            // the cell. Other statuses keep the theme's own text colour.
            if (row.status == QLatin1String("delivered"))
                status->setForeground(readable_text_colour(QColor(Qt::darkGreen), behind));
            else if (row.status == QLatin1String("bounced") || row.status == QLatin1String("failed"))
                status->setForeground(readable_text_colour(QColor(Qt::red), behind));
            m_table->setItem(r, 2, status);
            m_table->setItem(
                r, 3, new QTableWidgetItem(row.timestamp ? format_zoned_time(*row.timestamp) : QStringLiteral("-")));
            auto* error = new QTableWidgetItem(row.error_message.value_or(QString()));
            // A long error may be cut off by the column, so the tooltip carries the full text; an
            // empty one gets no tooltip.
            if (row.error_message && !row.error_message->isEmpty())
                error->setToolTip(plain_tool_tip(*row.error_message));
            m_table->setItem(r, 4, error);
        }
        const int page = current_page();
        m_pageLabel->setText(QStringLiteral("Page %1 of %2").arg(page + 1).arg(m_pages));
        m_previous->setEnabled(page > 0);
        // A page cut short means the run has no more rows, whatever it held when counted.
        m_next->setEnabled(page < m_pages - 1 && rows.size() == size_t(RECIPIENT_PAGE_SIZE));
    } catch (const std::exception& e) {
        m_log->error("Error updating recipient table: {}", e.what());
    }
}

// Removing the top entry makes the earlier page's start the current one again. The first entry is
// never popped, so back() in the table update always has something to return.
void CampaignDetailView::_on_previous() {
    if (current_page() > 0) {
        m_pageStarts.pop_back();
        _update_recipient_table();
    }
}

// From the first page the stack goes from (none) to (none, end of page 1), and one step further to
// (none, end of page 1, end of page 2). Each page is therefore found from the row before it, not
// by counting past all earlier rows.
void CampaignDetailView::_on_next() {
    if (current_page() < m_pages - 1 && m_shownEnd) {
        m_pageStarts.push_back(m_shownEnd);
        _update_recipient_table();
    }
}

// The clicked column doesn't matter, as the id is always kept in column 0.
void CampaignDetailView::_on_cell_clicked(int row, int) {
    const QTableWidgetItem* email = m_table->item(row, 0);
    if (!email)
        return;
    const qint64 id = email->data(Qt::UserRole).toLongLong();
    // An item without a usable id converts to 0, and no subscriber is announced for it.
    if (id != 0)
        emit subscriber_selected(int(id));
}

// m_campaignId must be set, because the fallback name reads it. The campaign's name is used only
// if the loaded campaign is the one with that id; otherwise campaign 7 gives "campaign_7".
QString CampaignDetailView::_proposed_file_name() const {
    QString base = m_campaign && m_campaign->id == m_campaignId ? m_campaign->name()
                                                                : QStringLiteral("campaign_%1").arg(*m_campaignId);
    // Path separators, spaces and other signs become underscores, so "Sale 50% / May" turns into
    // "Sale_50____May". Letters of any script stay, but a character outside the 16-bit range, such
    // as an emoji, becomes two underscores.
    for (QChar& c : base)
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('_') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    return QStringLiteral("%1_report_%2.csv")
        .arg(base, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

// Returns whether the report was written, after telling the user either way; an exception from the
// exporter ends here as an error box. The caller must have made sure that m_campaignId is set.
bool CampaignDetailView::_export_to(const QString& path) {
    try {
        ReportExporter exporter(m_session);
        exporter.export_campaign_summary(*m_campaignId, path, ReportExporter::ExportFormat::CSV);
        m_log->info("Exported campaign {} report to {}", *m_campaignId, path);
        MessageBox::information(this, QStringLiteral("Export Complete"),
                                QStringLiteral("Campaign report exported successfully to:\n\n%1").arg(path));
        return true;
    } catch (const std::exception& e) {
        m_log->error("Export error: {}", e.what());
        MessageBox::critical(this, QStringLiteral("Export Error"),
                             QStringLiteral("Failed to export campaign report:\n\n%1").arg(error_text(e)));
        return false;
    }
}

void CampaignDetailView::_on_export() {
    // An id of 0 counts as no campaign. This check also covers the two helpers below, which read
    // *m_campaignId without testing it.
    if (!m_campaignId || *m_campaignId == 0) {
        MessageBox::warning(this, QStringLiteral("No Campaign"), QStringLiteral("No campaign loaded to export."));
        return;
    }
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export Campaign Report"), _proposed_file_name(),
                                     QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    // An empty path means that the user cancelled the dialog, so nothing is written or reported.
    if (path.isEmpty())
        return;
    _export_to(path);
}

} // namespace vonnel
