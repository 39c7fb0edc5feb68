#pragma once

#include "models/segment.h"
#include "ui/mixins/help_button_mixin.h"
#include "utils/logging.h"

#include <QDialog>
#include <QList>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace vonnel {

class RuleBuilderWidget;
class SegmentRepository;

// Creates or edits a segment and its rules; saves through the repository, which stores the segment and its
// rules together and commits. A row that cannot be saved is refused, never dropped.
class SegmentEditorDialog : public HelpButtonMixin<SegmentEditorDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "segment_editor";
    SegmentEditorDialog(SegmentRepository& repository, std::optional<Segment> segment, QWidget* parent = nullptr);

    const QList<RuleBuilderWidget*>& rule_rows() const { return m_rows; }
    QLineEdit* name_edit() const { return m_nameEdit; }
    QPlainTextEdit* description_edit() const { return m_descriptionEdit; }
    QComboBox* combine_combo() const { return m_combineCombo; }
    QLabel* preview_label() const { return m_previewLabel; }
    QPushButton* add_rule_button() const { return m_addRuleButton; }
    QPushButton* preview_button() const { return m_previewButton; }
    QPushButton* save_button() const { return m_saveButton; }

    RuleBuilderWidget* add_rule_row();

signals:
    void saved(const vonnel::Segment& segment);

private:
    void showPreviewHint();
    void loadSegment(const Segment& segment);
    void removeRow(RuleBuilderWidget* row);
    void previewMatches();
    void save();

    SegmentRepository& m_repository;
    std::optional<Segment> m_segment;
    QList<RuleBuilderWidget*> m_rows;
    QLineEdit* m_nameEdit;
    QPlainTextEdit* m_descriptionEdit;
    QComboBox* m_combineCombo;
    QVBoxLayout* m_rowsLayout;
    QPushButton* m_addRuleButton;
    QLabel* m_previewLabel;
    bool m_counted = false; // a count (or its failure) is shown, and stays until the next one
    QPushButton* m_previewButton;
    QPushButton* m_saveButton;
    Logger m_logger;
};

} // namespace vonnel
