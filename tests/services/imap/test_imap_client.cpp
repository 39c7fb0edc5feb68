/*
 * Tests the IMAP client against two kinds of server: a real test server shared by the whole class,
 * and small local ones for cases that need a fixed script, silence or a closed port. A session
 * runs in the order connect, login, examine, search, fetch, logout, and the tests check both the
 * results and that the mailbox is left unchanged. Failures fall into two groups, connection errors
 * and protocol refusals, and the tests keep them apart by exception type.
 */
#include "services/imap/imap_client.h"
#include "support/closed_port.h"
#include "support/imap_test_server.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace vonnel;
using test::ImapTestServer;

namespace {

// Adds a line end after the body, which is why a fetched message is expected to end in "me too"
// and CRLF.
QByteArray message(const QByteArray& subject, const QByteArray& from, const QByteArray& body) {
    return "From: " + from + "\r\nTo: list@example.org\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

// A server that speaks a fixed script on one connection: greeting, then an answer per command verb.
// It runs on its own thread with blocking sockets and records the lines it was sent.
class ScriptedServer {
public:
    // The thread starts in the body because run() uses members declared after m_thread, which must
    // exist by then. The constructor then waits for the port, so a caller can connect at once;
    // port 0 means that listening failed.
    ScriptedServer(const QHostAddress& address, QByteArray greeting) : m_greeting(std::move(greeting)) {
        std::promise<quint16> listening;
        auto port = listening.get_future();
        m_thread = std::thread([this, address, &listening] { run(address, listening); });
        m_port = port.get();
    }
    // run() looks at m_stop between waits of 100 ms, so join() returns soon even when no client
    // ever came.
    ~ScriptedServer() {
        m_stop = true;
        m_thread.join();
    }
    bool listening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // Hands out a copy under the lock, since the server thread may still be appending.
    QList<QByteArray> received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    // The server and its socket are created here and not in the constructor because Qt sockets
    // belong to the thread that made them.
    void run(const QHostAddress& address, std::promise<quint16>& listening) {
        QTcpServer server;
        const bool ok = server.listen(address, 0);
        // Must be set on failure too, or the constructor would wait for ever.
        listening.set_value(ok ? server.serverPort() : 0);
        if (!ok)
            return;
        while (!m_stop && !server.waitForNewConnection(100)) {
        }
        if (m_stop)
            return;
        std::unique_ptr<QTcpSocket> s(server.nextPendingConnection());
        s->write(m_greeting);
        s->waitForBytesWritten(1000);
        // TCP may split or join commands, so bytes stay here until their CRLF arrives. "a1 LOG"
        // followed by "OUT\r\n" makes one line, and two commands in one read make two.
        QByteArray buffer;
        while (!m_stop && s->state() == QAbstractSocket::ConnectedState) {
            if (!s->waitForReadyRead(100))
                continue;
            buffer += s->readAll();
            qsizetype end;
            while ((end = buffer.indexOf("\r\n")) >= 0) {
                const QByteArray line = buffer.left(end);
                buffer.remove(0, end + 2);
                {
                    // The line is recorded before its answer is written, so a client that has its
                    // answer can count on finding the line in received().
                    std::lock_guard lock(m_mutex);
                    m_received << line;
                }
                // "a1 login x" gives the tag "a1" and the verb "LOGIN"; the answer must repeat the
                // tag for the client to match it to its command.
                const QByteArray tag = line.left(line.indexOf(' '));
                const QByteArray verb = line.mid(tag.size() + 1).split(' ').value(0).toUpper();
                // The list has no STARTTLS, so the client has no way to encrypt this connection.
                if (verb == "CAPABILITY")
                    s->write("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n" + tag + " OK done\r\n");
                else if (verb == "LOGOUT")
                    s->write("* BYE bye\r\n" + tag + " OK done\r\n");
                else
                    s->write(tag + " OK done\r\n");
                s->waitForBytesWritten(1000);
            }
        }
    }

    quint16 m_port = 0;
    QByteArray m_greeting;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    // Mutable because received() is const and still has to lock.
    mutable std::mutex m_mutex;
    QList<QByteArray> m_received;
};

// Takes the first IPv4 address that is not loopback; a machine without one gives nothing, and the
// caller skips that part.
std::optional<QHostAddress> nonLoopbackAddress() {
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    return std::nullopt;
}

} // namespace

class TestImapClient : public QObject {
    Q_OBJECT

    std::unique_ptr<ImapTestServer> m_server;

