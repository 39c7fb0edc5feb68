/*
 * Builds a static page that greets the user, lists the four setup stages and gives a time
 * estimate. The constructor lays out the labels and marks the page valid at once, since there is
 * no input to check. Saving the page stores nothing and just logs that it was completed.
 */
#include "ui/wizards/welcome_step.h"

#include "ui/components/theme_colours.h"
#include "utils/logging.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vonnel {

WelcomeStep::WelcomeStep(QWidget* parent) : BaseWizardStep(parent) {
    // A virtual call made while BaseWizardStep is being constructed would not reach this class's
    // override, so the page is built from its own constructor.
    _setup_ui();
    set_valid(true);
}

void WelcomeStep::_setup_ui() {
    // Runs before main_layout() is used, so the base class's own setup is done by the time labels
    // are added.
    BaseWizardStep::_setup_ui();
    QVBoxLayout* layout = main_layout();
    auto* heading = new QLabel(QStringLiteral("Welcome to Non-Profit Vonnel!"), this);
    set_themed_style_sheet(heading, QStringLiteral("font-size: 1.8em; font-weight: bold; color: #2c3e50;"));
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    layout->addSpacing(20);
    auto* intro = new QLabel(QStringLiteral("This wizard will help you set up your email management system in just a "
                                            "few minutes. We'll guide you through:"),
                             this);
    set_themed_style_sheet(intro, QStringLiteral("font-size: 1.1em;"));
    intro->setAlignment(Qt::AlignCenter);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addSpacing(20);

    const char* const items[][2] = {
        {"1. Database Setup", "Initialize your subscriber database"},
        {"2. Email Configuration", "Configure your email provider settings"},
        {"3. Sender Information", "Set up your sender name and email"},
        {"4. Import Subscribers", "Optionally import your existing contacts"},
    };
    // Each pair becomes a block of its own, indented by side margins of 40; item[0] is the bold
    // line and item[1] the grey one under it.
    for (const auto& item : items) {
        auto* block = new QWidget(this);
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(40, 5, 40, 5);
        auto* title = new QLabel(QString::fromUtf8(item[0]), block);
        set_themed_style_sheet(title, QStringLiteral("font-size: 1.1em; font-weight: bold;"));
        auto* text = new QLabel(QString::fromUtf8(item[1]), block);
        set_themed_style_sheet(text, QStringLiteral("font-size: 0.9em; color: #666;"));
        blockLayout->addWidget(title);
        blockLayout->addWidget(text);
        layout->addWidget(block);
    }
    layout->addSpacing(20);
    auto* time = new QLabel(QStringLiteral("Estimated time: 5-10 minutes"), this);
    set_themed_style_sheet(time, QStringLiteral("font-size: 0.9em; color: #888; font-style: italic;"));
    time->setAlignment(Qt::AlignCenter);
    layout->addWidget(time);
    // The stretch takes up spare height, which keeps the labels together at the top.
    layout->addStretch();
}

bool WelcomeStep::save() {
    get_logger("vonnel_app.ui.wizards.welcome_step")->info("Welcome step completed");
    return true;
}

} // namespace vonnel
