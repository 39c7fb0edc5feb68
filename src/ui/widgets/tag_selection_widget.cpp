/*
 * Shows the tags as a flow of checkable chips and lets the user make a new one in place. Chips
 * come from the repository through loadChips, from createTag or from add_unlisted_tags, and all
 * three pass through addChip, which wires the chip and records it under its TagText::key in
 * m_chips. That list is what lookup, reading and setting the selection work on. The user's toggles
 * reach onChipToggled, which sends out the whole selection. The input row and the "+ Add New Tag"
 * button take turns being visible.
 */
#include "ui/widgets/tag_selection_widget.h"

#include "models/database.h"
#include "models/tag.h"
#include "models/tag_text.h"
#include "repositories/tag_repository.h"
#include "ui/components/database_write.h"
#include "ui/components/tab_order.h"
#include "ui/components/theme_colours.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/tag_chip.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

namespace {
// The function-local static is made on the first call, so it does not depend on the order in which
// globals are set up.
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.widgets.tag_selection_widget");
    return l;
}

} // namespace

// The session is held by reference and must outlive the widget. setupUi has to run before
// loadChips, which puts its chips into m_chipContainer and m_flow.
TagSelectionWidget::TagSelectionWidget(Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_repository(std::make_unique<TagRepository>(session)) {
    setupUi();
    loadChips();
    logger()->debug("TagSelectionWidget initialized");
}

// Defined here because the header only declares TagRepository, and the unique_ptr needs the full
// type to delete it.
TagSelectionWidget::~TagSelectionWidget() = default;

void TagSelectionWidget::setupUi() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // Every line of chips shows: where the window has no room for them, its body scrolls.
    m_chipContainer = new QWidget(this);
    m_flow = new FlowLayout(m_chipContainer, 4, 8);
    layout->addWidget(m_chipContainer);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_addNewButton = new QPushButton(QStringLiteral("+ Add New Tag"), this);
    set_themed_style_sheet(
        m_addNewButton,
        QStringLiteral(
            "QPushButton { color: #3498db; border: 1px dashed #3498db; border-radius: 12px; padding: 4px 10px; "
            "background: transparent; } QPushButton:hover { background-color: #ebf5fb; }"));
    m_newTagEdit = new QLineEdit(this);
    m_newTagEdit->setPlaceholderText(QStringLiteral("Enter tag name..."));
    // The box cuts input off at 50 characters, so createTag never gets a longer name.
    m_newTagEdit->setMaxLength(50);
    m_addButton = new QPushButton(QStringLiteral("Add"), this);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_newTagEdit->hide();
    m_addButton->hide();
    m_cancelButton->hide();
    // Keep the dashed button whole when the form is short of height.
    m_addNewButton->ensurePolished();
    // Taken after the polish above, so that the style's padding and border count in the hint.
    m_addNewButton->setMinimumHeight(m_addNewButton->sizeHint().height());
    row->addWidget(m_addNewButton);
    row->addWidget(m_newTagEdit);
    row->addWidget(m_addButton);
    row->addWidget(m_cancelButton);
    row->addStretch();
    layout->addLayout(row);

    // A refused name is explained here instead of being dropped without a word.
    m_errorLabel = new QLabel(this);
    // Keeps a message that holds characters such as < from being read as rich text.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    set_themed_style_sheet(m_errorLabel, QStringLiteral("color: #e74c3c; font-size: 0.85em;"));
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    connect(m_addNewButton, &QPushButton::clicked, this, &TagSelectionWidget::showNewTagInput);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        // hideNewTagInput leaves the text alone, so it is cleared here; otherwise the abandoned
        // name would be there at the next opening.
        m_newTagEdit->clear();
        hideNewTagInput();
    });
    connect(m_addButton, &QPushButton::clicked, this, &TagSelectionWidget::createTag);
    connect(m_newTagEdit, &QLineEdit::returnPressed, this, &TagSelectionWidget::createTag);
    // An error belongs to the name that was refused, so it goes as soon as the text changes, by
    // typing or by clear().
    connect(m_newTagEdit, &QLineEdit::textChanged, m_errorLabel, &QWidget::hide);
}

// Throws away every chip and builds the list again from the repository. A failure is logged and
// not passed on, so the widget stays usable with whatever chips were added before it.
void TagSelectionWidget::loadChips() {
    for (auto& [key, chip] : m_chips) {
        m_flow->removeWidget(chip);
        chip->hide();
        // Deletion waits for the event loop, so a chip whose signal is still being handled is not
        // destroyed under it. Hiding it and taking it out of the flow makes it vanish at once.
        chip->deleteLater();
    }
    m_chips.clear();
    try {
        for (const Tag& tag : m_repository->get_all_sorted(false))
            addChip(new TagChip(tag, m_chipContainer));
    } catch (const std::exception& e) {
        logger()->error("Failed to load tags: {}", e.what());
    }
    place_in_tab_order(m_chipContainer); // chips made later still come before "+ Add New Tag"
    m_chipContainer->adjustSize();
    logger()->debug("Loaded {} tags", m_chips.size());
}