    // The tls flag picks both the port and the way of encrypting. The server's CA must be added
    // before connecting; untrustedCertificateIsRefused shows what happens without it.
    std::unique_ptr<ImapClient> client(bool tls, int timeoutMs = ImapClient::DEFAULT_TIMEOUT_MS) {
        auto c = std::make_unique<ImapClient>(QStringLiteral("localhost"),
                                              tls ? m_server->tlsPort() : m_server->plainPort(), tls, timeoutMs);
        c->add_ca_certificates(m_server->caCertificates());
        return c;
    }

private slots:
    // INBOX ends with three messages, two of them with the searched phrase in the subject, once
    // inside a longer one. The fourth goes to the other mailbox, so the hit counts of 2 and 1 tell
    // which folder was opened.
    void initTestCase() {
        m_server = std::make_unique<ImapTestServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        QVERIFY(m_server->save(message("Unsubscribe Request", "Ann <ann@example.org>", "please remove me")));
        QVERIFY(m_server->save(message("Re: Unsubscribe Request now", "bob@example.org", "me too")));
        QVERIFY(m_server->save(message("Newsletter feedback", "carl@example.org", "nice")));
        QVERIFY(m_server->createMailbox(QString::fromUtf8("D\xc3\xa9sabonnements & co")));
        QVERIFY(m_server->save(message("Unsubscribe Request", "dora@example.org", "x"),
                               QString::fromUtf8("D\xc3\xa9sabonnements & co")));
    }
    void cleanupTestCase() { m_server.reset(); }

    // Both ways of encrypting reach the same read-only session, and nothing in the mailbox changes.
    void readsWithoutChangingFlags_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("implicit TLS") << true;
        QTest::newRow("STARTTLS on the plain port") << false;
    }
    void readsWithoutChangingFlags() {
        QFETCH(bool, tls);
        const auto before = m_server->flags();
        QCOMPARE(before.size(), 3);
        auto c = client(tls);
        c->connect_to_server();
        QVERIFY(c->is_encrypted());
        c->login(ImapTestServer::user(), ImapTestServer::password());
        c->examine(QStringLiteral("INBOX"));
        const auto uids = c->uid_search_subject(QStringLiteral("Unsubscribe Request"));
        QVERIFY(uids.has_value());
        QCOMPARE(uids->size(), size_t(2));
        // The second hit is Bob's mail, found although the phrase stands between "Re:" and "now":
        // the search matches part of a subject.
        const auto raw = c->uid_fetch_message(uids->at(1));
        QVERIFY(raw.has_value());
        QVERIFY(raw->contains("From: bob@example.org\r\n"));
        QVERIFY(raw->endsWith("me too\r\n"));
        // A UID that no message has may come back as no value or as an empty message; both count
        // as nothing found.
        QVERIFY(!c->uid_fetch_message(9999).has_value() || c->uid_fetch_message(9999)->isEmpty());
        c->logout();
        // Comparing alone would pass if a message had been marked as seen beforehand, so the loop
        // below also looks for that flag itself.
        const auto after = m_server->flags();
        QCOMPARE(after, before);
        for (const QString& f : after)
            QVERIFY(!f.contains(QLatin1String("\\Seen")));
    }

    void nonAsciiCredentialsAndFolderNames() {
        auto c = client(true);
        c->connect_to_server();
        c->login(ImapTestServer::otherUser(), ImapTestServer::otherPassword());
        c->logout();

        c = client(true);
        c->connect_to_server();
        c->login(ImapTestServer::user(), ImapTestServer::password());
        // The name holds an accented letter, spaces and an ampersand, the character that starts an
        // encoded run in IMAP folder names.
        c->examine(QString::fromUtf8("D\xc3\xa9sabonnements & co"));
        const auto uids = c->uid_search_subject(QStringLiteral("Unsubscribe Request"));
        QVERIFY(uids.has_value());
        QCOMPARE(uids->size(), size_t(1));
        c->logout();
    }

