#pragma once

// The openssl command as the other end of a TLS connection on loopback, with the cipher
// list and protocols a test chooses: s_server for tests of a client, s_client for tests
// of a host. An implementation apart from ours, so what it agrees to is what a third
// party would.
//
//     OpenSslServer server("127.9.4.10", 10224, cert, key, {"-cipher", "AES128-SHA", "-tls1_2"});
//     QVERIFY2(server.Listening(), qPrintable(server.Output()));
//
//     const OpenSslHandshake got = OpenSslClient("127.5.2.8", 10224, {"-tls1_3"});
//     QCOMPARE(got.Protocol, QString("TLSv1.3"));

#include <QProcess>
#include <QString>
#include <QStringList>

// s_server on one address, serving until it is destroyed.
class OpenSslServer {
public:
    OpenSslServer(const QString& Address, quint16 Port, const QString& CertFile,
                  const QString& KeyFile, const QStringList& Options);
    ~OpenSslServer();
    OpenSslServer(const OpenSslServer&) = delete;
    OpenSslServer& operator=(const OpenSslServer&) = delete;

    bool Listening() const { return FListening; }
    // What s_server has written so far (its errors say why a handshake failed).
    QString Output();

private:
    QProcess FProcess;
    QByteArray FOutput;
    bool FListening = false;
};

// The outcome of one s_client handshake.
struct OpenSslHandshake {
    bool Done = false;
    QString Protocol; // e.g. "TLSv1.2"; empty without a handshake
    QString Cipher;   // e.g. "ECDHE-RSA-AES128-GCM-SHA256"
    QString Output;   // everything s_client wrote
};

// Connects with s_client and these options, completes the handshake or fails it, and
// closes at once (bounded in time).
OpenSslHandshake OpenSslClient(const QString& Address, quint16 Port, const QStringList& Options);
