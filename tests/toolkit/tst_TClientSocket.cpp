/*
 * Checks a blocking TCP client and its stream against real listeners on loopback addresses, from
 * opening a connection through reading, writing and aborting to the texts of its failures. A
 * typical slot starts a scripted server, verifies that it listens, opens a client to it, wraps the
 * client's socket in a stream and compares what the calls return with the script. Separate
 * 127.4.x.x addresses let the servers share one default port without meeting each other. Failures
 * are produced by real conditions, such as full accept queues, silent peers, resets and refused
 * ports. Limits are checked by measured time, and the address race also compares the number of
 * open descriptors before and after.
 */
#include "tests/support/Listen.h"
#include "tests/support/LoopbackServer.h"
#include "toolkit/SocketAddress.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TSocketHandle.h"
#include "toolkit/TWinSocketStream.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

// Addresses 127.4.1.x and 127.4.3.x belong to this file; on ::1 it takes free
// ports.
namespace {

// QSKIP returns from the function it is expanded in, so this has to stand directly in the body of
// a test slot. Inside a helper it would leave just the helper, and the slot would go on. The if
// has no braces, so an else written after the macro would bind to it.
#define REQUIRE_IPV6_LOOPBACK()                                                                    \
    if (!HaveIPv6Loopback())                                                                       \
    QSKIP("This machine has no IPv6 loopback address (::1): the IPv6 cases cannot run here.")

// Counts the entries of Linux's /proc/self/fd. The iterator holds that directory open while it
// counts, so its own descriptor is in the result: a process with descriptors 0 to 2 gets 4.
// Compare two results with each other and do not read one as an absolute number.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Names that the test resolver knows, so that no test depends on the
// machine's resolver or hosts file; it stays in place while a test uses it.
class TestNames {
public:
    // The map moves into the lambda and so lives as long as the installed resolver. A name outside
    // the map gives EAI_NONAME and leaves Out as it was.
    explicit TestNames(std::map<std::string, std::vector<std::string>> Names) {
        ResolverSeam::SetResolver(
            [names = std::move(Names)](const std::string& Name, std::vector<std::string>& Out) {
                const auto found = names.find(Name);
                if (found == names.end())
                    return EAI_NONAME;
                // The order of the list is kept, which lets a row give IPv4 before IPv6 and check
                // that Open still tries IPv6 first.
                Out = found->second;
                return 0;
            });
    }
    // Installs an empty function and does not bring back an earlier resolver. With two of these
    // objects nested, the end of the inner one would take the outer one's names away, so keep one
    // at a time.
    ~TestNames() { ResolverSeam::SetResolver({}); }
    // A copy's destructor would remove the resolver while the original is still in use.
    TestNames(const TestNames&) = delete;
    TestNames& operator=(const TestNames&) = delete;
};

// The client is returned unopened, so that a slot can still change its type or settings before
// Open. It is blocking because TWinSocketStream refuses a non-blocking socket. The port is asked
// from the server, which also suits a server that was given port 0.
std::unique_ptr<TClientSocket> ClientFor(const LoopbackServer& Server) {
    auto client = std::make_unique<TClientSocket>(nullptr);
    client->SetClientType(ctBlocking);
    client->SetAddress(Server.Address());
    client->SetPort(Server.Port());
    return client;
}

// Runs Op on a thread of its own, raises Signal once the op has waited a
// while, and tells whether Op ended with ESocketAborted, and how long after
// the raise.
bool EndsOnAbort(TAbortSignal& Signal, const std::function<void()>& Op, std::int64_t& Took) {
    // 0 means that Op is still running. It is atomic because the test thread reads it while the
    // worker may be writing.
    std::atomic<int> outcome{0}; // 1 aborted, 2 other error, 3 returned
    std::thread worker([&] {
        // An exception that leaves a thread's function ends the process through std::terminate, so
        // errors become codes here. The first matching handler wins, hence the specific
        // ESocketAborted stands before the general one.
        try {
            Op();
            outcome = 3;
        } catch (const ESocketAborted&) {
            outcome = 1;
        } catch (const std::exception&) {
            outcome = 2;
        }
    });
    // Gives Op time to reach its wait. If Op has ended by then, stillWaiting is false and the
    // helper returns false, whatever the outcome was: an Op that failed early does not pass as an
    // aborted one.
    QTest::qWait(100);
    const bool stillWaiting = outcome == 0;
    // The clock starts before the raise, so Took covers the raise, the wake-up and the end of the
    // thread. If Op ignored the signal, join would last until Op's own limit, and Took would show
    // it.
    const std::int64_t start = SteadyMs();
    Signal.Raise();
    worker.join();
    Took = SteadyMs() - start;
    return stillWaiting && outcome == 1;
}

} // namespace

