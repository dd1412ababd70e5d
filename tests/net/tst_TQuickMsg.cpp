/*
 * Runs TQuickMsg's exchanges against scripted loopback servers and compares the result code, the
 * text or area left behind, the error texts and the number of connections with what is expected.
 * The table-driven tests put a server, or none, on the row's own address, set up a client with
 * MakeClient and start one exchange. The lock shared between processes is tested by starting this
 * same executable again: main looks at the first argument and runs a child routine instead of the
 * tests. A child and its parent meet on one lock when their components are made at the same point
 * of the RunTimeRandom sequence, so the order of draws matters. The echo handler is shared by the
 * whole process and is taken away again after each test.
 */
#include "net/TQuickMsg.h"
#include "tests/support/LoopbackServer.h"
#include "toolkit/IcmpEcho.h"
#include "toolkit/RunTime.h"
#include "toolkit/SocketPoll.h"
#include "toolkit/TAbortSignal.h"
#include "toolkit/TSocketHandle.h"

#include <QProcess>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>

// Addresses 127.4.2.x to 127.4.9.x belong to this file.
namespace {

using Script = LoopbackServer::Script;

// The server scripts read until this text, so it has to stand at the very end of the request; a
// script that waits for it would otherwise answer too early or not at all.
const std::string RequestEnd = "<request/>";
// Content-Length is the length of RequestEnd, which is 10 characters. Change both together.
const std::string Request =
    "POST /api HTTP/1.1\r\nHost: host\r\nContent-Length: 10\r\n\r\n" + RequestEnd;
const std::string ReplyHead = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n";
// Left without its closing tag, so that tests can send the head, the body and EndTag in separate
// pieces or leave the tag out.
const std::string ReplyBody = "<?xml version=\"1.0\"?><quorv:reply><record id=\"7\"/>";
// The text that ends a ZORExchangeWithHost. It is 14 characters long, which gives
// endTagCutBetweenPieces its cuts 1 to 13.
const std::string EndTag = "</quorv:reply>";
// These strings are built at start-up in the order they are written, so the three parts must stay
// above this line.
const std::string Reply = ReplyHead + ReplyBody + EndTag;

// main compares the first argument with these two flags. The values after the flag are read by
// position, so StartChild and StartLockChild must keep the order that the child routines expect.
constexpr const char* ChildFlag = "--exchange-child";
constexpr const char* LockChildFlag = "--lock-child";
// Children draw this many values before making their component, so their
// lock name is one no other test program's first components use.
constexpr int ChildDraws = 1000;

// Gives a component that is ready to exchange: active, with port and address set and the echo
// request skipped. Tests that are about the echo switch BypassPing off again afterwards.
// TimeoutTime is in milliseconds.
std::unique_ptr<TQuickMsg> MakeClient(const std::string& Address, int TimeoutTime = 5000) {
    auto client = std::make_unique<TQuickMsg>(nullptr);
    client->SetActive(true);
    client->SetBypassPing(true);
    client->SetFSocketPort(LoopbackServer::DefaultPort);
    client->SetFAddress(Address);
    client->SetTimeoutTime(TimeoutTime);
    return client;
}

// Processor time of the whole process, all its threads together, cut down to whole milliseconds: 2
// s and 1,999,999 ns give 2001. Only the difference of two calls is of use.
std::int64_t CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

QByteArray Bytes(const std::string& S) {
    return QByteArray::fromStdString(S);
}

// Either kind of socket is enough. Linux grants them separately: datagram ICMP by the group range
// set for it, raw sockets by privilege, so a test machine may have one, both or none.
bool IcmpSocketsAvailable() {
    TSocketHandle dgram(::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP));
    TSocketHandle raw(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    return dgram.Valid() || raw.Valid();
}

// Child process: one component, Count exchanges with the server at Address;
// the echo answers when Echo is 1. Exits with the first nonzero code.
int RunExchangeChild(int argc, char** argv) {
    // The program name, the flag and four values make 6 arguments. The codes 90, 91, 93 and 94 are
    // not in the component's error table, so an exit code tells a fault of the child's set-up or
    // reply from a failed exchange.
    if (argc < 6)
        return 90;
    const std::string address = argv[2];
    const int count = std::atoi(argv[3]);
    const int echo = std::atoi(argv[4]);
    const int timeout = std::atoi(argv[5]);
    // The draws must come before MakeClient. Each child started this way makes the same number of
    // them, so their components stand at the same point of the sequence and share a lock.
    for (int i = 0; i < ChildDraws; ++i)
        RunTimeRandom();
    auto client = MakeClient(address, timeout);
    // With the echo switched on, Echo 0 makes an exchange that asks for it fail with code 3. A
    // child started with 0 can therefore end with 0 only if the echo was left out.
    client->SetBypassPing(false);
    EchoSeam::SetEchoHandler([echo](const std::string&, int) { return echo; });
    // The parent reads this through a pipe, where output is held back in a buffer; endl pushes it
    // out before the exchange starts to wait.
    std::cout << "ready" << std::endl;
    for (int i = 0; i < count; ++i) {
        // The exchange replaces the request with the reply in the same string, so each round needs
        // a fresh copy.
        std::string data = Request;
        const int code = client->ZORExchangeWithHost(data);
        std::cout << code << std::endl;
        if (code != 0)
            return code;
        if (data != Reply)
            return 91;
    }
    return 0;
}

// Child process: draws from its generator until it has given Value, so that
// its component shares the lock of the parent's component made right after
// the parent drew Value. Then one exchange with the host at Address, echo
// answered; against a silent host it holds the lock until killed. Prints
// "ready" before and "<code> <echoes>" after; exits 0 when the exchange
// succeeded after a clean hand-over of the lock (not taken as abandoned, so
// the echo was asked once).
int RunLockChild(int argc, char** argv) {
    // The program name, the flag, the value and the address make 4 arguments.
    if (argc < 4)
        return 90;
    const int value = std::atoi(argv[2]);
    const std::string address = argv[3];
    // Stops right after the draw that gave value, so the component made next uses the same
    // following draws as the parent's. Nothing that draws may come between this loop and
    // MakeClient. The bound ends the child with 93 when the value does not turn up.
    for (int draws = 0; RunTimeRandom() != value; ++draws)
        if (draws > 100000000)
            return 93;
    // Ten minutes, so that a child meant to hold the lock against a silent host does not let go by
    // its own time limit while the parent still tests.
    auto client = MakeClient(address, 600000);
    client->SetBypassPing(false);
    std::atomic<int> echoes{0};
    // Counts how often the echo is asked. The count tells the two ways of getting the lock apart:
    // one echo after a clean release, none when the lock was taken as abandoned.
    EchoSeam::SetEchoHandler([&echoes](const std::string&, int) {
        ++echoes;
        return 1;
    });
    std::cout << "ready" << std::endl;
    std::string data = Request;
    const int code = client->ZORExchangeWithHost(data);
    // The parent compares this line as text, so its form is part of the test: a good exchange
    // after a clean release prints "0 1".
    std::cout << code << " " << echoes << std::endl;
    return code == 0 && echoes == 1 && data == Reply ? 0 : 94;
}

// Counts the entries of /proc/self/fd. QDir::System is needed because sockets and pipes are not
// plain files and would be left out. Reading the folder may itself need a descriptor, so compare
// two counts with each other and do not read one as an exact number.
int OpenDescriptors() {
    return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
}

// Waits for a child to end, also when it has ended already.
bool Finished(QProcess& Child) {
    // The state is asked first because waitForFinished returns false for a process that has
    // already ended. Otherwise it waits for up to 60 seconds.
    return Child.state() == QProcess::NotRunning || Child.waitForFinished(60000);
}

} // namespace

