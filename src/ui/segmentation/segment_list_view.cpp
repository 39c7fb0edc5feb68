/*
 * Lists the stored segments with their member counts and passes the user's wishes to create, edit
 * or delete on as signals. refresh() rebuilds the list from the repository, shows the stored
 * counts at once and starts a worker thread that counts again. Results come back through queued
 * signals, update the entry of their segment and redraw its item. m_entries holds the uncut data
 * and m_items the list item, both keyed by segment id, which each item also carries under
 * Qt::UserRole. A generation number separates the current run from earlier ones.
 */
#include "ui/segmentation/segment_list_view.h"

#include "models/base.h"
#include "models/database.h"
#include "services/segmentation/segment_repository.h"
#include "ui/components/button_style.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_label.h"
#include "ui/components/theme_colours.h"
#include "ui/segmentation/segment_count_worker.h"

#include <QAbstractItemDelegate>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

// The widgets must exist before refresh, which fills the list and chooses between it and the empty
// state. The session is held by reference and must outlive the view.
SegmentListView::SegmentListView(Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_repository(std::make_unique<SegmentRepository>(session)),
      m_logger(get_logger("vonnel_app.ui.segmentation.segment_list_view")) {
    buildUi();
    refresh();
    m_logger->info("SegmentListView initialized");
}

// A QThread must not be destroyed while it runs, and these threads have no parent to end them, so
// the view waits for them here.
SegmentListView::~SegmentListView() {
    stopCounting();
}

void SegmentListView::buildUi() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* title = plain_label(QStringLiteral("Segments"), this);
    set_themed_style_sheet(title, QStringLiteral("font-size: 1.5em; font-weight: bold;"));
    header->addWidget(title);
    header->addStretch();
    m_newButton = new QPushButton(QStringLiteral("+ New Segment"), this);
    set_themed_style_sheet(m_newButton, action_button_style("#27ae60", "#2ecc71"));
    header->addWidget(m_newButton);
    layout->addLayout(header);

    auto* description = plain_label(
        QStringLiteral("Segments let you group subscribers based on criteria like email domain, consent status, or "
                       "custom fields. Use segments to send targeted campaigns."),
        this);
    description->setWordWrap(true);
    set_themed_style_sheet(description, QStringLiteral("color: #666; margin-bottom: 8px;"));
    layout->addWidget(description);

    m_list = new QListWidget(this);
    m_list->setAccessibleName(QStringLiteral("Segments"));
    m_list->setSpacing(4);
    m_list->setAlternatingRowColors(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_list, 1);
    // Watches the viewport and not the list itself, because the viewport's width, without the
    // scroll bar, is what the texts are cut to.
    m_list->viewport()->installEventFilter(this);

    auto* actions = new QHBoxLayout;
    m_editButton = new QPushButton(QStringLiteral("Edit"), this);
    set_themed_style_sheet(m_editButton, action_button_style("#3498db", "#2980b9"));
    m_editButton->setEnabled(false);
    actions->addWidget(m_editButton);
    m_deleteButton = new QPushButton(QStringLiteral("Delete"), this);
    set_themed_style_sheet(m_deleteButton, action_button_style("#e74c3c", "#c0392b"));
    m_deleteButton->setEnabled(false);
    actions->addWidget(m_deleteButton);
    actions->addStretch();
    layout->addLayout(actions);

    m_emptyState = new QFrame(this);
    m_emptyState->setObjectName(QStringLiteral("segmentEmptyState"));
    set_themed_style_sheet(m_emptyState, QStringLiteral("QFrame#segmentEmptyState { background-color: #f8f9fa; "
                                                        "border: 2px dashed #dee2e6; border-radius: 8px; }"));
    auto* empty = new QVBoxLayout(m_emptyState);
    empty->setContentsMargins(40, 40, 40, 40);
    empty->setAlignment(Qt::AlignCenter);
    auto* icon = icon_label(QStyle::SP_FileDialogDetailedView, 48, QStringLiteral("No segments"), m_emptyState);
    icon->setAlignment(Qt::AlignCenter);
    empty->addWidget(icon);
    auto* emptyTitle = plain_label(QStringLiteral("No Segments Yet"), m_emptyState);
    set_themed_style_sheet(emptyTitle, QStringLiteral("font-size: 1.4em; font-weight: bold; color: #495057;"));
    emptyTitle->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyTitle);
    auto* emptyText = plain_label(QStringLiteral("Create segments to group your subscribers.\n"
                                                 "For example: 'Gmail Users', 'Recent Subscribers', or 'Engaged "
                                                 "Members'"),
                                  m_emptyState);
    set_themed_style_sheet(emptyText, QStringLiteral("color: #6c757d;"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    empty->addWidget(emptyText);
    m_createFirstButton = new QPushButton(QStringLiteral("Create Your First Segment"), m_emptyState);
    set_themed_style_sheet(m_createFirstButton, action_button_style("#27ae60", "#2ecc71", "10px 20px"));
    empty->addWidget(m_createFirstButton, 0, Qt::AlignCenter);
    // Takes the same stretch as the list, since refresh shows one of the two and hides the other.
    layout->addWidget(m_emptyState, 1);

    connect(m_newButton, &QPushButton::clicked, this, &SegmentListView::create_requested);
    connect(m_createFirstButton, &QPushButton::clicked, this, &SegmentListView::create_requested);
    connect(m_editButton, &QPushButton::clicked, this, &SegmentListView::onEdit);
    connect(m_deleteButton, &QPushButton::clicked, this, &SegmentListView::onDelete);
    // Keeps the two buttons in step with the selection; both start disabled because nothing is
    // selected yet.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const bool selected = !m_list->selectedItems().isEmpty();
        m_editButton->setEnabled(selected);
        m_deleteButton->setEnabled(selected);
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const QVariant id = item->data(Qt::UserRole);
        if (id.isValid())
            emit edit_requested(id.toLongLong());
    });
    connect(m_list, &QListWidget::customContextMenuRequested, this, &SegmentListView::onContextMenu);
}

