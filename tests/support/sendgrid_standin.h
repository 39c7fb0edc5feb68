#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace vonnel::test {

// A local stand-in for the SendGrid endpoints (tests/support/sendgrid_standin.py) on a free loopback port.
// It records every request and answers from a script, or with defaults: 202 with an X-Message-Id for a
// mail send, 200 for the profile, {"enabled": false} for the tracking settings, [] for suppressions.
class SendGridStandin {
public:
    struct Answer {
        int status = 200;
        QList<QPair<QString, QString>> headers;
        QByteArray body;
        double stall_seconds = 0; // wait this long before answering
        bool reset = false;       // read the request, then reset the connection without an answer

        static Answer of(int status, const QByteArray& body = QByteArray(), double stall_seconds = 0) {
            Answer a;
            a.status = status;
            a.body = body;
            a.stall_seconds = stall_seconds;
            return a;
        }
        static Answer connection_reset() {
            Answer a;
            a.reset = true;
            return a;
        }
    };
    struct Request {
        QString method;
        QString path;
        QMap<QString, QString> headers; // names in lower case
        QByteArray body;
    };

    SendGridStandin();
    ~SendGridStandin();
    SendGridStandin(const SendGridStandin&) = delete;
    SendGridStandin& operator=(const SendGridStandin&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>/v3"
    QString baseUrl() const;

    // Answers for one request kind, e.g. "POST /v3/mail/send", given in turn; the last one repeats.
    // "GET /v3/messages" answers the Email Activity read whatever its query string (default: no messages).
    // Replaces every earlier script.
    void script(const QString& methodAndPath, const QList<Answer>& answers);
    void script(const QMap<QString, QList<Answer>>& routes);
    QList<Request> requests() const;
    // From its return on, connections to the port are refused for this long (nothing listens), then it listens
    // again on the same port.
    void go_offline(double seconds);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
    int m_generation = 0;
};

} // namespace vonnel::test
