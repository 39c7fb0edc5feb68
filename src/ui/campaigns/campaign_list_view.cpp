/*
 * Shows the stored campaigns in a sortable table with a status filter, a search box and a bar of
 * counts, and runs the actions on the selected one. refresh() is the hub: it reads the list, adds
 * run and delivery state through addRunState(), fills the model and the counts, then drops the
 * selection, which resets the buttons. Editing and sending are passed to listeners as signals,
 * while duplicating, scheduling, cancelling, resetting and deleting are handled here on the shared
 * session. These handlers load the campaign again by id before they act, because the row on show
 * is only as fresh as the last refresh.
 */
#include "ui/campaigns/campaign_list_view.h"

#include "models/campaign.h"
#include "models/database.h"
#include "models/table_changes.h"
#include "repositories/campaign_repository.h"
#include "services/batch_queue.h"
#include "services/campaign_counts.h"
#include "services/delivery_account.h"
#include "services/interrupted_send_recovery.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/settings_manager.h"
#include "ui/campaigns/campaign_table_model.h"
#include "ui/components/button_style.h"
#include "ui/components/column_fitter.h"
#include "ui/components/database_write.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_label.h"
#include "ui/components/sorted_column_header.h"
#include "ui/components/theme_colours.h"
#include "ui/scheduling/campaign_schedule_dialog.h"
#include "ui/widgets/flow_layout.h"
#include "utils/logging.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.campaigns.campaign_list_view");
}

} // namespace

