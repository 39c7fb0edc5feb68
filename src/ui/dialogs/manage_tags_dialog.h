#pragma once

#include "ui/mixins/geometry_persistence_mixin.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QFutureWatcher>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace vonnel {

class Session;
class Tag;
class TagRepository;

// Editor of the master list of tags; each change is committed at once on the session it was given.
class ManageTagsDialog : public HelpButtonMixin<ManageTagsDialog, GeometryPersistenceMixin<ManageTagsDialog, QDialog>> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "subscriber_list";
    static constexpr const char* GEOMETRY_ID = "manage_tags";
    static constexpr int GEOMETRY_DEFAULT_WIDTH = 600;
    static constexpr int GEOMETRY_DEFAULT_HEIGHT = 450;

    explicit ManageTagsDialog(Session& session, QWidget* parent = nullptr);
    ~ManageTagsDialog() override;

    QTableWidget* table() const { return m_table; }
    QPushButton* edit_button() const { return m_editButton; }
    QPushButton* delete_button() const { return m_deleteButton; }

    void add_tag();
    void edit_tag();
    void delete_tag();
    void refresh_counts();

    // Whether the counts are still being worked out (the list shows "…" and nothing can be changed meanwhile).
    bool counting() const;

signals:
    void tags_changed();
    void counts_shown(); // the counts worked out on opening are in the list

private:
    void loadTags();
    std::optional<qint64> selectedTagId() const;
    // The selected tag, freshly read; when it is gone, says so and reloads the list.
    std::optional<Tag> loadSelectedTag();
    void onSelectionChanged();
    void startCounting();
    void setCounting(bool counting);

    Session& m_session;
    std::unique_ptr<TagRepository> m_repository;
    QTableWidget* m_table;
    QPushButton* m_editButton;
    QPushButton* m_deleteButton;
    QLabel* m_note = nullptr;
    std::vector<QPushButton*> m_writeButtons;
    QFutureWatcher<QString>* m_count = nullptr;
};

} // namespace vonnel