// Qt Test calls each private slot as a test, except that a slot ending in _data fills the rows for
// the test of the same name and cleanup runs after each row. The helpers stand above the slots
// section so that they are not run as tests.
class TestQuickMsg : public QObject {
    Q_OBJECT

    void StartChild(QProcess& Child, const QString& Address, int Count, int Echo, int Timeout) {
        // Starts this same executable; the flag as first argument makes main run the child routine
        // instead of the tests.
        Child.setProgram(QCoreApplication::applicationFilePath());
        Child.setArguments({ChildFlag, Address, QString::number(Count), QString::number(Echo),
                            QString::number(Timeout)});
        // The child's error output appears with the parent's own, while its standard output stays
        // in the pipe, where the tests read "ready" and the codes.
        Child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Child.start();
    }

    // A component whose lock a child started by StartLockChild with Value
    // shares.
    static std::unique_ptr<TQuickMsg> MakeSharedLockClient(const std::string& Address,
                                                           int TimeoutTime, int& Value) {
        // The draw and the making of the component must follow each other directly, since
        // RunLockChild makes its component straight after drawing this same value. A draw in
        // between would give the two different locks.
        Value = RunTimeRandom();
        return MakeClient(Address, TimeoutTime);
    }

    void StartLockChild(QProcess& Child, int Value, const QString& Address) {
        Child.setProgram(QCoreApplication::applicationFilePath());
        // RunLockChild reads the value from argv[2] and the address from argv[3], so the order
        // here is fixed.
        Child.setArguments({LockChildFlag, QString::number(Value), Address});
        Child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Child.start();
    }

private slots:
    // Runs after a failed test too. The handler of outcomes refers to that test's local variables,
    // so it must be gone before another test can reach the echo.
    void cleanup() { EchoSeam::SetEchoHandler({}); }

    void defaults() {
        TQuickMsg msg(nullptr);
        QCOMPARE(msg.Error(), 0);
        QCOMPARE(msg.ErrorMsg(), std::string("Successful."));
        QCOMPARE(msg.TimeoutTime(), 5000);
        QVERIFY(!msg.Active());
        QVERIFY(!msg.BypassPing());
        // Port 0 and an empty address stand for "not set"; an active component answers an exchange
        // in that state with code 100 or 101, as the rows of outcomes show.
        QCOMPARE(msg.SocketPort(), 0);
        QCOMPARE(msg.RemoteAddress(), std::string());
        QCOMPARE(msg.Port(), 0);
        QCOMPARE(msg.ErrorDetail(), std::string());
        // 64 << 20 is 67,108,864 bytes, or 64 MiB. The largest reply sent in these tests, 16 MiB
        // and a little more, stays below it.
        QCOMPARE(msg.MaxReplySize(), std::size_t(64) << 20);
        QCOMPARE(msg.Phase(), epIdle);
    }