// The old run is ended before its items go. The list owns the items and deletes them in clear(),
// so m_items must be emptied along with it to hold no dangling pointers.
void SegmentListView::refresh() {
    stopCounting();
    m_list->clear();
    m_entries.clear();
    m_items.clear();
    // Stays empty when loading throws; the steps below then run as they do for no segments.
    std::vector<Segment> segments;
    try {
        segments = m_repository->list_all();
    } catch (const std::exception& e) {
        m_logger->error("Error loading segments: {}", e.what());
    }
    m_list->setVisible(!segments.empty());
    m_emptyState->setVisible(segments.empty());

    std::vector<qint64> ids;
    for (const Segment& s : segments) {
        Entry entry;
        entry.name = s.name();
        entry.description = s.description().value_or(QString());
        entry.rules = qint64(s.rules().size());
        // The stored count and its time fill the gap until the worker reports. Without a stored
        // count the item says that counting is going on.
        entry.members = s.subscriber_count();
        entry.countedAt = s.last_calculated_at();
        const qint64 id = *s.id;
        // Entry and id must both be in place before showText, which finds the entry through the
        // item's id.
        m_entries.insert(id, entry);
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, id);
        m_items.insert(id, item);
        showText(item);
        ids.push_back(id);
    }
    m_logger->debug("Refreshed segment list: {} segments", segments.size());
    startCounting(std::move(ids));
}

