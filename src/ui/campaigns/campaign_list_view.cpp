#include "ui/campaigns/campaign_list_view.h"

#include "models/database.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

CampaignListView::CampaignListView(Session& session, QWidget* parent) : QWidget(parent), m_session(session) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Campaigns"), this);
    title->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold;"));
    layout->addWidget(title);
    auto* create = new QPushButton(QStringLiteral("+ New Campaign"), this);
    connect(create, &QPushButton::clicked, this, &CampaignListView::create_requested);
    layout->addWidget(create);
    m_summary = new QLabel(this);
    layout->addWidget(m_summary);
    layout->addStretch();
    refresh();
}

void CampaignListView::refresh() {
    const qint64 total = m_session.scalarInt("SELECT count(*) FROM campaigns").value_or(0);
    m_summary->setText(QStringLiteral("%1 campaigns").arg(total));
}

} // namespace vonnel
