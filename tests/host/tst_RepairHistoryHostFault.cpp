// repair-history-host pushed to its limits: out of file descriptors (a child started with
// prlimit), at its cap on connections, at its cap on bytes held in unfinished requests. It
// stays calm, answers again once the load is gone, and gives back every descriptor; plain
// and over TLS alike.

#include "tests/host/HostClient.h"
#include "tests/support/TestCertificates.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <memory>
#include <unistd.h>
#include <vector>

using namespace HostClient;
using Host = HostProcess;

namespace {

// CPU seconds the process has used so far (user and system), from /proc/<pid>/stat.
double CpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / ::sysconf(_SC_CLK_TCK);
}

int OpenDescriptors(qint64 pid) {
    return int(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size());
}

QByteArray SoftDescriptorLimit(qint64 pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : limits.readAll().split('\n'))
        if (line.startsWith("Max open files"))
            return line.mid(26).simplified().split(' ').value(0);
    return {};
}

using Sockets = std::vector<std::unique_ptr<QTcpSocket>>;

// Connections that are made and then say nothing.
bool OpenIdle(Sockets& sockets, const QString& address, int count) {
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(address, Port);
        if (!socket->waitForConnected(5000))
            return false;
        sockets.push_back(std::move(socket));
    }
    return true;
}

void CloseAll(Sockets& sockets) {
    for (auto& socket : sockets)
        socket->abort();
    sockets.clear();
}

// A full query whose body is padded with blanks after the document to Size bytes.
QByteArray PaddedQuery(qsizetype size) {
    QByteArray body = RequestDocument("XF301274*9929");
    body.append(size - body.size(), ' ');
    return Post(body);
}

} // namespace

class TestRepairHistoryHostFault : public QObject {
    Q_OBJECT
private:
    TestCertificates Certificates;

    // Starts the host on Address, over TLS with a certificate of its own when Tls is set.
    bool Start(Host& host, const QString& address, bool tls, const QStringList& extra = {}) {
        QStringList arguments = extra;
        if (tls) {
            QString cert;
            QString key;
            QString error;
            if (!Certificates.MakeServer(address, "IP:" + address, cert, key, error)) {
                host.Log = error.toUtf8();
                return false;
            }
            arguments << "--tls-cert" << cert << "--tls-key" << key;
        }
        return host.Start(address, arguments);
    }

