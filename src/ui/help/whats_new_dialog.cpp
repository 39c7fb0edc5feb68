#include "ui/help/whats_new_dialog.h"

#include "services/settings_manager.h"
#include "utils/logging.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace vonnel {

WhatsNewDialog::WhatsNewDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("What's New in Quarrin Vonnel %1").arg(QLatin1String(APP_VERSION)));
    setMinimumSize(550, 450);
    resize(600, 500);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    m_browser = new QTextBrowser(this);
    m_browser->setOpenExternalLinks(true);
    m_browser->setHtml(QStringLiteral("<h1>What's New in %1</h1><p>No release notes available for this version.</p>")
                           .arg(QLatin1String(APP_VERSION)));
    layout->addWidget(m_browser, 1);
    m_dontShow = new QCheckBox(QStringLiteral("Don't show again for this version"), this);
    layout->addWidget(m_dontShow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons->button(QDialogButtonBox::Close), &QPushButton::clicked, this, &WhatsNewDialog::onClose);
    layout->addWidget(buttons);
}

bool WhatsNewDialog::should_show() {
    const QString seen = get_settings_manager()->get_value(QLatin1String(SETTINGS_KEY)).toString();
    return seen != QLatin1String(APP_VERSION);
}

void WhatsNewDialog::onClose() {
    if (m_dontShow->isChecked())
        markSeen();
    reject();
}

void WhatsNewDialog::markSeen() {
    try {
        get_settings_manager()->set_value(QLatin1String(SETTINGS_KEY), QString::fromLatin1(APP_VERSION));
    } catch (const std::exception& e) {
        get_logger("vonnel_app.ui.help.whats_new_dialog")->warn("Failed to store seen version: {}", e.what());
    }
}

} // namespace vonnel
