/*
 * Declares the bar that sits between the owner of a subscriber selection and its action buttons.
 * Ids come in through the public methods and go out as a copy in bulk_operation_requested;
 * m_selected and m_mode are all the selection state there is. The widget pointers belong to Qt's
 * parent tree and are set during construction.
 */
#pragma once

#include "ui/components/bulk_operation_request.h"

#include <QList>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace vonnel {

// A one-row bar for acting on a selection of subscribers. It only holds the ids its owner gives it and turns
// clicks into requests; the owner selects, confirms and carries out.
class BulkOperationsToolbar : public QWidget {
    Q_OBJECT
public:
    explicit BulkOperationsToolbar(QWidget* parent = nullptr);

    // Leaving mode out sets it to NONE, whatever it was before.
    void set_selection(const QList<qint64>& subscriber_ids, SelectionMode mode = SelectionMode::NONE);
    void clear_selection();
    void add_to_selection(qint64 subscriber_id);
    void remove_from_selection(qint64 subscriber_id);

    // Returned by value: the caller's list stays the same when the selection changes later.
    QList<qint64> selected_ids() const { return m_selected; }
    int selection_count() const { return int(m_selected.size()); }
    SelectionMode selection_mode() const { return m_mode; }
    bool has_selection() const { return !m_selected.isEmpty(); }

signals:
    // Emitted only with at least one id in the request.
    void bulk_operation_requested(const vonnel::BulkOperationRequest& request);
    // This signal and the next two are only wishes; the bar's own ids stay as they are until the
    // owner calls back.
    void select_all_page_requested();
    void select_all_filtered_requested();
    void clear_selection_requested();

private:
    void _setup_ui();
    void _setup_tag_menu();
    void _connect_signals();
    void _on_selection_combo_changed(int index);
    void _on_add_tags();
    void _on_remove_tags();
    void _on_unsubscribe();
    void _on_delete();
    void _update_state();
    void request(BulkOperationType operation, const char* message);

    QList<qint64> m_selected;
    SelectionMode m_mode = SelectionMode::NONE;
    QComboBox* m_selectionCombo = nullptr;
    QLabel* m_countLabel = nullptr;
    QPushButton* m_tagsButton = nullptr;
    QPushButton* m_unsubscribeButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QAction* m_addTagsAction = nullptr;
    QAction* m_removeTagsAction = nullptr;
};

} // namespace vonnel
