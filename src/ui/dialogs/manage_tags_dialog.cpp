#include "ui/dialogs/manage_tags_dialog.h"

#include "models/database.h"
#include "models/tag_text.h"
#include "repositories/tag_repository.h"
#include "ui/components/database_write.h"
#include "ui/components/message_box.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "ui/dialogs/tag_edit_dialog.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.dialogs.manage_tags_dialog");
    return l;
}
// The widest cell of a column, as the view would draw it.
int contentWidth(const QTableWidget* table, int column) {
    int width = 0;
    for (int row = 0; row < table->rowCount(); ++row)
        if (const QTableWidgetItem* item = table->item(row, column))
            width = std::max(width, table->fontMetrics().horizontalAdvance(item->text()) + 16);
    return width;
}

// Asks for every row and for each column's widest text, so that the dialog opens showing the tags whole where the
// screen has room; what does not fit scrolls.
class TagTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

    QSize sizeHint() const override {
        int width = verticalHeader()->isVisible() ? verticalHeader()->width() : 0;
        for (int column = 0; column < columnCount(); ++column)
            width += std::max(
                {columnWidth(column), horizontalHeader()->sectionSizeHint(column), contentWidth(this, column)});
        int height = horizontalHeader()->sizeHint().height();
        for (int row = 0; row < rowCount(); ++row)
            height += rowHeight(row);
        const int frame = 2 * frameWidth();
        return QSize(width + frame + verticalScrollBar()->sizeHint().width(), height + frame);
    }
};

} // namespace

