/*
 * Runs a Python server as a child process and exchanges files with it in a temporary folder. The
 * constructor blocks until the child prints its port; on failure the port stays 0 and the error
 * text is set. After that, script() and go_offline() write files for the child, and requests()
 * reads back the log found in the same folder. The destructor stops the process before the folder
 * is deleted.
 */
#include "support/sendgrid_standin.h"
#include "vonnel_paths.h"
#include "support/peer_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

namespace vonnel::test {

SendGridStandin::SendGridStandin() : m_process(std::make_unique<QProcess>()) {
    // With separate channels, stderr output cannot mix into the lines searched for the port, yet
    // remains available for the error message.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    m_process->start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(VONNEL_TEST_SUPPORT_DIR "/sendgrid_standin.py"), m_dir.path()});
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("python3 did not start: ") + m_process->errorString();
        return;
    }
    QDeadlineTimer deadline(15000);
    QByteArray out;
    while (!deadline.hasExpired()) {
        // canReadLine() comes first because waitForReadyRead() waits for new data and would miss a
        // line that is already buffered.
        if (m_process->canReadLine() || m_process->waitForReadyRead(int(deadline.remainingTime()))) {
            while (m_process->canReadLine()) {
                const QByteArray line = m_process->readLine().trimmed();
                if (line.startsWith("PORT ")) {
                    // "PORT 43817" gives 43817: the prefix with its space is five characters.
                    m_port = quint16(line.mid(5).toUInt());
                    return;
                }
                // Other lines are kept so that the error message can show what the child said
                // before it failed.
                out += line + '\n';
            }
        }
        // A child that has exited will print no port, so there is no point in waiting out the 15
        // seconds.
        if (m_process->state() != QProcess::Running)
            break;
    }
    m_error = QStringLiteral("stand-in did not get ready: ") + QString::fromUtf8(out) +
              QString::fromUtf8(m_process->readAllStandardError());
}

SendGridStandin::~SendGridStandin() {
    stopPeerProcess(m_process.get());
}

QString SendGridStandin::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/v3").arg(m_port);
}

void SendGridStandin::script(const QString& methodAndPath, const QList<Answer>& answers) {
    script(QMap<QString, QList<Answer>>{{methodAndPath, answers}});
}

void SendGridStandin::script(const QMap<QString, QList<Answer>>& routes) {
    QJsonObject jsonRoutes;
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        QJsonArray list;
        for (const Answer& a : it.value()) {
            QJsonObject headers;
            for (const auto& [k, v] : a.headers)
                headers.insert(k, v);
            QJsonObject o{{QStringLiteral("status"), a.status},
                          {QStringLiteral("headers"), headers},
                          {QStringLiteral("body"), QString::fromUtf8(a.body)}};
            if (a.stall_seconds > 0)
                o.insert(QStringLiteral("stall"), a.stall_seconds);
            if (a.reset)
                o.insert(QStringLiteral("reset"), true);
            list.append(o);
        }
        jsonRoutes.insert(it.key(), list);
    }
    // The number grows with each call, so two scripts with identical routes still differ in the
    // file. The first script has gen 1.
    const QJsonObject doc{{QStringLiteral("gen"), ++m_generation}, {QStringLiteral("routes"), jsonRoutes}};
    // QSaveFile writes to a temporary file and renames it on commit, so a reader finds either the
    // whole old script or the whole new one.
    QSaveFile f(m_dir.filePath(QStringLiteral("script.json")));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(doc).toJson());
        f.commit();
    }
}

void SendGridStandin::go_offline(double seconds) {
    const QString ack = m_dir.filePath(QStringLiteral("offline.ack"));
    // An acknowledgement left by an earlier call must go before the new request is written, or the
    // wait below would end at once.
    QFile::remove(ack);
    QSaveFile f(m_dir.filePath(QStringLiteral("offline")));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QByteArray::number(seconds));
        f.commit();
    }
    // Polls every 10 ms for the acknowledgement file and gives up after ten seconds.
    QDeadlineTimer until(10000);
    while (!QFile::exists(ack) && !until.hasExpired())
        QThread::msleep(10);
}

QList<SendGridStandin::Request> SendGridStandin::requests() const {
    QList<Request> out;
    QFile f(m_dir.filePath(QStringLiteral("requests.jsonl")));
    // A log file that does not exist or cannot be opened counts as no requests.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Splitting text that ends in a newline leaves an empty last piece, which is skipped.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        Request r;
        r.method = o.value(QLatin1String("method")).toString();
        r.path = o.value(QLatin1String("path")).toString();
        const QJsonObject headers = o.value(QLatin1String("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            r.headers.insert(it.key(), it.value().toString());
        r.body = o.value(QLatin1String("body")).toString().toUtf8();
        out.append(r);
    }
    return out;
}

} // namespace vonnel::test
