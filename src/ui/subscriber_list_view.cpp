/*
 * Shows subscribers one page at a time in a table, with a search box, command buttons and a page
 * bar. Rows come from a loader the owner sets: paging, search and refresh all end in load_page(),
 * which fills the model and then brings the page bar into line with it. Pages count from 0 inside
 * and from 1 on screen. The view changes no subscriber itself; adding, editing, deleting and
 * exporting go out as signals, and the owner calls refresh() when the data has changed.
 */
#include "ui/subscriber_list_view.h"

#include "ui/components/button_style.h"
#include "ui/components/column_fitter.h"
#include "ui/components/sorted_column_header.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"
#include "ui/models/subscriber_table_model.h"
#include "utils/logging.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <exception>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.subscriber_list");
    return l;
}

QPushButton* pageButton(const char* text, const char* tip, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setToolTip(QString::fromUtf8(tip));
    b->setFixedWidth(40);
    // The application sheet pads buttons for words; these hold two characters in 40 px.
    b->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 2px; }"));
    return b;
}
} // namespace

// page_size has to be above 0, as load_page() divides by it. The model is given it before
// setupUi(), which already asks the model for its page count.
SubscriberListView::SubscriberListView(QWidget* parent, int page_size)
    : QWidget(parent), m_pageSize(page_size), m_model(new SubscriberTableModel(this)) {
    m_model->set_page_size(page_size);
    setupUi();
    logger()->debug("SubscriberListView initialized (page_size={})", m_pageSize);
}

