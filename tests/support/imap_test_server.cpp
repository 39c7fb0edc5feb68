/*
 * Runs a private dovecot out of a temporary folder and manages its mailboxes through doveadm.
 * Construction does all the setup in order: accounts and folders, certificate, ports,
 * configuration, then the process, and it blocks until both ports accept connections. A setup step
 * that gives up leaves its reason in the error text and the server marked as not running. The
 * later mailbox calls start doveadm with the same configuration file, so they reach the same mail
 * store as the server, and each blocks until its command ends.
 */
#include "support/imap_test_server.h"
#include "support/closed_port.h"
#include "support/peer_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vonnel::test {

namespace {

// A short write counts as failure too, and earlier content is replaced.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace

// Failure does not throw: callers check isRunning() and read errorString().
ImapTestServer::ImapTestServer() {
    m_running = start();
}

// The process is stopped here, before the members go, so the temporary folder still exists while
// dovecot shuts down.
ImapTestServer::~ImapTestServer() {
    stopPeerProcess(m_process.get());
}

bool ImapTestServer::start() {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString dir = m_dir.path();
    // dovecot refuses uid 0 as mail user: as root the mailbox belongs to nobody.
    const bool root = geteuid() == 0;
    QString mailUser, mailGroup, internalUser;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (root) {
        const passwd* pw = getpwnam("nobody");
        const group* gr = getgrnam("nogroup");
        if (!pw || !gr) {
            m_error = QStringLiteral("no nobody/nogroup account");
            return false;
        }
        // The mail home is handed to this account by the chown below, and the temporary folder
        // gets mode 0755 so that the account can pass through it.
        uid = pw->pw_uid;
        gid = gr->gr_gid;
        mailUser = QStringLiteral("nobody");
        mailGroup = QStringLiteral("nogroup");
        internalUser = QStringLiteral("nobody");
    } else {
        // Without root the server cannot switch accounts, so the user running the test serves as
        // mail user, login user and internal user alike. An id without a name gives an empty
        // string.
        const passwd* pw = getpwuid(uid);
        const group* gr = getgrgid(gid);
        mailUser = QString::fromLocal8Bit(pw ? pw->pw_name : "");
        mailGroup = QString::fromLocal8Bit(gr ? gr->gr_name : "");
        internalUser = mailUser;
    }
    ::chmod(QFile::encodeName(dir).constData(), 0755);
    for (const char* sub : {"run", "state", "home"})
        if (!QDir(dir).mkpath(QString::fromLatin1(sub))) {
            m_error = QStringLiteral("cannot make folders");
            return false;
        }
    // Only root needs the ownership change. Otherwise the folder already belongs to this user, and
    // a refused chown is ignored.
    if (::chown(QFile::encodeName(dir + QStringLiteral("/home")).constData(), uid, gid) != 0 && root) {
        m_error = QStringLiteral("cannot chown the mail home");
        return false;
    }

    // The same file is given to the server and read back by caCertificates().
    m_cert = dir + QStringLiteral("/cert.pem");
    const QString key = dir + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("3650"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), m_cert});
    // Also taken when openssl cannot be started or runs for over 30 seconds; the appended error
    // output may then be empty.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl failed: ") + QString::fromUtf8(openssl.readAllStandardError());
        return false;
    }

    m_plainPort = closedLoopbackPort();
    m_tlsPort = closedLoopbackPort();
    // Two separate requests may return the same number, and the two listeners cannot share one
    // port.
    while (m_tlsPort == m_plainPort)
        m_tlsPort = closedLoopbackPort();
    const QString passwd = dir + QStringLiteral("/passwd");
    // One line per account, as name:{PLAIN}password, written as UTF-8 so that the second account
    // keeps its non-ASCII bytes.
    writeFile(passwd, (user() + QStringLiteral(":{PLAIN}") + password() + QLatin1Char('\n') + otherUser() +
                       QStringLiteral(":{PLAIN}") + otherPassword() + QLatin1Char('\n'))
                          .toUtf8());

    m_conf = dir + QStringLiteral("/dovecot.conf");
    // The first arg() call fills %1 to %7 in one pass, then the two ports take %8 and %9 in turn;
    // %u is no Qt placeholder and reaches dovecot as the user name. Plain-text login is allowed
    // without TLS so that the plain port can be tested unencrypted, and the empty
    // auth_username_chars lifts the limit on characters, which the second account's name needs.
    const QString conf = QStringLiteral(R"(base_dir = %1/run
state_dir = %1/state
protocols = imap
listen = 127.0.0.1
ssl = yes
ssl_cert = <%2
ssl_key = <%3
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_username_chars =
default_internal_user = %4
default_login_user = %4
log_path = %1/dovecot.log
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u %5
}
userdb {
  driver = static
  args = uid=%6 gid=%7 home=%1/home/%u
}
mail_location = maildir:~/Maildir
service imap-login {
  inet_listener imap {
    port = %8
  }
  inet_listener imaps {
    port = %9
    ssl = yes
  }
}
)")
                             .arg(dir, m_cert, key, internalUser, passwd, mailUser, mailGroup)
                             .arg(m_plainPort)
                             .arg(m_tlsPort);
    writeFile(m_conf, conf.toUtf8());

    m_process = std::make_unique<QProcess>();
    // Merged channels let one readAll() return whatever dovecot printed, on either stream.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // A test that crashes must not leave its server behind.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -F keeps dovecot in the foreground. If it detached itself, this QProcess would no longer
    // hold the running server.
    m_process->start(QStringLiteral("dovecot"), {QStringLiteral("-F"), QStringLiteral("-c"), m_conf});
    if (!m_process->waitForStarted(5000)) {
        m_error = QStringLiteral("dovecot did not start: ") + m_process->errorString();
        return false;
    }
    // Being started does not yet mean listening, so both ports are probed for up to ten seconds.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("dovecot exited: ") + QString::fromUtf8(m_process->readAll());
            return false;
        }
        // The implicit TLS port is tried first and the plain one only after it answers; success
        // needs both in the same round. The probes only connect and are dropped at the end of the
        // round, with no handshake or login.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_tlsPort);
        if (probe.waitForConnected(200)) {
            QTcpSocket plain;
            plain.connectToHost(QHostAddress::LocalHost, m_plainPort);
            if (plain.waitForConnected(200))
                return true;
        }
        QThread::msleep(50);
    }
    m_error = QStringLiteral("dovecot did not listen in time");
    return false;
}

