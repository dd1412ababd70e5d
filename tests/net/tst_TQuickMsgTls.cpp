/*
 * Runs TQuickMsg exchanges over TLS and in plain text against a separate host process, scripted
 * loopback servers, openssl s_server and a recording proxy. Certificates made once before the
 * tests are picked by short words in the data rows, one for what the host serves and one for what
 * the client trusts. A test starts its host, takes a client from MakeClient, and passes in a query
 * string that comes back holding the reply or empty. It then compares code, detail, content and
 * often the time taken. A verified exchange needs the address or name given to the client to be in
 * the host's certificate.
 */
#include "net/TQuickMsg.h"
#include "tests/host/HostClient.h"
#include "tests/support/HostProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenSslPeer.h"
#include "tests/support/RecordingProxy.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsLoopbackServer.h"
#include "toolkit/SocketPoll.h"
#include "toolkit/TTlsSession.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <thread>

// Addresses 127.9.1.x to 127.9.3.x belong to this file.
namespace {

using Script = LoopbackServer::Script;

const QByteArray Number = "XF301274*9929";
// Present in a reply that really answers the query for Number, so finding it proves more than a
// code of 0.
const QByteArray RecordMark = "<RONumber>301274</RONumber>";
// The password a default Login carries, which passwordOnTheWire looks for in the recorded bytes.
const QByteArray Password = HostClient::Login{}.Password;
const std::string EndTag = "</quorv:reply>";

// Every address a test host of this file listens on, for its certificates.
const QString HostNames = [] {
    QStringList names;
    for (int i = 1; i <= 20; ++i)
        names << QStringLiteral("IP:127.9.1.%1").arg(i);
    for (int i = 1; i <= 6; ++i)
        names << QStringLiteral("IP:127.9.2.%1").arg(i) << QStringLiteral("IP:127.9.3.%1").arg(i);
    return names.join(u',');
}();

// Both limits start at 5000 ms, and tests about time set their own afterwards. An empty CAFile
// leaves the client with the system's store of trusted certificates.
std::unique_ptr<TQuickMsg> MakeClient(const QString& Address, bool Tls, const QString& CAFile) {
    auto client = std::make_unique<TQuickMsg>(nullptr);
    client->SetActive(true);
    client->SetBypassPing(true);
    client->SetFSocketPort(LoopbackServer::DefaultPort);
    client->SetFAddress(Address.toStdString());
    client->SetTimeoutTime(5000);
    client->SetConnectTimeout(5000);
    client->SetTls(Tls);
    client->SetCAFile(CAFile.toStdString());
    return client;
}

std::string Query() {
    return HostClient::Query(Number).toStdString();
}

// Counts the links in /proc/self/fd; the System filter is what makes QDir list sockets and pipes,
// whose links have no real target. Two counts are compared, so a constant extra entry does no
// harm.
int OpenDescriptors() {
    return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

} // namespace

// The certificate files are shared by the tests and belong to the Certificates member, while each
// test builds its own host and client. Tests with descriptor checks rely on those being gone by
// the end of their block.
class tst_TQuickMsgTls : public QObject {
    Q_OBJECT

    TestCertificates Certificates;
    // Paths filled in by initTestCase and only read afterwards.
    QString HostCert, HostKey, ExpiredCert, ExpiredKey, RsaCert, RsaKey;

    // StaticRsaHost and DheHost: openssl s_server offering only such TLS 1.2 suites.
    enum Peer { TlsHost, PlainHost, Silent, ClosesAtOnce, StaticRsaHost, DheHost };

    // The certificate and key a TLS host row serves.
    QStringList TlsArguments(const QString& Which) const {
        if (Which == "valid")
            return {"--tls-cert", HostCert, "--tls-key", HostKey};
        if (Which == "expired")
            return {"--tls-cert", ExpiredCert, "--tls-key", ExpiredKey};
        if (Which == "other name")
            return {"--tls-cert", Certificates.OtherNameCert, "--tls-key",
                    Certificates.OtherNameKey};
        // Reached by "self-signed" and equally by any word not matched above, so a misspelt row
        // serves this certificate.
        return {"--tls-cert", Certificates.SelfSignedCert, "--tls-key", Certificates.SelfSignedKey};
    }

