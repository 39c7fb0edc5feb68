#pragma once

#include "ui/settings/tracking_state.h"

#include <QObject>
#include <QString>

namespace vonnel {

// Signs in to the SendGrid web API with a key and reads the account's subscription, click and open tracking,
// on a thread of its own (up to four requests of 30 s each).
class SendGridTestWorker : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool connected = false;
        bool unexpected = false; // an error other than a refused or failed connection
        QString message;         // the client's message when not connected, the error when unexpected
        TrackingState subscription = TrackingState::UNDETERMINED;
        TrackingState click = TrackingState::UNDETERMINED;
        TrackingState open = TrackingState::UNDETERMINED;
    };

    explicit SendGridTestWorker(QString api_key);

    // The work itself, on the calling thread.
    static Result test(const QString& api_key);

public slots:
    void run();

signals:
    void finished(const vonnel::SendGridTestWorker::Result& result);

private:
    QString m_apiKey;
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::SendGridTestWorker::Result)
