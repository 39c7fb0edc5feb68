#include "ui/navigation_sidebar.h"

#include "ui/components/theme_manager.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <utility>

namespace vonnel {

NavigationSidebar::NavigationSidebar(bool light, QWidget* parent) : QWidget(parent) {
    // Made in its splitter and styled before the list exists: a style sheet set on (or carried by a move of) a
    // parent re-polishes every child, and the list lays out all its items again on each re-polish.
    setObjectName(QStringLiteral("navigation"));
    setAttribute(Qt::WA_StyledBackground); // a subclass of QWidget draws its style sheet's background only so
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, scaled(16), 0, scaled(16));
    layout->setSpacing(scaled(8));
    m_title = new QLabel(QStringLiteral("Non-Profit Vonnel"), this);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);
    apply_style(light);
    m_list = new QListWidget(this);
    m_list->setAccessibleName(QStringLiteral("Navigation"));
    m_list->setSpacing(2);
    const std::pair<const char*, const char*> items[] = {
        {"Subscribers", "Manage your subscriber list"},
        {"Campaigns", "Create and send email campaigns"},
        {"Segments", "Create subscriber segments for targeted campaigns"},
        {"Analytics", "View campaign performance"},
        {"Settings", "Application settings"},
    };
    for (const auto& [text, tip] : items) {
        auto* item = new QListWidgetItem(QString::fromUtf8(text), m_list);
        item->setToolTip(QString::fromUtf8(tip));
    }
    m_list->setCurrentRow(0);
    // The list takes the sidebar's height, its items at the top: sharing it with a stretch, it hid items behind
    // a scroll bar once a large font made them taller than its share.
    layout->addWidget(m_list, 1);
}

void NavigationSidebar::apply_style(bool light) {
    const QString bg = light ? QStringLiteral("#ecf0f1") : QStringLiteral("#2c3e50");
    const QString border = light ? QStringLiteral("#bdc3c7") : QStringLiteral("#1a252f");
    const QString text = light ? QStringLiteral("#2c3e50") : QStringLiteral("#ecf0f1");
    const QString hover = light ? QStringLiteral("#d5dbdb") : QStringLiteral("#34495e");
    const QString selected = QLatin1String(SELECTION_BACKGROUND);
    setStyleSheet(
        QStringLiteral("QWidget#navigation { background-color: %1; border-right: 1px solid %2; }"
                       "QListWidget { background-color: transparent; border: none; color: %3; padding: %4px; }"
                       "QListWidget::item { padding: %5px %6px; border-radius: %7px; margin: %8px %9px; }"
                       "QListWidget::item:hover { background-color: %10; }"
                       "QListWidget::item:selected { background-color: %11; color: %12; }")
            .arg(bg, border, text)
            .arg(scaled(8))
            .arg(scaled(12))
            .arg(scaled(16))
            .arg(scaled(6))
            .arg(scaled(2))
            .arg(scaled(4))
            .arg(hover, selected, QLatin1String(SELECTION_TEXT)));
    m_title->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; padding: %2px;").arg(text).arg(scaled(16)));
}

} // namespace vonnel
