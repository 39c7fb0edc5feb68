#pragma once

#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace vonnel {

class FlowLayout;
class Session;
class TagChip;
class TagRepository;

// Picks a subscriber's tags from the master list as chips; "+ Add New Tag" creates a tag and commits at once.
class TagSelectionWidget : public QWidget {
    Q_OBJECT
public:
    explicit TagSelectionWidget(Session& session, QWidget* parent = nullptr);
    ~TagSelectionWidget() override;

    // Names of the checked chips: master order at loading, then chips added since.
    QStringList get_selected_tags() const;
    // Checks exactly the chips named (case-insensitive), silently; names without a chip are passed over.
    void set_selected_tags(const QStringList& names);
    // Shows names the subscriber carries that the master list lacks as checked chips of their own,
    // so that an edit does not drop them unseen.
    void add_unlisted_tags(const QStringList& names);
    void refresh_tags();
    void clear_selection();

    TagChip* chip(const QString& name) const;
    QList<TagChip*> chips() const;
    QLineEdit* new_tag_box() const { return m_newTagEdit; }
    QPushButton* add_new_tag_button() const { return m_addNewButton; }
    QPushButton* add_button() const { return m_addButton; }
    QLabel* error_label() const { return m_errorLabel; }

signals:
    void tags_changed(const QStringList& tags);
    void tag_created(const QString& name);

private:
    void setupUi();
    void loadChips();
    // Takes a new chip (listed or not) into the flow, the lookup and the toggle handling.
    TagChip* addChip(TagChip* chip);
    void showNewTagInput();
    void hideNewTagInput();
    void createTag();
    void onChipToggled(const QString& name, bool checked);

    Session& m_session;
    std::unique_ptr<TagRepository> m_repository;
    // Lower-case name -> chip, in the order chips were added.
    std::vector<std::pair<QString, TagChip*>> m_chips;

    QWidget* m_chipContainer = nullptr;
    FlowLayout* m_flow = nullptr;
    QPushButton* m_addNewButton = nullptr;
    QLineEdit* m_newTagEdit = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QLabel* m_errorLabel = nullptr;
};

} // namespace vonnel