    std::unique_ptr<QTcpSocket> Connect(const QString& address, bool tls) {
        if (!tls) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(address, Port);
            return socket;
        }
        auto socket = std::make_unique<QSslSocket>();
        TrustOnly(*socket, Certificates.CaCert);
        socket->connectToHostEncrypted(address, Port);
        return socket;
    }

    QByteArray Ask(const QString& address, const QByteArray& packet, bool tls) {
        return tls ? ExchangeTls(address, packet, Certificates.CaCert) : Exchange(address, packet);
    }

    static void Transports(const char* plainAddress, const char* tlsAddress) {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << QString::fromLatin1(plainAddress) << false;
        QTest::newRow("tls") << QString::fromLatin1(tlsAddress) << true;
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(Certificates.Make(error), qPrintable(error));
    }

    void outOfDescriptors_data() { Transports("127.5.1.1", "127.5.1.11"); }

    void outOfDescriptors() {
        // Soft limit 48, hard 96: the host raises the first to the second, then runs out.
        QFETCH(QString, address);
        QFETCH(bool, tls);
        Host host;
        host.Wrapper = QStringList{"prlimit", "--nofile=48:96"};
        QVERIFY2(Start(host, address, tls), host.Log.constData());
        const qint64 pid = host.Process.processId();
        QCOMPARE(SoftDescriptorLimit(pid), QByteArray("96"));
        const int baseline = OpenDescriptors(pid);
        QVERIFY(Ask(address, Query("XF301274*9929"), tls).endsWith(EndTag));

        Sockets idle;
        QVERIFY(OpenIdle(idle, address, 200));
        // The host has taken what its limit allows; the rest wait in the listen backlog.
        QTRY_VERIFY_WITH_TIMEOUT(host.Pump().contains("cannot accept"), 20000);
        // Under load the count may lag the first refused accept a little.
        QTRY_VERIFY2_WITH_TIMEOUT(OpenDescriptors(pid) > 90,
                                  qPrintable(QString::number(OpenDescriptors(pid)) +
                                             " descriptors open\n" +
                                             QString::fromLocal8Bit(host.Pump())),
                                  10000);

        const double cpuBefore = CpuSeconds(pid);
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(2000);
        const double cpu = CpuSeconds(pid) - cpuBefore;
        const double share = cpu / (double(wall.elapsed()) / 1000);
        QVERIFY2(cpuBefore >= 0 && share < 0.2,
                 qPrintable(QStringLiteral("CPU %1 of the wall time").arg(share)));

        CloseAll(idle);
        // The closed connections still queued for the host drain first: a
        // TLS client that comes meanwhile may lose its handshake to one of
        // them, so the host is asked until it answers, within a bound.
        QElapsedTimer draining;
        draining.start();
        QByteArray answer;
        do
            answer = Ask(address, Query("XF301274*9929"), tls);
        while (!HttpReply(answer).Valid && draining.elapsed() < 20000);
        const HttpReply reply(answer);
        QVERIFY2(reply.Valid, host.Pump().constData());
        QCOMPARE(Element("RONumber", reply.Body), QByteArray("301274"));
        QTRY_COMPARE_WITH_TIMEOUT(OpenDescriptors(pid), baseline, 20000);
        QCOMPARE(host.Process.state(), QProcess::Running);
    }

    void connectionCap_data() { Transports("127.5.1.2", "127.5.1.12"); }

    void connectionCap() {
        QFETCH(QString, address);
        QFETCH(bool, tls);
        Host host;
        QVERIFY2(Start(host, address, tls, {"--max-connections", "4"}), host.Log.constData());

        Sockets idle;
        QVERIFY(OpenIdle(idle, address, 4));
        const auto waiting = Connect(address, tls);
        QVERIFY(waiting->waitForConnected(5000));
        waiting->write(Query("XF301274*9929"));
        // Not accepted while four are served (over TLS: no handshake either).
        QVERIFY(!waiting->waitForReadyRead(500));

        idle.front()->abort();
        const HttpReply reply(ReadAll(*waiting));
        QVERIFY(reply.Valid);
        QCOMPARE(Element("RONumber", reply.Body), QByteArray("301274"));
        CloseAll(idle);
    }

    void bufferedCap_data() { Transports("127.5.1.3", "127.5.1.13"); }

    void bufferedCap() {
        // Two requests of 1,000,000 bytes each would hold more than the host's 1 MiB; once
        // both have sent 600,000 bytes, one of them is refused and the other goes through.
        QFETCH(QString, address);
        QFETCH(bool, tls);
        Host host;
        QVERIFY2(Start(host, address, tls, {"--max-buffered-mb", "1"}), host.Log.constData());

        const QByteArray packet = PaddedQuery(1000000);
        const qsizetype firstPart = packet.indexOf("\r\n\r\n") + 4 + 600000;
        std::unique_ptr<QTcpSocket> senders[2];
        QByteArray received[2];
        for (int i = 0; i < 2; ++i) {
            senders[i] = Connect(address, tls);
            connect(senders[i].get(), &QTcpSocket::readyRead, this,
                    [&, i] { received[i] += senders[i]->readAll(); });
            QVERIFY(senders[i]->waitForConnected(5000));
        }
        for (auto& sender : senders)
            sender->write(packet.left(firstPart));
        QTRY_VERIFY_WITH_TIMEOUT(received[0].endsWith(EndTag) || received[1].endsWith(EndTag),
                                 20000);
        const int refused = received[0].endsWith(EndTag) ? 0 : 1;
        const int other = 1 - refused;
        const HttpReply busy(received[refused]);
        QVERIFY(busy.Valid);
        QCOMPARE(busy.Status, QByteArray("HTTP/1.1 503 Service Unavailable"));
        QVERIFY(Element("ErrorCode", ReplyFor("Connection", busy.Body)) != "0");
        QVERIFY(received[other].isEmpty());

        senders[other]->write(packet.mid(firstPart));
        QTRY_VERIFY_WITH_TIMEOUT(received[other].endsWith(EndTag), 20000);
        const HttpReply answered(received[other]);
        QVERIFY(answered.Valid);
        QCOMPARE(Element("RONumber", answered.Body), QByteArray("301274"));

        QVERIFY(Ask(address, Query("XF301311*9929"), tls).endsWith(EndTag));
        QVERIFY(host.Pump().contains("outcome=busy"));
    }
};

QTEST_GUILESS_MAIN(TestRepairHistoryHostFault)
#include "tst_RepairHistoryHostFault.moc"
