/*
 * Lets the user enter or change a tag's name, description and colour, and hands them out as Data.
 * The constructor fills the fields from a given tag, which is only read, never changed. The colour
 * lives in m_color rather than in a widget, and the small square only mirrors it. Save runs
 * onSave(), which checks the name, passes get_data() to the store function if one is set, and
 * closes the dialog only if that succeeds.
 */
#include "ui/dialogs/tag_edit_dialog.h"

#include "ui/components/message_box.h"
#include "ui/components/window_sizing.h"

#include <QColorDialog>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

TagEditDialog::TagEditDialog(QWidget* parent, std::optional<Tag> tag) : HelpButtonMixin(parent), m_tag(std::move(tag)) {
    setWindowTitle(m_tag ? QStringLiteral("Edit Tag") : QStringLiteral("New Tag"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto* form = new QFormLayout();
    form->setSpacing(8);
    m_name = new QLineEdit(this);
    m_name->setMaxLength(50);
    m_name->setPlaceholderText(QStringLiteral("Tag name (required)"));
    m_description = new QLineEdit(this);
    m_description->setMaxLength(255);
    m_description->setPlaceholderText(QStringLiteral("Optional description"));
    form->addRow(QStringLiteral("Name*:"), m_name);
    form->addRow(QStringLiteral("Description:"), m_description);
    auto* colorRow = new QHBoxLayout();
    m_preview = new QFrame(this);
    m_preview->setFixedSize(24, 24);
    auto* choose = new QPushButton(QStringLiteral("Choose Color"), this);
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    colorRow->addWidget(m_preview);
    colorRow->addWidget(choose);
    colorRow->addWidget(clear);
    colorRow->addStretch();
    form->addRow(QStringLiteral("Color:"), colorRow);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    // Enter in one of the text fields then presses Save.
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    size_to_screen(this);

    connect(choose, &QPushButton::clicked, this, &TagEditDialog::chooseColor);
    connect(clear, &QPushButton::clicked, this, &TagEditDialog::clear_color);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &TagEditDialog::onSave);

    if (m_tag) {
        m_name->setText(m_tag->name());
        m_description->setText(m_tag->description().value_or(QString()));
        m_color = m_tag->color();
    }
    m_preview->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #ccc; border-radius: 4px;")
                                 .arg(m_color.value_or(QStringLiteral("#3498db"))));
}

void TagEditDialog::set_color(const std::optional<QString>& color) {
    m_color = color;
    updatePreview();
}

void TagEditDialog::clear_color() {
    m_color.reset();
    updatePreview();
}

// Has to follow each change of m_color, as set_color() and clear_color() do. Without a colour the
// square turns light grey, but m_color stays empty, so get_data() still reports none.
void TagEditDialog::updatePreview() {
    m_preview->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #ccc; border-radius: 4px;")
                                 .arg(m_color.value_or(QStringLiteral("#f0f0f0"))));
}

void TagEditDialog::chooseColor() {
    const QColor chosen = QColorDialog::getColor(QColor(m_color.value_or(QStringLiteral("#3498db"))), this,
                                                 QStringLiteral("Choose Tag Color"));
    // A cancelled picker returns an invalid colour, and the present one is then kept. name() gives
    // the #rrggbb form, for example #ff0000 for pure red.
    if (chosen.isValid())
        set_color(chosen.name());
}

void TagEditDialog::onSave() {
    if (m_name->text().trimmed().isEmpty()) {
        MessageBox::warning(this, QStringLiteral("Validation Error"), QStringLiteral("Tag name is required."));
        m_name->setFocus();
        return;
    }
    // With no store set, a non-blank name is enough to close the form. A store that returns false
    // has to tell the user why itself, as nothing is shown here.
    if (m_store && !m_store(get_data()))
        return;
    accept();
}

// Name and description are trimmed. A blank description becomes an absent one, so a tag that had
// none comes back the same way after an edit that leaves the field alone.
TagEditDialog::Data TagEditDialog::get_data() const {
    Data d;
    d.name = m_name->text().trimmed();
    const QString description = m_description->text().trimmed();
    if (!description.isEmpty())
        d.description = description;
    d.color = m_color;
    return d;
}

} // namespace vonnel
