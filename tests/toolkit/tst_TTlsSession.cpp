/*
 * Checks TLS on a blocking TClientSocket against loopback hosts: what it agrees to in the
 * handshake, how it matches the host's certificate, how TWinSocketStream reports data and the end,
 * and how closing reaches the host. The certificates are made once in initTestCase and kept in
 * members for the cases. A case starts its host, checks that it listens, and only then opens a
 * client made by Client(). The client's side is judged by exceptions, Active() and the stream. The
 * host's side is read from server.Last() or its printed output, often by polling, since the host
 * moves on independently of the client.
 */
#include "tests/support/Listen.h"
#include "tests/support/OpenSslPeer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsLoopbackServer.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TTlsSession.h"
#include "toolkit/TWinSocketStream.h"

#include <QtTest>

#include <openssl/ssl.h>

#include <memory>
#include <string>

// Lets an End travel through the QVariant behind a QTest data column. The macro has to stand at
// global scope, outside the namespace below.
Q_DECLARE_METATYPE(TlsLoopbackServer::End)

// Addresses 127.9.4.x belong to this file.
namespace {

using End = TlsLoopbackServer::End;
// Shared by the IPv4 cases, which keep apart by address instead of by port. The IPv6 case has just
// the one address ::1 and picks a free port.
constexpr std::uint16_t Port = 10224;

} // namespace

// QTest runs the private slots in the order of declaration, initTestCase first, and calls a slot
// ending in _data to fill the table of the slot it is named after.
class TestTlsSession : public QObject {
    Q_OBJECT

    TestCertificates Certificates;
    std::string Cert, Key;
    std::string Cert6, Key6; // IP ::1
    // For the suite table, one address a row: 127.9.4.10 and on.
    QString RsaCert, RsaKey, EcCert, EcKey;

    // Returns the client set up but not opened, so that a case can still change the address or
    // port and can put Open inside its own try block.
    std::unique_ptr<TClientSocket> Client(const std::string& Address) {
        auto client = std::make_unique<TClientSocket>(nullptr);
        client->SetClientType(ctBlocking);
        client->SetAddress(Address);
        client->SetPort(Port);
        client->SetTls(true);
        // The hosts' certificates come from the same Certificates object, so this CA is the one to
        // check them against.
        client->SetCAFile(Certificates.CaCert.toStdString());
        client->SetConnectTimeout(5000);
        return client;
    }

    // Reads until the end of the connection; the bytes, or raises.
    static std::string ReadToEnd(TWinSocketStream& Stream) {
        std::string all;
        char buffer[65535];
        for (;;) {
            // A wait that runs out also ends the loop, without an error. A host that stalls
            // therefore shows up as a short result in the caller's comparison.
            if (!Stream.WaitForData(5000))
                break;
            // After a successful wait, 0 bytes means that the connection has ended.
            const int got = Stream.Read(buffer, sizeof buffer);
            if (got == 0)
                break;
            all.append(buffer, std::size_t(got));
        }
        return all;
    }

private slots:
    // If a check fails here, QTest skips the other cases, so they can rely on the certificate
    // members being filled.
    void initTestCase() {
        QString error, cert, key;
        QVERIFY2(Certificates.Make(error), qPrintable(error));
        QVERIFY2(Certificates.MakeServer("session",
                                         "IP:127.9.4.1,IP:127.9.4.2,IP:127.9.4.3,"
                                         "IP:127.9.4.4,IP:127.9.4.5,IP:127.9.4.6,"
                                         "IP:127.9.4.7,IP:127.9.4.8,IP:127.9.4.9",
                                         cert, key, error),
                 qPrintable(error));
        // Copied out before the next MakeServer call, which writes its results into the same two
        // variables.
        Cert = cert.toStdString();
        Key = key.toStdString();
        QVERIFY2(Certificates.MakeServer("ipv6", "IP:::1", cert, key, error), qPrintable(error));
        Cert6 = cert.toStdString();
        Key6 = key.toStdString();
        QStringList suiteNames;
        for (int i = 10; i < 40; ++i)
            suiteNames << QStringLiteral("IP:127.9.4.%1").arg(i);
        QVERIFY2(
            Certificates.MakeRsaServer("suites-rsa", suiteNames.join(u','), RsaCert, RsaKey, error),
            qPrintable(error));
        QVERIFY2(Certificates.MakeServer("suites-ec", suiteNames.join(u','), EcCert, EcKey, error),
                 qPrintable(error));
    }

