#include "tests/support/LoopbackServer.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TSocketHandle.h"
#include "toolkit/TWinSocketStream.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

// Addresses 127.4.1.x belong to this file.
namespace {

std::unique_ptr<TClientSocket> ClientFor(const LoopbackServer& Server) {
    auto client = std::make_unique<TClientSocket>(nullptr);
    client->SetClientType(ctBlocking);
    client->SetAddress(Server.Address());
    client->SetPort(Server.Port());
    return client;
}

} // namespace

class TestClientSocket : public QObject {
    Q_OBJECT
private slots:
    void opensByAddressOrHost_data() {
        QTest::addColumn<QString>("serverAddress");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::newRow("dotted address") << "127.4.1.1"
                                        << ""
                                        << "127.4.1.1" << true;
        QTest::newRow("numeric host") << "127.4.1.2"
                                      << "127.4.1.2"
                                      << "" << true;
        // The one name that surely stays on this machine; its server takes a
        // free port on 127.0.0.1 so it meets no other test.
        QTest::newRow("host name") << "127.0.0.1"
                                   << "localhost"
                                   << "" << true;
        QTest::newRow("address not dotted quad") << "127.4.1.3"
                                                 << ""
                                                 << "127.4.1" << false;
        QTest::newRow("address with letters") << "127.4.1.4"
                                              << ""
                                              << "127.4.1.x" << false;
        QTest::newRow("neither") << "127.4.1.5"
                                 << ""
                                 << "" << false;
        QTest::newRow("nothing listening") << ""
                                           << ""
                                           << "127.4.1.6" << false;
    }
    void opensByAddressOrHost() {
        QFETCH(QString, serverAddress);
        QFETCH(QString, host);
        QFETCH(QString, address);
        QFETCH(bool, opens);
        std::unique_ptr<LoopbackServer> server;
        int port = LoopbackServer::DefaultPort;
        if (!serverAddress.isEmpty()) {
            const bool ownPort = serverAddress == "127.0.0.1";
            server = std::make_unique<LoopbackServer>(serverAddress.toStdString(),
                                                      ownPort ? 0 : LoopbackServer::DefaultPort);
            QVERIFY2(server->Listening(), server->ListenError().c_str());
            port = server->Port();
        }
        TClientSocket client(nullptr);
        if (!host.isEmpty())
            client.SetHost(host.toStdString());
        if (!address.isEmpty() || host.isEmpty())
            client.SetAddress(address.toStdString());
        client.SetPort(port);
        bool opened = false;
        try {
            client.Open();
            opened = true;
        } catch (const ESocketError&) {
        }
        QCOMPARE(opened, opens);
        QCOMPARE(client.Active(), opens);
        if (opens && server)
            QTRY_COMPARE(server->Connections(), 1);
        client.Close();
        QVERIFY(!client.Active());
    }

    void lastSetOfHostAndAddressWins() {
        LoopbackServer server("127.4.1.7");
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        TClientSocket client(nullptr);
        client.SetPort(LoopbackServer::DefaultPort);
        client.SetAddress("127.4.1.99"); // nothing there
        client.SetHost("127.4.1.7");
        client.Open();
        client.Close();
        client.SetAddress("127.4.1.99");
        QVERIFY_THROWS_EXCEPTION(ESocketError, client.Open());
        QCOMPARE(client.Host(), std::string("127.4.1.7"));
    }

    void portOutOfRangeRaises_data() {
        QTest::addColumn<int>("port");
        QTest::newRow("0") << 0;
        QTest::newRow("negative") << -1;
        QTest::newRow("too large") << 65536;
    }
    void portOutOfRangeRaises() {
        QFETCH(int, port);
        TClientSocket client(nullptr);
        client.SetAddress("127.4.1.8");
        client.SetPort(port);
        QVERIFY_THROWS_EXCEPTION(ESocketError, client.Open());
    }

