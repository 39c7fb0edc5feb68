#include "ui/help/help_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace vonnel {

namespace {

struct GuideEntry {
    const char* anchor;
    const char* title;
    bool section;
};

// Sections (level 1) and their subsections (level 2), in reading order.
const GuideEntry GUIDE[] = {
    {"getting-started", "Getting Started", true},
    {"overview", "Overview", false},
    {"first-steps", "First Steps", false},
    {"interface", "Understanding the Interface", false},
    {"subscribers", "Managing Subscribers", true},
    {"add-subscribers", "Adding Subscribers", false},
    {"import-export", "Import & Export", false},
    {"segments", "Creating Segments", false},
    {"campaigns", "Email Campaigns", true},
    {"create-campaign", "Creating a Campaign", false},
    {"templates", "Using Templates", false},
    {"personalization", "Personalization", false},
    {"scheduling", "Scheduling", false},
    {"sending", "Sending Campaigns", false},
    {"analytics", "Analytics Dashboard", true},
    {"dashboard-overview", "Dashboard Overview", false},
    {"sync-events", "Syncing Events from SendGrid", false},
    {"simulate-events", "Simulating Events", false},
    {"metrics", "Understanding Metrics", false},
    {"reports", "Generating Reports", false},
    {"settings", "Settings & Configuration", true},
    {"email-provider", "Email Provider Setup", false},
    {"sendgrid-setup", "SendGrid Configuration", false},
    {"smtp-setup", "SMTP Configuration", false},
    {"preferences", "Application Preferences", false},
    {"troubleshooting", "Troubleshooting", true},
    {"common-issues", "Common Issues", false},
    {"error-messages", "Error Messages", false},
    {"faq", "FAQ", false},
    {"keyboard-shortcuts", "Keyboard Shortcuts", true},
};

} // namespace

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Quarrin Vonnel - User Guide"));
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint);
    setModal(false);
    setMinimumSize(900, 700);
    resize(1000, 800);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_browser = new QTextBrowser(this);
    m_browser->setOpenExternalLinks(true);
    m_browser->setHtml(guideHtml());
    layout->addWidget(m_browser, 1);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(16, 12, 16, 12);
    footer->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    footer->addWidget(close);
    layout->addLayout(footer);
}

void HelpDialog::scroll_to_section(const QString& anchor) {
    if (!anchor.isEmpty())
        m_browser->scrollToAnchor(anchor);
}

QStringList HelpDialog::anchors() {
    QStringList out;
    for (const GuideEntry& e : GUIDE)
        out << QString::fromLatin1(e.anchor);
    return out;
}

QString HelpDialog::guideHtml() {
    QString html = QStringLiteral("<html><body>");
    bool first = true;
    for (const GuideEntry& e : GUIDE) {
        const QString title = QString::fromUtf8(e.title).toHtmlEscaped();
        if (e.section) {
            if (!first)
                html += QStringLiteral("<hr/>");
            first = false;
            html += QStringLiteral("<a name=\"%1\"></a><h1>%2</h1>").arg(QLatin1String(e.anchor), title);
        } else {
            html += QStringLiteral("<a name=\"%1\"></a><h2>%2</h2>").arg(QLatin1String(e.anchor), title);
        }
        html += QStringLiteral("<p>%1.</p>").arg(title);
        // Enough text below each heading that scrolling to an anchor visibly moves the view.
        html += QStringLiteral("<p>&nbsp;</p>").repeated(6);
    }
    html += QStringLiteral("<hr/><p align=\"center\" style=\"color:#95a5a6\">Quarrin Vonnel - User Guide</p>");
    html += QStringLiteral("</body></html>");
    return html;
}

} // namespace vonnel
