/*
 * Shows the stored tags in a table and lets the user add, rename, merge, recolour and delete them,
 * and recount how many subscribers carry each. The table is a copy: a successful change goes
 * through a repository, then loadTags() rebuilds the rows from the database, and tags_changed
 * tells the listeners about an add, edit or delete. A recount also starts when the dialog opens,
 * on a thread with its own session unless the database is in memory. A non-null m_count marks that
 * count as running, and the button states and the usage column are derived from it.
 */
#include "ui/dialogs/manage_tags_dialog.h"

#include "models/database.h"
#include "models/tag_text.h"
#include "repositories/tag_repository.h"
#include "ui/components/background_write.h"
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
#include <QtConcurrent>
#include <algorithm>
#include <functional>

namespace vonnel {

namespace {
// The static is set up at the first call, and later calls hand out copies of the same logger.
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.dialogs.manage_tags_dialog");
    return l;
}
// The widest cell of a column, as the view would draw it.
int contentWidth(const QTableWidget* table, int column) {
    // Starts at 0, which is also the answer for a table without rows. Each text gets 16 px on top
    // of its own width, so texts of 40 and 90 px give 106. Cells without an item are passed over.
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

    // Takes the largest of three widths per column, because the current width of a stretched
    // column says nothing about the text in it. Height is the header plus the rows: a 30 px
    // header, ten rows of 30 px and a 1 px frame ask for 332 px.
    QSize sizeHint() const override {
        int width = verticalHeader()->isVisible() ? verticalHeader()->width() : 0;
        for (int column = 0; column < columnCount(); ++column)
            width += std::max(
                {columnWidth(column), horizontalHeader()->sectionSizeHint(column), contentWidth(this, column)});
        int height = horizontalHeader()->sizeHint().height();
        for (int row = 0; row < rowCount(); ++row)
            height += rowHeight(row);
        const int frame = 2 * frameWidth();
        // Room for the vertical scroll bar is kept even when none is shown, so that its appearance
        // does not take width from the columns.
        return QSize(width + frame + verticalScrollBar()->sizeHint().width(), height + frame);
    }
};

} // namespace

// Builds the widgets, connects them, fills the table and only then starts the count. The order at
// the end matters, since the count reaches back into members set just before it.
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
    // Edit and Delete start disabled because no row is selected yet; onSelectionChanged() decides
    // about them from then on.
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
    // Fixed columns do not follow their contents. The 80 px set here is a starting width, which
    // loadTags() raises after filling the table if the texts need more.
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

    // Both members must be set before startCounting(), because setCounting() writes to the note
    // and walks through the buttons.
    m_note = note;
    m_writeButtons = {add, m_editButton, m_deleteButton, refresh};
    // Comes before the count so that the rows exist when setCounting() replaces their usage
    // figures with an ellipsis.
    loadTags();
    // The list shows every tag the subscribers carry, with the count the segment rule and the tag filter find: a
    // list left behind (tags stored before today's tag rule, or by another program) is brought in step. That is a
    // pass over every subscriber: the list opens at once and its counts follow.
    startCounting();
    _restore_geometry();
    size_to_screen(this, QSize(500, 350));
    logger()->debug("ManageTagsDialog initialized");
}

ManageTagsDialog::~ManageTagsDialog() = default;

bool ManageTagsDialog::counting() const {
    return m_count != nullptr;
}

// Switches the window between its counting and its normal look. It does not change what counting()
// returns: callers set or clear m_count first, as onSelectionChanged() reads it.
void ManageTagsDialog::setCounting(bool counting) {
    for (QPushButton* b : m_writeButtons)
        b->setEnabled(!counting);
    // The loop above has just enabled Edit and Delete along with the rest; this turns them off
    // again when no row is selected.
    if (!counting)
        onSelectionChanged();
    m_note->setText(counting ? QStringLiteral("Counting the subscribers who carry each tag…")
                             : QStringLiteral("Manage subscriber tags. Tags with usage count > 0 are in use."));
    // Only the start of a count touches the cells. At its end the ellipses stay until loadTags()
    // writes the new figures. Column 3 has an item in each row because loadTags() fills all four
    // columns.
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (counting)
            m_table->item(row, 3)->setText(QStringLiteral("…"));
}