// The widgets must exist before refresh() runs, since it writes to the model, the count labels and
// the empty-state label. The session is held by reference and has to outlive the view.
CampaignListView::CampaignListView(Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_repository(std::make_unique<CampaignRepository>(session)) {
    setupUi();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    refresh();
}

// Defaulted here, where campaign_repository.h is included, so that destroying m_repository sees
// the complete type.
CampaignListView::~CampaignListView() = default;

// Builds the page from top to bottom and connects the signals last. That order matters: adding the
// first item to the filter combo changes its current index, and a slot connected by then would
// call refresh() before the table exists.
void CampaignListView::setupUi() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    // The title on a row of its own, the actions on the next: side by side, in the title's larger type, they are
    // wider than the page at the large sizes.
    auto* title = new QLabel(QStringLiteral("Campaigns"), this);
    set_themed_style_sheet(title, QStringLiteral("font-size: 1.5em; font-weight: bold; color: #2c3e50;"));
    layout->addWidget(title);
    // The rows of actions, filters and counts wrap where the page is narrower than they are (large fonts), so the
    // page never scrolls sideways for them.
    auto* header = new FlowLayout(nullptr, 0, 6);
    header->set_line_alignment(Qt::AlignRight);
    // The buttons get the page as parent at once, because the row's layout has no parent until
    // addLayout() below takes it over.
    const auto makeButton = [this, header](const char* text, const char* color, const char* hover) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        set_themed_style_sheet(b, action_button_style(color, hover));
        header->addWidget(b);
        return b;
    };
    m_editButton = makeButton("Edit", "#3498db", "#2980b9");
    m_scheduleButton = makeButton("Schedule", "#f39c12", "#e67e22");
    m_scheduleButton->setToolTip(QStringLiteral("Schedule campaign for later"));
    m_sendButton = makeButton("Send Now", "#9b59b6", "#8e44ad");
    m_sendButton->setToolTip(QStringLiteral("Send campaign immediately"));
    m_deleteButton = makeButton("Delete", "#e74c3c", "#c0392b");
    m_newButton = makeButton("+ New Campaign", "#27ae60", "#2ecc71");
    layout->addLayout(header);

    auto* filterBar = new FlowLayout(nullptr, 0, 6);
    m_statusFilter = new QComboBox(this);
    m_statusFilter->setMinimumWidth(150);
    // The data beside each title is the status word that the combo's slot turns into
    // m_currentFilter; the titles are for display and can be reworded freely.
    m_statusFilter->addItem(QStringLiteral("All Campaigns"), QString());
    m_statusFilter->addItem(QStringLiteral("Drafts"), QStringLiteral("draft"));
    m_statusFilter->addItem(QStringLiteral("Scheduled"), QStringLiteral("scheduled"));
    m_statusFilter->addItem(QStringLiteral("Sending"), QStringLiteral("sending"));
    m_statusFilter->addItem(QStringLiteral("Sent"), QStringLiteral("sent"));
    m_statusFilter->addItem(QStringLiteral("Failed"), QStringLiteral("failed"));
    // Label and field go in as one widget, so a line wrap cannot part them.
    filterBar->addWidget(labelled_field(plain_label(QStringLiteral("Status:"), this), m_statusFilter, this, 14));
    m_searchEdit = new QLineEdit(this);
    m_searchEdit->setMinimumWidth(200);
    m_searchEdit->setPlaceholderText(QStringLiteral("Search campaigns..."));
    m_searchEdit->setClearButtonEnabled(true);
    filterBar->addWidget(labelled_field(plain_label(QStringLiteral("Search:"), this), m_searchEdit, this));
    auto* refreshButton = new QPushButton(QStringLiteral("Refresh"), this);
    set_themed_style_sheet(refreshButton, action_button_style("#7f8c8d", "#95a5a6"));
    filterBar->addWidget(refreshButton);
    layout->addLayout(filterBar);

    auto* counts = new QFrame(this);
    set_themed_style_sheet(counts, QStringLiteral("QFrame { background-color: #ecf0f1; border-radius: 4px; }"));
    auto* countsLayout = new FlowLayout(counts, 0, 6);
    countsLayout->setContentsMargins(12, 8, 12, 8);
    // These names are also keys: refresh() looks up each figure by them and count_text() searches
    // for them. A name changed here but not in refresh() would show 0, the default of the hash
    // lookup.
    const QList<QPair<const char*, const char*>> pairs{
        {"Total", "#2c3e50"}, {"Drafts", "#95a5a6"},      {"Scheduled", "#3498db"}, {"Sending", "#f39c12"},
        {"Sent", "#27ae60"},  {"Partly sent", "#f39c12"}, {"Failed", "#e74c3c"}};
    for (const auto& [name, color] : pairs) {
        auto* label = plain_label(QStringLiteral("%1:").arg(QLatin1String(name)), counts);
        set_themed_style_sheet(label, QStringLiteral("font-weight: bold; color: %1;").arg(QLatin1String(color)));
        auto* value = plain_label(QStringLiteral("0"), counts);
        set_themed_style_sheet(value, QStringLiteral("color: #2c3e50;"));
        countsLayout->addWidget(labelled_field(label, value, counts, 18));
        m_countLabels.append({QString::fromUtf8(name), value});
    }
    layout->addWidget(counts);

    // The table shows this model directly, with no proxy between, so a row number from the view
    // can be passed to the model as it is.
    m_model = new CampaignTableModel(this);
    m_table = new QTableView(this);
    // The sort arrow's room in the sorted column only: every title fits at the largest text size.
    m_table->setHorizontalHeader(new SortedColumnHeader(m_table));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAlternatingRowColors(true);
    m_table->setSortingEnabled(true);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setTabKeyNavigation(false); // Tab leaves the table; the arrows move between its cells
    m_table->setAccessibleName(QStringLiteral("Campaigns"));
    m_table->verticalHeader()->hide();
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView* h = m_table->horizontalHeader();
    set_themed_style_sheet(
        h, QStringLiteral(
               "QHeaderView::section { background-color: #34495e; color: white; font-weight: bold; padding: 8px 4px; "
               "border: none; border-right: 1px solid #2c3e50; border-bottom: 2px solid #2c3e50; }"
               "QHeaderView::section:hover { background-color: #3d566e; }"
               "QHeaderView::section:pressed { background-color: #2c3e50; }"));
    // Sorted by creation date from the start, latest first; a click on a header changes it.
    m_table->sortByColumn(int(CampaignColumn::CREATED), Qt::DescendingOrder);
    // Applies the header's style now instead of at its first show, so widths taken from it before
    // then include the bold font and the padding.
    h->ensurePolished();
    // Name and subject take the room the other columns leave.
    new ColumnFitter(m_table, {int(CampaignColumn::NAME), int(CampaignColumn::SUBJECT)});
    // Mouse presses over the rows arrive at the viewport, not at the table itself, so
    // eventFilter() has to watch the viewport.
    m_table->viewport()->installEventFilter(this);
    // The table, or the empty-state label in its place, takes the spare height so the bars stay at the top.
    layout->addWidget(m_table, 1);

    m_emptyLabel = new QLabel(this);
    // The message can quote the search text, which would be rendered as markup if it looked like
    // HTML and the format were left to detection.
    m_emptyLabel->setTextFormat(Qt::PlainText);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    set_themed_style_sheet(m_emptyLabel, QStringLiteral("color: #7f8c8d; font-size: 1.1em; padding: 40px;"));
    m_emptyLabel->hide();
    layout->addWidget(m_emptyLabel, 1);

    // New, Edit and Send Now end in a signal for the owner of the view to act on; Schedule and
    // Delete call the handlers below. The id is read at the click, so it is the row selected at
    // that moment.
    connect(m_newButton, &QPushButton::clicked, this, &CampaignListView::create_requested);
    connect(m_editButton, &QPushButton::clicked, this, [this] {
        if (auto id = get_selected_campaign_id())
            emit edit_requested(*id);
    });
    connect(m_sendButton, &QPushButton::clicked, this, [this] {
        if (auto id = get_selected_campaign_id())
            emit send_requested(*id);
    });
    connect(m_scheduleButton, &QPushButton::clicked, this, [this] {
        if (auto id = get_selected_campaign_id())
            _schedule_campaign(*id);
    });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] {
        if (auto id = get_selected_campaign_id())
            _delete_campaign(*id);
    });
    connect(refreshButton, &QPushButton::clicked, this, &CampaignListView::refresh);
    // The filter goes into the query in refresh(), whereas the search text is applied afterwards
    // to the entries that the query returned.
    connect(m_statusFilter, &QComboBox::currentIndexChanged, this, [this](int) {
        m_currentFilter = enumFromString<CampaignStatus>(m_statusFilter->currentData().toString());
        refresh();
    });
    // Runs at each change of the text, the clear button included. Trimming here means that a text
    // of spaces counts as no search.
    connect(m_searchEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_searchText = text.trimmed();
        refresh();
    });
    // Connected after setModel(), which gives the table a new selection model; a connection made
    // earlier would listen to the old one. When the selection is emptied the buttons are updated
    // but campaign_selected is not emitted.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        updateButtons();
        if (auto id = get_selected_campaign_id())
            emit campaign_selected(*id);
    });
    // Takes the row from the clicked index, not from the selection.
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (auto id = m_model->get_campaign_id(index.row()))
            emit edit_requested(*id);
    });
    // Return opens the current row, as a double click does (and as in the Subscribers table).
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        // WidgetShortcut limits the key to the time the table itself has the focus, so Return in
        // the search box does not open a campaign. Going through the Edit button's click keeps one
        // path for opening and respects its disabled state. Qt::Key_Enter is the one on the
        // keypad.
        auto* open = new QShortcut(keys, m_table);
        open->setContext(Qt::WidgetShortcut);
        connect(open, &QShortcut::activated, m_editButton, [this] {
            if (m_editButton->isEnabled())
                m_editButton->click();
        });
    }
    // The position comes in viewport coordinates, hence the mapping through the viewport. A press
    // on blank space has already cleared the selection in eventFilter(), so build_context_menu()
    // returns null there and no menu opens.
    connect(m_table, &QTableView::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (std::unique_ptr<QMenu> menu = build_context_menu())
            menu->exec(m_table->viewport()->mapToGlobal(pos));
    });
}