void SubscriberListView::setupUi() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* toolbar = new QHBoxLayout();
    toolbar->setSpacing(8);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Search by email or name..."));
    m_search->setClearButtonEnabled(true);
    m_search->setAccessibleName(QStringLiteral("Search subscribers"));
    m_search->setMinimumWidth(200);
    m_search->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The box takes the row's spare room: at large fonts its hint (17 characters) cuts the placeholder.
    toolbar->addWidget(m_search, 1);

    m_addButton = new QPushButton(QStringLiteral("+ Add"), this);
    m_addButton->setToolTip(QStringLiteral("Add new subscriber (Ctrl+N)"));
    set_themed_style_sheet(m_addButton, action_button_style("#27ae60", "#2ecc71"));
    m_editButton = new QPushButton(QStringLiteral("Edit"), this);
    m_editButton->setToolTip(QStringLiteral("Edit selected subscriber (Enter)"));
    set_themed_style_sheet(m_editButton, action_button_style("#3498db", "#2980b9"));
    m_editButton->setEnabled(false);
    m_deleteButton = new QPushButton(QStringLiteral("Delete"), this);
    m_deleteButton->setToolTip(QStringLiteral("Delete selected subscribers (Delete)"));
    set_themed_style_sheet(m_deleteButton, action_button_style("#e74c3c", "#c0392b"));
    m_deleteButton->setEnabled(false);
    m_exportButton = new QPushButton(QStringLiteral("Export"), this);
    m_exportButton->setToolTip(QStringLiteral("Export all subscribers to CSV (Ctrl+E)"));
    set_themed_style_sheet(m_exportButton, action_button_style("#7f8c8d", "#95a5a6"));
    for (QPushButton* b : {m_addButton, m_editButton, m_deleteButton, m_exportButton})
        toolbar->addWidget(b);
    layout->addLayout(toolbar);

    m_table = new QTableView(this);
    // The sort arrow's room in the sorted column only: every title fits at the largest text size.
    m_table->setHorizontalHeader(new SortedColumnHeader(m_table));
    // Set before selectionModel() is used further down: setModel() installs a new selection model,
    // and a connection made to an earlier one would hear nothing.
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Fetched only now, because setHorizontalHeader() replaced the table's default header.
    QHeaderView* header = m_table->horizontalHeader();
    // Every column in view: where the table lacks room a long address loses its middle (whole in its tooltip) and
    // names wrap between words. Address and name take the room the other columns leave.
    header->setMinimumSectionSize(scaled(80));
    new ColumnFitter(m_table, {int(SubscriberColumn::EMAIL), int(SubscriberColumn::NAME)},
                     {int(SubscriberColumn::EMAIL)});
    // Start the header where the model starts (e-mail ascending): Qt's own default indicator is descending.
    header->setSortIndicator(int(SubscriberColumn::EMAIL), Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    // Turning sorting on sorts at once by the header's indicator, so the indicator has to be set
    // before this.
    m_table->setSortingEnabled(true);
    // The vertical header is hidden, but its section sizes still set the height of the rows.
    m_table->verticalHeader()->setMinimumSectionSize(scaled(36));
    m_table->verticalHeader()->setVisible(false);
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setTabKeyNavigation(false); // Tab leaves the table for the pager; the arrows move between its cells
    m_table->setAccessibleName(QStringLiteral("Subscribers"));
    layout->addWidget(m_table, 1);

    auto* pageBar = new QHBoxLayout();
    pageBar->setSpacing(8);
    m_firstButton = pageButton("|<", "First page (Ctrl+Home)", this);
    m_prevButton = pageButton("<", "Previous page (Page Up)", this);
    m_nextButton = pageButton(">", "Next page (Page Down)", this);
    m_lastButton = pageButton(">|", "Last page (Ctrl+End)", this);
    m_pageSpin = new QSpinBox(this);
    m_pageSpin->setRange(1, 1);
    m_pageSpin->setValue(1);
    // As wide as its largest page number needs, never stretched over the row.
    m_pageSpin->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_pageOfLabel = new QLabel(QStringLiteral("of 1"), this);
    m_recordLabel = new QLabel(QStringLiteral("0 subscribers"), this);
    pageBar->addWidget(m_firstButton);
    pageBar->addWidget(m_prevButton);
    pageBar->addWidget(new QLabel(QStringLiteral("Page"), this));
    pageBar->addWidget(m_pageSpin);
    pageBar->addWidget(m_pageOfLabel);
    pageBar->addWidget(m_nextButton);
    pageBar->addWidget(m_lastButton);
    pageBar->addStretch();
    pageBar->addWidget(m_recordLabel);
    layout->addLayout(pageBar);
    // Needs the buttons, the spin box and both labels to exist, so it comes after the whole bar is
    // built. It puts the bar in its state for an empty list until the first load.
    updatePageBar();

    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(SEARCH_DEBOUNCE_MS);
    // Each change of the text restarts the timer, so a word typed quickly leads to one load after
    // the last key and not to one per letter.
    connect(m_search, &QLineEdit::textChanged, m_searchTimer, qOverload<>(&QTimer::start));
    connect(m_searchTimer, &QTimer::timeout, this, &SubscriberListView::onSearchTimeout);

    connect(m_addButton, &QPushButton::clicked, this, &SubscriberListView::add_requested);
    connect(m_editButton, &QPushButton::clicked, this, &SubscriberListView::onEditClicked);
    connect(m_deleteButton, &QPushButton::clicked, this, &SubscriberListView::onDeleteClicked);
    connect(m_exportButton, &QPushButton::clicked, this, &SubscriberListView::export_requested);
    // Opens the row that was clicked, whatever else is selected; a row without an id is ignored.
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (auto id = m_model->get_subscriber_id_at_row(index.row()))
            emit edit_requested(*id);
    });
    connect(m_table, &QWidget::customContextMenuRequested, this, &SubscriberListView::onContextMenu);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SubscriberListView::onSelectionChanged);
    connect(header, &QHeaderView::sortIndicatorChanged, this, [](int column, Qt::SortOrder order) {
        logger()->debug("Sort indicator changed: column={}, order={}", column,
                        order == Qt::AscendingOrder ? "ascending" : "descending");
    });

    connect(m_firstButton, &QPushButton::clicked, this, [this] {
        if (m_currentPage > 0)
            goToPage(0);
    });
    connect(m_prevButton, &QPushButton::clicked, this, [this] {
        if (m_currentPage > 0)
            goToPage(m_currentPage - 1);
    });
    connect(m_nextButton, &QPushButton::clicked, this, [this] {
        if (m_currentPage < m_model->total_pages() - 1)
            goToPage(m_currentPage + 1);
    });
    connect(m_lastButton, &QPushButton::clicked, this, [this] {
        if (m_currentPage < m_model->total_pages() - 1)
            goToPage(m_model->total_pages() - 1);
    });
    // The box counts from 1: a value of 3 asks for page 2. The comparison skips the load when the
    // box already names the page shown.
    connect(m_pageSpin, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) {
        if (value - 1 != m_currentPage)
            goToPage(value - 1);
    });

    // The keys the tooltips name, bound to the page so they work wherever the focus is inside it.
    auto bind = [this](const QKeySequence& keys, QPushButton* button) {
        auto* sc = new QShortcut(keys, this);
        sc->setContext(Qt::WidgetWithChildrenShortcut);
        connect(sc, &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
    };
    bind(QKeySequence(Qt::Key_Delete), m_deleteButton);
    // Return is the main key and Enter the one on the keypad; Qt tells them apart, so both are
    // bound.
    bind(QKeySequence(Qt::Key_Return), m_editButton);
    bind(QKeySequence(Qt::Key_Enter), m_editButton);
    bind(QKeySequence(Qt::CTRL | Qt::Key_Home), m_firstButton);
    bind(QKeySequence(Qt::Key_PageUp), m_prevButton);
    bind(QKeySequence(Qt::Key_PageDown), m_nextButton);
    bind(QKeySequence(Qt::CTRL | Qt::Key_End), m_lastButton);
}

