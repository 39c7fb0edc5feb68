/*
 * Holds the selected ids and their mode, and turns clicks into signals for the owner. Each method
 * that changes the ids ends in _update_state, which redraws the count and enables or disables the
 * buttons. The tag actions and the two other buttons all go through request, which packs the
 * current selection into one BulkOperationRequest. The combo box changes no selection itself: it
 * emits a wish, and the bar changes only when the owner calls set_selection or clear_selection in
 * answer.
 */
#include "ui/components/bulk_operations_toolbar.h"

#include "ui/components/count_text.h"
#include "ui/components/theme_colours.h"
#include "utils/logging.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>

namespace vonnel {

namespace {

Logger logger() {
    // Looked up on the first call and kept; later calls copy the same handle.
    static Logger l = get_logger("vonnel_app.ui.components.bulk_operations_toolbar");
    return l;
}

} // namespace

BulkOperationsToolbar::BulkOperationsToolbar(QWidget* parent) : QWidget(parent) {
    // The order matters: the two calls after this one use the widgets and actions that it creates.
    _setup_ui();
    _connect_signals();
    _update_state();
    logger()->debug("BulkOperationsToolbar initialized");
}

void BulkOperationsToolbar::_setup_ui() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(8);

    m_selectionCombo = new QComboBox(this);
    m_selectionCombo->setObjectName(QStringLiteral("selectionCombo"));
    // The resting entry, at index 0 and without data. The entries below carry their mode as text,
    // which _on_selection_combo_changed compares.
    m_selectionCombo->addItem(QStringLiteral("Select..."));
    m_selectionCombo->addItem(QStringLiteral("Select All on Page"), toString(SelectionMode::CURRENT_PAGE));
    m_selectionCombo->addItem(QStringLiteral("Select All Matching Filter"), toString(SelectionMode::FILTERED));
    m_selectionCombo->addItem(QStringLiteral("Clear Selection"), toString(SelectionMode::NONE));
    layout->addWidget(m_selectionCombo);

    m_countLabel = new QLabel(QStringLiteral("0 selected"), this);
    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    set_themed_style_sheet(m_countLabel, QStringLiteral("color: #666; font-weight: bold;"));
    layout->addWidget(m_countLabel);

    // Pushes the action buttons to the right edge, away from the combo box and the count.
    layout->addStretch();

    m_tagsButton = new QPushButton(QStringLiteral("Tags"), this);
    m_tagsButton->setObjectName(QStringLiteral("tagsButton"));
    m_tagsButton->setToolTip(QStringLiteral("Add or remove tags from selected subscribers"));
    _setup_tag_menu();
    layout->addWidget(m_tagsButton);

    m_unsubscribeButton = new QPushButton(QStringLiteral("Unsubscribe"), this);
    m_unsubscribeButton->setObjectName(QStringLiteral("unsubscribeButton"));
    m_unsubscribeButton->setToolTip(QStringLiteral("Mark selected subscribers as unsubscribed"));
    layout->addWidget(m_unsubscribeButton);

    m_deleteButton = new QPushButton(QStringLiteral("Delete"), this);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    m_deleteButton->setToolTip(QStringLiteral("Delete selected subscribers"));
    set_themed_style_sheet(m_deleteButton, QStringLiteral("color: #d32f2f;"));
    layout->addWidget(m_deleteButton);
}

void BulkOperationsToolbar::_setup_tag_menu() {
    // The tags button must exist by now. As the parent it deletes the menu; setMenu alone would
    // not take ownership. The two actions are kept as members so that _connect_signals can reach
    // them.
    auto* menu = new QMenu(m_tagsButton);
    menu->setObjectName(QStringLiteral("tagMenu"));
    m_addTagsAction = menu->addAction(QStringLiteral("Add Tags..."));
    m_removeTagsAction = menu->addAction(QStringLiteral("Remove Tags..."));
    m_tagsButton->setMenu(menu);
}

void BulkOperationsToolbar::_connect_signals() {
    // triggered and clicked carry a checked flag; the slots take no argument, so Qt drops it.
    connect(m_addTagsAction, &QAction::triggered, this, &BulkOperationsToolbar::_on_add_tags);
    connect(m_removeTagsAction, &QAction::triggered, this, &BulkOperationsToolbar::_on_remove_tags);
    connect(m_unsubscribeButton, &QPushButton::clicked, this, &BulkOperationsToolbar::_on_unsubscribe);
    connect(m_deleteButton, &QPushButton::clicked, this, &BulkOperationsToolbar::_on_delete);
    connect(m_selectionCombo, &QComboBox::currentIndexChanged, this,
            &BulkOperationsToolbar::_on_selection_combo_changed);
}