// Only looks at the event and passes it on, so the viewport still handles it as usual.
bool SegmentListView::eventFilter(QObject* watched, QEvent* event) {
    // A new width shows more or less of each description.
    if (watched == m_list->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        for (int row = 0; row < m_list->count(); ++row)
            showText(m_list->item(row));
    return QWidget::eventFilter(watched, event);
}

// Rebuilds text and tooltip from the uncut entry each time, never from the shown text, so a line
// cut earlier grows back when the list gets wider.
void SegmentListView::showText(QListWidgetItem* item) {
    const Entry& e = m_entries[item->data(Qt::UserRole).toLongLong()];
    const QString members =
        e.members ? QStringLiteral("%1 subscriber(s)").arg(*e.members) : QStringLiteral("counting subscribers...");
    const QString counts = QStringLiteral("%1 rule(s) • %2").arg(e.rules).arg(members);
    // Each line whole where the list has room for it, else cut at the list's edge with an ellipsis: the list never
    // scrolls sideways to them.
    QString name = e.name;
    QString description = e.description;
    QString countsShown = counts;
    // Before the list is shown its width says nothing useful, so the text is set uncut; the Show
    // event caught by eventFilter brings it here again.
    if (m_list->isVisible()) {
        const QFontMetrics metrics(m_list->font());
        // What an item takes beside its text (the style's margins, the theme's padding, the list's spacing), as
        // the list itself measures it: the item's width less its widest line.
        QStyleOptionViewItem option;
        option.initFrom(m_list);
        option.font = m_list->font();
        option.widget = m_list; // the style sheet's rules for the list's items
        // The text the item has now is measured, because the size hint below refers to that text.
        // A new item has none and gives 0.
        int widest = 0;
        for (const QString& line : item->text().split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        // With a hint of 210 pixels, a widest line of 190 and a spacing of 4, this gives 20 + 8 =
        // 28. A viewport of 400 then leaves a room of 371.
        const int beside =
            std::max(0, m_list->itemDelegate()->sizeHint(option, m_list->indexFromItem(item)).width() - widest) +
            2 * m_list->spacing();
        // A pixel for the rounding between the list's measure of a line and this one.
        const int room = std::max(0, m_list->viewport()->width() - beside - 1);
        // Description and counts start with two spaces, whose width is taken off first; with 8
        // pixels for them, 371 becomes 363.
        const int indented = std::max(0, room - metrics.horizontalAdvance(QStringLiteral("  ")));
        name = metrics.elidedText(name, Qt::ElideRight, room);
        description = metrics.elidedText(description, Qt::ElideRight, indented);
        countsShown = metrics.elidedText(counts, Qt::ElideRight, indented);
    }
    QString text = name + QLatin1Char('\n');
    if (!description.isEmpty())
        text += QStringLiteral("  ") + description + QLatin1Char('\n');
    text += QStringLiteral("  ") + countsShown;
    item->setText(text);
    QString tip;
    if (e.members && e.countedAt) {
        // The first 16 characters of an ISO time are the date, the T, and hours and minutes;
        // seconds are dropped and the T becomes a space.
        const QString when = e.countedAt->toIsoString().left(16).replace(QLatin1Char('T'), QLatin1Char(' '));
        tip = e.fresh ? QStringLiteral("Members counted %1 UTC").arg(when)
                      : QStringLiteral("Member count from %1 UTC; counting again...").arg(when);
    }
    if (description != e.description) // what the list cut off can still be read
        tip = tip.isEmpty() ? e.description : tip + QLatin1Char('\n') + e.description;
    // The name goes in front and the other cut lines are appended. With everything cut the tooltip
    // reads name, count time, description, counts.
    if (name != e.name)
        tip = tip.isEmpty() ? e.name : e.name + QLatin1Char('\n') + tip;
    if (countsShown != counts)
        tip = tip.isEmpty() ? counts : tip + QLatin1Char('\n') + counts;
    item->setToolTip(tip);
}

// Gives each run a new number, even one without segments, so late results of the run before are
// recognised as old.
void SegmentListView::startCounting(std::vector<qint64> ids) {
    ++m_generation;
    // Tells whether a run is under way, 1 or 0, and not how many segments are left.
    m_pending = ids.empty() ? 0 : 1;
    if (ids.empty()) {
        // With nothing to count no thread is started, so the signal that the counts are ready goes
        // out from here.
        emit member_counts_ready();
        return;
    }
    auto* thread = new QThread;
    // The worker gets the engine and not the session, since it opens a session of its own in its
    // thread. It has no parent, as moveToThread requires.
    auto* worker = new SegmentCountWorker(m_session.engine(), std::move(ids), m_generation);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &SegmentCountWorker::run);
    connect(worker, &SegmentCountWorker::counted, this, &SegmentListView::onCounted, Qt::QueuedConnection);
    connect(worker, &SegmentCountWorker::finished, this, &SegmentListView::onCountsFinished, Qt::QueuedConnection);
    // Quitting ends the thread's event loop, which leads to QThread::finished and so to the
    // clean-up below.
    connect(worker, &SegmentCountWorker::finished, thread, &QThread::quit);
    // Having this as context makes the handler run on the view's thread. By then the worker's
    // thread has ended, so the worker can be deleted from here.
    connect(thread, &QThread::finished, this, [this, thread] {
        for (auto it = m_runs.begin(); it != m_runs.end(); ++it)
            if (it->thread == thread) {
                delete it->worker;
                thread->deleteLater();
                // Erasing makes the iterator invalid, so the loop has to end right after it.
                m_runs.erase(it);
                break;
            }
    });
    m_runs.push_back({thread, worker});
    thread->start();
}

void SegmentListView::stopCounting() {
    // A running count cannot be cut short mid-segment; ask it to stop and wait for it.
    for (const Run& run : m_runs) {
        run.worker->stop();
        // This loop deletes worker and thread itself, so the finished handler must not do the
        // same.
        disconnect(run.thread, nullptr, this, nullptr);
        // Called directly because the quit connected to the worker's finished signal is queued for
        // this thread, which is about to block in wait().
        run.thread->quit();
        run.thread->wait();
        delete run.worker;
        delete run.thread;
    }
    m_runs.clear();
    m_pending = 0;
}

void SegmentListView::onCounted(int generation, qint64 segment_id, qint64 count, bool ok, const QString& error) {
    // Results already queued when a run is stopped still arrive. If run 3 was replaced by run 4, a
    // result marked 3 is dropped here, although its segment may be in the new list too.
    if (generation != m_generation || !m_items.contains(segment_id))
        return;
    if (!ok)
        m_logger->warn("Error counting segment members: {}", error);
    Entry& e = m_entries[segment_id];
    e.members = ok ? count : 0;
    e.fresh = true;
    // The time the result arrived, kept for the tooltip in the entry alone; nothing is written to
    // the database here.
    e.countedAt = DateTime::now();
    showText(m_items.value(segment_id));
}

// The end of a replaced run is ignored, so it cannot announce counts as ready while the current
// run is still working.
void SegmentListView::onCountsFinished(int generation) {
    if (generation != m_generation)
        return;
    m_pending = 0;
    emit member_counts_ready();
}

std::optional<qint64> SegmentListView::selectedId() const {
    const auto selected = m_list->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    const QVariant id = selected.first()->data(Qt::UserRole);
    return id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt;
}

void SegmentListView::onEdit() {
    if (auto id = selectedId())
        emit edit_requested(*id);
}

// Asks and then only emits; removing the segment is left to the receiver of delete_requested.
void SegmentListView::onDelete() {
    const auto id = selectedId();
    if (!id)
        return;
    std::optional<Segment> segment;
    try {
        // Read again so the question shows the current name, and so a segment that no longer
        // exists is noticed before asking.
        segment = m_repository->get(*id);
    } catch (const std::exception& e) {
        m_logger->error("Error loading segment {}: {}", *id, e.what());
    }
    if (!segment)
        return; // gone since the list was made
    const auto answer = MessageBox::question(
        this, QStringLiteral("Delete Segment"),
        QStringLiteral("Are you sure you want to delete the segment '%1'?\n\nThis action cannot be undone.")
            .arg(segment->name()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        emit delete_requested(*id);
}

void SegmentListView::onContextMenu(const QPoint& pos) {
    QListWidgetItem* item = m_list->itemAt(pos);
    if (!item)
        return;
    // The menu's actions work on the selection through selectedId, so the item under the pointer
    // has to be selected first, or Edit and Delete would act on another one.
    if (!item->isSelected()) {
        m_list->setCurrentItem(item);
        item->setSelected(true);
    }
    if (!item->data(Qt::UserRole).isValid())
        return;
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Edit")), &QAction::triggered, this, &SegmentListView::onEdit);
    connect(menu.addAction(QStringLiteral("Delete")), &QAction::triggered, this, &SegmentListView::onDelete);
    // The position is in viewport coordinates, so it is mapped from there. exec returns when the
    // menu closes, which lets the menu live on the stack.
    menu.exec(m_list->viewport()->mapToGlobal(pos));
}

} // namespace vonnel
