#pragma once

#include <QWidget>

namespace vonnel {

class Session;

// The segment page: every segment with its rule and member counts.
class SegmentListView : public QWidget {
    Q_OBJECT
public:
    explicit SegmentListView(Session& session, QWidget* parent = nullptr);

public slots:
    void refresh();

signals:
    void create_requested();
    void edit_requested(qint64 segment_id);
    // Emitted after the user confirmed and before anything is deleted: the receiver deletes.
    void delete_requested(qint64 segment_id);

private:
    Session& m_session;
};

} // namespace vonnel
