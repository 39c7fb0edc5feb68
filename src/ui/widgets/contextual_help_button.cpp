/*
 * Builds a fixed-size round button whose click is passed on as help_clicked with the topic stored
 * at construction; showing the help is left to whoever connects to that signal.
 */
#include "ui/widgets/contextual_help_button.h"

#include "ui/components/theme_colours.h"

namespace vonnel {

ContextualHelpButton::ContextualHelpButton(const QString& help_topic, const QString& tooltip_text, QWidget* parent)
    : QPushButton(QStringLiteral("?"), parent), m_topic(help_topic) {
    setFixedSize(20, 20);
    setToolTip(tooltip_text);
    // The 10px radius is half of the fixed 20px side, which makes the square button a circle;
    // change the two together.
    set_themed_style_sheet(this, QStringLiteral("QPushButton { border: 1px solid #999; border-radius: 10px;"
                                                " background-color: #f0f0f0; font-weight: bold; font-size: 0.9em; }"
                                                "QPushButton:hover { background-color: #e0e0e0; border-color: #666; }"
                                                "QPushButton:pressed { background-color: #d0d0d0; }"));
    connect(this, &QPushButton::clicked, this, [this] { emit help_clicked(m_topic); });
}

} // namespace vonnel