// Gives the figure as displayed, for a name as written in setupUi() without its colon, such as
// "Partly sent". An unknown name gives an empty string, which differs from the "0" of an empty
// count.
QString CampaignListView::count_text(const QString& name) const {
    for (const auto& [n, label] : m_countLabels)
        if (n == name)
            return label->text();
    return QString();
}

// Null when nothing is selected; single selection means there is at most one row. The pointer
// comes from the model, so use it at once and do not keep it across refresh(), which replaces the
// rows.
const CampaignData* CampaignListView::selectedRow() const {
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : m_model->get_campaign(rows.first().row());
}

// Returns the id by value, so it stays usable after a refresh, unlike the pointer from
// selectedRow().
std::optional<qint64> CampaignListView::get_selected_campaign_id() const {
    if (const CampaignData* row = selectedRow())
        return row->id;
    return std::nullopt;
}

// Reads everything anew and swaps the table for a message when no row is left. A failed read is
// logged and empties the table. The selection is gone afterwards, so a caller that still needs the
// campaign must have kept its id.
void CampaignListView::refresh() {
    try {
        // In id order, as the table gives its rows.
        std::vector<CampaignRepository::ListEntry> entries = CampaignRepository(m_session).list_entries(m_currentFilter);
        QString orgName = get_settings_manager()->get_organization_name();
        if (orgName.isEmpty())
            orgName = QStringLiteral("Your Organization");
        // The match ignores case and looks for the text anywhere in the name or the stored
        // subject: "News" becomes "news" and finds "Spring NEWS 2".
        const QString needle = m_searchText.toLower();
        std::vector<CampaignData> rows;
        // Taken by non-const reference so that the strings can be moved out and the subject
        // changed in place; an entry is not used again after its row is built.
        for (CampaignRepository::ListEntry& entry : entries) {
            if (!needle.isEmpty() && !entry.name.toLower().contains(needle) &&
                !entry.subject.toLower().contains(needle))
                continue;
            CampaignData d;
            d.id = entry.id;
            d.name = std::move(entry.name);
            // Fills in just this one token, for display in the list; the stored subject keeps it.
            d.subject = entry.subject.replace(QStringLiteral("{{organization_name}}"), orgName);
            d.status = std::move(entry.status);
            d.created_at = entry.created_at.value_or(DateTime());
            d.scheduled_for = entry.scheduled_for;
            d.sent_at = entry.sent_at;
            d.from_email = std::move(entry.from_email);
            d.from_name = std::move(entry.from_name);
            rows.push_back(std::move(d));
        }
        // Has to come before both steps below: the rows are moved into the model next, and the
        // counts use m_accounts, which this call brings up to date.
        addRunState(rows);
        m_model->set_campaigns(std::move(rows)); // the column fitter measures the new rows

        // Every figure of the bar is the one the Status column shows, from the same accounts.
        const CampaignCounts c = CampaignCounts::of(m_session, m_accounts);
        const QHash<QString, qint64> shown{
            {QStringLiteral("Total"), c.total},         {QStringLiteral("Drafts"), c.drafts},
            {QStringLiteral("Scheduled"), c.scheduled}, {QStringLiteral("Sending"), c.sending},
            {QStringLiteral("Sent"), c.sent},           {QStringLiteral("Partly sent"), c.partly_sent},
            {QStringLiteral("Failed"), c.failed}};
        // The figures are computed without the filter or the search text, so they can be higher
        // than the number of rows on show.
        for (const auto& [name, label] : m_countLabels)
            label->setText(QString::number(shown.value(name)));
    } catch (const std::exception& e) {
        logger()->error("Failed to load campaigns: {}", e.what());
        m_model->set_campaigns({});
    }

    // The filter is checked first, so with both a filter and a search text set the message names
    // the filter.
    if (m_model->rowCount() == 0) {
        if (m_currentFilter)
            m_emptyLabel->setText(QStringLiteral("No %1 campaigns found.").arg(toString(*m_currentFilter)));
        else if (!m_searchText.isEmpty())
            m_emptyLabel->setText(QStringLiteral("No campaigns matching '%1' found.").arg(m_searchText));
        else
            m_emptyLabel->setText(QStringLiteral("No campaigns found.\nClick 'New Campaign' to create one."));
        m_table->hide();
        m_emptyLabel->show();
    } else {
        m_emptyLabel->hide();
        m_table->show();
    }
    // Also brings the buttons into line with the new rows, as nothing is selected any more.
    clearSelection();
}