// Only stores the loader, which takes a page counted from 0, the page size and the search text,
// and gives back the rows with the total count. Nothing is shown until refresh() or another load
// follows.
void SubscriberListView::set_data_loader(DataLoader loader) {
    m_loader = std::move(loader);
}

void SubscriberListView::refresh() {
    load_page(m_currentPage);
}

// An empty search_text stands for whatever the search box holds, which is how paging and refresh()
// keep the filter without passing it. The loader runs inside this call, so the window waits for
// it. If it throws, the model, the page number and the page bar stay as they were.
void SubscriberListView::load_page(int page, const QString& search_text) {
    if (!m_loader) {
        logger()->warn("No data loader set, cannot load page");
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    // Paired with loading_finished at the end, which is reached after an error too. The return
    // above for an unset loader comes before both.
    emit m_model->loading_started();
    try {
        const QString search = search_text.isEmpty() ? m_search->text() : search_text;
        Page result = m_loader(page, m_pageSize, search);
        // The total may have shrunk under the page (the last rows were deleted): show the new last page.
        if (result.first.empty() && page > 0 && result.second > 0) {
            // Rounds up to whole pages, then takes 1 off to count from 0. With 50 to a page, 101
            // rows give 150 / 50 = 3 pages and a last page of 2; after one is deleted, 100 rows
            // give 149 / 50 = 2 pages and a last page of 1, so a request for page 2 is loaded
            // again as page 1.
            const int lastPage = int((result.second + m_pageSize - 1) / m_pageSize) - 1;
            // Without this check, an empty answer for a page that should exist would set off a
            // second, identical load.
            if (page > lastPage) {
                page = lastPage;
                result = m_loader(page, m_pageSize, search);
            }
        }
        // The model comes first, then m_currentPage, then the page bar, which works out its
        // numbers from both.
        m_model->set_subscribers(result.first, result.second, page);
        // A model reset drops the selection without a selection signal.
        m_editButton->setEnabled(false);
        m_deleteButton->setEnabled(false);
        m_currentPage = page;
        updatePageBar();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        logger()->info("Loaded page {}: {} subscribers in {:.1f}ms", page + 1, result.first.size(), ms);
        if (ms > 500.0)
            logger()->warn("Page load exceeded 500ms target: {:.1f}ms", ms);
    } catch (const std::exception& e) {
        // Caught here because the load is mostly started from Qt signals, and an exception must
        // not pass through Qt's event loop.
        logger()->error("Error loading page {}: {}", page, e.what());
    } catch (...) {
        logger()->error("Error loading page {}: unknown error", page);
    }
    emit m_model->loading_finished();
}

void SubscriberListView::updatePageBar() {
    const int totalPages = m_model->total_pages();
    const int current = m_currentPage + 1;
    {
        // Changing the maximum or the value would emit valueChanged, whose handler loads a page,
        // so a load would start another from within itself. The block ends with these braces, and
        // the user's own changes are heard again.
        const QSignalBlocker block(m_pageSpin);
        // The maximum goes first, or setValue() would be cut to the old one: moving to page 4
        // while the maximum is still 1 would show 1. It stays at 1 or more, since the box starts
        // at 1.
        m_pageSpin->setMaximum(std::max(1, totalPages));
        m_pageSpin->setValue(std::min(current, m_pageSpin->maximum()));
    }
    m_pageOfLabel->setText(QStringLiteral("of %1").arg(totalPages));
    m_firstButton->setEnabled(current > 1);
    m_prevButton->setEnabled(current > 1);
    m_nextButton->setEnabled(current < totalPages);
    m_lastButton->setEnabled(current < totalPages);

    const qint64 total = m_model->total_count();
    if (total == 0) {
        m_recordLabel->setText(QStringLiteral("0 subscribers"));
        return;
    }
    // Counts the rows really shown, so a short last page reads right. On page 2 with 50 to a page
    // and 20 rows of 120, start is 2 * 50 + 1 = 101 and end is 101 + 20 - 1 = 120. The product is
    // made in 64 bits so that a high page number does not overflow an int.
    const qint64 start = qint64(m_currentPage) * m_pageSize + 1;
    const qint64 end = std::min(start + m_model->rowCount() - 1, total);
    m_recordLabel->setText(QStringLiteral("Showing %1-%2 of %3 subscribers")
                               .arg(start)
                               .arg(end)
                               .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(total)));
}