// Reads the file anew at each call; the list is empty if no certificate was written.
QList<QSslCertificate> ImapTestServer::caCertificates() const {
    return QSslCertificate::fromPath(m_cert);
}

// Runs one doveadm command with input on its standard input. A non-zero exit or more than 15
// seconds gives false and puts the error output in m_error; a command that never started leaves
// m_error as it was. On failure *out is untouched.
bool ImapTestServer::doveadm(const QStringList& args, const QByteArray& input, QByteArray* out) {
    QProcess p;
    p.start(QStringLiteral("doveadm"), QStringList{QStringLiteral("-c"), m_conf} + args);
    if (!p.waitForStarted(5000))
        return false;
    p.write(input);
    // Commands that read to the end of their input, such as save, would otherwise wait for more.
    p.closeWriteChannel();
    if (!p.waitForFinished(15000) || p.exitCode() != 0) {
        m_error = QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// The message travels on standard input, so its bytes need no quoting. It goes to the first
// account only.
bool ImapTestServer::save(const QByteArray& message, const QString& mailbox) {
    return doveadm({QStringLiteral("save"), QStringLiteral("-u"), user(), QStringLiteral("-m"), mailbox}, message);
}

bool ImapTestServer::createMailbox(const QString& mailbox) {
    return doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"), user(), mailbox}, {});
}

// An empty map can mean an empty mailbox or a failed command.
QMap<qint64, QString> ImapTestServer::flags(const QString& mailbox) {
    QByteArray out;
    QMap<qint64, QString> result;
    if (!doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), user(), QStringLiteral("uid flags"),
                  QStringLiteral("mailbox"), mailbox, QStringLiteral("all")},
                 {}, &out))
        return result;
    // Each uid line applies to the flags line after it: "uid: 7" followed by "flags: \Seen" stores
    // 7 with "\Seen". The -1 skips flags seen before any uid, and a message without flags is
    // stored with an empty string.
    qint64 uid = -1;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("uid: "))
            uid = line.mid(5).trimmed().toLongLong();
        else if (line.startsWith("flags:") && uid >= 0)
            result.insert(uid, QString::fromUtf8(line.mid(6).trimmed()));
    }
    return result;
}

} // namespace vonnel::test
