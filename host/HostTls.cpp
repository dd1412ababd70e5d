#include "HostTls.h"

#include "CheckedFile.h"

#include <QEventLoop>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long the start-up handshake with itself may take.
constexpr int SelfCheckMs = 5000;

// Set here rather than left to Qt's defaults, which offer static RSA, DHE and CBC suites:
// forward secrecy (ECDHE) and authenticated encryption (AES-GCM, ChaCha20-Poly1305) only.
constexpr const char* Tls12Suites = "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                                    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
constexpr const char* Tls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";
// Elliptic-curve key exchange in TLS 1.3 as well, without its finite-field groups.
constexpr const char* Groups = "X25519:P-256:P-384:X448:P-521";

// Certificate chains and keys are small; anything larger is no such file.
constexpr qint64 MaxCertificateFileBytes = qint64(10) << 20;
constexpr qint64 MaxKeyFileBytes = qint64(1) << 20;

// The key is a secret: like ssh and PostgreSQL, refuse it when others may read it. A key
// owned by root may be readable by its group (Debian's /etc/ssl/private and ssl-cert).
bool KeyIsPrivate(const QString& fileName, const struct stat& status, QString& error) {
    const mode_t access = status.st_mode & 0077;
    if (access == 0 || (status.st_uid == 0 && access == 0040))
        return true;
    error = QStringLiteral("--tls-key: '%1' can be read or changed by others (mode %2); "
                           "make it private: chmod 600 '%1'")
                .arg(fileName)
                .arg(status.st_mode & 0777, 4, 8, QLatin1Char('0'));
    return false;
}

QSslKey ReadKey(const QByteArray& pem) {
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return {};
}

// Whether the key belongs to the certificate and the TLS backend takes both: one handshake
// of the host with itself over a socket pair, bounded in time.
bool HandshakeWithItself(const QSslConfiguration& configuration, QString& error) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        error = QStringLiteral("cannot check the TLS certificate and key: no socket pair");
        return false;
    }
    QSslSocket server;
    QSslSocket client;
    // Each socket owns its end once it has taken it.
    const bool serverTook = server.setSocketDescriptor(pair[0]);
    const bool clientTook = client.setSocketDescriptor(pair[1]);
    if (!serverTook || !clientTook) {
        if (!serverTook)
            ::close(pair[0]);
        if (!clientTook)
            ::close(pair[1]);
        error = QStringLiteral("cannot check the TLS certificate and key: no socket pair");
        return false;
    }
    server.setSslConfiguration(configuration);
    QSslConfiguration anyServer = QSslConfiguration::defaultConfiguration();
    anyServer.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.setSslConfiguration(anyServer);

    QEventLoop loop;
    QString failure;
    QObject::connect(&server, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    QObject::connect(&server, &QSslSocket::errorOccurred, &loop, [&] {
        if (failure.isEmpty())
            failure = server.errorString();
        loop.quit();
    });
    QObject::connect(&client, &QSslSocket::errorOccurred, &loop, [&] {
        if (failure.isEmpty())
            failure = QStringLiteral("the handshake failed: ") + client.errorString();
        loop.quit();
    });
    QTimer::singleShot(SelfCheckMs, &loop, [&] {
        failure = QStringLiteral("no TLS handshake in %1 ms").arg(SelfCheckMs);
        loop.quit();
    });
    server.startServerEncryption();
    client.startClientEncryption();
    if (failure.isEmpty() && !server.isEncrypted())
        loop.exec();
    if (server.isEncrypted() && failure.isEmpty())
        return true;
    error = QStringLiteral("--tls-cert and --tls-key do not make a TLS server: ") + failure;
    return false;
}

} // namespace

bool LoadTlsConfiguration(const QString& certFile, const QString& keyFile,
                          QSslConfiguration& configuration, QString& error) {
    if (!QSslSocket::supportsSsl()) {
        error = QStringLiteral("TLS is not available: Qt found no TLS backend (is libssl3 "
                               "installed?)");
        return false;
    }
    QByteArray certPem;
    QByteArray keyPem;
    // The key's rights are checked on the descriptor it is read from.
    struct stat keyStatus {};
    if (!ReadCheckedFile(QStringLiteral("--tls-cert"), certFile, MaxCertificateFileBytes, certPem,
                         error) ||
        !ReadCheckedFile(QStringLiteral("--tls-key"), keyFile, MaxKeyFileBytes, keyPem, error,
                         &keyStatus))
        return false;

    const QList<QSslCertificate> chain = QSslCertificate::fromData(certPem, QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull()) {
        error = QStringLiteral("--tls-cert: '%1' holds no PEM certificate").arg(certFile);
        return false;
    }
    const QSslKey key = ReadKey(keyPem);
    if (key.isNull()) {
        error = QStringLiteral("--tls-key: '%1' holds no unencrypted PEM private key (RSA, EC "
                               "or DSA)")
                    .arg(keyFile);
        return false;
    }
    if (!KeyIsPrivate(keyFile, keyStatus, error))
        return false;

    QSslConfiguration result = QSslConfiguration::defaultConfiguration();
    result.setLocalCertificateChain(chain);
    result.setPrivateKey(key);
    result.setProtocol(QSsl::TlsV1_2OrLater);
    result.setCiphers(QString::fromLatin1(Tls12Suites));
    // OpenSSL's own settings for what Qt has no call for; a backend that refuses them fails
    // the handshake below, so the host never starts with weaker ones.
    result.setBackendConfigurationOption("Ciphersuites", QByteArray(Tls13Suites));
    result.setBackendConfigurationOption("Groups", QByteArray(Groups));
    result.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (!HandshakeWithItself(result, error))
        return false;
    configuration = result;
    return true;
}