// Checks no bounds of its own: the buttons compare with the page count first, and the spin box is
// held by its range.
void SubscriberListView::goToPage(int page) {
    load_page(page);
    emit page_changed(page);
}

void SubscriberListView::onSearchTimeout() {
    const QString text = m_search->text();
    // A new search starts from the first page, as its results may have fewer pages than the list
    // shown before.
    m_currentPage = 0;
    load_page(0, text);
    emit search_changed(text);
}

// Covers the page shown and no other: the model holds just that page, and loading another drops
// the selection.
QList<qint64> SubscriberListView::get_selected_subscriber_ids() const {
    QList<qint64> ids;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        if (auto id = m_model->get_subscriber_id_at_row(index.row()))
            ids << *id;
    return ids;
}

void SubscriberListView::clear_selection() {
    m_table->clearSelection();
}

void SubscriberListView::select_row(int row) {
    // A row outside the page is ignored and leaves the selection as it was.
    if (row < 0 || row >= m_model->rowCount())
        return;
    // The Rows flag widens the single cell to its whole row, which selectedRows() needs in order
    // to report it. Any earlier selection is replaced.
    m_table->selectionModel()->select(m_model->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void SubscriberListView::onSelectionChanged() {
    const QList<qint64> ids = get_selected_subscriber_ids();
    // Editing works on exactly one subscriber, deleting on one or more; with three rows selected
    // only Delete is enabled.
    m_editButton->setEnabled(ids.size() == 1);
    m_deleteButton->setEnabled(!ids.isEmpty());
    emit selection_changed(ids);
    if (ids.size() == 1)
        emit subscriber_selected(ids.first());
}

void SubscriberListView::onEditClicked() {
    // Also reached from the context menu, so the selection is read again here and does not rest on
    // the button's state.
    const QList<qint64> ids = get_selected_subscriber_ids();
    if (ids.size() == 1)
        emit edit_requested(ids.first());
}

void SubscriberListView::onDeleteClicked() {
    const QList<qint64> ids = get_selected_subscriber_ids();
    if (ids.isEmpty())
        return;
    logger()->debug("Delete requested for {} subscribers", ids.size());
    // Nothing is deleted or confirmed here; both are left to whoever receives the signal.
    emit delete_requested(ids);
}

void SubscriberListView::onContextMenu(const QPoint& pos) {
    // A table reports this position relative to its viewport, so it fits indexAt() as it is, and
    // the menu below is placed through the viewport as well.
    const QModelIndex index = m_table->indexAt(pos);
    if (!index.isValid())
        return;
    // A right click inside the selection keeps it; one outside moves it to that row. With rows 2,
    // 3 and 4 selected, a click on 3 offers "Delete (3)", while a click on 7 selects 7 alone and
    // offers Edit and Delete.
    if (!m_table->selectionModel()->isRowSelected(index.row(), QModelIndex()))
        select_row(index.row());
    // Counted after the selection may have moved, so the menu matches what its actions will work
    // on.
    const int selected = int(m_table->selectionModel()->selectedRows().size());
    QMenu menu(this);
    if (selected == 1) {
        connect(menu.addAction(QStringLiteral("Edit")), &QAction::triggered, this, &SubscriberListView::onEditClicked);
        connect(menu.addAction(QStringLiteral("Delete")), &QAction::triggered, this,
                &SubscriberListView::onDeleteClicked);
    } else {
        connect(menu.addAction(QStringLiteral("Delete (%1)").arg(selected)), &QAction::triggered, this,
                &SubscriberListView::onDeleteClicked);
    }
    menu.exec(m_table->viewport()->mapToGlobal(pos));
}

} // namespace vonnel