// Completes the rows in place with what the campaign list query does not give: time zone, next
// booked run and, for ended campaigns, the delivery account. Exceptions pass to refresh(), which
// handles them.
void CampaignListView::addRunState(std::vector<CampaignData>& rows) {
    // Every campaign's account in grouped queries: never a read of each campaign's rows. Over years of history they
    // take a while, so they are read again only after a commit changed what they are read from.
    const std::optional<std::int64_t> stamp =
        tables_changed_stamp(m_session.handle(), {"delivery_logs", "subscribers", "scheduled_campaigns", "campaigns"});
    // Without a stamp it cannot be told whether anything changed, so the accounts are read again.
    // The table list above must name each table that the accounts are read from; one left out
    // would let a change there go unnoticed and old figures stay on show.
    if (!stamp || stamp != m_accountsStamp) {
        m_accounts = DeliveryAccount::of_campaigns(m_session);
        // Set after the read, so that if the read throws, the old stamp stays and the next refresh
        // tries again. The stamp itself was taken before the read: a commit landing between the
        // two costs one more read later instead of being missed.
        m_accountsStamp = stamp;
    }
    // Read at each refresh, in one call for all campaigns rather than one per row.
    const QHash<qint64, CampaignScheduler::CampaignRuns> runs = CampaignScheduler::campaign_runs(m_session);
    for (CampaignData& d : rows) {
        // A campaign without an entry keeps the row's defaults. One with an entry but no next run
        // gets its zone alone, and the empty next_run then tells the context menu that there is no
        // booking to cancel.
        if (const auto it = runs.constFind(d.id); it != runs.constEnd()) {
            d.zone = it->zone;
            if (it->next) {
                d.next_run = it->next->at;
                d.next_run_zone = it->next->timezone;
                d.next_run_recurrence = it->next->recurrence;
            }
        }
        // Rows in another status keep a default account. A sent or failed campaign missing from
        // the hash gets a default one too, through value().
        if (d.status == QLatin1String("failed") || d.status == QLatin1String("sent"))
            d.account = m_accounts.value(d.id);
    }
}

