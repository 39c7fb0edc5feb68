#include "ui/settings/settings_view.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vonnel {

SettingsView::SettingsView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Settings"), this);
    title->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold;"));
    layout->addWidget(title);
    layout->addStretch();
}

void SettingsView::cleanup() {
    // No connection test can run yet, so there is nothing to stop.
}

} // namespace vonnel