void BulkOperationsToolbar::_on_selection_combo_changed(int index) {
    // Index 0 is the prompt and -1 means no entry; neither asks for anything.
    if (index <= 0)
        return;
    const QString mode = m_selectionCombo->itemData(index).toString();
    // The last branch takes whatever the first two do not match, so a new entry needs a branch of
    // its own before it, or choosing it would ask to clear the selection.
    if (mode == toString(SelectionMode::CURRENT_PAGE)) {
        logger()->debug("Select all on page requested");
        emit select_all_page_requested();
    } else if (mode == toString(SelectionMode::FILTERED)) {
        logger()->debug("Select all filtered requested");
        emit select_all_filtered_requested();
    } else {
        logger()->debug("Clear selection requested");
        emit clear_selection_requested();
    }
    // Back to "Select..." quietly, so the same entry can be chosen again.
    const QSignalBlocker quiet(m_selectionCombo);
    m_selectionCombo->setCurrentIndex(0);
}

// message is a format text with one {} for the count, known only at run time, hence fmt::runtime.
// With three ids, "Delete requested for {} subscribers" is logged as "Delete requested for 3
// subscribers". An empty selection sends nothing, even if a call gets here past the disabled
// buttons.
void BulkOperationsToolbar::request(BulkOperationType operation, const char* message) {
    if (m_selected.isEmpty())
        return;
    // Filled by position, so the values must follow the order of the struct's fields. The request
    // has its own list of ids, so the owner may change the selection while handling it.
    BulkOperationRequest req{operation, m_selected, m_mode, std::nullopt, int(m_selected.size())};
    logger()->info(fmt::runtime(message), req.total_count);
    emit bulk_operation_requested(req);
}

void BulkOperationsToolbar::_on_add_tags() {
    request(BulkOperationType::ADD_TAGS, "Add tags requested for {} subscribers");
}

void BulkOperationsToolbar::_on_remove_tags() {
    request(BulkOperationType::REMOVE_TAGS, "Remove tags requested for {} subscribers");
}

void BulkOperationsToolbar::_on_unsubscribe() {
    request(BulkOperationType::UNSUBSCRIBE, "Unsubscribe requested for {} subscribers");
}

void BulkOperationsToolbar::_on_delete() {
    request(BulkOperationType::DELETE, "Delete requested for {} subscribers");
}

// To be called after every change of m_selected; the buttons and the count do not follow it by
// themselves.
void BulkOperationsToolbar::_update_state() {
    const bool any = has_selection();
    m_tagsButton->setEnabled(any);
    m_unsubscribeButton->setEnabled(any);
    m_deleteButton->setEnabled(any);
    m_countLabel->setText(count_text(selection_count()) + QStringLiteral(" selected"));
}

void BulkOperationsToolbar::set_selection(const QList<qint64>& subscriber_ids, SelectionMode mode) {
    // The list replaces the old one as it is given, and the count is its length, so the caller
    // should name each id once.
    m_selected = subscriber_ids;
    m_mode = mode;
    _update_state();
    logger()->debug("Selection updated: {} subscribers, mode={}", m_selected.size(), toString(m_mode));
}

void BulkOperationsToolbar::clear_selection() {
    m_selected.clear();
    // Reset together with the ids, so that a later request does not carry the mode of a selection
    // that is gone.
    m_mode = SelectionMode::NONE;
    _update_state();
    logger()->debug("Selection cleared");
}

void BulkOperationsToolbar::add_to_selection(qint64 subscriber_id) {
    // Keeps an id from being counted twice. The search walks the whole list, so adding many ids
    // one by one costs far more than a single set_selection. The mode stays as it was.
    if (m_selected.contains(subscriber_id))
        return;
    m_selected.append(subscriber_id);
    _update_state();
}

void BulkOperationsToolbar::remove_from_selection(qint64 subscriber_id) {
    // removeOne is false for an id that was not held, and then there is nothing to redraw.
    if (m_selected.removeOne(subscriber_id))
        _update_state();
}

} // namespace vonnel