// Brings the stored tags and counts into step with the subscribers, either at once on the shared
// session or on a pool thread with a session of its own.
void ManageTagsDialog::startCounting() {
    const std::shared_ptr<Engine> engine = m_session.engine();
    // The return value of bring_in_step() decides between commit and rollback, so the transaction
    // is ended either way before the session is closed. It takes the session as a parameter and
    // captures nothing of the dialog, which may be gone by the time it runs.
    auto bringInStep = [](Session& session) {
        if (TagRepository(session).bring_in_step())
            session.commit();
        else
            session.rollback();
    };
    // This branch finishes before it returns and leaves m_count null, so the window never enters
    // its counting look here.
    if (engine->path() == QLatin1String(":memory:")) {
        // One connection: it cannot be shared with another thread.
        run_database_write(this, m_session, QStringLiteral("Failed to recalculate tag usage counts: %1"), [&] {
            return TagRepository(m_session).bring_in_step();
        });
        loadTags();
        return;
    }
    // The watcher is a child of the dialog and goes with it, so the handler below cannot run on a
    // destroyed dialog. The handler is connected before setFuture(), or a count that ends very
    // quickly could finish unheard.
    m_count = new QFutureWatcher<QString>(this);
    connect(m_count, &QFutureWatcher<QString>::finished, this, [this] {
        // The result is copied out before the watcher is given up. deleteLater() is needed because
        // this code runs inside the watcher's own signal, where deleting it directly would pull it
        // away from under the caller.
        const QString failure = m_count->result();
        m_count->deleteLater();
        // Must be cleared before setCounting() and loadTags(): both depend on counting(), and with
        // the pointer still set the buttons would stay off and the fresh rows would show ellipses
        // again.
        m_count = nullptr;
        // A failure of this unasked count goes to the log without a message box; the rows are then
        // reloaded with the counts as stored.
        if (!failure.isEmpty())
            logger()->error("Failed to recalculate tag usage counts: {}", failure);
        setCounting(false);
        loadTags();
        emit counts_shown();
    });
    setCounting(true);
    // Holds the engine, not the dialog: a dialog closed meanwhile leaves the count to end on its own.
    m_count->setFuture(QtConcurrent::run([engine, bringInStep] {
        // Failures cross the thread as text: the handler treats an empty string as success and
        // anything else as the reason.
        try {
            Session own(engine);
            bringInStep(own);
            own.close();
            return QString();
        } catch (const std::exception& e) {
            return database_failure_reason(e);
        }
    }));
}

// Rebuilds the whole table from the database. If the read fails, the error is logged and the table
// is left empty instead of showing rows that may be out of date.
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
        // The id travels with the name cell, where selectedTagId() looks for it. A tag without an
        // id is stored as 0.
        name->setData(Qt::UserRole, tag.id.value_or(0));
        m_table->setItem(row, 0, name);
        m_table->setItem(row, 1, new QTableWidgetItem(tag.description().value_or(QString())));
        auto* color = new QTableWidgetItem(tag.color().value_or(QString()));
        if (tag.color()) {
            color->setBackground(QColor(*tag.color()));
            color->setForeground(text_colour_on(QColor(*tag.color()))); // the value reads on its own colour
        }
        m_table->setItem(row, 2, color);
        // A reload while a count is running keeps the ellipsis, so that figures about to be
        // replaced are not shown as settled.
        auto* usage = new QTableWidgetItem(counting() ? QStringLiteral("…") : QString::number(tag.usage_count()));
        usage->setTextAlignment(Qt::AlignCenter);
        m_table->setItem(row, 3, usage);
    }
    // 80 px unless a large font needs more: a colour code or a count is never cut.
    for (int column : {2, 3})
        m_table->setColumnWidth(column, std::max({80, m_table->horizontalHeader()->sectionSizeHint(column),
                                                  contentWidth(m_table, column)}));
    // The table's size hint is computed from its rows and column widths, and the layout has to be
    // told to ask for it again after they change.
    m_table->updateGeometry();
    // Called directly, because rebuilding the rows need not raise the selection signal and the
    // buttons must fit the new contents.
    onSelectionChanged();
    logger()->debug("Loaded {} tags", tags.size());
}

// Selecting a row selects the cells in it, so the loop picks out the one in column 0, which
// carries the id. Nothing selected gives no value.
std::optional<qint64> ManageTagsDialog::selectedTagId() const {
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    for (QTableWidgetItem* item : selected)
        if (item->column() == 0)
            return item->data(Qt::UserRole).toLongLong();
    return std::nullopt;
}

void ManageTagsDialog::onSelectionChanged() {
    const bool any = !m_table->selectedItems().isEmpty() && !counting();
    m_editButton->setEnabled(any);
    m_deleteButton->setEnabled(any);
}

namespace {

// A refused name or colour is the form's to correct: its own message, and the form stays open.
bool refusedNameSaid(QWidget* form, const std::function<void()>& store) {
    // Only InvalidArgument is handled here. Other exceptions pass on to the caller, so that in
    // add_tag() a database error inside the store step reaches run_database_write() around it.
    try {
        store();
        return true;
    } catch (const InvalidArgument& e) {
        MessageBox::warning(form, QStringLiteral("Error"), e.message());
        return false;
    }
}

} // namespace