ManageTagsDialog::ManageTagsDialog(Session& session, QWidget* parent)
    : HelpButtonMixin(parent), m_session(session), m_repository(std::make_unique<TagRepository>(session)) {
    setWindowTitle(QStringLiteral("Manage Tags"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto* note = new QLabel(QStringLiteral("Manage subscriber tags. Tags with usage count > 0 are in use."), this);
    set_themed_style_sheet(note, QStringLiteral("color: #666;"));
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* toolbar = new QHBoxLayout();
    auto* add = new QPushButton(QStringLiteral("+ Add Tag"), this);
    m_editButton = new QPushButton(QStringLiteral("Edit"), this);
    m_editButton->setEnabled(false);
    m_deleteButton = new QPushButton(QStringLiteral("Delete"), this);
    m_deleteButton->setEnabled(false);
    auto* refresh = new QPushButton(QStringLiteral("Refresh Counts"), this);
    refresh->setToolTip(QStringLiteral("Recalculate usage counts from subscriber data"));
    toolbar->addWidget(add);
    toolbar->addWidget(m_editButton);
    toolbar->addWidget(m_deleteButton);
    toolbar->addStretch();
    toolbar->addWidget(refresh);
    layout->addLayout(toolbar);

    m_table = new TagTable(0, 4, this);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Color"), QStringLiteral("Usage")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAccessibleName(QStringLiteral("Tags"));
    m_table->setTabKeyNavigation(false); // Tab leaves the table; the arrows move between its cells
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setFocus(); // the list is what the dialog is about: the arrows choose a tag at once
    QHeaderView* header = m_table->horizontalHeader();
    // Names are short; the description takes what is left.
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->setSectionResizeMode(3, QHeaderView::Fixed);
    m_table->setColumnWidth(2, 80);
    m_table->setColumnWidth(3, 80);
    layout->addWidget(m_table, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    connect(add, &QPushButton::clicked, this, &ManageTagsDialog::add_tag);
    connect(m_editButton, &QPushButton::clicked, this, &ManageTagsDialog::edit_tag);
    connect(m_deleteButton, &QPushButton::clicked, this, &ManageTagsDialog::delete_tag);
    connect(refresh, &QPushButton::clicked, this, &ManageTagsDialog::refresh_counts);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &ManageTagsDialog::onSelectionChanged);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { edit_tag(); });

    // The list shows every tag the subscribers carry, with the count the segment rule and the tag filter find: a
    // list left behind (tags stored before today's tag rule, or by another program) is brought in step first.
    bool inStep = true;
    try {
        inStep = m_repository->in_step_with_subscribers();
    } catch (const std::exception& e) {
        logger()->error("Failed to compare tags with subscriber data: {}", e.what());
    }
    if (!inStep)
        run_database_write(this, m_session, QStringLiteral("Failed to recalculate tag usage counts: %1"), [&] {
            m_repository->refresh_from_subscribers();
            return true;
        });
    loadTags();
    _restore_geometry();
    size_to_screen(this, QSize(500, 350));
    logger()->debug("ManageTagsDialog initialized");
}

ManageTagsDialog::~ManageTagsDialog() = default;

void ManageTagsDialog::loadTags() {
    std::vector<Tag> tags;
    try {
        tags = m_repository->get_all_sorted(false);
    } catch (const std::exception& e) {
        logger()->error("Failed to load tags: {}", e.what());
    }
    m_table->clearContents();
    m_table->setRowCount(int(tags.size()));
    for (int row = 0; row < int(tags.size()); ++row) {
        const Tag& tag = tags[size_t(row)];
        auto* name = new QTableWidgetItem(tag.name());
        name->setData(Qt::UserRole, tag.id.value_or(0));
        m_table->setItem(row, 0, name);
        m_table->setItem(row, 1, new QTableWidgetItem(tag.description().value_or(QString())));
        auto* color = new QTableWidgetItem(tag.color().value_or(QString()));
        if (tag.color()) {
            color->setBackground(QColor(*tag.color()));
            color->setForeground(text_colour_on(QColor(*tag.color()))); // the value reads on its own colour
        }
        m_table->setItem(row, 2, color);
        auto* usage = new QTableWidgetItem(QString::number(tag.usage_count()));
        usage->setTextAlignment(Qt::AlignCenter);
        m_table->setItem(row, 3, usage);
    }
    // 80 px unless a large font needs more: a colour code or a count is never cut.
    for (int column : {2, 3})
        m_table->setColumnWidth(column, std::max({80, m_table->horizontalHeader()->sectionSizeHint(column),
                                                  contentWidth(m_table, column)}));
    m_table->updateGeometry();
    onSelectionChanged();
    logger()->debug("Loaded {} tags", tags.size());
}

std::optional<qint64> ManageTagsDialog::selectedTagId() const {
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    for (QTableWidgetItem* item : selected)
        if (item->column() == 0)
            return item->data(Qt::UserRole).toLongLong();
    return std::nullopt;
}

void ManageTagsDialog::onSelectionChanged() {
    const bool any = !m_table->selectedItems().isEmpty();
    m_editButton->setEnabled(any);
    m_deleteButton->setEnabled(any);
}

namespace {

// A refused name or colour is the form's to correct: its own message, and the form stays open.
bool refusedNameSaid(QWidget* form, const std::function<void()>& store) {
    try {
        store();
        return true;
    } catch (const InvalidArgument& e) {
        MessageBox::warning(form, QStringLiteral("Error"), e.message());
        return false;
    }
}

} // namespace

void ManageTagsDialog::add_tag() {
    TagEditDialog dialog(this);
    QString created;
    dialog.set_store([this, &dialog, &created](const TagEditDialog::Data& data) {
        return run_database_write(&dialog, m_session, QStringLiteral("Failed to create tag: %1"), [&] {
            return refusedNameSaid(
                &dialog, [&] { created = m_repository->create_tag(data.name, data.description, data.color).name(); });
        });
    });
    if (dialog.exec() != QDialog::Accepted)
        return;
    loadTags();
    emit tags_changed();
    logger()->info("Created tag: {}", created);
}

std::optional<Tag> ManageTagsDialog::loadSelectedTag() {
    const std::optional<qint64> id = selectedTagId();
    if (!id)
        return std::nullopt;
    std::optional<Tag> tag;
    try {
        tag = m_repository->get_by_id(*id);
    } catch (const std::exception& e) {
        logger()->error("Failed to load tag {}: {}", *id, e.what());
    }
    if (!tag) {
        MessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Tag not found."));
        loadTags();
    }
    return tag;
}

void ManageTagsDialog::edit_tag() {
    const std::optional<Tag> tag = loadSelectedTag();
    if (!tag)
        return;
    TagEditDialog dialog(this, tag);
    dialog.set_store([this, &dialog, &tag](const TagEditDialog::Data& data) {
        return run_database_write(&dialog, m_session, QStringLiteral("Failed to update tag: %1"), [&] {
            if (const std::optional<Tag> other = m_repository->find_by_name(data.name); other && other->id != tag->id) {
                const QString question =
                    QStringLiteral("Tag '%1' reads the same as '%2'. Merge them into one tag named '%2'? Every "
                                   "subscriber carrying either tag will carry '%2'.")
                        .arg(TagText::visible(other->name()), TagText::visible(data.name.trimmed()));
                if (MessageBox::question(&dialog, QStringLiteral("Merge Tags"), question,
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
                    return false;
            }
            return refusedNameSaid(&dialog, [&] {
                // A copy: a refused value or a failed write leaves the loaded tag as it was for the next try. The
                // subscribers' tags go with the new name; a name that reads as another tag's joins the two.
                Tag changed = *tag;
                m_repository->rename(changed, data.name, data.description, data.color);
            });
        });
    });
    if (dialog.exec() != QDialog::Accepted)
        return;
    loadTags();
    emit tags_changed();
    logger()->info("Updated tag: {}", dialog.get_data().name);
}

void ManageTagsDialog::delete_tag() {
    std::optional<Tag> tag = loadSelectedTag();
    if (!tag)
        return;
    QMessageBox::StandardButton answer;
    if (tag->usage_count() > 0) {
        answer = MessageBox::warning(
            this, QStringLiteral("Confirm Delete"),
            QStringLiteral("Tag '%1' is used by %2 subscriber(s).\n\nDeleting this tag will NOT remove it from "
                           "existing subscribers.\nAre you sure you want to delete it?")
                .arg(tag->name())
                .arg(tag->usage_count()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    } else {
        answer = MessageBox::question(this, QStringLiteral("Confirm Delete"),
                                      QStringLiteral("Are you sure you want to delete tag '%1'?").arg(tag->name()),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    }
    if (answer != QMessageBox::Yes)
        return;
    if (!run_database_write(this, m_session, QStringLiteral("Failed to delete tag: %1"), [&] {
            m_repository->delete_(*tag);
            return true;
        }))
        return;
    loadTags();
    emit tags_changed();
    logger()->info("Deleted tag: {}", tag->name());
}

void ManageTagsDialog::refresh_counts() {
    if (!run_database_write(this, m_session, QStringLiteral("Failed to recalculate tag usage counts: %1"), [&] {
            m_repository->refresh_from_subscribers(); // tags the subscribers carry and the list lacked join it
            return true;
        }))
        return;
    loadTags();
    MessageBox::information(this, QStringLiteral("Counts Refreshed"),
                            QStringLiteral("Tag usage counts have been recalculated."));
}

} // namespace vonnel
