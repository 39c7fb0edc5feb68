#include "ui/campaigns/campaign_preview_panel.h"

#include "ui/components/button_style.h"
#include "ui/components/clamped_label.h"
#include "ui/components/theme_colours.h"
#include "ui/widgets/safe_text_browser.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

CampaignPreviewPanel::CampaignPreviewPanel(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The bars above the email close together, with little margin: on a tab of its own at the largest text size
    // the email keeps a dozen lines of the screen's height.
    column->setSpacing(0);
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("previewHeaderBar"));
    header->setAttribute(Qt::WA_StyledBackground);
    set_themed_style_sheet(
        header, QStringLiteral("#previewHeaderBar { background-color: #ecf0f1; border-bottom: 1px solid #bdc3c7; }"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 4, 8, 4);
    auto* title = new QLabel(QStringLiteral("Email Preview"), header);
    set_themed_style_sheet(title, QStringLiteral("font-size: 1.1em; font-weight: bold;"));
    headerRow->addWidget(title);
    headerRow->addStretch();
    m_refresh = new QPushButton(QStringLiteral("Refresh Preview"), header);
    m_refresh->setAutoDefault(false);
    set_themed_style_sheet(m_refresh, action_button_style("#7f8c8d", "#95a5a6", "6px 12px"));
    headerRow->addWidget(m_refresh);
    column->addWidget(header);

    // Subject and sender as a mail program lists them: a long subject takes two lines at most and ends with "…",
    // whole in its tooltip; each value as tall as its lines, so nothing is cut above or below.
    auto* info = new QWidget(this);
    auto* infoForm = new QFormLayout(info);
    infoForm->setContentsMargins(8, 4, 8, 4);
    infoForm->setSpacing(4);
    infoForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_subject = new ClampedLabel(2, info);
    set_themed_style_sheet(m_subject, QStringLiteral("font-weight: bold;"));
    m_subject->setText(QStringLiteral("(No subject)"));
    m_from = new ClampedLabel(1, info);
    m_from->setText(QStringLiteral("(No sender)"));
    infoForm->addRow(QStringLiteral("Subject:"), m_subject);
    infoForm->addRow(QStringLiteral("From:"), m_from);
    info->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum); // the room left goes to the preview
    column->addWidget(info);
    m_browser = new SafeTextBrowser(this);
    m_browser->setAccessibleName(title->text());
    // Tab goes on to the next control: inside, it would stop at each of the email's links, unannounced.
    m_browser->setTabChangesFocus(true);
    column->addWidget(m_browser, 1);
}

} // namespace vonnel
