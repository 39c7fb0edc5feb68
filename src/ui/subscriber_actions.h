#pragma once

#include "ui/dialogs/delete_request.h"
#include "ui/dialogs/edit_subscriber_data.h"
#include "ui/dialogs/subscriber_form_data.h"

#include <QList>
#include <QObject>
#include <QString>

class QMainWindow;

namespace vonnel {

class Session;
class SubscriberRepository;

// The main window's subscriber commands: add, edit and delete with their dialogs, and the import and export of
// the list. The window's status bar tells what came of each.
class SubscriberActions : public QObject {
    Q_OBJECT
public:
    // window: the parent of the dialogs and the status bar told; the actions live as its child.
    SubscriberActions(Session& session, SubscriberRepository& subscribers, QMainWindow* window);

    void add();
    bool save_new(const SubscriberFormData& data, QString* error = nullptr);
    void edit(qint64 subscriber_id);
    bool save_updated(const EditSubscriberData& data, QString* error = nullptr);
    // Asks, then deletes.
    void remove(const QList<qint64>& subscriber_ids);
    // The count of rows deleted, -1 when the write failed.
    int delete_subscribers(const DeleteRequest& request);
    void import();
    void import_completed(int count);
    void export_subscribers();
    void export_completed(int count);

signals:
    // The list and its counts changed.
    void subscribers_changed();

private:
    void raiseWindow();

    Session& m_session;
    SubscriberRepository& m_subscribers;
    QMainWindow* m_window;
};

} // namespace vonnel
