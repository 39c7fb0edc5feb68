#pragma once

#include <QWidget>

class QLabel;

namespace vonnel {

class Session;

// The campaign page. delete_requested is emitted only after the page has deleted and committed.
class CampaignListView : public QWidget {
    Q_OBJECT
public:
    explicit CampaignListView(Session& session, QWidget* parent = nullptr);

public slots:
    void refresh();

signals:
    void create_requested();
    void edit_requested(qint64 campaign_id);
    void send_requested(qint64 campaign_id);
    void delete_requested(qint64 campaign_id);

private:
    Session& m_session;
    QLabel* m_summary;
};

} // namespace vonnel
