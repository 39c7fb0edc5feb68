/*
 * Fills a modal table with the scheduler's pending schedules, one row each, and cancels the
 * selected one after a confirmation. Loading and cancelling both go through the CampaignScheduler,
 * while the Session serves the campaign names and the failure report. The schedule id travels in
 * the UserRole data of the cells, so the cancel path reads it back from the selection and no list
 * has to be kept beside the table. A cancel that succeeds or throws reloads the table; one that
 * returns false leaves the rows as they stand.
 */
#include "ui/scheduling/schedule_manager_dialog.h"

#include "models/campaign.h"
#include "models/database.h"
#include "repositories/base_repository.h"
#include "services/scheduler/campaign_scheduler.h"
#include "services/scheduler/timezone_utils.h"
#include "ui/components/database_write.h"
#include "ui/components/message_box.h"
#include "ui/components/window_sizing.h"
#include "utils/logging.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vonnel {

namespace {
// The function-local static looks the logger up on the first call, not during static
// initialisation, and later calls reuse it.
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.scheduling.campaign_schedule_dialog");
    return l;
}

// A null QString gets the fallback as well as an empty one, since isEmpty() is true for both.
QString orDefault(const QString& value, const char* fallback) {
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}
} // namespace

// Both references are kept for the dialog's lifetime, so the scheduler and the session must
// outlive it. The widgets are its Qt children and are deleted with it.
ScheduleManagerDialog::ScheduleManagerDialog(CampaignScheduler& scheduler, Session& session, QWidget* parent)
    : HelpButtonMixin(parent), m_scheduler(scheduler), m_session(session) {
    setWindowTitle(QStringLiteral("Scheduled Campaigns"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("View and manage scheduled campaign sends:"), this));

    m_table = new QTableWidget(0, 5, this);
    m_table->setAccessibleName(QStringLiteral("Scheduled sends"));
    m_table->setTabKeyNavigation(false); // Tab leaves the table; the arrows move between its cells
    m_table->setHorizontalHeaderLabels({QStringLiteral("Campaign"), QStringLiteral("Scheduled Time"),
                                        QStringLiteral("Timezone"), QStringLiteral("Recurrence"),
                                        QStringLiteral("Status")});
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // A click on any cell takes its whole row, and only one row at a time, so the first selected
    // item is enough to name the schedule to cancel.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_table);

    auto* buttons = new QHBoxLayout();
    m_cancel_button = new QPushButton(QStringLiteral("Cancel Selected"), this);
    m_cancel_button->setEnabled(false);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(m_cancel_button);
    buttons->addWidget(refresh);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    size_to_screen(this, QSize(600, 400));

    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_cancel_button->setEnabled(!m_table->selectedItems().isEmpty()); });
    connect(m_cancel_button, &QPushButton::clicked, this, &ScheduleManagerDialog::_on_cancel_selected);
    connect(refresh, &QPushButton::clicked, this, &ScheduleManagerDialog::_load_schedules);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // Comes last because loading writes to both m_table and m_cancel_button.
    _load_schedules();
}

// Rebuilds the table from nothing. A failed fetch is logged and leaves the vector empty, so the
// table then has no rows.
void ScheduleManagerDialog::_load_schedules() {
    m_table->setRowCount(0);
    std::vector<ScheduledCampaign> schedules;
    try {
        schedules = m_scheduler.get_pending_schedules();
    } catch (const std::exception& e) {
        logger()->error("Failed to load schedules: {}", e.what());
    }
    BaseRepository<Campaign> campaigns(m_session);
    for (const ScheduledCampaign& s : schedules) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        // This name stands when the campaign is not found or its lookup throws: a schedule of
        // campaign 7 then reads "Campaign 7" and can still be selected and cancelled.
        QString name = QStringLiteral("Campaign %1").arg(s.campaign_id());
        try {
            if (auto c = campaigns.get_by_id(s.campaign_id()))
                name = c->name();
        } catch (const std::exception& e) {
            logger()->error("Failed to load campaign {}: {}", s.campaign_id(), e.what());
        }
        // The same defaulted zone formats the time and fills the zone column, so the two agree
        // even when the schedule stores no zone.
        const QString zone = orDefault(s.timezone(), "UTC");
        const QStringList cells = {name, format_zoned_time(s.scheduled_time(), zone), zone,
                                   orDefault(s.recurrence_type(), "once"), orDefault(s.status(), "pending")};
        for (int col = 0; col < cells.size(); ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            // Set on each cell, so it does not matter which one the selection returns first. A
            // record without an id stores 0.
            item->setData(Qt::UserRole, s.id.value_or(0));
            m_table->setItem(row, col, item);
        }
    }
    // Set here directly too, so the button matches the rebuilt table whether or not dropping the
    // rows raised itemSelectionChanged.
    m_cancel_button->setEnabled(!m_table->selectedItems().isEmpty());
}

void ScheduleManagerDialog::_on_cancel_selected() {
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return;
    // Copied out before the question box opens: a reload deletes the table items, and the steps
    // after the answer need only the number.
    const qint64 id = selected.first()->data(Qt::UserRole).toLongLong();
    // No is the default button, and any answer but Yes leaves the schedule alone.
    if (MessageBox::question(this, QStringLiteral("Cancel Schedule"),
                             QStringLiteral("Are you sure you want to cancel this scheduled send?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    bool cancelled = false;
    try {
        // One commit cancels the schedule and takes its campaign out of "scheduled"; nothing is left to write here.
        cancelled = m_scheduler.cancel_schedule(id);
    } catch (const std::exception& e) {
        // An exception gets its own report and returns here, so it is not followed by the "may
        // have already been sent" warning. The reload shows what is stored after the failure.
        report_database_failure(this, m_session, QStringLiteral("Failed to cancel the scheduled send: %1"), e);
        _load_schedules();
        return;
    }
    if (cancelled) {
        // Reloaded before the message opens, so the table behind it already shows the new state.
        _load_schedules();
        MessageBox::information(this, QStringLiteral("Schedule Cancelled"),
                                QStringLiteral("The scheduled send has been cancelled."));
    } else {
        MessageBox::warning(this, QStringLiteral("Cancel Failed"),
                            QStringLiteral("Failed to cancel the scheduled send. It may have already been sent."));
    }
}

} // namespace vonnel