    QString CaFile(const QString& Which) const {
        if (Which == "private CA")
            return Certificates.CaCert;
        // A file of trusted certificates that holds only one nobody signed with.
        if (Which == "other CA")
            return Certificates.SelfSignedCert;
        // "system" and the empty word both end here, and the client then gets no CA file.
        return {};
    }

private slots:
    // Qt Test calls this before the first test and runs none of them if it fails, so the tests can
    // take the paths as set.
    void initTestCase() {
        QString error;
        QVERIFY2(Certificates.Make(error), qPrintable(error));
        QVERIFY2(Certificates.MakeServer("tls-hosts", HostNames, HostCert, HostKey, error),
                 qPrintable(error));
        QVERIFY2(Certificates.MakeExpired("tls-expired", HostNames, ExpiredCert, ExpiredKey, error),
                 qPrintable(error));
        QVERIFY2(Certificates.MakeRsaServer("tls-rsa", HostNames, RsaCert, RsaKey, error),
                 qPrintable(error));
    }

    // A new client speaks plain text and names no protocol before its first exchange.
    void defaults() {
        TQuickMsg client(nullptr);
        QVERIFY(!client.Tls());
        QCOMPARE(client.CAFile(), std::string());
        QCOMPARE(client.TlsProtocol(), std::string());
        QCOMPARE(TQuickMsg::ErrorMessage(TQuickMsg::ErrTls),
                 std::string("TLS - The secure connection to the host could not be set up."));
    }

    // In the failing certificate rows one property is wrong at a time, so that the detail can be
    // pinned to a single cause. connectLimit is the connect timeout, which also has to cover the
    // handshake.
    void handshakeOutcomes_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("peer");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("trusted");
        QTest::addColumn<int>("connectLimit");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");

