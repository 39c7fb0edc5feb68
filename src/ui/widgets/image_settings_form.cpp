/*
 * Provides the fields for an image's alt text, size and alignment, plus two small helpers for the
 * image dialogs. Edits to the text or sizes, and alignment choices, all end in the one signal
 * changed(), after which an owner can read the values through the getters. The three alignment
 * buttons are kept exclusive by hand: choose() and set_alignment() set all of them each time.
 */
#include "ui/widgets/image_settings_form.h"

#include "ui/components/theme_manager.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <cmath>

namespace vonnel {

namespace {

// The special text replaces the number at the spin box's minimum, so "Auto" stands for 0, and the
// range has to start there for width() and height() to read it as unset.
QSpinBox* sizeSpin(QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(0, 2000);
    // Its own minimum holds "Auto" and four digits in the current font and theme; a fixed one cut them.
    spin->setSpecialValueText(QStringLiteral("Auto"));
    return spin;
}

} // namespace

ImageSettingsForm::ImageSettingsForm(QWidget* parent) : QGroupBox(QStringLiteral("Image Settings"), parent) {
    auto* form = new QFormLayout(this);
    form->setSpacing(scaled(12));
    form->setContentsMargins(scaled(12), scaled(16), scaled(12), scaled(12));
    m_alt = new QLineEdit(this);
    m_alt->setPlaceholderText(QStringLiteral("Describe the image for screen readers"));
    form->addRow(QStringLiteral("Alt Text:"), m_alt);

    auto* dims = new QHBoxLayout();
    dims->setContentsMargins(0, 0, 0, 0);
    dims->setSpacing(scaled(8));
    m_width = sizeSpin(this);
    m_height = sizeSpin(this);
    auto* widthLabel = new QLabel(QStringLiteral("Width:"), this);
    widthLabel->setBuddy(m_width);
    dims->addWidget(widthLabel);
    dims->addWidget(m_width);
    dims->addWidget(new QLabel(QStringLiteral("px"), this));
    dims->addSpacing(scaled(20));
    auto* heightLabel = new QLabel(QStringLiteral("Height:"), this);
    heightLabel->setBuddy(m_height);
    dims->addWidget(heightLabel);
    dims->addWidget(m_height);
    dims->addWidget(new QLabel(QStringLiteral("px"), this));
    dims->addStretch();
    form->addRow(QStringLiteral("Dimensions:"), dims);

    auto* aligns = new QHBoxLayout();
    aligns->setContentsMargins(0, 0, 0, 0);
    aligns->setSpacing(scaled(8));
    for (auto [button, text] : {std::pair{&m_left, "Left"}, {&m_center, "Center"}, {&m_right, "Right"}}) {
        *button = new QPushButton(QString::fromLatin1(text), this);
        (*button)->setCheckable(true);
        (*button)->setMinimumWidth(scaled(60));
        QPushButton* b = *button;
        // The button toggles itself before clicked arrives, so a click on the checked one has just
        // unchecked it; choose() checks it again, and a click can never leave the group without a
        // choice.
        connect(b, &QPushButton::clicked, this, [this, b] { choose(b); });
        aligns->addWidget(b);
    }
    aligns->addStretch();
    form->addRow(QStringLiteral("Alignment:"), aligns);

    connect(m_alt, &QLineEdit::textChanged, this, &ImageSettingsForm::changed);
    connect(m_width, &QSpinBox::valueChanged, this, &ImageSettingsForm::changed);
    connect(m_height, &QSpinBox::valueChanged, this, &ImageSettingsForm::changed);
}

void ImageSettingsForm::choose(QPushButton* button) {
    for (QPushButton* b : {m_left, m_center, m_right})
        b->setChecked(b == button);
    emit changed();
}

// The match is exact and case-sensitive; any other word gives a null pointer, which callers must
// check for.
QPushButton* ImageSettingsForm::align_button(const QString& align) const {
    if (align == QLatin1String("left"))
        return m_left;
    if (align == QLatin1String("center"))
        return m_center;
    if (align == QLatin1String("right"))
        return m_right;
    return nullptr;
}

QString ImageSettingsForm::alt_text() const {
    return m_alt->text();
}

// 0 becomes no value, 300 becomes 300.
std::optional<int> ImageSettingsForm::width() const {
    return m_width->value() ? std::optional<int>(m_width->value()) : std::nullopt;
}

std::optional<int> ImageSettingsForm::height() const {
    return m_height->value() ? std::optional<int>(m_height->value()) : std::nullopt;
}

QString ImageSettingsForm::alignment() const {
    if (m_left->isChecked())
        return QStringLiteral("left");
    if (m_right->isChecked())
        return QStringLiteral("right");
    return QStringLiteral("center");
}

void ImageSettingsForm::set_alignment(const QString& align) {
    QPushButton* chosen = align_button(align);
    // For an unknown word chosen is null and equals none of the buttons, so all end up unchecked
    // and alignment() reads "center". setChecked() does not emit clicked, so choose() is not
    // called and changed() goes out once.
    for (QPushButton* b : {m_left, m_center, m_right})
        b->setChecked(b == chosen);
    emit changed();
}

// 1536 bytes are 1.5 and give 2; 2560 bytes are 2.5 and also give 2; 500 bytes give 0.
qint64 image_kilobytes(qint64 bytes) {
    return qint64(std::nearbyint(double(bytes) / 1024.0));
}

// The name becomes a style sheet selector, in which Qt writes the "::" of a namespace as "--", so
// callers pass names like "vonnel--ImageManagerDialog".
QString image_dialog_style(const char* class_name) {
    return QStringLiteral("%1 { border: 2px solid #666; background-color: #f8f8f8; }").arg(QLatin1String(class_name));
}

} // namespace vonnel
