#pragma once

#include "utils/date_time.h"
#include "utils/logging.h"

#include <QHash>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QThread;

namespace vonnel {

class SegmentCountWorker;
class SegmentRepository;
class Session;

// The segment page: every segment with its rule and member counts. It changes nothing itself: it reports the
// user's wishes and the main window acts, then calls refresh(). Member counts are computed on a worker thread
// with a session of its own; until they arrive a cached count is shown with the time it was computed.
class SegmentListView : public QWidget {
    Q_OBJECT
public:
    explicit SegmentListView(Session& session, QWidget* parent = nullptr);
    ~SegmentListView() override;

    QListWidget* list() const { return m_list; }
    QFrame* empty_state() const { return m_emptyState; }
    QPushButton* new_button() const { return m_newButton; }
    QPushButton* edit_button() const { return m_editButton; }
    QPushButton* delete_button() const { return m_deleteButton; }
    QPushButton* create_first_button() const { return m_createFirstButton; }
    // True while member counts of the last refresh are still being computed.
    bool counting() const { return m_pending > 0; }

public slots:
    void refresh();

signals:
    void create_requested();
    void edit_requested(qint64 segment_id);
    // Emitted after the user confirmed and before anything is deleted: the receiver deletes.
    void delete_requested(qint64 segment_id);
    // Every member count of the last refresh is shown.
    void member_counts_ready();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QString name;
        QString description;
        qint64 rules = 0;
        std::optional<qint64> members;
        bool fresh = false;
        OptDateTime countedAt;
    };
    void buildUi();
    void showText(QListWidgetItem* item);
    std::optional<qint64> selectedId() const;
    void onEdit();
    void onDelete();
    void onContextMenu(const QPoint& pos);
    void onCounted(int generation, qint64 segment_id, qint64 count, bool ok, const QString& error);
    void onCountsFinished(int generation);
    void startCounting(std::vector<qint64> ids);
    void stopCounting();

    Session& m_session;
    std::unique_ptr<SegmentRepository> m_repository;
    Logger m_logger;

    QListWidget* m_list = nullptr;
    QFrame* m_emptyState = nullptr;
    QPushButton* m_newButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_createFirstButton = nullptr;

    QHash<qint64, Entry> m_entries;
    QHash<qint64, QListWidgetItem*> m_items;
    int m_generation = 0;
    int m_pending = 0;
    struct Run {
        QThread* thread;
        SegmentCountWorker* worker;
    };
    std::vector<Run> m_runs;
};

} // namespace vonnel