        QTest::newRow("verified host")
            << "127.9.1.1" << int(TlsHost) << "valid" << true << "private CA" << 5000 << 0 << "";
        QTest::newRow("self-signed certificate")
            << "127.9.1.2" << int(TlsHost) << "self-signed" << true << "private CA" << 5000
            << TQuickMsg::ErrTls << "certificate not trusted";
        // The same certificate as in the verified row; only the client's trust differs.
        QTest::newRow("private CA not in the system's store")
            << "127.9.1.3" << int(TlsHost) << "valid" << true << "system" << 5000
            << TQuickMsg::ErrTls << "certificate not trusted";
        QTest::newRow("signed by another CA")
            << "127.9.1.4" << int(TlsHost) << "valid" << true << "other CA" << 5000
            << TQuickMsg::ErrTls << "certificate not trusted";
        // The private CA is trusted here, so the check gets past the signature and fails on the
        // name alone.
        QTest::newRow("certificate for another name")
            << "127.9.1.5" << int(TlsHost) << "other name" << true << "private CA" << 5000
            << TQuickMsg::ErrTls
            << "The certificate of 127.9.1.5 is for other.example.invalid, not for 127.9.1.5.";
        // Signer and names are right, which leaves the date as the one reason to refuse.
        QTest::newRow("expired certificate")
            << "127.9.1.6" << int(TlsHost) << "expired" << true << "private CA" << 5000
            << TQuickMsg::ErrTls
            << "The certificate of 127.9.1.6 expired on 2020-02-01 00:00:00 UTC.";
        QTest::newRow("TLS client, plain host")
            << "127.9.1.7" << int(PlainHost) << "" << true << "private CA" << 5000
            << TQuickMsg::ErrTls << "the host does not speak TLS";
        // The plain exchange is unchanged: the host's own answer in plain
        // text comes back as the reply, its end tag included.
        QTest::newRow("plain client, TLS host")
            << "127.9.1.8" << int(TlsHost) << "valid" << false << "" << 5000 << 0 << "";
        QTest::newRow("host offers only static RSA with CBC")
            << "127.9.1.16" << int(StaticRsaHost) << "" << true << "private CA" << 5000
            << TQuickMsg::ErrTls << TTlsContext::NoStrongSuiteCause;
        // The suite this host offers uses GCM, so the row shows that a modern cipher alone does
        // not satisfy the client when the key exchange is DHE.
        QTest::newRow("host offers only DHE")
            << "127.9.1.17" << int(DheHost) << "" << true << "private CA" << 5000
            << TQuickMsg::ErrTls << TTlsContext::NoStrongSuiteCause;
        // The limit of 300 ms is far below the 5000 ms reply timeout that MakeClient sets, so the
        // result shows which of the two governs the handshake.
        QTest::newRow("handshake stall")
            << "127.9.1.9" << int(Silent) << "" << true << "private CA" << 300 << TQuickMsg::ErrTls
            << "the TLS handshake did not finish within 300 ms";
        QTest::newRow("host closes during the handshake")
            << "127.9.1.10" << int(ClosesAtOnce) << "" << true << "private CA" << 5000
            << TQuickMsg::ErrTls << "the host closed the connection during the TLS handshake";
    }
    void handshakeOutcomes() {
        QFETCH(QString, address);
        QFETCH(int, peer);
        QFETCH(QString, certificate);
        QFETCH(bool, tls);
        QFETCH(QString, trusted);
        QFETCH(int, connectLimit);
        QFETCH(int, code);
        QFETCH(QString, detail);

        // Taken before any host exists, since hosts and client are all created and destroyed
        // inside the block. Pipes to the host process and listening sockets therefore have to be
        // gone too.
        const int descriptorsBefore = OpenDescriptors();
        {
            // One of these three is put to use in each row. They are declared ahead of the client,
            // so the client is destroyed first, while its host is still there.
            HostProcess host;
            std::unique_ptr<LoopbackServer> server;
            std::unique_ptr<OpenSslServer> openssl;
            if (peer == StaticRsaHost || peer == DheHost) {
                // Both suites authenticate with RSA, hence the RSA certificate. The -tls1_2 option
                // matters because -cipher does not govern TLS 1.3, where the handshake could
                // otherwise succeed with a suite the row does not mean.
                openssl = std::make_unique<OpenSslServer>(
                    address, LoopbackServer::DefaultPort, RsaCert, RsaKey,
                    QStringList{"-tls1_2", "-cipher",
                                peer == StaticRsaHost ? "AES128-SHA"
                                                      : "DHE-RSA-AES256-GCM-SHA384"});
                QVERIFY2(openssl->Listening(), qPrintable(openssl->Output()));
            } else if (peer == TlsHost)
                QVERIFY2(host.Start(address, TlsArguments(certificate)), host.Log.constData());
            else if (peer == PlainHost)
                QVERIFY2(host.Start(address), host.Log.constData());
            else {
                Script script;
                if (peer == Silent)
                    script.HoldOpen();
                else
                    script.ReadBytes(1).Close();
                // Waiting for one byte means the client's hello has begun to arrive, so the close
                // falls within the handshake and not before it.
                server = std::make_unique<LoopbackServer>(address.toStdString(),
                                                          LoopbackServer::DefaultPort, script);
                QVERIFY2(server->Listening(), server->ListenError().c_str());
            }

            auto client = MakeClient(address, tls, CaFile(trusted));
            client->SetConnectTimeout(connectLimit);
            std::string data = Query();
            const std::int64_t start = SteadyMs();
            const int result = client->ZORExchangeWithHost(data);
            const std::int64_t took = SteadyMs() - start;

            QCOMPARE(result, code);
            QCOMPARE(client->Error(), code);
            QCOMPARE(client->ErrorMsg(), TQuickMsg::ErrorMessage(code));
            QCOMPARE(QString::fromStdString(client->ErrorDetail()), detail);
            QVERIFY(!client->TClientSocket::Active());
            if (code == 0) {
                // Guards the subtraction in the next line: with a shorter reply it would wrap
                // around and substr would throw.
                QVERIFY(data.size() > EndTag.size());
                QCOMPARE(data.substr(data.size() - EndTag.size()), EndTag);
            } else {
                // A failed handshake leaves neither the request nor part of a reply in the string.
                QVERIFY(data.empty());
                QCOMPARE(client->TlsProtocol(), std::string());
            }
            if (code == 0 && tls) {
                QVERIFY(QByteArray::fromStdString(data).contains(RecordMark));
                // rfind with position 0 can match at the start only, so this is a prefix test. It
                // accepts TLSv1.2 and TLSv1.3 alike, whichever the two sides agreed on.
                QVERIFY2(client->TlsProtocol().rfind("TLSv1.", 0) == 0,
                         client->TlsProtocol().c_str());
            }
            // The code is 0 in spite of the HTTP status 400, as the exchange goes by the end tag
            // and leaves the status to its caller.
            if (code == 0 && !tls) {
                QVERIFY(QByteArray::fromStdString(data).startsWith("HTTP/1.1 400"));
                QVERIFY(QByteArray::fromStdString(data).contains("this host speaks TLS only"));
                QCOMPARE(client->TlsProtocol(), std::string());
            }
            // Every failure is told within the connect limit.
            QVERIFY2(took < connectLimit + 1000, qPrintable(QString("%1 ms").arg(took)));
            // A silent host has to use up the limit: with 300 ms the accepted span runs from 280
            // to just under 1300 ms. The 20 ms allow for coarse timers.
            if (peer == Silent)
                QVERIFY2(took >= connectLimit - 20, qPrintable(QString("%1 ms").arg(took)));
        }
        QCOMPARE(OpenDescriptors(), descriptorsBefore);
    }

