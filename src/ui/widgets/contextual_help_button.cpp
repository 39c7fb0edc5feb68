#include "ui/widgets/contextual_help_button.h"

namespace vonnel {

ContextualHelpButton::ContextualHelpButton(const QString& help_topic, const QString& tooltip_text, QWidget* parent)
    : QPushButton(QStringLiteral("?"), parent), m_topic(help_topic) {
    setFixedSize(20, 20);
    setToolTip(tooltip_text);
    setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #999; border-radius: 10px;"
                                 " background-color: #f0f0f0; font-weight: bold; font-size: 12px; }"
                                 "QPushButton:hover { background-color: #e0e0e0; border-color: #666; }"
                                 "QPushButton:pressed { background-color: #d0d0d0; }"));
    connect(this, &QPushButton::clicked, this, [this] { emit help_clicked(m_topic); });
}

} // namespace vonnel