// Qt Test runs the private slots one after the other, and a slot with a _data twin once per row.
// There are no members, so nothing carries over between slots. A failed QVERIFY or QCOMPARE
// returns from the slot at once, and the destructors of the locals then do the cleaning up.
class TestClientSocket : public QObject {
    Q_OBJECT
private slots:
    // An empty serverAddress starts no server. An empty host or address is left unset, except that
    // with both empty the slot still sets the empty address.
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
        // The C library's inet_aton would accept this text and read it as 127.4.0.1. The row
        // expects Open to fail; openRaisesTheCause checks the exact message for it.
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
        // Just one setter runs for a row, because the later of the two decides where Open goes.
        // The row "neither" comes through here with an empty text.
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
        // Polled, because the kernel completes the handshake before the server accepts, so its
        // count may lag behind the client's Open.
        if (opens && server)
            QTRY_COMPARE(server->Connections(), 1);
        // Runs for the failing rows too: closing a client that never opened has to be harmless.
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
        // SetAddress takes precedence over the host without erasing it.
        QCOMPARE(client.Host(), std::string("127.4.1.7"));
    }

    // The rows lie just outside the valid range of 1 to 65535. Cut to 16 bits, 65536 would become
    // 0 and -1 would become 65535, so the check has to be made on the int.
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
        // SetPort takes the value without raising; the error comes from Open.
        client.SetPort(port);
        QVERIFY_THROWS_EXCEPTION(ESocketError, client.Open());
    }

    // A listener whose accept queue is full drops new handshakes, so only the
    // connect limit ends the attempt.
    void connectGivesUpAfterItsLimit() {
        // A bare listening socket stands here instead of a LoopbackServer, because nothing may
        // accept and so empty the queue.
        TSocketHandle listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(LoopbackServer::DefaultPort);
        ::inet_pton(AF_INET, "127.4.1.9", &addr.sin_addr);
        // Lets bind succeed while connections of an earlier run on this address and port are still
        // in TIME_WAIT.
        const int on = 1;
        ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        QCOMPARE(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // With a backlog of 0 Linux still queues one connection and treats the queue as full after
        // it. The filler below takes that place and must stay open while the second client tries.
        QCOMPARE(::listen(listener.Get(), 0), 0);

        TClientSocket filler(nullptr);
        filler.SetAddress("127.4.1.9");
        filler.SetPort(LoopbackServer::DefaultPort);
        filler.Open();

        TClientSocket client(nullptr);
        client.SetAddress("127.4.1.9");
        client.SetPort(LoopbackServer::DefaultPort);
        // Without this limit the kernel would go on repeating its unanswered SYN for far longer
        // than a test can wait.
        client.SetConnectTimeout(300);
        QCOMPARE(client.ConnectTimeout(), 300);
        QVERIFY_THROWS_EXCEPTION(ESocketError, client.Open());
        QVERIFY(!client.Active());
    }

    // Only the refused row puts the given address into its text. The other four read as glibc's
    // strerror words them and leave the address out.
    void connectFailureTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << ECONNREFUSED << "Connection refused by 192.0.2.7:10224";
        QTest::newRow("no route") << EHOSTUNREACH << "No route to host";
        QTest::newRow("network unreachable") << ENETUNREACH << "Network is unreachable";
        QTest::newRow("reset") << ECONNRESET << "Connection reset by peer";
        QTest::newRow("kernel time-out") << ETIMEDOUT << "Connection timed out";
    }
    void connectFailureTexts() {
        QFETCH(int, code);
        QFETCH(QString, text);
        // The function is static and turns a code into words, so no connection is made to the
        // address.
        QCOMPARE(QString::fromStdString(TClientSocket::ConnectFailureText(code, "192.0.2.7:10224")),
                 text);
    }

    // EAI_NONAME and EAI_NODATA give the same text, since for the user both mean that the name
    // leads nowhere. EAI_AGAIN and EAI_FAIL say that the lookup itself did not work and differ in
    // the reason in brackets.
    void lookupFailureTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("no such name") << EAI_NONAME << "Host name 'x' not found";
        QTest::newRow("no address") << EAI_NODATA << "Host name 'x' not found";
        QTest::newRow("no name server")
            << EAI_AGAIN << "Host name 'x' could not be looked up (no answer from a name server)";
        QTest::newRow("name server failed")
            << EAI_FAIL << "Host name 'x' could not be looked up (the name server failed)";
    }
    void lookupFailureTexts() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(TClientSocket::LookupFailureText(code, "x")), text);
    }

    // Whole seconds are shown as seconds, anything else in milliseconds: 20000 gives "20 s", while
    // 1500 leaves a rest of 500 and stays "1500 ms". Zero divides evenly too, but reads "0 ms".
    void durationTexts() {
        QCOMPARE(TClientSocket::DurationText(20000), std::string("20 s"));
        QCOMPARE(TClientSocket::DurationText(1000), std::string("1 s"));
        QCOMPARE(TClientSocket::DurationText(300), std::string("300 ms"));
        QCOMPARE(TClientSocket::DurationText(1500), std::string("1500 ms"));
        QCOMPARE(TClientSocket::DurationText(0), std::string("0 ms"));
    }

    // What Open raises says why, in the words the user is shown.
    void openRaisesTheCause_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("fullQueue");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << ""
                                 << "127.4.1.20" << false
                                 << "Connection refused by 127.4.1.20:10224";
        // The top-level domain "invalid" is reserved and never resolves, so this needs no test
        // resolver. The next row shows that the message quotes the name as it was given, with its
        // case and final dot.
        QTest::newRow("invalid domain")
            << "no-such-host.invalid"
            << "" << false << "Host name 'no-such-host.invalid' not found";
        QTest::newRow("invalid domain, other case, final dot")
            << "Nothing.INVALID."
            << "" << false << "Host name 'Nothing.INVALID.' not found";
        // The 200 ms in the text come from SetConnectTimeout in the slot below; change both
        // together.
        QTest::newRow("no answer")
            << ""
            << "127.4.1.21" << true << "No answer to the connection request within 200 ms";
        // The C library's lenient forms are refused alike, given as an address
        // or as a host name, and never reach the resolver.
        const QString lenient = " (an IPv4 address is four numbers from 0 to 255 with dots "
                                "between; hexadecimal, octal and shortened forms are not taken)";
        QTest::newRow("not a dotted address")
            << ""
            << "127.4.1" << false << "Not a dotted IPv4 address: 127.4.1" + lenient;
        for (const char* host :
             {"127.4.1", "0x7f.4.1.22", "0177.4.1.22", "0x7f040116", "2131034390", "127.4.1.0x16"})
            QTest::newRow(qPrintable(QString("host name ") + host))
                << host << "" << false << "Not a dotted IPv4 address: " + QString(host) + lenient;
        // A name set as the address is not looked up, however well known it is. It gets another
        // message than 127.4.1, without the explanation of the dotted form.
        QTest::newRow("not an address")
            << ""
            << "localhost" << false << "Not a dotted IPv4 or an IPv6 address: localhost";
    }
    void openRaisesTheCause() {
        QFETCH(QString, host);
        QFETCH(QString, address);
        QFETCH(bool, fullQueue);
        QFETCH(QString, text);
        // Declared before the client and kept to the end of the slot, so that the queue stays full
        // during Open.
        std::unique_ptr<FullListener> full;
        if (fullQueue) {
            full = std::make_unique<FullListener>(address.toStdString());
            QVERIFY(full->Ready());
        }
        TClientSocket client(nullptr);
        if (host.isEmpty())
            client.SetAddress(address.toStdString());
        else
            client.SetHost(host.toStdString());
        client.SetPort(LoopbackServer::DefaultPort);
        client.SetConnectTimeout(200);
        // Stays empty if Open succeeds, and no row expects an empty text, so an unexpected
        // connection fails the comparison. An abort is caught first and recorded as a fixed word,
        // which no row expects either.
        QString raised;
        try {
            client.Open();
        } catch (const ESocketAborted&) {
            raised = "aborted";
        } catch (const ESocketError& E) {
            raised = E.what();
        }
        QCOMPARE(raised, text);
        QVERIFY(!client.Active());
    }

    // Every wait of the socket layer watches the abort signal: raised while
    // it waits, the wait ends at once with ESocketAborted.
    void abortEndsEveryWait_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("address");
        QTest::newRow("connect") << "connect"
                                 << "127.4.1.30";
        QTest::newRow("wait for data") << "wait"
                                       << "127.4.1.31";
        QTest::newRow("read") << "read"
                              << "127.4.1.32";
        QTest::newRow("write") << "write"
                               << "127.4.1.33";
    }
    void abortEndsEveryWait() {
        QFETCH(QString, op);
        QFETCH(QString, address);
        const std::string where = address.toStdString();
        std::unique_ptr<FullListener> full;
        std::unique_ptr<LoopbackServer> server;
        // Each op needs a peer that keeps it waiting: a full queue for connect, an open but silent
        // server for wait and read, and a server that never reads for write.
        if (op == "connect") {
            full = std::make_unique<FullListener>(where);
            QVERIFY(full->Ready());
        } else {
            server = std::make_unique<LoopbackServer>(where, LoopbackServer::DefaultPort,
                                                      op == "write"
                                                          ? LoopbackServer::Script().NeverRead()
                                                          : LoopbackServer::Script().HoldOpen());
            QVERIFY2(server->Listening(), server->ListenError().c_str());
            // Has to come before the client opens. The small receive buffer fills soon, and from
            // then on the sender has to wait.
            if (op == "write")
                server->SetReceiveBufferSize(4096);
        }
        TClientSocket client(nullptr);
        client.SetClientType(ctBlocking);
        client.SetAddress(where);
        client.SetPort(LoopbackServer::DefaultPort);
        // The limits here and below are 60 s, far above the 1000 ms allowed at the end, so a quick
        // end can only come from the signal.
        client.SetConnectTimeout(60000);
        std::unique_ptr<TWinSocketStream> stream;
        // For connect, Open is itself the call under test and runs later on the worker; the stream
        // stays null and is not touched.
        if (op != "connect") {
            client.Open();
            stream = std::make_unique<TWinSocketStream>(client.Socket(), 60000);
        }
        // 64 << 20 is 67108864 bytes, meant to be far more than the socket buffers of both sides
        // take, so that Write is still waiting when the signal comes. It also fits the int that
        // Write expects.
        const std::string message(64 << 20, 'm');
        char buffer[16];
        std::int64_t took = 0;
        const bool aborted = EndsOnAbort(
            client.AbortSignal(),
            [&] {
                if (op == "connect")
                    client.Open();
                else if (op == "wait")
                    stream->WaitForData(60000);
                else if (op == "read")
                    stream->Read(buffer, sizeof buffer);
                else
                    stream->Write(message.data(), int(message.size()));
            },
            took);
        QVERIFY(aborted);
        QVERIFY2(took < 1000, qPrintable(QString("%1 ms").arg(took)));
        // Ending a wait does not lower the signal; it stays raised until Clear is called.
        QVERIFY(client.AbortSignal().Raised());
        if (op == "connect")
            QVERIFY(!client.Active());
    }

    // While the signal is raised nothing waits, even when the socket is
    // ready; once cleared the stream works as before.
    void raisedSignalEndsCallsAtOnceUntilCleared() {
        LoopbackServer server("127.4.1.34", LoopbackServer::DefaultPort,
                              LoopbackServer::Script().Send("ready").HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = ClientFor(server);
        client->Open();
        TWinSocketStream stream(client->Socket(), 5000);
        // Waits until all five bytes of "ready" are sent, so the calls below have data at hand and
        // would otherwise have no need to wait.
        QTRY_VERIFY(server.Connection(0).Sent == 5);
        client->AbortSignal().Raise();
        char buffer[16];
        QVERIFY_THROWS_EXCEPTION(ESocketAborted, stream.WaitForData(5000));
        QVERIFY_THROWS_EXCEPTION(ESocketAborted, stream.Read(buffer, sizeof buffer));
        QVERIFY_THROWS_EXCEPTION(ESocketAborted, stream.ReadAvailable(buffer, sizeof buffer));
        QVERIFY_THROWS_EXCEPTION(ESocketAborted, stream.Write("x", 1));
        // Close works under a raised signal, but Open does not: it raises ESocketAborted for an
        // address and, after SetHost, for a name as well.
        client->Close();
        QVERIFY_THROWS_EXCEPTION(ESocketAborted, client->Open());
        client->SetHost("localhost");
        QVERIFY_THROWS_EXCEPTION(ESocketAborted, client->Open());
        QVERIFY(!client->Active());

        // Clear tells whether the signal was raised: true the first time, false when there is
        // nothing left to clear.
        QVERIFY(client->AbortSignal().Clear());
        QVERIFY(!client->AbortSignal().Clear());
        // SetHost above took precedence over the address, so the address is set again. The new
        // connection needs a new stream, and the server plays its script from the start for it,
        // hence five bytes once more.
        client->SetAddress("127.4.1.34");
        client->Open();
        TWinSocketStream again(client->Socket(), 5000);
        QVERIFY(again.WaitForData(5000));
        QCOMPARE(again.Read(buffer, sizeof buffer), 5);
    }

    // The peer learns at once that the connection is gone, even with bytes
    // of ours still unsent.
    void closeWithResetEndsAtOnce() {
        LoopbackServer server("127.4.1.35", LoopbackServer::DefaultPort,
                              LoopbackServer::Script().NeverRead());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        server.SetReceiveBufferSize(4096);
        auto client = ClientFor(server);
        client->Open();
        TWinSocketStream stream(client->Socket(), 100);
        const std::string message(8 << 20, 'm');
        // Of 8388608 bytes Write places only a part within its 100 ms, so data is still queued
        // when the reset comes. After an ordinary close the kernel would go on trying to deliver
        // it to a peer that does not read.
        QVERIFY(stream.Write(message.data(), int(message.size())) < int(message.size()));
        client->CloseWithReset();
        QVERIFY(!client->Active());
        QTRY_VERIFY(server.Connection(0).Finished);
    }

    // Goes through the states in order: closed, open but non-blocking, open and blocking. The
    // stream's constructor raises in the first two. The type is changed while the client is
    // closed.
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
        // The stream outlives its connection here. Its calls must notice the closed socket and
        // raise, and not report a time-out or an end of data.
        client->Close();
        char byte = 0;
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.Read(&byte, 1));
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.ReadAvailable(&byte, 1));
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.Write(&byte, 1));
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.WaitForData(10));
    }

    void writeReadAndWait() {
        // ReadBytes counts from the start of the connection: the client sends five bytes and later
        // one more, and that sixth byte is enough for ReadBytes(6) to let "x" go out.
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
        // Room for 16 bytes, but Read returns the 5 that have come and does not wait to fill the
        // buffer.
        QCOMPARE(stream.Read(buffer, 16), 5);
        QCOMPARE(std::string(buffer, 5), std::string("hello"));
        QCOMPARE(stream.Write("6", 1), 1);
        // The peer's close makes the wait end and the read give nothing.
        QVERIFY(stream.WaitForData(5000));
        QCOMPARE(stream.Read(buffer, 16), 1);
        QVERIFY(stream.WaitForData(5000));
        QCOMPARE(stream.Read(buffer, 16), 0);
        // A length of 0 is allowed and gives 0, the same value as the end of the connection.
        // ReadAvailable raises for it instead.
        QCOMPARE(stream.Read(buffer, 0), 0);
        QCOMPARE(server.Received(0), std::string("123456"));
    }

    // Takes what has come and tells "nothing yet" (-1) from the end (0).
    void readAvailableNeverWaits() {
        LoopbackServer server("127.4.1.36", LoopbackServer::DefaultPort,
                              LoopbackServer::Script().ReadBytes(1).Send("ab").Close());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = ClientFor(server);
        client->Open();
        // With a limit of 60 s, a ReadAvailable that waited would clearly miss the 1000 ms checked
        // below.
        TWinSocketStream stream(client->Socket(), 60000);
        char buffer[16] = {};
        const std::int64_t start = SteadyMs();
        // The server sends nothing before it has received a byte, so no data can have arrived yet
        // and -1 is certain.
        QCOMPARE(stream.ReadAvailable(buffer, sizeof buffer), -1);
        QVERIFY(SteadyMs() - start < 1000);
        QCOMPARE(stream.Write("x", 1), 1);
        QVERIFY(stream.WaitForData(5000));
        QCOMPARE(stream.ReadAvailable(buffer, sizeof buffer), 2);
        QCOMPARE(std::string(buffer, 2), std::string("ab"));
        // The close may arrive a moment after the data. Until then the call gives -1, so it is
        // repeated until it gives 0.
        QTRY_COMPARE(stream.ReadAvailable(buffer, sizeof buffer), 0);
        // Since 0 as a result stands for the end, a call that has no room for data raises.
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.ReadAvailable(buffer, 0));
    }

    void silenceEndsWaitAndReadAtTheirLimits() {
        LoopbackServer server("127.4.1.12", LoopbackServer::DefaultPort,
                              LoopbackServer::Script().HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = ClientFor(server);
        client->Open();
        TWinSocketStream stream(client->Socket(), 50);
        QVERIFY(!stream.WaitForData(50));
        // A negative limit must not wait for ever, as a negative time-out given to poll would; it
        // ends like an elapsed one.
        QVERIFY(!stream.WaitForData(-5));
        char buffer[4];
        // Read gives 0 both at its limit and at the peer's end. WaitForData tells them apart: it
        // is false after silence and true once the peer has closed.
        QCOMPARE(stream.Read(buffer, 4), 0);
    }

    void resetRaisesAndNeverSignals() {
        // The pause gives the client time to read "ab" before the reset arrives.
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
        // A reset ends the wait with true, as data would, and the error itself comes out of the
        // next Read. A caller must therefore not take true as a promise of bytes.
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
        // At its limit of 200 ms Write raises nothing and returns the number of bytes the socket
        // took. Callers have to compare it with the length they passed.
        const int written = stream.Write(message.data(), int(message.size()));
        QVERIFY(written > 0);
        QVERIFY(written < int(message.size()));
        // A null buffer with a positive length and a negative length are errors of the caller, and
        // they raise.
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.Write(nullptr, 1));
        QVERIFY_THROWS_EXCEPTION(ESocketError, stream.Write("x", -1));
    }

    // Literals and names of both families, raced as RFC 8305 says. Each
    // server, black hole (a listener whose queue is full, so a connect to it
    // hangs) and refusing address is on the same free port; "::1" is the IPv6
    // loopback, the others this file's IPv4 ones. "both.test" gives ::1 then
    // 127.4.3.x, "six.test" only ::1, "three.test" three addresses.
    void racesAddressesOfBothFamilies_data() {
        QTest::addColumn<QString>("host");         // set as Host; "=" in front: set as Address
        QTest::addColumn<QStringList>("resolved"); // what the name gives, in order
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QStringList>("blackHoles");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<int>("abortAfterMs"); // 0: no abort
        QTest::addColumn<QString>("outcome");  // the server that got it, or the cause
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");
        // In the rows below, minMs and maxMs show when the next address is tried. A silent address
        // costs a delay of about 250 ms, so one black hole gives at least 240 and two give at
        // least 490, with 10 ms of slack.
        const QStringList none;
        QTest::newRow("IPv6 literal")
            << "=::1" << none << QStringList{"::1"} << none << 5000 << 0 << "::1" << 0 << 1000;
        QTest::newRow("bracketed literal")
            << "=[::1]" << none << QStringList{"::1"} << none << 5000 << 0 << "::1" << 0 << 1000;
        QTest::newRow("IPv6 literal as a host")
            << "::1" << none << QStringList{"::1"} << none << 5000 << 0 << "::1" << 0 << 1000;
        QTest::newRow("IPv6-only name") << "six.test" << QStringList{"::1"} << QStringList{"::1"}
                                        << none << 5000 << 0 << "::1" << 0 << 1000;
        QTest::newRow("both families, IPv6 first")
            << "both.test" << QStringList{"::1", "127.4.3.1"} << QStringList{"::1", "127.4.3.1"}
            << none << 5000 << 0 << "::1" << 0 << 1000;
        QTest::newRow("IPv6 first whatever the resolver's order")
            << "both.test" << QStringList{"127.4.3.2", "::1"} << QStringList{"::1", "127.4.3.2"}
            << none << 5000 << 0 << "::1" << 0 << 1000;
        // The upper bound of 200 ms lies below the attempt delay, so the row passes only if a
        // refusal starts the next address at once.
        QTest::newRow("IPv6 refused: IPv4 at once")
            << "both.test" << QStringList{"::1", "127.4.3.3"} << QStringList{"127.4.3.3"} << none
            << 5000 << 0 << "127.4.3.3" << 0 << 200;
        QTest::newRow("IPv6 a black hole: IPv4 after the attempt delay")
            << "both.test" << QStringList{"::1", "127.4.3.4"} << QStringList{"127.4.3.4"}
            << QStringList{"::1"} << 5000 << 0 << "127.4.3.4" << 240 << 1000;
        QTest::newRow("three addresses, two black holes")
            << "three.test" << QStringList{"127.4.3.5", "127.4.3.6", "::1"}
            << QStringList{"127.4.3.6"} << QStringList{"::1", "127.4.3.5"} << 5000 << 0
            << "127.4.3.6" << 490 << 1500;
        QTest::newRow("all refused: each cause")
            << "both.test" << QStringList{"::1", "127.4.3.7"} << none << none << 5000 << 0
            << "Connection refused by [::1]:{P}; Connection refused by 127.4.3.7:{P}" << 0 << 1000;
        // Both causes name the full 600 ms of the Open, although the second attempt starts later.
        // With several addresses the text says which one was silent; openRaisesTheCause has the
        // wording for a single address.
        QTest::newRow("all silent: each cause")
            << "both.test" << QStringList{"::1", "127.4.3.8"} << none
            << QStringList{"::1", "127.4.3.8"} << 600 << 0
            << "no answer from [::1]:{P} within 600 ms; no answer from 127.4.3.8:{P} within 600 ms"
            << 550 << 1500;
        QTest::newRow("IPv6 refused, IPv4 silent")
            << "both.test" << QStringList{"::1", "127.4.3.9"} << none << QStringList{"127.4.3.9"}
            << 400 << 0
            << "Connection refused by [::1]:{P}; no answer from 127.4.3.9:{P} within 400 ms" << 350
            << 1500;
        QTest::newRow("one address refused: the cause as it always read")
            << "six.test" << QStringList{"::1"} << none << none << 5000 << 0
            << "Connection refused by [::1]:{P}" << 0 << 1000;
        // After 600 ms both attempt delays are over, so all three connects are pending when the
        // signal comes. The 100 ms count from the raise, not from the start of Open.
        QTest::newRow("abort during the race")
            << "three.test" << QStringList{"::1", "127.4.3.10", "127.4.3.11"} << none
            << QStringList{"::1", "127.4.3.10", "127.4.3.11"} << 60000 << 600 << "aborted" << 0
            << 100;
        QTest::newRow("name not known") << "nothing.test" << none << none << none << 5000 << 0
                                        << "Host name 'nothing.test' not found" << 0 << 1000;
        QTest::newRow("malformed IPv6 literal")
            << "=::1::2" << none << none << none << 5000 << 0
            << "Not an IPv6 address: ::1::2 (an IPv6 address is up to eight groups of one to "
               "four hexadecimal digits between colons, with at most one \"::\" for a run of "
               "zero groups)"
            << 0 << 1000;
        // Set as a host, yet treated as an address literal. The part after % must name a network
        // interface of this machine.
        QTest::newRow("unknown zone")
            << "fe80::1%no-such-if0" << none << none << none << 5000 << 0
            << "No network interface 'no-such-if0' for fe80::1%no-such-if0" << 0 << 1000;
    }
    void racesAddressesOfBothFamilies() {
        REQUIRE_IPV6_LOOPBACK();
        QFETCH(QString, host);
        QFETCH(QStringList, resolved);
        QFETCH(QStringList, servers);
        QFETCH(QStringList, blackHoles);
        QFETCH(int, limitMs);
        QFETCH(int, abortAfterMs);
        QFETCH(QString, outcome);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        // One port serves all addresses of a row, because the client has a single port for
        // whatever the name resolves to. 0 means that none was found.
        const std::uint16_t port = FreeIPv6LoopbackPort();
        QVERIFY(port != 0);
        std::vector<std::string> names;
        for (const auto& address : resolved)
            names.push_back(address.toStdString());
        // All three names get the row's list, and the row's host picks the one in use. The object
        // must live until Open has returned.
        TestNames testNames({{"both.test", names}, {"six.test", names}, {"three.test", names}});
        std::map<QString, std::unique_ptr<LoopbackServer>> listening;
        for (const auto& address : servers) {
            listening[address] = std::make_unique<LoopbackServer>(
                address.toStdString(), port, LoopbackServer::Script().HoldOpen());
            QVERIFY2(listening[address]->Listening(), listening[address]->ListenError().c_str());
        }
        std::vector<std::unique_ptr<FullListener>> holes;
        for (const auto& address : blackHoles) {
            holes.push_back(std::make_unique<FullListener>(address.toStdString(), port));
            QVERIFY2(holes.back()->Ready(), qPrintable("no black hole on " + address));
        }
        TClientSocket client(nullptr);
        // Taken once the servers, the black holes and the client exist, so that their descriptors
        // are in both counts and only what Open leaves behind makes a difference.
        const int descriptorsBefore = OpenDescriptors();
        // "=::1" becomes SetAddress("::1"), while a host without the sign goes to SetHost.
        if (host.startsWith('='))
            client.SetAddress(host.mid(1).toStdString());
        else
            client.SetHost(host.toStdString());
        client.SetPort(port);
        client.SetConnectTimeout(limitMs);
        QString raised;
        std::atomic<std::int64_t> raisedAt{0};
        std::thread raiser;
        if (abortAfterMs > 0)
            raiser = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(abortAfterMs));
                // The time is stored before the raise, so the measured span includes the raise
                // itself.
                raisedAt = SteadyMs();
                client.AbortSignal().Raise();
            });
        const std::int64_t start = SteadyMs();
        try {
            client.Open();
        } catch (const ESocketAborted&) {
            raised = "aborted";
        } catch (const ESocketError& E) {
            raised = E.what();
        }
        const std::int64_t end = SteadyMs();
        // Comes before the checks, because a failed check returns from the slot, and destroying a
        // thread that is still joinable ends the process. The end time is taken earlier, so the
        // join does not count.
        if (raiser.joinable())
            raiser.join();
        // An abort is measured from the raise. If Open had ended before it, the result would be
        // negative and fail against a minMs of 0.
        const std::int64_t took = end - (abortAfterMs > 0 ? raisedAt.load() : start);
        QVERIFY2(took >= minMs && took <= maxMs, qPrintable(QString("%1 ms").arg(took)));

        outcome.replace("{P}", QString::number(port));
        // The outcome column holds either an address or a cause. Only an address can be a key of
        // the map, so finding it there means that Open has to succeed.
        const bool connects = listening.count(outcome) > 0;
        if (connects) {
            QVERIFY2(raised.isEmpty(), qPrintable(raised));
            QVERIFY(client.Active());
            QTRY_COMPARE(listening[outcome]->Connections(), 1);
            for (const auto& [address, server] : listening)
                QCOMPARE(server->Connections(), address == outcome ? 1 : 0);
            client.Close();
            QTRY_VERIFY(listening[outcome]->Connection(0).Finished);
        } else {
            QCOMPARE(raised, outcome);
            QVERIFY(!client.Active());
        }
        // The losers and every failed attempt are closed: nothing is left open.
        QTRY_COMPARE(OpenDescriptors(), descriptorsBefore);
    }
};

// Creates a QCoreApplication, which gives qWait and the QTRY macros an event loop without a
// display. The moc include has to follow the class, since Q_OBJECT stands in a .cpp here.
QTEST_GUILESS_MAIN(TestClientSocket)
#include "tst_TClientSocket.moc"