// The buttons are updated directly because clearing a selection that is already empty emits no
// selectionChanged, and refresh() relies on them being right afterwards.
void CampaignListView::clearSelection() {
    m_table->clearSelection();
    updateButtons();
}

// Sets the four buttons that need a campaign. With no row the status is empty and matches nothing,
// so all four are off. A draft enables all four, a scheduled or failed one all but Schedule, and a
// sending or sent one leaves Edit and Delete. Delete stays on during a send because
// _delete_campaign() refuses that case with an explanation.
void CampaignListView::updateButtons() {
    const CampaignData* row = selectedRow();
    const QString status = row ? row->status : QString();
    m_editButton->setEnabled(row != nullptr);
    m_deleteButton->setEnabled(row != nullptr);
    m_scheduleButton->setEnabled(status == QLatin1String("draft"));
    m_sendButton->setEnabled(status == QLatin1String("draft") || status == QLatin1String("scheduled") ||
                             status == QLatin1String("failed"));
}

// Clears the selection on a press below or beside the rows, which the table may otherwise keep.
// The press is not consumed: the base class's result is returned, so the table still handles it.
bool CampaignListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!m_table->indexAt(me->position().toPoint()).isValid())
            clearSelection();
    }
    return QWidget::eventFilter(watched, event);
}

