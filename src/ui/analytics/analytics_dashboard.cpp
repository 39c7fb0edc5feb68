#include "ui/analytics/analytics_dashboard.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

AnalyticsDashboard::AnalyticsDashboard(Session& session, QWidget* parent) : QWidget(parent), m_session(session) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Analytics"), this);
    title->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold;"));
    layout->addWidget(title);
    auto* subscribers = new QPushButton(QStringLiteral("Total Subscribers"), this);
    subscribers->setObjectName(QStringLiteral("subscribersCard"));
    auto* campaigns = new QPushButton(QStringLiteral("Active Campaigns"), this);
    campaigns->setObjectName(QStringLiteral("campaignsCard"));
    layout->addWidget(subscribers);
    layout->addWidget(campaigns);
    layout->addStretch();
    connect(subscribers, &QPushButton::clicked, this, &AnalyticsDashboard::subscribers_clicked);
    connect(campaigns, &QPushButton::clicked, this, &AnalyticsDashboard::campaigns_clicked);
}

} // namespace vonnel
