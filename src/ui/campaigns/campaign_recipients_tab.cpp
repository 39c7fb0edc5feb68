#include "ui/campaigns/campaign_recipients_tab.h"

#include "ui/components/theme_colours.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vonnel {

CampaignRecipientsTab::CampaignRecipientsTab(qint64 consented, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    auto* sendTo = new QGroupBox(QStringLiteral("Send To"), this);
    auto* sendLayout = new QVBoxLayout(sendTo);
    m_group = new QButtonGroup(this);
    m_all = new QRadioButton(QStringLiteral("All Active Subscribers"), sendTo);
    m_all->setChecked(true);
    m_group->addButton(m_all, 0);
    sendLayout->addWidget(m_all);
    m_consent = new QLabel(QStringLiteral("  (%1 subscribers with consent)").arg(consented), sendTo);
    set_themed_style_sheet(m_consent, QStringLiteral("color: #7f8c8d; margin-left: 24px;"));
    sendLayout->addWidget(m_consent);
    sendLayout->addSpacing(8);
    m_segment = new QRadioButton(QStringLiteral("Specific Segment"), sendTo);
    m_group->addButton(m_segment, 1);
    sendLayout->addWidget(m_segment);
    auto* comboRow = new QHBoxLayout();
    comboRow->setContentsMargins(24, 0, 0, 0);
    m_segmentCombo = new QComboBox(sendTo);
    m_segmentCombo->setMinimumWidth(250);
    // Segment names can be long; the list elides them instead of widening the editor past the screen.
    m_segmentCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_segmentCombo->setMinimumContentsLength(30);
    m_segmentCombo->setEnabled(false);
    comboRow->addWidget(m_segmentCombo);
    comboRow->addStretch();
    sendLayout->addLayout(comboRow);
    column->addWidget(sendTo);
    auto* summary = new QGroupBox(QStringLiteral("Summary"), this);
    auto* summaryLayout = new QVBoxLayout(summary);
    m_summary = new QLabel(QStringLiteral("Will send to all active subscribers"), summary);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    set_themed_style_sheet(m_summary, QStringLiteral("font-size: 1em;"));
    summaryLayout->addWidget(m_summary);
    column->addWidget(summary);
    column->addStretch();
}

} // namespace vonnel