    // Against openssl s_server offering chosen suites: the client agrees only to TLS 1.3 or
    // TLS 1.2 with ECDHE and AES-GCM or ChaCha20-Poly1305, and names the cause when the host
    // offers nothing of these. A host that prefers a weak suite still gets a strong one,
    // since the client never offers the weak one.
    void onlyStrongSuites_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("rsa"); // the host's key: RSA, else EC
        QTest::addColumn<QStringList>("server");
        QTest::addColumn<QString>("protocol"); // empty: refused with the cause
        QTest::addColumn<QString>("cipher");

        // Each list ends with an option that still lacks its value; a row appends the suites as
        // that value. With -serverpref the host's order decides, which the "host prefers" rows
        // depend on.
        const QStringList tls12{"-tls1_2", "-serverpref", "-cipher"};
        const QStringList tls13{"-tls1_3", "-serverpref", "-ciphersuites"};
        int row = 10;
        const auto add = [&row](const char* name, bool rsa, const QStringList& server,
                                const QString& protocol, const QString& cipher) {
            QTest::newRow(name) << QStringLiteral("127.9.4.%1").arg(row++) << rsa << server
                                << protocol << cipher;
        };
        add("static RSA, CBC", true, tls12 + QStringList{"AES128-SHA"}, "", "");
        add("static RSA, GCM", true, tls12 + QStringList{"AES256-GCM-SHA384"}, "", "");
        add("DHE, GCM", true, tls12 + QStringList{"DHE-RSA-AES128-GCM-SHA256"}, "", "");
        add("DHE, ChaCha20", true, tls12 + QStringList{"DHE-RSA-CHACHA20-POLY1305"}, "", "");
        add("ECDHE, CBC with SHA-1", true, tls12 + QStringList{"ECDHE-RSA-AES128-SHA"}, "", "");
        add("ECDHE, CBC with SHA-384", true, tls12 + QStringList{"ECDHE-RSA-AES256-SHA384"}, "",
            "");
        add("ECDHE-ECDSA, CBC", false, tls12 + QStringList{"ECDHE-ECDSA-AES128-SHA256"}, "", "");
        // OpenSSL 3 permits TLS 1.1 only at security level 0. Without the setting the host itself
        // would turn the version down, and the row would say nothing about the client.
        add("TLS 1.1 only", true, {"-tls1_1", "-cipher", "ALL:@SECLEVEL=0"}, "", "");
        add("TLS 1.3, AES-CCM only", true, tls13 + QStringList{"TLS_AES_128_CCM_SHA256"}, "", "");
        // The suites are left at their defaults here, so what the two sides lack in common is a
        // key exchange group. The same cause is expected as for a missing suite.
        add("TLS 1.3, finite-field groups only", true, {"-tls1_3", "-groups", "ffdhe2048"}, "", "");
        add("ECDHE-RSA, AES-128-GCM", true, tls12 + QStringList{"ECDHE-RSA-AES128-GCM-SHA256"},
            "TLSv1.2", "ECDHE-RSA-AES128-GCM-SHA256");
        add("ECDHE-RSA, AES-256-GCM", true, tls12 + QStringList{"ECDHE-RSA-AES256-GCM-SHA384"},
            "TLSv1.2", "ECDHE-RSA-AES256-GCM-SHA384");
        add("ECDHE-RSA, ChaCha20-Poly1305", true,
            tls12 + QStringList{"ECDHE-RSA-CHACHA20-POLY1305"}, "TLSv1.2",
            "ECDHE-RSA-CHACHA20-POLY1305");
        add("ECDHE-ECDSA, AES-128-GCM", false, tls12 + QStringList{"ECDHE-ECDSA-AES128-GCM-SHA256"},
            "TLSv1.2", "ECDHE-ECDSA-AES128-GCM-SHA256");
        add("ECDHE-ECDSA, ChaCha20-Poly1305", false,
            tls12 + QStringList{"ECDHE-ECDSA-CHACHA20-POLY1305"}, "TLSv1.2",
            "ECDHE-ECDSA-CHACHA20-POLY1305");
        // The host goes through its own list and takes the first suite the client also offered.
        // AES128-SHA is not among them, so the second entry wins; in the next row two entries are
        // passed over and the third wins.
        add("host prefers static RSA, CBC", true,
            tls12 + QStringList{"AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256"}, "TLSv1.2",
            "ECDHE-RSA-AES128-GCM-SHA256");
        add("host prefers DHE and ECDHE with CBC", true,
            tls12 + QStringList{"DHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA:"
                                "ECDHE-RSA-CHACHA20-POLY1305"},
            "TLSv1.2", "ECDHE-RSA-CHACHA20-POLY1305");
        add("TLS 1.3, AES-128-GCM", true, tls13 + QStringList{"TLS_AES_128_GCM_SHA256"}, "TLSv1.3",
            "TLS_AES_128_GCM_SHA256");
        add("TLS 1.3, AES-256-GCM", true, tls13 + QStringList{"TLS_AES_256_GCM_SHA384"}, "TLSv1.3",
            "TLS_AES_256_GCM_SHA384");
        // A TLS 1.3 suite does not name the kind of key, so this row can use the EC certificate
        // while the two above it use RSA.
        add("TLS 1.3, ChaCha20-Poly1305", false,
            tls13 + QStringList{"TLS_CHACHA20_POLY1305_SHA256"}, "TLSv1.3",
            "TLS_CHACHA20_POLY1305_SHA256");
    }
    // An empty protocol column selects the refusal branch, which expects the exact cause text and
    // an inactive client. Otherwise the version is read from the client and the suite from the
    // host's output.
    void onlyStrongSuites() {
        QFETCH(QString, address);
        QFETCH(bool, rsa);
        QFETCH(QStringList, server);
        QFETCH(QString, protocol);
        QFETCH(QString, cipher);
        OpenSslServer host(address, Port, rsa ? RsaCert : EcCert, rsa ? RsaKey : EcKey, server);
        QVERIFY2(host.Listening(), qPrintable(host.Output()));
        auto client = Client(address.toStdString());
        QString raised;
        try {
            client->Open();
        } catch (const ESocketError& E) {
            raised = E.what();
        }
        if (protocol.isEmpty()) {
            QCOMPARE(raised, QString(TTlsContext::NoStrongSuiteCause));
            QVERIFY(!client->Active());
            return;
        }
        // Comparing the text, instead of letting the exception escape, puts the cause of an
        // unexpected refusal into the test log.
        QCOMPARE(raised, QString());
        QCOMPARE(QString::fromStdString(client->Socket()->Tls()->Protocol()), protocol);
        // Polled, because the host's output can arrive after Open has returned.
        QTRY_VERIFY2(host.Output().contains("CIPHER is " + cipher), qPrintable(host.Output()));
    }

    // What the client offers, as a host that would take anything sees it: the suites it
    // shares with such a host and the key exchange groups the client names.
    void offersOnlyStrongSuites() {
        const QString address = QStringLiteral("127.9.4.30");
        // The host's lists are wide on purpose, with CCM suites and security level 0. A weak suite
        // offered by the client would then appear among the shared ones instead of being hidden by
        // the host's own limits.
        OpenSslServer host(address, Port, RsaCert, RsaKey,
                           {"-cipher", "ALL:@SECLEVEL=0", "-ciphersuites",
                            "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                            "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_CCM_SHA256:"
                            "TLS_AES_128_CCM_8_SHA256"});
        QVERIFY2(host.Listening(), qPrintable(host.Output()));
        auto client = Client(address.toStdString());
        client->Open();
        // The output is copied just once below, so wait until the host has reported the
        // connection.
        QTRY_VERIFY2(host.Output().contains("CIPHER is "), qPrintable(host.Output()));
        const QString output = host.Output();
        // Picks the line that starts with the label and returns its names sorted: "Supported
        // groups:x25519:secp256r1" gives secp256r1, x25519. The expected lists must therefore be
        // in sorted order too. Without a matching line the result is one empty name, which fails
        // the comparison.
        const auto listed = [&output](const QString& label) {
            const QRegularExpression line(QStringLiteral("^%1:(.*)$").arg(label),
                                          QRegularExpression::MultilineOption);
            QStringList names = line.match(output).captured(1).trimmed().split(u':');
            names.sort();
            return names;
        };
        // The ECDSA suites belong here although the host has an RSA key: the shared list compares
        // what both sides have enabled, not what the key can serve.
        const QStringList suites{"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                                 "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-AES128-GCM-SHA256",
                                 "ECDHE-RSA-AES256-GCM-SHA384",   "ECDHE-RSA-CHACHA20-POLY1305",
                                 "TLS_AES_128_GCM_SHA256",        "TLS_AES_256_GCM_SHA384",
                                 "TLS_CHACHA20_POLY1305_SHA256"};
        QCOMPARE(listed("Shared ciphers"), suites);
        QCOMPARE(listed("Supported groups"),
                 QStringList({"secp256r1", "secp384r1", "secp521r1", "x25519", "x448"}));
    }

    // An IPv6 literal, however written, is checked against the certificate's
    // IP addresses.
    void ipv6LiteralAgainstTheCertificate_data() {
        QTest::addColumn<QString>("host"); // "=" in front: set as Address
        QTest::addColumn<bool>("ipv6Cert");
        QTest::addColumn<QString>("refusal"); // how the cause ends; empty: connects
        QTest::newRow("address") << "=::1" << true << "";
        QTest::newRow("address in brackets") << "=[::1]" << true << "";
        QTest::newRow("host") << "::1" << true << "";
        QTest::newRow("long form") << "0:0:0:0:0:0:0:1" << true << "";
        // The host presents the certificate for the 127.9.4.x addresses, so the name check has to
        // fail.
        QTest::newRow("certificate for other addresses") << "=::1" << false << ", not for ::1.";
    }
    void ipv6LiteralAgainstTheCertificate() {
        QFETCH(QString, host);
        QFETCH(bool, ipv6Cert);
        QFETCH(QString, refusal);
        if (!HaveIPv6Loopback())
            QSKIP("This machine has no IPv6 loopback address (::1).");
        const std::uint16_t port = FreeIPv6LoopbackPort();
        TlsLoopbackServer server("::1", port, ipv6Cert ? Cert6 : Cert, ipv6Cert ? Key6 : Key,
                                 {"", "", End::AwaitClient});
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = Client("::1");
        // "=[::1]" replaces the address with "[::1]". A row without "=" keeps the address ::1 from
        // Client() and sets Host in addition.
        if (host.startsWith('='))
            client->SetAddress(host.mid(1).toStdString());
        else
            client->SetHost(host.toStdString());
        client->SetPort(port);
        QString raised;
        try {
            client->Open();
        } catch (const ESocketError& E) {
            raised = E.what();
        }
        // Just the start and the end of the refusal are fixed; what stands between them is left
        // open.
        if (refusal.isEmpty())
            QCOMPARE(raised, QString());
        else
            QVERIFY2(raised.startsWith("The certificate of ::1 is for ") &&
                         raised.endsWith(refusal),
                     qPrintable(raised));
        QCOMPARE(client->Active(), refusal.isEmpty());
    }

    // However the host ends, the reply arrives whole and then the stream
    // reads as closed, again and again, without an error.
    void endOfTheConnectionReadsAsClosed_data() {
        QTest::addColumn<End>("ending");
        QTest::addColumn<int>("size");
        QTest::newRow("close_notify") << End::CloseNotify << 1000;
        QTest::newRow("no close_notify, sending side shut") << End::ShutWrite << 1000;
        // A TLS record carries at most 16384 bytes of data, so 300000 bytes need at least 19
        // records, and ReadToEnd needs several reads.
        QTest::newRow("no close_notify, many records") << End::ShutWrite << 300000;
    }
    void endOfTheConnectionReadsAsClosed() {
        QFETCH(End, ending);
        QFETCH(int, size);
        const std::string reply(std::size_t(size), 'r');
        TlsLoopbackServer server("127.9.4.1", Port, Cert, Key, {"<end/>", reply, ending});
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = Client("127.9.4.1");
        client->Open();
        TWinSocketStream stream(client->Socket(), 5000);
        const std::string request = "request<end/>";
        QCOMPARE(stream.Write(request.data(), int(request.size())), int(request.size()));
        QCOMPARE(ReadToEnd(stream), reply);
        char byte = 0;
        // The end counts as ready even with a zero wait, and the read then gives 0. Doing it twice
        // shows that the first read does not use up the end.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(stream.WaitForData(0));
            QCOMPARE(stream.Read(&byte, 1), 0);
        }
        client->Close();
        QTRY_VERIFY(server.Last().Finished);
        QCOMPARE(server.Last().Received, request);
    }

    // Bytes the session has taken from the socket but not yet handed out are
    // seen by WaitForData, though the socket itself has nothing more.
    void bytesHeldByTheSessionAreReady() {
        const std::string reply = "0123456789abcdefghij";
        TlsLoopbackServer server("127.9.4.2", Port, Cert, Key, {"<end/>", reply, End::AwaitClient});
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = Client("127.9.4.2");
        client->Open();
        TWinSocketStream stream(client->Socket(), 5000);
        QCOMPARE(stream.Write("<end/>", 6), 6);
        QVERIFY(stream.WaitForData(5000));
        // Smaller than the 20-byte reply, so at least four reads are needed and bytes stay behind
        // after the first.
        char piece[5] = {};
        std::string got;
        while (got.size() < reply.size()) {
            // A failed zero wait is tolerated only before the first piece. After it the remaining
            // bytes must be reported at once.
            QVERIFY(stream.WaitForData(0) || got.empty());
            const int n = stream.Read(piece, sizeof piece);
            QVERIFY(n > 0);
            got.append(piece, std::size_t(n));
        }
        QCOMPARE(got, reply);
        // End::AwaitClient keeps the host from closing first. An ended connection would make this
        // wait return true.
        QVERIFY(!stream.WaitForData(50));
    }

    // Records without data (the host's session tickets) and part of a record
    // are not data: the wait goes on to its limit, and a read after it gives
    // nothing, as on a plain connection where nothing came.
    void onlyDataMakesTheStreamReady_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<std::size_t>("sendOnly");
        QTest::addColumn<int>("wait");
        QTest::newRow("session tickets only") << "127.9.4.7" << std::size_t(0) << 300;
        // Under TLS 1.3 the 9-byte reply becomes a 31-byte record: 5 of header, 9 of data, 1 of
        // type and 16 of tag. Sending 20 bytes thus cannot complete it.
        QTest::newRow("half a record") << "127.9.4.8" << std::size_t(20) << 300;
        QTest::newRow("half a record, no wait") << "127.9.4.9" << std::size_t(20) << 0;
    }
    void onlyDataMakesTheStreamReady() {
        QFETCH(QString, address);
        QFETCH(std::size_t, sendOnly);
        QFETCH(int, wait);
        // With sendOnly 0 the reply is empty, which leaves the session tickets as all the host
        // sends.
        TlsLoopbackServer::Script script{"<end/>", sendOnly ? "the reply" : "", End::AwaitClient};
        script.SendOnly = sendOnly;
        TlsLoopbackServer server(address.toStdString(), Port, Cert, Key, script);
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = Client(address.toStdString());
        client->Open();
        TWinSocketStream stream(client->Socket(), 300);
        QCOMPARE(stream.Write("<end/>", 6), 6);
        QTRY_COMPARE(server.Last().Received, std::string("<end/>"));
        // The tickets or the piece have reached the client.
        QTest::qWait(50);
        const std::int64_t start = SteadyMs();
        QVERIFY(!stream.WaitForData(wait));
        const std::int64_t took = SteadyMs() - start;
        // For a wait of 300 this accepts 290 to 799 ms. For a wait of 0 only the upper limit
        // matters: the call must return within 500 ms.
        QVERIFY2(took >= wait - 10 && took < wait + 500, qPrintable(QString("%1 ms").arg(took)));
        char buffer[64];
        // Here 0 does not mean the end, since the connection is still open. The wait before it
        // tells the two apart: false here, true when the connection has ended.
        QCOMPARE(stream.Read(buffer, sizeof buffer), 0);
    }

    // Close tells the host with close_notify; a reset does not wait to.
    void closeSendsCloseNotify_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("Close") << false;
        QTest::newRow("CloseWithReset") << true;
    }
    void closeSendsCloseNotify() {
        QFETCH(bool, reset);
        TlsLoopbackServer server("127.9.4.3", Port, Cert, Key, {"", "", End::AwaitClient});
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = Client("127.9.4.3");
        client->Open();
        QVERIFY(client->Socket()->Tls() != nullptr);
        // In TLS 1.3 the client finishes its handshake before the host does. Closing or resetting
        // earlier could cut the host off midway.
        QTRY_VERIFY(server.Last().Handshake);
        if (reset)
            client->CloseWithReset();
        else
            client->Close();
        QVERIFY(!client->Active());
        // The session goes away with the connection while Socket() stays usable, so a pointer from
        // Tls() must not be kept across a close.
        QVERIFY(client->Socket()->Tls() == nullptr);
        QTRY_VERIFY(server.Last().Finished);
        QCOMPARE(server.Last().ClientCloseNotify, !reset);
    }

    // A host that resets the connection is an error of the stream; writing
    // to it never ends the process (no SIGPIPE).
    void resetByTheHost() {
        TlsLoopbackServer server("127.9.4.4", Port, Cert, Key, {"", "", End::Reset});
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = Client("127.9.4.4");
        client->Open();
        // The writes must start after the host has finished with the connection, or the first ones
        // could go through normally.
        QTRY_VERIFY(server.Last().Finished);
        TWinSocketStream stream(client->Socket(), 2000);
        // 4 MiB a write and up to four writes, since sending may at first only fill buffers and
        // the error may surface on a later call.
        const std::string big(4 << 20, 'w');
        bool raised = false;
        try {
            for (int i = 0; i < 4; ++i)
                stream.Write(big.data(), int(big.size()));
        } catch (const ESocketError&) {
            raised = true;
        }
        QVERIFY(raised);
    }

    // Only TLS 1.2 or newer is accepted.
    void oldProtocolIsRefused() {
        // The fourth value holds the host to TLS 1.1.
        TlsLoopbackServer::Script script{"", "", End::AwaitClient, TLS1_1_VERSION};
        TlsLoopbackServer server("127.9.4.5", Port, Cert, Key, script);
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = Client("127.9.4.5");
        try {
            client->Open();
            QFAIL("a TLS 1.1 host was accepted");
        } catch (const ETlsError& E) {
            // rfind with position 0 tests whether the text starts with the phrase; whatever
            // follows it is not compared.
            QVERIFY2(std::string(E.what()).rfind("the TLS handshake failed", 0) == 0, E.what());
        }
        QVERIFY(!client->Active());
        // Handshake is false at the beginning too, so the check below means something only once
        // the host has finished.
        QTRY_VERIFY(server.Last().Finished);
        QVERIFY(!server.Last().Handshake);
    }

    // The protocol of an open connection.
    void protocolOfTheConnection() {
        TlsLoopbackServer server("127.9.4.6", Port, Cert, Key, {"", "", End::AwaitClient});
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = Client("127.9.4.6");
        client->Open();
        // Neither side is held to a version here, so the newest one is expected.
        QCOMPARE(client->Socket()->Tls()->Protocol(), std::string("TLSv1.3"));
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestTlsSession)
#include "tst_TTlsSession.moc"
