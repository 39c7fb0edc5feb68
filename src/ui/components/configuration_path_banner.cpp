/*
 * Shows a list of steps as a row of labels joined by arrows, completed steps in bold green and the
 * others in grey. The row is derived from m_steps alone: each change replaces that list and builds
 * all the labels again. The layout has to exist before the first rebuild.
 */
#include "ui/components/configuration_path_banner.h"

#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vonnel {

ConfigurationPathBanner::ConfigurationPathBanner(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("configurationPathBanner"));
    setFrameShape(QFrame::StyledPanel);
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(scaled(12), scaled(8), scaled(12), scaled(8));
    m_layout->setSpacing(scaled(8));
    // QLabel is itself a QFrame, so the selector names this object to keep the border and
    // background off the labels inside. It must match the object name set above.
    set_themed_style_sheet(
        this, QStringLiteral("QFrame#configurationPathBanner { background-color: #f8f9fa; border: 1px solid #e0e0e0; "
                             "border-radius: %1px; }")
                  .arg(scaled(4)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(scaled(40));
    rebuild();
}

void ConfigurationPathBanner::set_path_steps(const QList<Step>& steps) {
    m_steps = steps;
    rebuild();
}

void ConfigurationPathBanner::clear_path() {
    m_steps.clear();
    rebuild();
}

void ConfigurationPathBanner::rebuild() {
    // takeAt() hands over the item but deleting it leaves its widget alive, so both are deleted.
    // The stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto addLabel = [this](const QString& text, const QString& style, const char* name) {
        auto* label = new QLabel(text, this);
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::PlainText);
        set_themed_style_sheet(label, style);
        m_layout->addWidget(label);
    };
    if (m_steps.isEmpty()) {
        addLabel(QStringLiteral("Select an email provider to begin"),
                 QStringLiteral("color: #999; font-style: italic;"), "placeholder");
        m_layout->addStretch();
        return;
    }
    for (qsizetype i = 0; i < m_steps.size(); ++i) {
        // Arrows go before every step but the first: three steps give five labels.
        if (i > 0)
            addLabel(QStringLiteral("\u2192"), QStringLiteral("color: #999; font-size: 1.1em;"), "arrow");
        const auto& [name, completed] = m_steps[i];
        addLabel(name,
                 completed ? QStringLiteral("font-size: 1.1em; font-weight: bold; color: #27ae60;")
                           : QStringLiteral("font-size: 1.1em; font-weight: normal; color: #999;"),
                 completed ? "completedStep" : "pendingStep");
    }
    m_layout->addStretch();
}

} // namespace vonnel