    void mailboxNamesUseModifiedUtf7_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain") << QStringLiteral("INBOX") << QByteArray("INBOX");
        QTest::newRow("ampersand") << QStringLiteral("A&B") << QByteArray("A&-B");
        // Each run beyond ASCII is UTF-16 in Base64 between "&" and "-", with a comma in place of
        // the slash. The first two characters are the bytes 53 F0 53 17, in Base64 "U/BTFw",
        // written "&U,BTFw-". The slash between folders ends one run before the next begins.
        QTest::newRow("rfc example") << QString::fromUtf8(
                                            "~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e")
                                     << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
    }
    void mailboxNamesUseModifiedUtf7() {
        QFETCH(QString, name);
        QFETCH(QByteArray, encoded);
        QCOMPARE(ImapClient::encode_mailbox_name(name), encoded);
    }

    // A refused command leaves the connection usable: the right password is then accepted on the
    // same one.
    void refusalsAreProtocolErrors() {
        auto c = client(true);
        c->connect_to_server();
        QVERIFY_THROWS_EXCEPTION(ImapProtocolError, c->login(ImapTestServer::user(), QStringLiteral("wrong")));
        c->login(ImapTestServer::user(), ImapTestServer::password());
        QVERIFY_THROWS_EXCEPTION(ImapProtocolError, c->examine(QStringLiteral("NoSuchFolder")));
        // The search that follows a failed EXAMINE is refused, not fatal.
        QVERIFY(!c->uid_search_subject(QStringLiteral("Unsubscribe Request")).has_value());
        c->logout();
    }

    // No CA is added here. The message must speak of TLS, or some other connection failure could
    // pass for the refusal.
    void untrustedCertificateIsRefused() {
        ImapClient c(QStringLiteral("localhost"), m_server->tlsPort(), true);
        try {
            c.connect_to_server();
            QFAIL("a self-signed certificate was accepted");
        } catch (const ImapConnectionError& e) {
            QVERIFY2(e.message().contains(QLatin1String("TLS")), qPrintable(e.message()));
        }
    }

    void silentServerTimesOut() {
        QTcpServer silent; // accepts at the TCP level and never says a word
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        // The short limit of 300 ms keeps the test quick.
        ImapClient c(QStringLiteral("127.0.0.1"), silent.serverPort(), false, 300);
        try {
            c.connect_to_server();
            QFAIL("no time-out");
        } catch (const ImapConnectionError& e) {
            QVERIFY2(e.message().contains(QLatin1String("Timed out")), qPrintable(e.message()));
        }
    }

    void closedPortIsAConnectionError() {
        const quint16 port = test::closedLoopbackPort();
        QVERIFY(port != 0);
        ImapClient c(QStringLiteral("127.0.0.1"), port, false, 2000);
        QVERIFY_THROWS_EXCEPTION(ImapConnectionError, c.connect_to_server());
    }

    // Without TLS on offer, the password goes out only over loopback.
    void plainLoginOnlyOnLoopback() {
        const QByteArray greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] scripted\r\n";
        {
            ScriptedServer s(QHostAddress::LocalHost, greeting);
            QVERIFY(s.listening());
            ImapClient c(QStringLiteral("127.0.0.1"), s.port(), false, 5000);
            c.connect_to_server();
            QVERIFY(!c.is_encrypted());
            c.login(QStringLiteral("u"), QStringLiteral("p\"w"));
            c.logout();
            // The first line sent is already the LOGIN, since the greeting carried the
            // capabilities. The quote inside the password is escaped with a backslash, and
            // endsWith() leaves the tag open.
            QVERIFY(s.received().value(0).endsWith("LOGIN \"u\" \"p\\\"w\""));
        }
        const auto address = nonLoopbackAddress();
        if (!address)
            QSKIP("no address outside loopback on this machine");
        // The same script on an outside address: only the address differs, so the refusal can come
        // from nothing else.
        ScriptedServer s(*address, greeting);
        QVERIFY(s.listening());
        ImapClient c(address->toString(), s.port(), false, 5000);
        c.connect_to_server();
        try {
            c.login(QStringLiteral("u"), QStringLiteral("secret"));
            QFAIL("the password went out in clear");
        } catch (const ImapConnectionError& e) {
            QVERIFY2(e.message().contains(QLatin1String("unencrypted")), qPrintable(e.message()));
        }
        c.close();
        for (const QByteArray& line : s.received())
            QVERIFY(!line.contains("secret"));
    }

    void worksOnAWorkerThread() {
        bool ok = false;
        const quint16 port = m_server->tlsPort();
        const auto ca = m_server->caCertificates();
        // The client is created and used on the same thread, as its socket requires. The port and
        // the CA are read beforehand on the main thread.
        std::thread worker([&] {
            ImapClient c(QStringLiteral("localhost"), port, true);
            c.add_ca_certificates(ca);
            // An exception that left the thread function would end the whole program; caught here,
            // it leaves ok false unless the search had already succeeded.
            try {
                c.connect_to_server();
                c.login(ImapTestServer::user(), ImapTestServer::password());
                c.examine(QStringLiteral("INBOX"));
                ok = c.uid_search_subject(QStringLiteral("Unsubscribe Request"))
                         .value_or(std::vector<qint64>{})
                         .size() == 2;
                c.logout();
            } catch (...) {
            }
        });
        // Joining first makes it certain that the worker's write to ok is seen by the check.
        worker.join();
        QVERIFY(ok);
    }
};

QTEST_GUILESS_MAIN(TestImapClient)
#include "test_imap_client.moc"