// The chip is expected to be a child of m_chipContainer, which then owns it; m_chips holds plain
// pointers. No check for an existing chip of the same name is made here.
TagChip* TagSelectionWidget::addChip(TagChip* chip) {
    connect(chip, &TagChip::toggled, this, &TagSelectionWidget::onChipToggled);
    m_flow->addWidget(chip);
    m_chips.emplace_back(TagText::key(chip->tag_name()), chip);
    return chip;
}

// Compares normalised keys, so the caller may pass the name as typed. Returns nullptr when no chip
// has that key.
TagChip* TagSelectionWidget::chip(const QString& name) const {
    const QString key = TagText::key(name);
    for (const auto& [k, c] : m_chips)
        if (k == key)
            return c;
    return nullptr;
}

QList<TagChip*> TagSelectionWidget::chips() const {
    QList<TagChip*> out;
    for (const auto& entry : m_chips)
        out << entry.second;
    return out;
}

void TagSelectionWidget::showNewTagInput() {
    m_addNewButton->hide();
    m_newTagEdit->show();
    m_addButton->show();
    m_cancelButton->show();
    m_newTagEdit->setFocus();
}

void TagSelectionWidget::hideNewTagInput() {
    m_newTagEdit->hide();
    m_addButton->hide();
    m_cancelButton->hide();
    m_errorLabel->hide();
    m_addNewButton->show();
}

// Runs for both "Add" and Return. A name of spaces only is ignored and the input stays open.
void TagSelectionWidget::createTag() {
    const QString name = m_newTagEdit->text().trimmed();
    if (name.isEmpty())
        return;
    std::pair<Tag, bool> result;
    try {
        result = m_repository->get_or_create(name);
        // Inside the try, so that a commit that fails is rolled back and reported just like a
        // failed insert.
        m_session.commit();
    } catch (const InvalidArgument& e) {
        m_session.rollback();
        logger()->warn("Failed to create tag: {}", e.what());
        // A refused name carries its own message, shown as it is; other exceptions go through
        // database_failure_reason below.
        m_errorLabel->setText(QString::fromUtf8(e.what()));
        m_errorLabel->show();
        // Leaves the input open with its text, so the name can be corrected and sent again.
        return;
    } catch (const std::exception& e) {
        m_session.rollback();
        logger()->error("Failed to create tag: {}", e.what());
        m_errorLabel->setText(QStringLiteral("Failed to create tag: %1").arg(database_failure_reason(e)));
        m_errorLabel->show();
        return;
    }
    const Tag& tag = result.first;
    // The flag tells a new tag from one that was already there. Only a new one gets a chip and
    // tag_created; an existing one is simply checked below.
    if (result.second) {
        addChip(new TagChip(tag, m_chipContainer));
        place_in_tab_order(m_chipContainer); // chips made later still come before "+ Add New Tag"
        m_chipContainer->adjustSize();
        logger()->info("Created new tag: {}", tag.name());
        emit tag_created(tag.name());
    }
    if (TagChip* c = chip(tag.name()); c && !c->is_checked())
        c->set_checked(true);
    m_newTagEdit->clear();
    hideNewTagInput();
}

void TagSelectionWidget::onChipToggled(const QString& name, bool checked) {
    logger()->debug("Tag {} {}", name, checked ? "checked" : "unchecked");
    // Listeners get the full list of checked names, not just the one that changed.
    emit tags_changed(get_selected_tags());
}

QStringList TagSelectionWidget::get_selected_tags() const {
    QStringList out;
    for (const auto& [key, c] : m_chips)
        if (c->is_checked())
            out << c->tag_name();
    return out;
}

// Each chip is set one way or the other: with chips "News" and "Donor", passing "news" checks the
// first and unchecks the second. The false passed to set_checked keeps this from being reported as
// a user's change.
void TagSelectionWidget::set_selected_tags(const QStringList& names) {
    QSet<QString> wanted;
    for (const QString& n : names)
        wanted.insert(TagText::key(n));
    for (const auto& [key, c] : m_chips)
        c->set_checked(wanted.contains(key), false);
    logger()->debug("Selected tags set: {}", names.join(QStringLiteral(", ")));
}

void TagSelectionWidget::add_unlisted_tags(const QStringList& names) {
    for (const QString& raw : names) {
        // The lookup below also catches repeats within the list, since each chip is added before
        // the next name is tried: "Vip" and " vip" give one chip. A name that already has a chip
        // is skipped without being checked; set_selected_tags does that.
        const QString name = raw.trimmed();
        if (name.isEmpty() || chip(name))
            continue;
        addChip(new TagChip(name, m_chipContainer))->set_checked(true, false);
    }
    place_in_tab_order(m_chipContainer); // chips made later still come before "+ Add New Tag"
    m_chipContainer->adjustSize();
}

void TagSelectionWidget::refresh_tags() {
    // Read before loadChips, which discards the chips that hold the checked state.
    const QStringList selected = get_selected_tags();
    loadChips();
    set_selected_tags(selected);
}

// Unchecks the chips silently and then sends one empty list, instead of one signal for each chip.
// The signal goes out even if nothing was checked.
void TagSelectionWidget::clear_selection() {
    for (const auto& [key, c] : m_chips)
        c->set_checked(false, false);
    emit tags_changed({});
}

} // namespace vonnel
