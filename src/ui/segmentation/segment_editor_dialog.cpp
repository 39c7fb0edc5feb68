/*
 * Builds the form for one segment and turns what it shows into either a preview count or a stored
 * segment. The rule rows live in m_rows and in the rows layout, which are changed together and
 * keep the same order. Previewing and saving both ask each row for its problem() before to_dict(),
 * and stop at the first row that has one. The preview counts a temporary Segment on the
 * repository's session; saving goes through run_database_write, then emits saved and closes the
 * dialog.
 */
#include "ui/segmentation/segment_editor_dialog.h"

#include "services/segmentation/segment_engine.h"
#include "services/segmentation/segment_repository.h"
#include "ui/components/database_write.h"
#include "ui/components/message_box.h"
#include "ui/components/tab_order.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "ui/segmentation/rule_builder_widget.h"
#include "utils/invalid_argument.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QUuid>
#include <QVBoxLayout>

namespace vonnel {

// Whether m_segment holds a value decides the mode: without one save() creates a segment, with one
// it updates that segment's id. The repository is held by reference and must outlive the dialog.
SegmentEditorDialog::SegmentEditorDialog(SegmentRepository& repository, std::optional<Segment> segment, QWidget* parent)
    : HelpButtonMixin(parent), m_repository(repository), m_segment(std::move(segment)),
      m_logger(get_logger("vonnel_app.ui.segmentation.segment_editor_dialog")) {
    setWindowTitle(m_segment ? QStringLiteral("Edit Segment: %1").arg(m_segment->name())
                             : QStringLiteral("New Segment"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);

    auto* info = new QGroupBox(QStringLiteral("Segment Information"), this);
    auto* form = new QFormLayout(info);
    m_nameEdit = new QLineEdit(info);
    m_nameEdit->setPlaceholderText(QStringLiteral("Enter segment name..."));
    form->addRow(QStringLiteral("Name:"), m_nameEdit);
    m_descriptionEdit = new QPlainTextEdit(info);
    m_descriptionEdit->setTabChangesFocus(true); // Tab moves on to the next field, as in every other field
    m_descriptionEdit->setPlaceholderText(QStringLiteral("Enter description..."));
    m_descriptionEdit->setMaximumHeight(80);
    form->addRow(QStringLiteral("Description:"), m_descriptionEdit);
    layout->addWidget(info);

    auto* rules = new QGroupBox(QStringLiteral("Rules"), this);
    auto* rulesLayout = new QVBoxLayout(rules);
    auto* combineRow = new QHBoxLayout;
    auto* combineLabel = new QLabel(QStringLiteral("Match subscribers where"), rules);
    combineRow->addWidget(combineLabel);
    m_combineCombo = new QComboBox(rules);
    combineLabel->setBuddy(m_combineCombo);
    // The second argument is what loadSegment searches for and what preview and save turn back
    // into the enum, so it must stay a word enumFromString accepts. The label can change freely.
    m_combineCombo->addItem(QStringLiteral("ALL rules match (AND)"), QStringLiteral("and"));
    m_combineCombo->addItem(QStringLiteral("ANY rule matches (OR)"), QStringLiteral("or"));
    combineRow->addWidget(m_combineCombo);
    combineRow->addStretch();
    rulesLayout->addLayout(combineRow);
    // The rules scroll only where the screen has no room for them all.
    auto* rowsHost = new QWidget(rules);
    m_rowsLayout = new QVBoxLayout(rowsHost);
    m_rowsLayout->setSpacing(8);
    // The stretch stays the last item and pushes the rows to the top; add_rule_row counts on it
    // being there.
    m_rowsLayout->addStretch();
    rulesLayout->addWidget(scroll_body(rowsHost, rules));
    m_addRuleButton = new QPushButton(QStringLiteral("+ Add Rule"), rules);
    rulesLayout->addWidget(m_addRuleButton);
    layout->addWidget(rules);

    auto* preview = new QGroupBox(QStringLiteral("Preview"), this);
    auto* previewLayout = new QHBoxLayout(preview);
    m_previewLabel = new QLabel(QStringLiteral("Add rules to see matching subscribers"), preview);
    m_previewLabel->setTextFormat(Qt::PlainText);
    m_previewLabel->setWordWrap(true); // a rule it cannot read is named in full
    set_themed_style_sheet(m_previewLabel, QStringLiteral("color: #666;"));
    previewLayout->addWidget(m_previewLabel, 1);
    m_previewButton = new QPushButton(QStringLiteral("Preview Matches"), preview);
    previewLayout->addWidget(m_previewButton);
    layout->addWidget(preview);

    auto* buttons = new QDialogButtonBox(this);
    m_saveButton =
        buttons->addButton(m_segment ? QStringLiteral("Update") : QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    m_saveButton->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    size_to_screen(this);

    connect(m_addRuleButton, &QPushButton::clicked, this, [this] { add_rule_row(); });
    connect(m_previewButton, &QPushButton::clicked, this, &SegmentEditorDialog::previewMatches);
    connect(buttons, &QDialogButtonBox::accepted, this, &SegmentEditorDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Loading comes last because it fills the widgets made above, and adding a row also writes to
    // the preview label.
    if (m_segment)
        loadSegment(*m_segment);
}

void SegmentEditorDialog::loadSegment(const Segment& segment) {
    m_nameEdit->setText(segment.name());
    m_nameEdit->setCursorPosition(0); // a long name opens at its start, not scrolled to its end
    m_descriptionEdit->setPlainText(segment.description().value_or(QString()));
    // findData gives -1 for a word the box does not hold; the box then stays on its first entry,
    // ALL.
    const int combine = m_combineCombo->findData(segment.combine_operator());
    if (combine >= 0)
        m_combineCombo->setCurrentIndex(combine);
    for (const SegmentRule& rule : segment.rules()) {
        QVariant value;
        try {
            value = rule.get_value();
        } catch (const std::exception& e) {
            // A value that no longer reads is shown empty; the row then asks for a value before saving.
            m_logger->warn("Rule {} has an unreadable value: {}", rule.id.value_or(0), e.what());
        }
        // The row is added and connected first and filled afterwards, so a loaded rule goes the
        // same way as one added with the button.
        add_rule_row()->set_rule(rule.field(), rule.operator_(), value);
    }
}

// Serves both the button and loadSegment. The row is a child of the rows' host widget, which owns
// it; the caller gets the pointer only to fill the row.
RuleBuilderWidget* SegmentEditorDialog::add_rule_row() {
    auto* row = new RuleBuilderWidget(m_rowsLayout->parentWidget(), true);
    // The count includes the stretch: with two rows it is 3, so the new row goes in at index 2,
    // after both rows.
    m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row); // above the stretch
    m_rows.append(row);
    place_in_tab_order(m_rowsLayout->parentWidget()); // before "+ Add Rule", not after the dialog's buttons
    // Must follow the append, because the hint depends on whether m_rows is empty.
    showPreviewHint();
    // Only removal is followed: editing a row leaves the preview alone until it is asked for.
    connect(row, &RuleBuilderWidget::remove_requested, this, [this, row] { removeRow(row); });
    return row;
}

// Takes the row out of m_rows at once, so a preview or save that follows no longer sees it, even
// while the widget still exists.
void SegmentEditorDialog::removeRow(RuleBuilderWidget* row) {
    m_rows.removeOne(row);
    m_rowsLayout->removeWidget(row);
    // The call comes from the row's own signal, so deleting it directly would destroy an object
    // that is still emitting. Deletion waits for the event loop.
    row->deleteLater();
    showPreviewHint();
}

void SegmentEditorDialog::showPreviewHint() {
    // Until a count is asked for, the label says what to do next, which depends on whether there are rules.
    if (m_counted)
        return;
    m_previewLabel->setText(m_rows.isEmpty() ? QStringLiteral("Add rules to see matching subscribers")
                                             : QStringLiteral("Press Preview Matches to count the subscribers these "
                                                              "rules match"));
}

void SegmentEditorDialog::previewMatches() {
    // Set before the outcome is known, so a refusal or an error text also stays when rows are
    // added or removed later.
    m_counted = true;
    // An empty rule list needs no query; the label states the meaning instead of a number.
    if (m_rows.isEmpty()) {
        m_previewLabel->setText(QStringLiteral("No rules defined - matches all subscribers"));
        return;
    }
    // A row that cannot be read is named, not left out: a count without it would be of another segment.
    std::vector<SegmentRuleRecord> records;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (const QString problem = m_rows[i]->problem(); !problem.isEmpty()) {
            // A second row reading "Email contains" with no value gives "rule 2 (Email contains)
            // needs a value". Both texts go in through one arg call, so a percent sign with a
            // digit in the first is not taken for the place of the second.
            m_previewLabel->setText(QStringLiteral("Add valid rules to preview: rule %1 (%2) %3.")
                                        .arg(i + 1)
                                        .arg(m_rows[i]->description(), problem));
            return;
        }
        records.push_back(m_rows[i]->to_dict());
    }
    try {
        // A segment that exists only here: never stored.
        Segment segment(QStringLiteral("_preview_") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8),
                        std::nullopt,
                        *enumFromString<SegmentCombineOperator>(m_combineCombo->currentData().toString()));
        segment.id = -1;
        std::vector<SegmentRule> rules;
        // Row order is kept, and the index goes along as the rule's last argument: the third row
        // gets 2.
        for (size_t i = 0; i < records.size(); ++i) {
            // Field and operator can be read directly here because a row without either was turned
            // away by the loop above.
            SegmentRule rule(-1, *enumFromString<SegmentField>(*records[i].field),
                             *enumFromString<SegmentOperator>(*records[i].operator_), QVariant(), qint64(i));
            // Operators such as IS_EMPTY bring no value; their rule keeps the empty one it was
            // built with.
            if (records[i].value.isValid() && !records[i].value.isNull())
                rule.set_value(records[i].value);
            rules.push_back(std::move(rule));
        }
        segment.set_rules(std::move(rules));
        // The count runs in this call, so the dialog waits until the number is there.
        const qint64 count = SegmentEngine(m_repository.session()).count_matching_subscribers(segment);
        m_previewLabel->setText(QStringLiteral("Matches %1 subscriber(s)").arg(count));
    } catch (const std::exception& e) {
        m_logger->error("Error previewing matches: {}", e.what());
        m_previewLabel->setText(QStringLiteral("Error: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Checks the name and the rows before the database is touched. Each early return leaves the dialog
// open with its input.
void SegmentEditorDialog::save() {
    // Trimming comes before the check, so a name of spaces alone counts as missing.
    const QString name = m_nameEdit->text().trimmed();
    if (name.isEmpty()) {
        MessageBox::warning(this, QStringLiteral("Validation Error"), QStringLiteral("Segment name is required."));
        return;
    }
    const QString description = m_descriptionEdit->toPlainText().trimmed();
    const SegmentCombineOperator combine =
        *enumFromString<SegmentCombineOperator>(m_combineCombo->currentData().toString());

    // A row that cannot be saved is refused: dropping it would silently widen the segment.
    std::vector<SegmentRuleRecord> records;
    for (int i = 0; i < m_rows.size(); ++i) {
        RuleBuilderWidget* row = m_rows[i];
        if (const QString problem = row->problem(); !problem.isEmpty()) {
            MessageBox::warning(this, QStringLiteral("Validation Error"),
                                QStringLiteral("Rule %1 (%2) %3.").arg(i + 1).arg(row->description(), problem));
            return;
        }
        records.push_back(row->to_dict());
    }

    // Filled inside the lambda through its reference capture, and read only after the write has
    // succeeded.
    Segment stored;
    // The lambda returns false where it has already shown a message itself. Exceptions other than
    // InvalidArgument leave it and reach run_database_write.
    const bool stored_ok = run_database_write(
        this, m_repository.session(), QStringLiteral("Failed to save segment: %1"),
        [&] {
            try {
                if (!m_segment) {
                    SegmentCreateRequest request;
                    request.name = name;
                    // A new segment without a description gets no value at all, where the update
                    // below passes the empty text on.
                    request.description = description.isEmpty() ? std::nullopt : std::optional<QString>(description);
                    request.combine_operator = combine;
                    request.rules = records;
                    stored = m_repository.create(request);
                    return true;
                }
                SegmentUpdateRequest request;
                request.name = name;
                request.description = description; // empty text clears the stored description
                request.combine_operator = combine;
                request.rules = records; // replaced in the same transaction as the rest
                auto updated = m_repository.update(m_segment->id.value_or(0), request);
                // An empty result means no segment was updated, so there is nothing to hand to
                // saved.
                if (!updated) {
                    MessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to update segment."));
                    return false;
                }
                stored = *updated;
                return true;
            } catch (const InvalidArgument& e) {
                MessageBox::warning(this, QStringLiteral("Validation Error"), e.message());
                return false;
            }
        },
        QStringLiteral("Error saving segment: %1"));
    // Kept open with what was typed when the segment could not be stored.
    if (!stored_ok)
        return;
    // Emitted before accept, so directly connected receivers have the stored segment, with the id
    // the repository gave it, before the dialog closes.
    emit saved(stored);
    accept();
}

} // namespace vonnel