// The form calls the store function while exec() is running, which is why the function may refer
// to the form and to the local name. If it returns false, nothing counts as created.
void ManageTagsDialog::add_tag() {
    TagEditDialog dialog(this);
    QString created;
    dialog.set_store([this, &dialog, &created](const TagEditDialog::Data& data) {
        // Messages take the form as their parent, not this dialog, so they appear above the form
        // the user is still filling in.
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

// Reads the selected tag anew from the database, since the row may be older than the stored tag.
// No selection returns silently; a tag that is missing or cannot be read brings a message and a
// reload. Callers see an empty result in each case and simply stop.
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

// Saving goes through four steps, each of which can stop it and return false: check the values,
// look for a tag with the same reading, ask before a merge, then write in the background.
void ManageTagsDialog::edit_tag() {
    const std::optional<Tag> tag = loadSelectedTag();
    if (!tag)
        return;
    TagEditDialog dialog(this, tag);
    dialog.set_store([this, &dialog, &tag](const TagEditDialog::Data& data) {
        // A refused name or colour is said in the form before anything is written.
        if (!refusedNameSaid(&dialog, [&] {
                // The setters throw on a value they refuse. They are tried on a copy, so the
                // loaded tag is not half changed when the second one fails.
                Tag probe = *tag;
                probe.set_name(data.name);
                probe.set_color(data.color);
            }))
            return false;
        const QString name = TagText::visible(tag->name()), wanted = TagText::visible(data.name.trimmed());
        std::optional<Tag> other;
        if (!run_database_step(&dialog, QStringLiteral("Failed to update tag: %1"), [&] {
                other = m_repository->find_by_name(data.name);
                return true;
            }))
            return false;
        // The lookup may find the very tag being edited, for example when only its description was
        // changed. Comparing ids keeps that from being taken for a merge.
        if (other && other->id != tag->id) {
            const QString question =
                QStringLiteral("Rename '%1' to '%2'? Tag '%3' reads the same as '%2': the two become one tag named "
                               "'%2', and every subscriber carrying '%1' or '%3' will carry '%2'.")
                    .arg(name, wanted, TagText::visible(other->name()));
            // No is the default button, because a merge folds two tags into one for the
            // subscribers of both.
            if (MessageBox::question(&dialog, QStringLiteral("Merge Tags"), question,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
                return false;
        }
        // The subscribers' tags go with the new name (a name that reads as another tag's joins the two), a range
        // of subscribers at a time, off the window's thread. The loaded tag stays as it was for a next try.
        const Tag loaded = *tag;
        const std::optional<QString> failure = run_write_in_background(
            &dialog, m_session, other ? QStringLiteral("Merging Tags") : QStringLiteral("Renaming Tag"),
            QStringLiteral("Giving the subscribers who carry '%1' the tag '%2'…").arg(name, wanted),
            [loaded, data](Session& session, WorkShare& share) {
                // The work gets the loaded tag and the form's data by value and changes a copy of
                // its own, so it shares neither with the window while it runs.
                Tag changed = loaded;
                TagRepository(session).rename(changed, data.name, data.description, data.color,
                                              [&share](double done) { share.set(done); });
            });
        // A value here is the reason for the failure; no value means the write went through.
        if (failure) {
            MessageBox::critical(&dialog, QStringLiteral("Error"),
                                 QStringLiteral("Failed to update tag: %1").arg(*failure));
            return false;
        }
        return true;
    });
    if (dialog.exec() != QDialog::Accepted)
        return;
    loadTags();
    emit tags_changed();
    logger()->info("Updated tag: {}", dialog.get_data().name);
}

void ManageTagsDialog::delete_tag() {
    // Loaded afresh, so the usage figure that picks the question below is the stored one and not
    // the table's text.
    std::optional<Tag> tag = loadSelectedTag();
    if (!tag)
        return;
    QMessageBox::StandardButton answer;
    // The count chooses the wording: with 12 users the warning names the 12 and says they keep the
    // tag, with 0 a short question is enough. No is the default in both.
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
    // Deletion runs directly on the dialog's session. On failure the method ends before the reload
    // and the signal, so listeners hear only of tags that are really gone.
    if (!run_database_write(this, m_session, QStringLiteral("Failed to delete tag: %1"), [&] {
            m_repository->delete_(*tag);
            return true;
        }))
        return;
    loadTags();
    emit tags_changed();
    // The name comes from the copy loaded at the start, which outlives the stored tag.
    logger()->info("Deleted tag: {}", tag->name());
}

void ManageTagsDialog::refresh_counts() {
    // Tags the subscribers carry and the list lacked join it; a pass over every subscriber, off the window's thread.
    if (const std::optional<QString> failure = run_write_in_background(
            this, m_session, QStringLiteral("Refresh Counts"), QStringLiteral("Counting the subscribers who carry each tag…"),
            [](Session& session, WorkShare&) { TagRepository(session).bring_in_step(); })) {
        MessageBox::critical(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to recalculate tag usage counts: %1").arg(*failure));
        return;
    }
    // Reached only after success. The repository wrote through another session, so the rows are
    // read again before the user is told that the counts are new.
    loadTags();
    MessageBox::information(this, QStringLiteral("Counts Refreshed"),
                            QStringLiteral("Tag usage counts have been recalculated."));
}

} // namespace vonnel
