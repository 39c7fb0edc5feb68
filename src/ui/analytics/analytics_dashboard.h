#pragma once

#include <QWidget>

namespace vonnel {

class Session;

// The analytics page. Its metrics come with the analytics work; the main window relies on the card signals.
class AnalyticsDashboard : public QWidget {
    Q_OBJECT
public:
    explicit AnalyticsDashboard(Session& session, QWidget* parent = nullptr);

signals:
    void subscribers_clicked();
    void campaigns_clicked();

private:
    Session& m_session;
};

} // namespace vonnel
