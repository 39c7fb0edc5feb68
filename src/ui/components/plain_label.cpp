#include "ui/components/plain_label.h"

#include "ui/components/theme_manager.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vonnel {

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void name_by_label(QLabel* label, QWidget* control) {
    label->setBuddy(control);
    QString name = label->text();
    name.replace(QLatin1String("&&"), QStringLiteral("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QStringLiteral("\x01"), QStringLiteral("&"));
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    control->setAccessibleName(name.trimmed());
}

void make_keyboard_readable(QLabel* label) {
    // The text cursor shows where the focus is; the text can be copied.
    label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByKeyboard |
                                   Qt::TextSelectableByMouse);
    // After the flags: setting them gives the label click focus only, and Tab would pass it by.
    label->setFocusPolicy(Qt::StrongFocus);
}

QWidget* labelled_field(QLabel* label, QWidget* field, QWidget* parent, int gap) {
    auto* pair = new QWidget(parent);
    auto* row = new QHBoxLayout(pair);
    row->setContentsMargins(0, 0, gap, 0);
    row->addWidget(label);
    row->addWidget(field);
    label->setBuddy(field); // the name a screen reader gives the field
    return pair;
}

QLabel* icon_label(QStyle::StandardPixmap icon, int side, const QString& meaning, QWidget* parent) {
    auto* label = new QLabel(parent);
    set_label_icon(label, icon, side, meaning);
    return label;
}

void set_label_icon(QLabel* label, QStyle::StandardPixmap icon, int side, const QString& meaning) {
    const int pixels = scaled(side);
    label->setPixmap(label->style()->standardIcon(icon, nullptr, label).pixmap(pixels, pixels));
    label->setToolTip(meaning);
    label->setAccessibleName(meaning);
}

} // namespace vonnel