    // A file of trusted certificates that cannot serve fails before any
    // byte goes to the host.
    void unusableCaFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("why"); // after the file's name
        QTest::newRow("missing") << "missing.pem"
                                 << "could not be opened: No such file or directory";
        QTest::newRow("empty") << "empty.pem"
                               << "could not be read";
        QTest::newRow("no certificate in it") << "key.pem"
                                              << "could not be read";
        // The dot becomes the temporary folder itself once the path is cleaned.
        QTest::newRow("a folder") << "."
                                  << "is a directory";
        // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
        // here. The client has to recognise the file type without getting stuck.
        QTest::newRow("a FIFO") << "fifo.pem"
                                << "is not a regular file";
        // Reading /dev/zero never reaches an end, so a client that read it to the last byte would
        // not return.
        QTest::newRow("a device") << "/dev/zero"
                                  << "is not a regular file";
        QTest::newRow("larger than 10 MiB") << "large.pem"
                                            << "is larger than 10 MiB";
    }
    void unusableCaFile() {
        QFETCH(QString, file);
        QFETCH(QString, why);
        // The whole set of files is made anew for each row, though a row uses at most one of them;
        // the folder goes when the test returns.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile empty(dir.filePath("empty.pem"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        // A well-formed PEM file that holds a private key and no certificate.
        QVERIFY(QFile::copy(HostKey, dir.filePath("key.pem")));
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo.pem")).constData(), 0600), 0);
        QFile large(dir.filePath("large.pem"));
        // One byte past the limit: 10485760 + 1. resize sets the length without the test having to
        // write that much data.
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize((qint64(10) << 20) + 1));
        large.close();

        LoopbackServer server("127.9.1.11", LoopbackServer::DefaultPort, Script().HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        // Absolute names such as /dev/zero stay as they are, others are placed in the temporary
        // folder. Cleaning removes the trailing "/." of the folder row, so the path reads as it
        // does in the expected detail.
        const QString path = file.startsWith('/') ? file : QDir::cleanPath(dir.filePath(file));
        auto client = MakeClient("127.9.1.11", true, path);
        std::string data = Query();
        QCOMPARE(client->ZORExchangeWithHost(data), TQuickMsg::ErrTls);
        QCOMPARE(QString::fromStdString(client->ErrorDetail()),
                 "the CA file '" + path + "' " + why);
        QVERIFY(data.empty());
        // The host listens and would have accepted, so zero connections show that the CA file is
        // loaded before the client connects.
        QCOMPARE(server.SettledConnections(), 0);
    }

    // The trusted file is read again when it changes between exchanges.
    void changedCaFileIsReadAgain() {
        HostProcess host;
        QVERIFY2(host.Start("127.9.1.12", TlsArguments("valid")), host.Log.constData());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString trusted = dir.filePath("trusted.pem");
        // Starts with a certificate that did not sign the host's, so the first exchange has to
        // fail on trust.
        QVERIFY(QFile::copy(Certificates.SelfSignedCert, trusted));

        auto client = MakeClient("127.9.1.12", true, trusted);
        std::string data = Query();
        QCOMPARE(client->ZORExchangeWithHost(data), TQuickMsg::ErrTls);
        QCOMPARE(client->ErrorDetail(), std::string("certificate not trusted"));

        // QFile::copy refuses to overwrite, so the old file has to go first. Client and path stay
        // the same, which leaves the file's content as the only change.
        QVERIFY(QFile::remove(trusted));
        QVERIFY(QFile::copy(Certificates.CaCert, trusted));
        // The first round follows the change, the second finds the file as it was, and both have
        // to succeed.
        for (int i = 0; i < 2; ++i) {
            data = Query();
            QCOMPARE(client->ZORExchangeWithHost(data), 0);
            QVERIFY(QByteArray::fromStdString(data).contains(RecordMark));
            QVERIFY(!client->TlsProtocol().empty());
        }

        // Turned off again, the next exchange is plain, and says so.
        client->SetTls(false);
        data = Query();
        QCOMPARE(client->ZORExchangeWithHost(data), 0);
        QVERIFY(QByteArray::fromStdString(data).startsWith("HTTP/1.1 400"));
        // The name of the protocol from the TLS exchanges before must not linger.
        QCOMPARE(client->TlsProtocol(), std::string());
    }

    // The certificate is checked against the host name when one was given,
    // and the name is sent to the host (SNI).
    void hostNameIsChecked_data() {
        QTest::addColumn<QString>("names");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        QTest::newRow("name in the certificate") << "DNS:localhost" << 0 << "";
        QTest::newRow("only the address in the certificate")
            << "IP:127.0.0.1" << TQuickMsg::ErrTls
            << "The certificate of localhost is for 127.0.0.1, not for localhost.";
        // Address and DNS entries appear in the detail in certificate order, with commas and an
        // "and" before the last.
        QTest::newRow("several names, none this one")
            << "DNS:other.example,IP:127.0.0.2,DNS:third.example" << TQuickMsg::ErrTls
            << "The certificate of localhost is for other.example, 127.0.0.2 and third.example, "
               "not for localhost.";
    }
    void hostNameIsChecked() {
        QFETCH(QString, names);
        QFETCH(int, code);
        QFETCH(QString, detail);
        QString cert, key, error;
        QVERIFY2(Certificates.MakeServer("named-" + QString::number(code), names, cert, key, error),
                 qPrintable(error));
        // localhost is 127.0.0.1, shared with other tests: a free port there.
        HostProcess host;
        // Port 0 lets the system choose a free port, which the host then reports in its log.
        QVERIFY2(host.Start("127.0.0.1", {"--port", "0", "--tls-cert", cert, "--tls-key", key}),
                 host.Log.constData());
        const QByteArray listening = "listening on 127.0.0.1 port ";
        const qsizetype at = host.Log.indexOf(listening) + listening.size();
        const int port = host.Log.mid(at).split(' ').first().trimmed().toInt();
        QVERIFY(port != 0);
        auto client = MakeClient("localhost", true, Certificates.CaCert);
        // Replaces the default port that MakeClient has set.
        client->SetFSocketPort(port);
        std::string data = Query();
        QCOMPARE(client->ZORExchangeWithHost(data), code);
        QCOMPARE(QString::fromStdString(client->ErrorDetail()), detail);
    }

    // A host that says nothing after the handshake gives the codes a silent
    // plain host gives, within the same time: the session tickets it sends
    // are no reply.
    void silentAfterTheHandshake_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("zor");
        QTest::addColumn<int>("code");
        // The two kinds of exchange report the same silence differently: 104 from the text
        // exchange, 105 from the one that waits for the end tag.
        QTest::newRow("text exchange") << "127.9.1.14" << false << 104;
        QTest::newRow("end-tag exchange") << "127.9.1.15" << true << 105;
    }
    void silentAfterTheHandshake() {
        QFETCH(QString, address);
        QFETCH(bool, zor);
        QFETCH(int, code);
        constexpr int Limit = 400;
        // The host reads to the end of the request, has an empty answer, and then waits for the
        // client to leave. In TLS 1.3 session tickets follow the handshake, so the socket can turn
        // readable although no reply data has come.
        TlsLoopbackServer server(address.toStdString(), LoopbackServer::DefaultPort,
                                 HostCert.toStdString(), HostKey.toStdString(),
                                 {"</quorv:Request>", "", TlsLoopbackServer::End::AwaitClient});
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = MakeClient(address, true, Certificates.CaCert);
        client->SetTimeoutTime(Limit);
        std::string data = Query();
        const std::int64_t start = SteadyMs();
        const int result = zor ? client->ZORExchangeWithHost(data) : client->ExchangeWithHost(data);
        const std::int64_t took = SteadyMs() - start;
        QCOMPARE(result, code);
        QVERIFY(data.empty());
        // Accepts 390 to just under 900 ms. The lower bound fails if a ticket is taken for a reply
        // and ends the wait early.
        QVERIFY2(took >= Limit - 10 && took < Limit + 500, qPrintable(QString("%1 ms").arg(took)));
        QTRY_VERIFY(server.Last().Finished);
        // The request arrived complete and decrypted, so the silence is the host's and not the
        // result of a failed send.
        QCOMPARE(QByteArray::fromStdString(server.Last().Received), HostClient::Query(Number));
    }

    void abortDuringTheHandshake() {
        // This host accepts and never answers, which keeps the client inside the handshake until
        // it is aborted.
        LoopbackServer server("127.9.1.13", LoopbackServer::DefaultPort, Script().HoldOpen());
        QVERIFY2(server.Listening(), server.ListenError().c_str());
        auto client = MakeClient("127.9.1.13", true, Certificates.CaCert);
        // So long that only Abort can end the exchange within the second allowed below.
        client->SetConnectTimeout(60000);
        // Written by the worker thread and read by this one; -1 marks that no result has come yet.
        std::atomic<int> result{-1};
        std::string data = Query();
        std::thread worker([&] { result = client->ZORExchangeWithHost(data); });
        // The hello has reached the host: the handshake is under way.
        QTRY_VERIFY(server.Connections() == 1 && !server.Received(0).empty());
        // The handshake still belongs to the connecting phase, although the TCP connection is
        // already up.
        QCOMPARE(client->Phase(), epConnecting);
        const std::int64_t start = SteadyMs();
        client->Abort();
        // The worker uses data by reference, so the string may be read here only after the join.
        worker.join();
        const std::int64_t took = SteadyMs() - start;
        QVERIFY2(took < 1000, qPrintable(QString("%1 ms").arg(took)));
        QCOMPARE(result.load(), TQuickMsg::ErrAborted);
        // An abort is the caller's own doing and comes with its code alone, without a detail.
        QCOMPARE(client->ErrorDetail(), std::string());
        QVERIFY(data.empty());
        QTRY_VERIFY(server.Connection(0).Finished);
        // No byte of the request went out.
        QVERIFY(!QByteArray::fromStdString(server.Received(0)).contains("POST"));
    }

    // What a listener between the client and the host can read.
    void passwordOnTheWire_data() {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("hostAddress");
        QTest::addColumn<QString>("proxyAddress");
        QTest::newRow("TLS on") << true << "127.9.2.1"
                                << "127.9.2.2";
        QTest::newRow("TLS off") << false << "127.9.3.1"
                                 << "127.9.3.2";
    }
    void passwordOnTheWire() {
        QFETCH(bool, tls);
        QFETCH(QString, hostAddress);
        QFETCH(QString, proxyAddress);
        HostProcess host;
        // Without arguments the host speaks plain text, so both ends change together with the tls
        // column.
        const QStringList arguments = tls ? TlsArguments("valid") : QStringList{};
        QVERIFY2(host.Start(hostAddress, arguments), host.Log.constData());
        RecordingProxy proxy(proxyAddress.toStdString(), LoopbackServer::DefaultPort,
                             hostAddress.toStdString(), LoopbackServer::DefaultPort);
        QVERIFY2(proxy.Listening(), proxy.ListenError().c_str());

        // The client connects to the proxy, so the certificate is checked against the proxy's
        // address. That passes because HostNames lists the proxy addresses along with those of the
        // hosts.
        auto client = MakeClient(proxyAddress, tls, Certificates.CaCert);
        std::string data = Query();
        QCOMPARE(client->ZORExchangeWithHost(data), 0);
        QVERIFY(QByteArray::fromStdString(data).contains(RecordMark));
        // A second connection would mean the exchange was tried again, perhaps in another mode.
        QCOMPARE(proxy.Connections(), 1);

        const QByteArray sent = QByteArray::fromStdString(proxy.FromClients());
        const QByteArray answered = QByteArray::fromStdString(proxy.FromUpstream());
        // Without a minimum size an empty recording would pass the TLS row, since it holds no
        // password either.
        QVERIFY(sent.size() > 100);
        QVERIFY(answered.size() > 100);
        // The expected value turns with tls. The plain row has to find the password, which proves
        // that the search works and gives weight to its absence in the TLS row.
        QCOMPARE(sent.contains(Password), !tls);
        QCOMPARE(sent.contains("<Selection>"), !tls);
        QCOMPARE(answered.contains(RecordMark), !tls);
    }
};

// The tests need an event loop for the host processes and the polling macros but no window, so a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_TQuickMsgTls)
#include "tst_TQuickMsgTls.moc"
