// repair-history-host pushed to its limits: out of file descriptors (a child started with
// prlimit), at its cap on connections, at its cap on bytes held in unfinished requests. It
// stays calm, answers again once the load is gone, and gives back every descriptor.

#include "tests/host/HostClient.h"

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
private slots:
    void outOfDescriptors() {
        // Soft limit 48, hard 96: the host raises the first to the second, then runs out.
        const QString address = QStringLiteral("127.5.1.1");
        Host host;
        host.Wrapper = QStringList{"prlimit", "--nofile=48:96"};
        QVERIFY2(host.Start(address), host.Log.constData());
        const qint64 pid = host.Process.processId();
        QCOMPARE(SoftDescriptorLimit(pid), QByteArray("96"));
        const int baseline = OpenDescriptors(pid);
        QVERIFY(Exchange(address, Query("XF301274*9929")).endsWith(EndTag));

        Sockets idle;
        QVERIFY(OpenIdle(idle, address, 200));
        // The host has taken what its limit allows; the rest wait in the listen backlog.
        QTRY_VERIFY_WITH_TIMEOUT(host.Pump().contains("cannot accept"), 20000);
        QVERIFY(OpenDescriptors(pid) > 90);

        const double cpuBefore = CpuSeconds(pid);
        QElapsedTimer wall;
        wall.start();
        QTest::qWait(2000);
        const double cpu = CpuSeconds(pid) - cpuBefore;
        const double share = cpu / (double(wall.elapsed()) / 1000);
        QVERIFY2(cpuBefore >= 0 && share < 0.2,
                 qPrintable(QStringLiteral("CPU %1 of the wall time").arg(share)));

        CloseAll(idle);
        const HttpReply reply(Exchange(address, Query("XF301274*9929")));
        QVERIFY(reply.Valid);
        QCOMPARE(Element("RONumber", reply.Body), QByteArray("301274"));
        QTRY_COMPARE_WITH_TIMEOUT(OpenDescriptors(pid), baseline, 20000);
        QCOMPARE(host.Process.state(), QProcess::Running);
    }

    void connectionCap() {
        const QString address = QStringLiteral("127.5.1.2");
        Host host;
        QVERIFY2(host.Start(address, {"--max-connections", "4"}), host.Log.constData());

        Sockets idle;
        QVERIFY(OpenIdle(idle, address, 4));
        QTcpSocket waiting;
        waiting.connectToHost(address, Port);
        QVERIFY(waiting.waitForConnected(5000));
        waiting.write(Query("XF301274*9929"));
        QVERIFY(waiting.waitForBytesWritten(5000));
        // Not accepted while four are served.
        QVERIFY(!waiting.waitForReadyRead(500));

        idle.front()->abort();
        const HttpReply reply(ReadAll(waiting));
        QVERIFY(reply.Valid);
        QCOMPARE(Element("RONumber", reply.Body), QByteArray("301274"));
        CloseAll(idle);
    }

    void bufferedCap() {
        // Two requests of 1,000,000 bytes each would hold more than the host's 1 MiB; once
        // both have sent 600,000 bytes, one of them is refused and the other goes through.
        const QString address = QStringLiteral("127.5.1.3");
        Host host;
        QVERIFY2(host.Start(address, {"--max-buffered-mb", "1"}), host.Log.constData());

        const QByteArray packet = PaddedQuery(1000000);
        const qsizetype firstPart = packet.indexOf("\r\n\r\n") + 4 + 600000;
        QTcpSocket senders[2];
        QByteArray received[2];
        for (int i = 0; i < 2; ++i) {
            connect(&senders[i], &QTcpSocket::readyRead, this,
                    [&, i] { received[i] += senders[i].readAll(); });
            senders[i].connectToHost(address, Port);
            QVERIFY(senders[i].waitForConnected(5000));
        }
        for (QTcpSocket& sender : senders)
            sender.write(packet.left(firstPart));
        QTRY_VERIFY_WITH_TIMEOUT(received[0].endsWith(EndTag) || received[1].endsWith(EndTag),
                                 20000);
        const int refused = received[0].endsWith(EndTag) ? 0 : 1;
        const int other = 1 - refused;
        const HttpReply busy(received[refused]);
        QVERIFY(busy.Valid);
        QCOMPARE(busy.Status, QByteArray("HTTP/1.1 503 Service Unavailable"));
        QVERIFY(Element("ErrorCode", ReplyFor("Connection", busy.Body)) != "0");
        QVERIFY(received[other].isEmpty());

        senders[other].write(packet.mid(firstPart));
        QTRY_VERIFY_WITH_TIMEOUT(received[other].endsWith(EndTag), 20000);
        const HttpReply answered(received[other]);
        QVERIFY(answered.Valid);
        QCOMPARE(Element("RONumber", answered.Body), QByteArray("301274"));

        QVERIFY(Exchange(address, Query("XF301311*9929")).endsWith(EndTag));
        QVERIFY(host.Pump().contains("outcome=busy"));
    }
};

QTEST_GUILESS_MAIN(TestRepairHistoryHostFault)
#include "tst_RepairHistoryHostFault.moc"