// Builds the menu for the selected row, or returns null when there is none. The caller owns the
// menu; the parent given to it is no conflict, as a deleted child removes itself from its parent.
std::unique_ptr<QMenu> CampaignListView::build_context_menu() {
    const CampaignData* row = selectedRow();
    if (!row)
        return nullptr;
    // Copied for the actions to capture: their slots may refresh the list, after which the row
    // pointer must not be used.
    const qint64 id = row->id;
    auto menu = std::make_unique<QMenu>(this);
    connect(menu->addAction(QStringLiteral("Edit Campaign")), &QAction::triggered, this,
            [this, id] { emit edit_requested(id); });
    connect(menu->addAction(QStringLiteral("Duplicate")), &QAction::triggered, this,
            [this, id] { _duplicate_campaign(id); });
    menu->addSeparator();
    // The first matching branch wins, so the order counts. Failed deliveries that can be sent
    // again are tested before the plain "failed" case, so such a campaign is offered the resend in
    // place of Retry Send and Reset to Draft. A status that matches no branch, such as "sending",
    // keeps the common actions.
    if (row->status == QLatin1String("draft")) {
        connect(menu->addAction(QStringLiteral("Send Now")), &QAction::triggered, this,
                [this, id] { emit send_requested(id); });
        connect(menu->addAction(QStringLiteral("Schedule...")), &QAction::triggered, this,
                [this, id] { _schedule_campaign(id); });
    } else if (row->status == QLatin1String("scheduled")) {
        connect(menu->addAction(QStringLiteral("Send Now")), &QAction::triggered, this,
                [this, id] { emit send_requested(id); });
        connect(menu->addAction(QStringLiteral("Cancel Schedule")), &QAction::triggered, this,
                [this, id] { _cancel_schedule(id); });
    } else if (row->account.can_send_failures(row->status)) {
        // Only those whose delivery failed: the ones who have it are never sent it again.
        connect(menu->addAction(QStringLiteral("Send to Failed Recipients")), &QAction::triggered, this,
                [this, id] { emit resend_failures_requested(id); });
    } else if (row->status == QLatin1String("failed")) {
        connect(menu->addAction(QStringLiteral("Retry Send")), &QAction::triggered, this,
                [this, id] { emit send_requested(id); });
        connect(menu->addAction(QStringLiteral("Reset to Draft")), &QAction::triggered, this,
                [this, id] { _reset_to_draft(id); });
    }
    // Between its runs a recurring campaign is "sent" or "failed" with its next run booked: it stops without Delete.
    if (row->next_run && row->status != QLatin1String("scheduled"))
        connect(menu->addAction(QStringLiteral("Cancel Schedule")), &QAction::triggered, this,
                [this, id] { _cancel_schedule(id); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Delete")), &QAction::triggered, this, [this, id] { _delete_campaign(id); });
    return menu;
}

// Gives an empty result when the read throws, after logging it. The handlers then stop without a
// message to the user.
std::optional<Campaign> CampaignListView::load(qint64 campaign_id) {
    try {
        return m_repository->get_by_id(campaign_id);
    } catch (const std::exception& e) {
        logger()->error("Failed to load campaign {}: {}", campaign_id, e.what());
        return std::nullopt;
    }
}

// Serves as text for the questions and as a test: the handlers take an empty string to mean that
// no run is booked. A failed read also ends in an empty string, with a log entry. The time is
// worded in the run's own time zone.
QString CampaignListView::bookedRunLine(qint64 campaign_id) {
    try {
        if (const auto run = CampaignScheduler::next_booked_run(m_session, campaign_id)) {
            return QStringLiteral("The run booked for %1 will not go out.")
                .arg(CampaignTableModel::format_time(run->at, run->timezone));
        }
    } catch (const std::exception& e) {
        logger()->error("Failed to read the booked runs of campaign {}: {}", campaign_id, e.what());
    }
    return QString();
}

// True means that the action is refused and the user has been told, so the caller just returns.
// The action is a past participle that completes "cannot be ...", such as "deleted".
bool CampaignListView::refuseWhileSending(const Campaign& campaign, const QString& action) {
    if (campaign.status() != QLatin1String("sending"))
        return false;
    // Name and action go into one arg() call, which fills both places at once; with two chained
    // calls, a campaign name containing "%2" would be filled in as well.
    MessageBox::warning(
        this, QStringLiteral("Campaign Is Sending"),
        QStringLiteral("'%1' is being sent and cannot be %2 until the send has ended.").arg(campaign.name(), action));
    return true;
}

// Takes a bare phrase such as "delete campaign", giving "Failed to delete campaign: %1". The %1 is
// left in place for report_database_failure(), which also gets the exception.
void CampaignListView::showWriteError(const QString& what, const std::exception& e) {
    report_database_failure(this, m_session, QStringLiteral("Failed to ") + what + QStringLiteral(": %1"), e);
}

// Copies the content, sender and template but no runs, times or delivery results, so the copy
// starts as a fresh draft. The suffix is added each time: a copy of "Spring (Copy)" is named
// "Spring (Copy) (Copy)".
void CampaignListView::_duplicate_campaign(qint64 campaign_id) {
    const std::optional<Campaign> source = load(campaign_id);
    if (!source)
        return;
    try {
        // Filling the copy is inside the try too, so an exception from a setter is reported just
        // like a failed write.
        Campaign copy;
        copy.set_name(source->name() + QStringLiteral(" (Copy)"));
        // The subject was validated when the source was stored; a legacy blank one stays blank.
        if (!source->subject().trimmed().isEmpty())
            copy.set_subject(source->subject());
        copy.set_body(source->body());
        copy.set_from_email(source->from_email());
        copy.set_from_name(source->from_name());
        copy.set_template_id(source->template_id());
        copy.set_status(CampaignStatus::DRAFT);
        m_repository->create(copy);
        m_session.commit();
        // create() must have set copy.id by now, as it is dereferenced here.
        logger()->info("Duplicated campaign {} as {} ({})", campaign_id, *copy.id, copy.name());
    } catch (const std::exception& e) {
        showWriteError(QStringLiteral("duplicate campaign"), e);
    }
    refresh();
}

void CampaignListView::_schedule_campaign(qint64 campaign_id) {
    const std::optional<Campaign> campaign = load(campaign_id);
    if (!campaign)
        return;
    // The status is checked on the freshly loaded campaign: the button and the menu go by the last
    // refresh, and the campaign may have moved on since.
    if (campaign->status() != QLatin1String("draft")) {
        MessageBox::warning(this, QStringLiteral("Cannot Schedule"),
                            QStringLiteral("Only draft campaigns can be scheduled."));
        return;
    }
    try {
        CampaignScheduler& scheduler = get_scheduler(&m_session);
        CampaignScheduleDialog dialog(*campaign, scheduler, this);
        // Connected before exec(), since the signal arrives while the dialog is open. Closing the
        // dialog without scheduling leaves the list and its selection as they were.
        connect(&dialog, &CampaignScheduleDialog::scheduled, this, [this, campaign_id](const ScheduledCampaign&) {
            logger()->info("Scheduled campaign {}", campaign_id);
            refresh();
        });
        dialog.exec();
    } catch (const std::exception& e) {
        showWriteError(QStringLiteral("schedule campaign"), e);
        refresh();
    }
    // Reached after a failure too, so focus returns to the window that holds the list however the
    // dialog ended.
    if (QWidget* top = window()) {
        top->activateWindow();
        top->raise();
    }
}

// Cancels the booked runs after a question whose wording depends on the status. A campaign being
// sent is refused only when no run is booked for it; otherwise the current send continues and the
// later runs are cancelled.
void CampaignListView::_cancel_schedule(qint64 campaign_id) {
    std::optional<Campaign> campaign = load(campaign_id);
    if (!campaign)
        return;
    // A send under way is left alone; the runs booked after it can still be cancelled.
    const QString booked = bookedRunLine(campaign_id);
    if (booked.isEmpty() && refuseWhileSending(*campaign, QStringLiteral("rescheduled")))
        return;
    // "sent" has no way back and "failed" tells how the last run went: those keep their status.
    const QString status = campaign->status();
    QString question =
        QStringLiteral("Are you sure you want to cancel the schedule for '%1'?\n\n").arg(campaign->name()) +
        (status == QLatin1String("scheduled") ? QStringLiteral("The campaign will be returned to draft status.")
         : status == QLatin1String("sending")
             ? QStringLiteral("The send under way goes on; only its booked runs are cancelled.")
             : QStringLiteral("The campaign stays %1; only its booked runs are cancelled.")
                   .arg(CampaignTableModel::status_label(status)));
    if (!booked.isEmpty())
        question += QStringLiteral(" ") + booked;
    // No is the default button, so pressing Return by habit cancels nothing.
    if (MessageBox::question(this, QStringLiteral("Cancel Schedule"), question, QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        // Reload: the campaign may have changed while the question was open.
        campaign = load(campaign_id);
        // A campaign deleted in the meantime ends the handler here, before anything is written.
        if (!campaign)
            return;
        // Its runs and the campaign's planned time in one commit; a send that claims it meanwhile keeps its status.
        get_scheduler(&m_session).cancel_campaign_runs(m_session, campaign_id);
        CampaignScheduler::clear_booking(m_session, campaign_id);
        m_session.commit();
        logger()->info("Cancelled the schedule of campaign {}", campaign_id);
    } catch (const std::exception& e) {
        showWriteError(QStringLiteral("cancel schedule"), e);
    }
    refresh();
}

// Returns a failed campaign to draft and cancels its booked runs in the same transaction. The
// question appears only when a run is booked, since otherwise nothing is lost by the reset.
void CampaignListView::_reset_to_draft(qint64 campaign_id) {
    std::optional<Campaign> campaign = load(campaign_id);
    if (!campaign || refuseWhileSending(*campaign, QStringLiteral("reset")))
        return;
    // A recurring campaign that failed still has its next run booked: a draft must not go out, so it is asked.
    const QString booked = bookedRunLine(campaign_id);
    if (!booked.isEmpty() &&
        MessageBox::question(this, QStringLiteral("Reset to Draft"),
                             QStringLiteral("Reset '%1' to draft?\n\n%2").arg(campaign->name(), booked),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        get_scheduler(&m_session).cancel_campaign_runs(m_session, campaign_id);
        // False means that the campaign was not reset. The rollback then drops what the
        // cancellation wrote in this transaction, so the runs are not cancelled for a campaign
        // that did not become a draft. The reload finds out whether a send has started, and if so
        // the user is told.
        if (!CampaignScheduler::reset_failed_to_draft(m_session, campaign_id)) {
            m_session.rollback();
            if ((campaign = load(campaign_id)))
                refuseWhileSending(*campaign, QStringLiteral("reset"));
            refresh();
            return;
        }
        m_session.commit();
        logger()->info("Reset campaign {} to draft", campaign_id);
    } catch (const std::exception& e) {
        showWriteError(QStringLiteral("reset campaign"), e);
    }
    refresh();
}

// Deletes after a question, checking for a send both before it and again after it, because a
// scheduled send can start while the question is open. The question also names the booked run that
// would be lost.
void CampaignListView::_delete_campaign(qint64 campaign_id) {
    const std::optional<Campaign> campaign = load(campaign_id);
    if (!campaign || refuseWhileSending(*campaign, QStringLiteral("deleted")))
        return;
    QString question =
        QStringLiteral("Are you sure you want to delete '%1'?\n\nThis action cannot be undone.").arg(campaign->name());
    if (const QString booked = bookedRunLine(campaign_id); !booked.isEmpty())
        question += QStringLiteral(" ") + booked;
    if (MessageBox::question(this, QStringLiteral("Delete Campaign"), question, QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        // Deleted only while it is still not being sent.
        const std::optional<Campaign> current = load(campaign_id);
        if (!current || refuseWhileSending(*current, QStringLiteral("deleted")))
            return;
        // Its schedules go with it; their jobs go first.
        get_scheduler(&m_session).cancel_campaign_runs(m_session, campaign_id);
        m_repository->delete_(*current);
        m_session.commit();
        logger()->info("Deleted campaign {}", campaign_id);
    } catch (const std::exception& e) {
        showWriteError(QStringLiteral("delete campaign"), e);
        refresh();
        // Leaves before the signal below, so listeners do not hear of a deletion that failed.
        return;
    }
    refresh();
    // Emitted after the commit and the refresh: despite its name it reports a finished deletion,
    // and a listener must not expect to load the campaign any more.
    emit delete_requested(campaign_id);
}

} // namespace vonnel