    // Besides the known codes 0 to 5 and 100 to 110, the rows take the codes just outside these
    // ranges: -1, 6, 99 and 111. A new code at the end of the table makes the 111 row fail until
    // it is moved on.
    void errorMessages_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "Successful.";
        QTest::newRow("1") << 1
                           << "eeSend - An error occurred when trying to write to the socket "
                              "connection.";
        QTest::newRow("2") << 2
                           << "eeReceive - An error occurred when trying to read from the socket "
                              "connection.";
        QTest::newRow("3") << 3
                           << "eeConnect - A connection request that was already accepted could "
                              "not be completed.";
        QTest::newRow("4") << 4
                           << "eeDisconnect - A connection request that was already accepted "
                              "could not be completed.";
        QTest::newRow("5") << 5
                           << "eeAccept - A connection request that was already accepted could "
                              "not be completed.";
        QTest::newRow("100") << 100 << "A PORT has not been assigned.";
        QTest::newRow("101") << 101 << "A REMOTEADDRESS has not been assigned.";
        QTest::newRow("102") << 102 << "Timeout - Socket not available to send data.";
        QTest::newRow("103") << 103 << "TWinSocketStream Alloc failed.";
        QTest::newRow("104") << 104 << "Timeout - Server not responding to Stream->Write command.";
        QTest::newRow("105") << 105 << "Timeout - Server not sending data to Stream->Read command.";
        QTest::newRow("106") << 106 << "Could Not Malloc 64K Data Buffer For Receive.";
        QTest::newRow("6") << 6 << "Unknown Error";
        QTest::newRow("99") << 99 << "Unknown Error";
        QTest::newRow("107") << 107 << "Cancelled - The exchange was cancelled before it ended.";
        QTest::newRow("108") << 108
                             << "Reply too large - The host sent more than the maximum reply size.";
        QTest::newRow("109") << 109
                             << "TLS - The secure connection to the host could not be set up.";
        QTest::newRow("110") << 110 << "Lock - The exchange lock of this user could not be taken.";
        QTest::newRow("111") << 111 << "Unknown Error";
        QTest::newRow("-1") << -1 << "Unknown Error";
    }
    void errorMessages() {
        QFETCH(int, code);
        QFETCH(QString, text);
        TQuickMsg msg(nullptr);
        QCOMPARE(QString::fromStdString(msg.ErrorMessage(code)), text);
    }

    // In these rows a text with a letter in it, wherever the letter stands, is taken as a host
    // name, and a text of digits, dots or dashes as an address. So "10-0-0-1" goes to Address,
    // while "192.0.2.x" and "HOST1" go to Host.
    void addressChoosesHostOrAddress_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("asHost");
        QTest::newRow("dotted") << "192.0.2.7" << false;
        QTest::newRow("name") << "apihost" << true;
        QTest::newRow("last character a letter") << "192.0.2.x" << true;
        QTest::newRow("upper case") << "HOST1" << true;
        QTest::newRow("digits and dashes") << "10-0-0-1" << false;
    }
    void addressChoosesHostOrAddress() {
        QFETCH(QString, text);
        QFETCH(bool, asHost);
        TQuickMsg msg(nullptr);
        // Both properties get a value first, so the test can see that SetFAddress changes one of
        // them and leaves the other as it was.
        msg.SetHost("before-host");
        msg.SetAddress("10.9.9.9");
        msg.SetFAddress(text.toStdString());
        QCOMPARE(QString::fromStdString(msg.RemoteAddress()), text);
        QCOMPARE(QString::fromStdString(msg.Host()), asHost ? text : QString("before-host"));
        QCOMPARE(QString::fromStdString(msg.Address()), asHost ? QString("10.9.9.9") : text);
    }

    void portAndActiveSetters() {
        TQuickMsg msg(nullptr);
        msg.SetFSocketPort(10224);
        QCOMPARE(msg.SocketPort(), 10224);
        QCOMPARE(msg.Port(), 10224);
        msg.SetActive(true);
        // Set twice to show that a second call keeps it on and does not toggle it.
        msg.SetActive(true);
        QVERIFY(msg.Active());
        // The component's Active hides the one of its base class TClientSocket. Switching the
        // component on must not open a connection, so the base's answer stays false here.
        QVERIFY(!msg.TClientSocket::Active());
        msg.SetActive(false);
        QVERIFY(!msg.Active());
    }

    void ping() {
        // A name, an empty text and an incomplete address give 0. This holds with or without ICMP
        // sockets, so these checks can stand before the skip.
        QCOMPARE(TQuickMsg(nullptr).Ping("localhost"), 0);
        QCOMPARE(TQuickMsg(nullptr).Ping(""), 0);
        QCOMPARE(TQuickMsg(nullptr).Ping("127.0.0"), 0);
        if (!IcmpSocketsAvailable())
            QSKIP("This system allows neither ICMP datagram nor raw sockets.");
        TQuickMsg msg(nullptr);
        // An answered echo gives 1 or more, an unanswered one 0. The second address works without
        // any set-up, since Linux answers for the whole 127 network on loopback.
        QVERIFY(msg.Ping("127.0.0.1") >= 1);
        QVERIFY(msg.Ping("127.4.2.250") >= 1);
        // ICMPv6 for an IPv6 address, however it is written.
        TSocketHandle v6(::socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6));
        TSocketHandle v6dgram(::socket(AF_INET6, SOCK_DGRAM, IPPROTO_ICMPV6));
        // IPv6 may be absent where IPv4 works, so these checks run only when one of the two
        // sockets could be opened.
        if (v6.Valid() || v6dgram.Valid()) {
            QVERIFY(msg.Ping("::1") >= 1);
            QVERIFY(msg.Ping("[::1]") >= 1);
            // "::" may appear once in an IPv6 address, so this text is no address at all and gives
            // 0.
            QCOMPARE(msg.Ping("::1::"), 0);
        }
        // The echo's wait watches the abort signal of an exchange.
        TAbortSignal abort;
        // Raised before the call. The same address answered a few lines above, so the 0 comes from
        // the signal and not from a missing answer.
        abort.Raise();
        QCOMPARE(IcmpEcho("127.0.0.1", 1000, &abort), 0);
    }

    void writeDebugInfo() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.filePath("debug.txt").toStdString();
        TQuickMsg msg(nullptr);
        // Three calls on one path show that the text is appended and that no line end is added of
        // itself: "a", "b" and "line" end up on one line.
        msg.WriteDebugInfo(path, "a");
        msg.WriteDebugInfo(path, "b");
        msg.WriteDebugInfo(path, "line\nnext\n");
        QFile file(QString::fromStdString(path));
        // Opened without the Text flag, which would turn "\r\n" back into "\n" and hide that
        // WriteDebugInfo writes each "\n" as two characters.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("abline\r\nnext\r\n"));

        const std::string missing = dir.filePath("no/such/folder/debug.txt").toStdString();
        // A path whose folder does not exist must neither throw nor create anything.
        msg.WriteDebugInfo(missing, "x");
        QVERIFY(!QFile::exists(QString::fromStdString(missing)));
    }

    // Each row: a server (or none) on its own address, the component's
    // settings, the operation, and what comes out.
    void outcomes_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("active");
        // Rows that should reach a server use 10224, which has to equal
        // LoopbackServer::DefaultPort, because the server is set up with the constant and the
        // client with this column.
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<int>("echo"); // -1: BypassPing
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("data");
        // -1 means that the number is not checked, because the row has no server to ask.
        QTest::addColumn<int>("connections");

        const QByteArray reply = Bytes(Reply);
        const QByteArray piece = Bytes(ReplyHead + "<?xml");
        // An inactive component returns 0, the code for success, but empties the text and makes no
        // connection. A caller cannot tell this from a good exchange by the code alone.
        QTest::newRow("inactive") << "127.4.2.1"
                                  << "reply"
                                  << "zor" << false << 10224 << "127.4.2.1" << -1 << 5000 << 0 << 0
                                  << QByteArray() << 0;
        QTest::newRow("inactive, text")
            << "127.4.2.2"
            << "reply"
            << "text" << false << 10224 << "127.4.2.2" << -1 << 5000 << 0 << 0 << QByteArray() << 0;
        QTest::newRow("port 0") << "127.4.2.3"
                                << "reply"
                                << "zor" << true << 0 << "127.4.2.3" << -1 << 5000 << 0 << 100
                                << QByteArray() << 0;
        // With port and address both missing the result is 100, so the port is reported ahead of
        // the address.
        QTest::newRow("port 0, no address")
            << "127.4.2.4"
            << "reply"
            << "zor" << true << 0 << "" << -1 << 5000 << 0 << 100 << QByteArray() << 0;
        QTest::newRow("no address")
            << "127.4.2.5"
            << "reply"
            << "text" << true << 10224 << "" << -1 << 5000 << 0 << 101 << QByteArray() << 0;
        // The server is listening and would reply, so code 3 with no connection shows that an
        // unanswered echo ends the exchange before it connects.
        QTest::newRow("echo unanswered")
            << "127.4.2.6"
            << "reply"
            << "zor" << true << 10224 << "127.4.2.6" << 0 << 5000 << 0 << 3 << QByteArray() << 0;
        QTest::newRow("echo answered")
            << "127.4.2.7"
            << "reply"
            << "zor" << true << 10224 << "127.4.2.7" << 1 << 5000 << 0 << 0 << reply << 1;
        QTest::newRow("nothing listening")
            << "127.4.2.8"
            << "none"
            << "zor" << true << 10224 << "127.4.2.8" << -1 << 5000 << 0 << 3 << QByteArray() << -1;
        // 32 << 20 is 33,554,432 bytes of padding. With a host that never reads and a receive
        // buffer of 4096, the system's buffers cannot take that much, so the write is still
        // unfinished when the 300 ms are over.
        QTest::newRow("write cannot complete") << "127.4.2.9"
                                               << "never reads"
                                               << "zor" << true << 10224 << "127.4.2.9" << -1 << 300
                                               << (32 << 20) << 104 << QByteArray() << 1;
        QTest::newRow("silence") << "127.4.2.10"
                                 << "silent"
                                 << "zor" << true << 10224 << "127.4.2.10" << -1 << 300 << 0 << 105
                                 << QByteArray() << 1;
        // The same silence gives 105 from ZORExchangeWithHost but 104 from ExchangeWithHost.
        QTest::newRow("silence, text") << "127.4.2.11"
                                       << "silent"
                                       << "text" << true << 10224 << "127.4.2.11" << -1 << 300 << 0
                                       << 104 << QByteArray() << 1;
        // What came before the failure stays in the text. The script waits 100 ms between sending
        // and resetting, because a reset can throw away bytes the client has not read yet.
        QTest::newRow("read fails")
            << "127.4.2.12"
            << "reset"
            << "zor" << true << 10224 << "127.4.2.12" << -1 << 5000 << 0 << 105 << piece << 1;
        QTest::newRow("success") << "127.4.2.13"
                                 << "reply"
                                 << "zor" << true << 10224 << "127.4.2.13" << -1 << 5000 << 0 << 0
                                 << reply << 1;
        QTest::newRow("success, text")
            << "127.4.2.14"
            << "reply"
            << "text" << true << 10224 << "127.4.2.14" << -1 << 5000 << 0 << 0 << reply << 1;
        // The words "host name" in the row's title are looked for in outcomes and make it call
        // SetHost. Another title would turn this row into a copy of the one before.
        QTest::newRow("success by host name")
            << "127.4.2.15"
            << "reply"
            << "zor" << true << 10224 << "127.4.2.15" << -1 << 5000 << 0 << 0 << reply << 1;
    }
    void outcomes() {
        QFETCH(QString, address);
        QFETCH(QString, server);
        QFETCH(QString, op);
        QFETCH(bool, active);
        QFETCH(int, port);
        QFETCH(QString, remote);
        QFETCH(int, echo);
        QFETCH(int, timeout);
        QFETCH(int, padding);
        QFETCH(int, code);
        QFETCH(QByteArray, data);
        QFETCH(int, connections);
        // Taken before the server and the client exist and compared after both are gone, so a
        // descriptor left open by either shows.
        const int descriptorsBefore = OpenDescriptors();

        Script script;
        if (server == "reply")
            script.ReadUntil(RequestEnd).Send(Reply).HoldOpen();
        else if (server == "silent")
            script.ReadUntil(RequestEnd).HoldOpen();
        else if (server == "never reads")
            script.NeverRead();
        else if (server == "reset")
            script.ReadUntil(RequestEnd).Send(ReplyHead + "<?xml").Pause(100).Reset();
        std::unique_ptr<LoopbackServer> host;
        if (server != "none") {
            // The server must be listening before the exchange starts; otherwise the client would
            // be refused with code 3.
            host = std::make_unique<LoopbackServer>(address.toStdString(),
                                                    LoopbackServer::DefaultPort, script);
            QVERIFY2(host->Listening(), host->ListenError().c_str());
            if (server == "never reads")
                host->SetReceiveBufferSize(4096);
        }

        // The address, port and switches are set from the row below, so the empty address given
        // here is just a start.
        auto client = MakeClient("", timeout);
        client->SetActive(active);
        client->SetFSocketPort(port);
        client->SetFAddress(remote.toStdString());
        if (QByteArray(QTest::currentDataTag()).contains("host name"))
            client->SetHost(remote.toStdString());
        client->SetBypassPing(echo < 0);
        int echoes = 0;
        // Answers with the row's value only for the expected address and a limit of 1000. With any
        // other arguments it gives 0, and the row "echo answered" then fails with code 3.
        EchoSeam::SetEchoHandler([&](const std::string& Address, int Limit) {
            ++echoes;
            return Address == remote.toStdString() && Limit == 1000 ? echo : 0;
        });

        // The padding goes after RequestEnd; a script that reads until RequestEnd would not wait
        // for it.
        std::string text = Request + std::string(std::size_t(padding), 'p');
        const int result =
            op == "zor" ? client->ZORExchangeWithHost(text) : client->ExchangeWithHost(text);
        QCOMPARE(result, code);
        QCOMPARE(client->Error(), code);
        QCOMPARE(client->ErrorMsg(), TQuickMsg::ErrorMessage(code));
        QCOMPARE(Bytes(text), data);
        // One echo is expected when the component is active, has a port and an address and does
        // not bypass the ping; in the other cases none may be asked.
        QCOMPARE(echoes, echo < 0 || code == 100 || code == 101 || !active ? 0 : 1);
        if (code == 101)
            QCOMPARE(client->ErrorDetail(),
                     std::string("No host is set: there is no name or address to send the "
                                 "request to"));
        // The base class is named because the component's own Active tells whether it is switched
        // on. The connection itself must be closed after success and failure alike.
        QVERIFY(!client->TClientSocket::Active());
        if (connections >= 0) {
            QCOMPARE(host->SettledConnections(), connections);
            // The padded row is left out because its server never reads, so there is no received
            // request to compare.
            if (connections > 0 && padding == 0)
                QCOMPARE(host->Received(0), Request);
        }
        // Both must be destroyed before the count, since their open sockets would look like a
        // leak.
        client.reset();
        host.reset();
        QCOMPARE(OpenDescriptors(), descriptorsBefore);
    }

    void endTagCutBetweenPieces_data() {
        QTest::addColumn<int>("cut");
        for (int cut = 1; cut < int(EndTag.size()); ++cut)
            QTest::newRow(qPrintable(QString::number(cut))) << cut;
    }
    void endTagCutBetweenPieces() {
        QFETCH(int, cut);
        const std::string first = ReplyHead;
        // With cut 5 the second piece ends in "</quo" and the third starts with "rv:reply>". The
        // end is found only if the search also looks back into what came in earlier reads.
        const std::string second = ReplyBody + EndTag.substr(0, std::size_t(cut));
        // Bytes that arrive together with the end tag are part of the expected result: the reply
        // is not cut off behind the tag.
        const std::string third = EndTag.substr(std::size_t(cut)) + "\r\ntrailing";
        const std::string address = "127.4.3." + std::to_string(cut);
        // The pauses of 30 ms let the client read one piece before the next is sent; sent at once,
        // the pieces could arrive in a single read and the cut would not be tested.
        LoopbackServer server(address, LoopbackServer::DefaultPort,
                              Script()
                                  .ReadUntil(RequestEnd)
                                  .Send(first)
                                  .Pause(30)
                                  .Send(second)
                                  .Pause(30)
                                  .Send(third)
                                  .HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = MakeClient(address);
        std::string data = Request;
        QCOMPARE(client->ZORExchangeWithHost(data), 0);
        QCOMPARE(data, first + second + third);
    }

    void endTagInOtherCaseIsNotTheEnd() {
        const std::string reply = ReplyHead + ReplyBody + "</QUORV:Reply>";
        LoopbackServer server("127.4.4.1", LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).Send(reply).HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        // The host keeps the connection open, so without a match nothing but the 400 ms limit can
        // end the exchange. The full 400 ms and code 105 show that the tag is compared with its
        // case, and the bytes received are still handed back.
        auto client = MakeClient("127.4.4.1", 400);
        std::string data = Request;
        const auto start = RunTimeClock();
        QCOMPARE(client->ZORExchangeWithHost(data), 105);
        QVERIFY(RunTimeClock() - start >= 400);
        QCOMPARE(data, reply);
    }

    // A host that closes or resets before the end tag ends the exchange at
    // once (nothing more can come), keeping what came; a close right after
    // the end tag is a success.
    void earlyClose_data() {
        // The data column is not compared in the reset row, where the number of bytes that survive
        // depends on timing. Its empty text there is just a filler.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("data");
        const QString status = "HTTP/1.1 200 OK\r\n";
        const QString partial = QString::fromStdString(ReplyHead + ReplyBody);
        QTest::newRow("before any byte") << "127.4.4.10"
                                         << "" << false << 105 << "";
        QTest::newRow("after the status line") << "127.4.4.11" << status << false << 105 << status;
        QTest::newRow("mid-document") << "127.4.4.12" << partial << false << 105 << partial;
        QTest::newRow("reset mid-document") << "127.4.4.13" << partial << true << 105 << "";
        QTest::newRow("right after the end tag") << "127.4.4.14" << QString::fromStdString(Reply)
                                                 << false << 0 << QString::fromStdString(Reply);
    }
    void earlyClose() {
        QFETCH(QString, address);
        QFETCH(QString, sent);
        QFETCH(bool, reset);
        QFETCH(int, code);
        QFETCH(QString, data);
        Script script;
        script.ReadUntil(RequestEnd);
        if (!sent.isEmpty())
            script.Send(sent.toStdString());
        // The 50 ms give the client a chance to read the bytes before the reset can discard them.
        // An orderly close needs no pause, as bytes already sent are still delivered.
        if (reset)
            script.Pause(50).Reset();
        else
            script.Close();
        LoopbackServer server(address.toStdString(), LoopbackServer::DefaultPort, script);
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        // Long on purpose: the exchange must end in under a tenth of it, 2000 ms, which a client
        // that waits for its time limit could not do.
        constexpr int Timeout = 20000;
        auto client = MakeClient(address.toStdString(), Timeout);
        std::string text = Request;
        const auto wallStart = RunTimeClock();
        QCOMPARE(client->ZORExchangeWithHost(text), code);
        const std::int64_t wall = RunTimeClock() - wallStart;
        // Ended by the close, not by the time limit.
        QVERIFY2(wall < Timeout / 10, qPrintable(QString("%1 ms").arg(wall)));
        QCOMPARE(client->ErrorMsg(), TQuickMsg::ErrorMessage(code));
        if (reset) {
            // A reset may drop what the host sent but was not yet read.
            QVERIFY(sent.toStdString().compare(0, text.size(), text) == 0);
        } else {
            // After an orderly close nothing may be missing, so the text must match exactly.
            QCOMPARE(QString::fromStdString(text), data);
        }
        // The number in the detail is the number of bytes handed back, so it is taken from text.
        // The status line alone gives "after 17 bytes", a close before any byte "after 0 bytes". A
        // reset is worded the same way.
        const std::string detail = code == 0 ? std::string()
                                             : "The host closed the connection after " +
                                                   std::to_string(text.size()) +
                                                   " bytes, before the end of the reply.";
        QCOMPARE(client->ErrorDetail(), detail);
        QCOMPARE(Bytes(server.Received(0)), Bytes(Request));
    }

    // A host that stays silent gets the whole time limit, without burning
    // the processor; the detail says how long and how much came.
    void silentHostWaitsQuietly() {
        LoopbackServer server("127.4.4.2", LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).Send(ReplyHead).HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = MakeClient("127.4.4.2", 1500);
        std::string data = Request;
        const auto wallStart = RunTimeClock();
        const auto cpuStart = CpuMs();
        QCOMPARE(client->ZORExchangeWithHost(data), 105);
        // The processor time is read before the wall clock and was started after it, so its span
        // lies within the other one and cannot look too large.
        const std::int64_t cpu = CpuMs() - cpuStart;
        const std::int64_t wall = RunTimeClock() - wallStart;
        QVERIFY(wall >= 1500);
        // Less than a fifth of the time may be spent computing: of 1500 ms, under 300. A loop that
        // polls without sleeping would use close to the whole 1500.
        QVERIFY2(cpu * 5 < wall, qPrintable(QString("cpu %1 ms of %2 ms").arg(cpu).arg(wall)));
        QCOMPARE(data, ReplyHead);
        QCOMPARE(client->ErrorMsg(), TQuickMsg::ErrorMessage(105));
        // ReplyHead is 43 bytes long, so the text ends in "(43 bytes received).".
        QCOMPARE(client->ErrorDetail(), "No complete reply within 1500 ms (" +
                                            std::to_string(ReplyHead.size()) + " bytes received).");
    }

    // The deadline is already past after the first wait of 100 ms.
    void shortTimeoutMakesOneWaitAndOneRead_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("delay");
        QTest::addColumn<bool>("split");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("whole reply at once") << "127.4.5.1" << 0 << false << 0 << Bytes(Reply);
        // The reply comes after 250 ms, well past the single wait of 100 ms, so nothing has
        // arrived and the text is emptied.
        QTest::newRow("reply after the first wait")
            << "127.4.5.2" << 250 << false << 105 << QByteArray();
        // The head comes in the one read that is made. The rest follows 250 ms later and is no
        // longer waited for, so the head alone is returned with 105.
        QTest::newRow("rest after the first read")
            << "127.4.5.3" << 0 << true << 105 << Bytes(ReplyHead);
    }
    void shortTimeoutMakesOneWaitAndOneRead() {
        QFETCH(QString, address);
        QFETCH(int, delay);
        QFETCH(bool, split);
        QFETCH(int, code);
        QFETCH(QByteArray, data);
        Script script;
        script.ReadUntil(RequestEnd).Pause(delay);
        if (split)
            script.Send(ReplyHead).Pause(250).Send(ReplyBody + EndTag);
        else
            script.Send(Reply);
        LoopbackServer server(address.toStdString(), LoopbackServer::DefaultPort,
                              script.HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        // The limit of 50 ms is shorter than one wait, which is what makes the deadline pass
        // during the first of them.
        auto client = MakeClient(address.toStdString(), 50);
        std::string text = Request;
        QCOMPARE(client->ZORExchangeWithHost(text), code);
        QCOMPARE(Bytes(text), data);
    }

    void bufferExchange_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("buffer");
        const QByteArray message = "0123456789abcdefghijklmnopqrstuv";
        // Message and answer are both 32 bytes long, because this exchange expects as many bytes
        // back as it sent. The rows are made by lengthening or shortening the answer.
        const QByteArray answer = "ANSWER-0123456789-ANSWER-0123456";
        QTest::newRow("exact") << "127.4.6.1" << answer << 0 << answer;
        // The bytes beyond the 32 must not be written, as the caller's area ends there.
        QTest::newRow("longer") << "127.4.6.2" << answer + "more than asked" << 0 << answer;
        // 20 of the 32 bytes are overwritten and the last 12 still hold the request. On code 105
        // the area is therefore a mix of both.
        QTest::newRow("shorter") << "127.4.6.3" << answer.left(20) << 105
                                 << answer.left(20) + message.mid(20);
        // With no answer at all the code is 104 and the area still holds the request unchanged.
        QTest::newRow("silence") << "127.4.6.4" << QByteArray() << 104 << message;
    }
    void bufferExchange() {
        QFETCH(QString, address);
        QFETCH(QByteArray, answer);
        QFETCH(int, code);
        QFETCH(QByteArray, buffer);
        // Must be the same text as in bufferExchange_data, whose expected buffers contain parts of
        // it.
        const QByteArray message = "0123456789abcdefghijklmnopqrstuv";
        LoopbackServer server(
            address.toStdString(), LoopbackServer::DefaultPort,
            Script().ReadBytes(std::size_t(message.size())).Send(answer.toStdString()).HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = MakeClient(address.toStdString(), 300);
        // QByteArray shares its contents until one copy is written to; the non-const data() below
        // gives area its own bytes, so message stays as it was for the last comparison.
        QByteArray area = message;
        QCOMPARE(client->ExchangeWithHost(area.data(), int(area.size())), code);
        QCOMPARE(area, buffer);
        QCOMPARE(Bytes(server.Received(0)), message);
    }

    void bufferExchangeRejectsBadLength() {
        // A host is listening so that a refused connection, code 3, cannot take the place of the
        // 104 expected for a negative length and a null area.
        LoopbackServer server("127.4.6.5", LoopbackServer::DefaultPort, Script().HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = MakeClient("127.4.6.5", 300);
        char area[4] = {};
        QCOMPARE(client->ExchangeWithHost(area, -1), 104);
        QCOMPARE(client->ExchangeWithHost(nullptr, 4), 104);
    }

    // A full receive area asks for more; the close then ends the answer.
    // Loopback may hand the 65535 bytes over in two pieces, and a first read
    // shorter than the area ends the answer there, so each try must give a
    // prefix, and some try must get the whole area in its first read.
    void textExchangeFullAreaThenClose() {
        const std::string answer(TQuickMsg::ReceiveBufferSize, 'r');
        bool wholeArea = false;
        // Each try has its own server and client, both gone at the end of the round, so the next
        // one can listen on the same address. The loop stops at the first try that got the whole
        // area, or after 20.
        for (int attempt = 0; attempt < 20 && !wholeArea; ++attempt) {
            LoopbackServer server("127.4.6.6", LoopbackServer::DefaultPort,
                                  Script().ReadUntil(RequestEnd).Send(answer).Close());
            QVERIFY2(server.Listening(), server.ListenError().c_str());
            auto client = MakeClient("127.4.6.6");
            std::string data = Request;
            QCOMPARE(client->ExchangeWithHost(data), 0);
            QVERIFY(!data.empty());
            // Holds for a short try too: what came must be the beginning of the answer, with code
            // 0.
            QCOMPARE(data, answer.substr(0, data.size()));
            wholeArea = data.size() == answer.size();
        }
        QVERIFY(wholeArea);
    }

    void textExchangeEndsAtTheFirstShortPiece() {
        // The head fills 43 bytes of a much larger area, so the text exchange takes it for the
        // whole answer and returns 0. The body, sent 200 ms later, is not waited for, which is how
        // ExchangeWithHost differs from ZORExchangeWithHost.
        LoopbackServer server(
            "127.4.6.7", LoopbackServer::DefaultPort,
            Script().ReadUntil(RequestEnd).Send(ReplyHead).Pause(200).Send(ReplyBody).HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = MakeClient("127.4.6.7");
        std::string data = Request;
        QCOMPARE(client->ExchangeWithHost(data), 0);
        QCOMPARE(data, ReplyHead);
    }

    void nextCallStartsClean() {
        auto client = MakeClient("127.4.7.1");
        std::string data = Request;
        // No server exists yet on this address, so the first call is refused and leaves an error
        // text and a detail behind for the next call to clear.
        QCOMPARE(client->ZORExchangeWithHost(data), 3);
        QCOMPARE(client->ErrorMsg(), TQuickMsg::ErrorMessage(3));
        QCOMPARE(client->ErrorDetail(), std::string("Connection refused by 127.4.7.1:10224"));
        LoopbackServer server("127.4.7.1", LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).Send(Reply).HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        data = Request;
        QCOMPARE(client->ZORExchangeWithHost(data), 0);
        QCOMPARE(client->Error(), 0);
        QCOMPARE(client->ErrorMsg(), std::string("Successful."));
        QCOMPARE(client->ErrorDetail(), std::string());
        QCOMPARE(data, Reply);
        data = Request;
        QCOMPARE(client->ZORExchangeWithHost(data), 0);
        // Two successful exchanges make two connections: the component does not keep one open for
        // the next call. The refused attempt came before this server existed.
        QCOMPARE(server.Connections(), 2);
    }

    // Sizes that take the reply's room through one, two and three moves to a
    // larger room; the bytes differ by position, so a piece lost, doubled or
    // out of order shows.
    void largeReplyArrivesWhole_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("size");
        // 614,400 bytes; the other rows have 5,242,880 and 16,777,216. The head and the end tag
        // add 57 bytes to each.
        QTest::newRow("600 KiB") << "127.4.7.3" << (600 << 10);
        QTest::newRow("5 MiB") << "127.4.7.4" << (5 << 20);
        QTest::newRow("16 MiB") << "127.4.7.2" << (16 << 20);
    }
    void largeReplyArrivesWhole() {
        QFETCH(QString, address);
        QFETCH(int, size);
        std::string body(std::size_t(size), 'x');
        // i * 7 alone would repeat after 26 bytes, so i / 4093 moves the letters on by one in each
        // block of 4093. Byte 4093 has (28651 + 1) % 26 = 0 and is 'a'; without the shift it would
        // be 'z'. The letters hold no '<', so the end tag cannot appear early.
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = char('a' + (i * 7 + i / 4093) % 26);
        const std::string reply = ReplyHead + body + EndTag;
        const std::string host = address.toStdString();
        LoopbackServer server(host.c_str(), LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).Send(reply).HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = MakeClient(host, 60000);
        std::string data = Request;
        QCOMPARE(client->ZORExchangeWithHost(data), 0);
        QVERIFY(data == reply);
    }

    // The cause the socket layer knows goes to ErrorDetail; ErrorMsg keeps
    // the table's text.
    void connectionFailureCauses_data() {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("connectTimeout");
        QTest::addColumn<QString>("detail");
        QTest::newRow("refused") << "127.4.9.10"
                                 << "nothing" << 20000 << "Connection refused by 127.4.9.10:10224";
        // The invalid domain never resolves, with or without a name server.
        QTest::newRow("unknown host name")
            << "no-such-host.invalid"
            << "nothing" << 20000 << "Host name 'no-such-host.invalid' not found";
        // The text follows the connect timeout set for the row: 300 is shown as "300 ms", while
        // 1000 in the next row, being whole seconds, is shown as "1 s".
        QTest::newRow("no answer")
            << "127.4.9.11"
            << "full queue" << 300 << "No answer to the connection request within 300 ms";
        QTest::newRow("no answer, whole seconds")
            << "127.4.9.12"
            << "full queue" << 1000 << "No answer to the connection request within 1 s";
        QTest::newRow("echo unanswered") << "127.4.9.13"
                                         << "no echo" << 20000 << "No answer to the echo request";
    }
    void connectionFailureCauses() {
        QFETCH(QString, remote);
        QFETCH(QString, setup);
        QFETCH(int, connectTimeout);
        QFETCH(QString, detail);
        // The listener must live until the exchange has ended, so it is declared here and not
        // inside the if block.
        std::unique_ptr<FullListener> full;
        if (setup == "full queue") {
            full = std::make_unique<FullListener>(remote.toStdString());
            QVERIFY(full->Ready());
        }
        std::unique_ptr<LoopbackServer> server;
        if (setup == "no echo") {
            server =
                std::make_unique<LoopbackServer>(remote.toStdString(), LoopbackServer::DefaultPort,
                                                 Script().ReadUntil(RequestEnd).Send(Reply));
            QVERIFY2(server->Listening(), server->ListenError().c_str());
            // The host would accept and reply, so the unanswered echo is the sole reason for the
            // failure, and no connection may reach it.
            EchoSeam::SetEchoHandler([](const std::string&, int) { return 0; });
        }
        auto client = MakeClient(remote.toStdString());
        client->SetBypassPing(setup != "no echo");
        // This limit covers the connection request and is separate from the 5000 ms that
        // MakeClient sets for the exchange.
        client->SetConnectTimeout(connectTimeout);
        std::string data = Request;
        QCOMPARE(client->ZORExchangeWithHost(data), 3);
        QCOMPARE(client->ErrorMsg(), TQuickMsg::ErrorMessage(3));
        QCOMPARE(QString::fromStdString(client->ErrorDetail()), detail);
        QVERIFY(data.empty());
        if (server)
            QCOMPARE(server->SettledConnections(), 0);
    }

    // An abort from another thread ends the exchange in whatever step it
    // waits: the connection closed, the lock released at once, the reply
    // emptied, no descriptor left open.
    void abortEndsTheExchange_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("phase");
        QTest::newRow("waiting for the lock") << "lock"
                                              << "127.4.9.20" << int(epWaitingForLock);
        QTest::newRow("connecting") << "connect"
                                    << "127.4.9.21" << int(epConnecting);
        QTest::newRow("writing") << "write"
                                 << "127.4.9.22" << int(epExchanging);
        QTest::newRow("waiting for the reply") << "silent"
                                               << "127.4.9.23" << int(epExchanging);
        QTest::newRow("reading a trickling reply") << "trickle"
                                                   << "127.4.9.24" << int(epExchanging);
    }
    void abortEndsTheExchange() {
        QFETCH(QString, step);
        QFETCH(QString, address);
        QFETCH(int, phase);
        const std::string where = address.toStdString();
        // The servers, the client and the children live in the inner block, so they are gone when
        // the descriptors are counted again at the end.
        const int descriptorsBefore = OpenDescriptors();
        {
            // A second host that does reply. The child that checks the lock and the exchange after
            // the abort use it, as the host of the step itself is silent, full or never reads.
            LoopbackServer replying("127.4.9.25", LoopbackServer::DefaultPort,
                                    Script().ReadUntil(RequestEnd).Send(Reply).HoldOpen());
            QVERIFY2(replying.Listening(), replying.ListenError().c_str());

            std::unique_ptr<LoopbackServer> server;
            std::unique_ptr<FullListener> full;
            std::string message = Request;
            if (step == "connect") {
                full = std::make_unique<FullListener>(where);
                QVERIFY(full->Ready());
            } else {
                Script script;
                if (step == "write")
                    script.NeverRead();
                else if (step == "trickle")
                    script.ReadUntil(RequestEnd).Send(ReplyHead).Stream("<V>1</V>", 3000, 10);
                else
                    script.ReadUntil(RequestEnd).HoldOpen();
                server =
                    std::make_unique<LoopbackServer>(where, LoopbackServer::DefaultPort, script);
                QVERIFY2(server->Listening(), server->ListenError().c_str());
                if (step == "write") {
                    server->SetReceiveBufferSize(4096);
                    // 32 MiB against a receive buffer of 4096 on a host that does not read: the
                    // write cannot finish, so the abort finds the exchange still writing.
                    message += std::string(32 << 20, 'p');
                }
            }

            int value = 0;
            // Both time limits are ten minutes, so an exchange that ends within the test has been
            // ended by the abort. The client is made before a child is started because the child
            // needs the value drawn here.
            auto client = MakeSharedLockClient(where, 600000, value);
            client->SetConnectTimeout(600000);
            QProcess holder;
            if (step == "lock") {
                StartLockChild(holder, value, address);
                // A connection at the server shows that the child has the lock and is in its
                // exchange. Starting the worker earlier could let it take the lock first.
                QTRY_COMPARE_WITH_TIMEOUT(server->Connections(), 1, 30000);
            }

            // -1 is not a code the exchange gives here, so a result that was never set shows. It
            // is atomic because the worker thread writes it.
            std::atomic<int> result{-1};
            std::string data = message;
            std::thread worker([&] { result = client->ZORExchangeWithHost(data); });
            // The abort must meet the step named in the row. Raised too early, it would end the
            // exchange at its start and test something else.
            QTRY_COMPARE(int(client->Phase()), phase);
            // The exchanging phase covers both writing and reading, so further proof is needed:
            // for the trickle more than 100 bytes beyond the head sent, for the silent host the
            // whole request received. The other steps have no such sign and get 50 ms.
            if (step == "trickle")
                QTRY_VERIFY(server->Connection(0).Sent > ReplyHead.size() + 100);
            else if (step == "silent")
                QTRY_COMPARE(server->Received(0), Request);
            else
                QTest::qWait(50);

            // Started right before Abort, so the measured time covers the signal, the closing of
            // the connection and the return of the exchange.
            const std::int64_t start = SteadyMs();
            client->Abort();
            worker.join();
            const std::int64_t took = SteadyMs() - start;
            QVERIFY2(took < 1000, qPrintable(QString("%1 ms").arg(took)));
            QCOMPARE(result.load(), 107);
            QCOMPARE(client->Error(), 107);
            QCOMPARE(client->ErrorMsg(), TQuickMsg::ErrorMessage(107));
            QCOMPARE(client->ErrorDetail(), std::string());
            // Empty even in the trickle step, where part of the reply had arrived. This differs
            // from a timeout, which keeps what came.
            QVERIFY(data.empty());
            QCOMPARE(client->Phase(), epIdle);
            QVERIFY(!client->TClientSocket::Active());

            if (step == "lock") {
                // The holder's exchange was never disturbed.
                QCOMPARE(server->Connections(), 1);
                // The one connection is the child's; it is still open, so the abort of a waiting
                // exchange did not touch the exchange that holds the lock.
                QVERIFY(!server->Connection(0).Finished);
                // The child would go on waiting for its silent host for up to ten minutes, so it
                // is ended here.
                holder.kill();
                QVERIFY(Finished(holder));
            } else {
                if (server) {
                    QCOMPARE(server->Connections(), 1);
                    QTRY_VERIFY(server->Connection(0).Finished);
                }
                // Another process takes the lock at once, cleanly released.
                QProcess other;
                // The child asks for the lock that the aborted exchange had held. It has to
                // succeed within 20 seconds, while the parent's component still exists but is
                // idle.
                StartLockChild(other, value, "127.4.9.25");
                QVERIFY(other.waitForFinished(20000));
                QCOMPARE(other.exitCode(), 0);
                // The 0 is the code and the 1 the number of echoes. A lock left behind as
                // abandoned would have been taken without an echo and given "0 0".
                QCOMPARE(other.readAllStandardOutput(), QByteArray("ready\n0 1\n"));
            }

            // The abort was used up: the next exchange runs.
            client->SetFAddress("127.4.9.25");
            // In the lock step this exchange also has to take the lock that the killed child left
            // behind.
            data = Request;
            QCOMPARE(client->ZORExchangeWithHost(data), 0);
            QCOMPARE(data, Reply);
        }
        QCOMPARE(OpenDescriptors(), descriptorsBefore);
    }

    void abortBeforeTheExchangeEndsItAtItsStart() {
        LoopbackServer server("127.4.9.30", LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).Send(Reply).HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = MakeClient("127.4.9.30");
        // Two calls before any exchange count as one: the next exchange is ended and the one after
        // it runs.
        client->Abort();
        client->Abort();
        std::string data = Request;
        QCOMPARE(client->ZORExchangeWithHost(data), 107);
        QVERIFY(data.empty());
        // The pending abort takes effect before a connection is made.
        QCOMPARE(server.SettledConnections(), 0);
        QCOMPARE(client->Phase(), epIdle);

        // Used up by that exchange, however often it was raised.
        data = Request;
        QCOMPARE(client->ZORExchangeWithHost(data), 0);
        QCOMPARE(data, Reply);

        // The text exchanges end the same way.
        client->Abort();
        data = Request;
        QCOMPARE(client->ExchangeWithHost(data), 107);
        QVERIFY(data.empty());
        client->Abort();
        char area[4] = {'a', 'b', 'c', 'd'};
        QCOMPARE(client->ExchangeWithHost(area, 4), 107);
        // The one connection belongs to the successful exchange in the middle; none of the three
        // aborted ones reached the host.
        QCOMPARE(server.SettledConnections(), 1);
    }

    void clearAbortDropsAPendingAbort() {
        LoopbackServer server("127.4.9.31", LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).Send(Reply).HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = MakeClient("127.4.9.31");
        // Clearing with nothing pending must do no harm. The second ClearAbort is the one that
        // drops a raised abort.
        client->ClearAbort();
        client->Abort();
        client->ClearAbort();
        std::string data = Request;
        QCOMPARE(client->ZORExchangeWithHost(data), 0);
        QCOMPARE(data, Reply);
    }

    // Abort, ClearAbort and Phase from other threads while exchanges run.
    void abortRacesWithExchanges() {
        // The pause of 5 ms makes an exchange last longer than one 2 ms step of the other thread,
        // so aborts can fall in the middle of it.
        LoopbackServer server("127.4.9.32", LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).Pause(5).Send(Reply).HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = MakeClient("127.4.9.32");
        std::atomic<bool> done{false};
        std::atomic<int> failures{0};
        std::thread worker([&] {
            for (int i = 0; i < 30; ++i) {
                std::string data = Request;
                const int code = client->ZORExchangeWithHost(data);
                // Two endings are allowed: code 0 with the whole reply, or 107 with an empty text.
                // Anything in between, such as 107 with part of a reply, counts as a failure. The
                // count is checked in the test's own thread after both have ended.
                if (!(code == 0 && data == Reply) && !(code == 107 && data.empty()))
                    ++failures;
            }
            done = true;
        });
        std::thread canceller([&] {
            // Goes round in threes: Abort, ClearAbort, then nothing but Phase, until the worker
            // says it is done.
            for (int i = 0; !done; ++i) {
                (void)client->Phase();
                if (i % 3 == 0)
                    client->Abort();
                else if (i % 3 == 1)
                    client->ClearAbort();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        worker.join();
        canceller.join();
        QCOMPARE(failures.load(), 0);
        // The other thread may have raised an abort after the last exchange ended; left pending,
        // it would end the exchange below with 107.
        client->ClearAbort();
        std::string data = Request;
        QCOMPARE(client->ZORExchangeWithHost(data), 0);
    }

    // Two copies of a program make their components in the same order, so
    // their locks share a name and their exchanges take turns.
    void twoProcessesTakeTurns() {
        LoopbackServer server("127.4.8.1", LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).Pause(100).Send(Reply).HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        QProcess first;
        QProcess second;
        // Both children make the same number of draws before their component, so they ask for the
        // same lock. Each makes three exchanges with the echo answered.
        StartChild(first, "127.4.8.1", 3, 1, 10000);
        StartChild(second, "127.4.8.1", 3, 1, 10000);
        QVERIFY(Finished(first));
        QVERIFY(Finished(second));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(server.Connections(), 6);
        // Six connections are two children with three exchanges each. The host delays each reply
        // by 100 ms, so without the lock the connections of the two would be open at the same
        // time.
        QCOMPARE(server.MaxOverlap(), 0);
    }

    // The holder is killed in the middle of its exchange; the other process
    // then takes the lock as abandoned and goes on without the echo (which
    // would not be answered).
    void killedHolderDoesNotBlockTheOther() {
        LoopbackServer server("127.4.8.2", LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        QProcess holder;
        StartChild(holder, "127.4.8.2", 1, 1, 600000);
        // Waiting for the connection makes sure that the first child has the lock before the
        // second one is started.
        QTRY_COMPARE_WITH_TIMEOUT(server.Connections(), 1, 30000);
        // Changed after the first child has connected and before the second one is started: the
        // first must meet the silent host, the second one that replies.
        server.SetScript(Script().ReadUntil(RequestEnd).Send(Reply).HoldOpen());
        QProcess other;
        // The fourth argument, 0, leaves the echo unanswered. Had the child asked for it, the
        // exchange would have given 3, so exit code 0 below shows that the echo was skipped.
        StartChild(other, "127.4.8.2", 1, 0, 10000);
        // The other is about to wait for the lock the holder has.
        QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine(), 30000);
        QCOMPARE(other.readLine(), QByteArray("ready\n"));
        // Killed without a chance to release the lock. A normal end would hand it over cleanly,
        // and the other child would then ask for the echo.
        holder.kill();
        QVERIFY(Finished(holder));
        QVERIFY(Finished(other));
        QCOMPARE(other.exitCode(), 0);
        QCOMPARE(server.Connections(), 2);
        QCOMPARE(server.MaxOverlap(), 0);
    }
};

// Written out in place of Qt's ready-made test main because the flags must be looked at first. A
// child returns its own exit code and never reaches Qt Test, which would reject the flag as an
// unknown option.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], ChildFlag) == 0)
        return RunExchangeChild(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], LockChildFlag) == 0)
        return RunLockChild(argc, argv);
    // Must exist before the tests run: StartChild and StartLockChild ask it for the path of this
    // executable.
    QCoreApplication app(argc, argv);
    TestQuickMsg test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TQuickMsg.moc"