    // A listener whose accept queue is full drops new handshakes, so only the
    // connect limit ends the attempt.
    void connectGivesUpAfterItsLimit() {
        TSocketHandle listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(LoopbackServer::DefaultPort);
        ::inet_pton(AF_INET, "127.4.1.9", &addr.sin_addr);
        const int on = 1;
        ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        QCOMPARE(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        QCOMPARE(::listen(listener.Get(), 0), 0);

        TClientSocket filler(nullptr);
        filler.SetAddress("127.4.1.9");
        filler.SetPort(LoopbackServer::DefaultPort);
        filler.Open();

        TClientSocket client(nullptr);
        client.SetAddress("127.4.1.9");
        client.SetPort(LoopbackServer::DefaultPort);
        client.SetConnectTimeout(300);
        QCOMPARE(client.ConnectTimeout(), 300);
        QVERIFY_THROWS_EXCEPTION(ESocketError, client.Open());
        QVERIFY(!client.Active());
    }

    void streamNeedsOpenBlockingSocket() {
        LoopbackServer server("127.4.1.10", LoopbackServer::DefaultPort,
                              LoopbackServer::Script().HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = ClientFor(server);
        QVERIFY_THROWS_EXCEPTION(ESocketError, TWinSocketStream(client->Socket(), 100));
        client->SetClientType(ctNonBlocking);
        client->Open();
        QVERIFY_THROWS_EXCEPTION(ESocketError, TWinSocketStream(client->Socket(), 100));
        client->Close();
        client->SetClientType(ctBlocking);
        client->Open();
        TWinSocketStream stream(client->Socket(), 100);
        QCOMPARE(stream.TimeOut(), 100);
        client->Close();
        char byte = 0;
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.Read(&byte, 1));
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.Write(&byte, 1));
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.WaitForData(10));
    }

    void writeReadAndWait() {
        LoopbackServer server(
            "127.4.1.11", LoopbackServer::DefaultPort,
            LoopbackServer::Script().ReadBytes(5).Send("hello").ReadBytes(6).Send("x").Close());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = ClientFor(server);
        client->Open();
        TWinSocketStream stream(client->Socket(), 5000);
        QCOMPARE(stream.Write("12345", 5), 5);
        QVERIFY(stream.WaitForData(5000));
        char buffer[16] = {};
        QCOMPARE(stream.Read(buffer, 16), 5);
        QCOMPARE(std::string(buffer, 5), std::string("hello"));
        QCOMPARE(stream.Write("6", 1), 1);
        // The peer's close makes the wait end and the read give nothing.
        QVERIFY(stream.WaitForData(5000));
        QCOMPARE(stream.Read(buffer, 16), 1);
        QVERIFY(stream.WaitForData(5000));
        QCOMPARE(stream.Read(buffer, 16), 0);
        QCOMPARE(stream.Read(buffer, 0), 0);
        QCOMPARE(server.Received(0), std::string("123456"));
    }

    void silenceEndsWaitAndReadAtTheirLimits() {
        LoopbackServer server("127.4.1.12", LoopbackServer::DefaultPort,
                              LoopbackServer::Script().HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = ClientFor(server);
        client->Open();
        TWinSocketStream stream(client->Socket(), 50);
        QVERIFY(!stream.WaitForData(50));
        QVERIFY(!stream.WaitForData(-5));
        char buffer[4];
        QCOMPARE(stream.Read(buffer, 4), 0);
    }

    void resetRaisesAndNeverSignals() {
        LoopbackServer server("127.4.1.13", LoopbackServer::DefaultPort,
                              LoopbackServer::Script().Send("ab").Pause(50).Reset());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = ClientFor(server);
        client->Open();
        TWinSocketStream stream(client->Socket(), 5000);
        QVERIFY(stream.WaitForData(5000));
        char buffer[8];
        QCOMPARE(stream.Read(buffer, 8), 2);
        QTRY_VERIFY(server.Connection(0).Finished);
        QVERIFY(stream.WaitForData(5000));
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.Read(buffer, 8));
        // Writing to a reset connection raises instead of killing the process.
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.Write("zz", 2));
    }

    void writeStopsAtItsLimitWhenNobodyReads() {
        LoopbackServer server("127.4.1.14", LoopbackServer::DefaultPort,
                              LoopbackServer::Script().NeverRead());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        server.SetReceiveBufferSize(4096);
        auto client = ClientFor(server);
        client->Open();
        TWinSocketStream stream(client->Socket(), 200);
        const std::string message(64 << 20, 'm');
        const int written = stream.Write(message.data(), int(message.size()));
        QVERIFY(written > 0);
        QVERIFY(written < int(message.size()));
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.Write(nullptr, 1));
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.Write("x", -1));
    }
};

QTEST_GUILESS_MAIN(TestClientSocket)
#include "tst_TClientSocket.moc"
