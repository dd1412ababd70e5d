#pragma once

// Certificates for TLS tests, made at test time by the openssl command in a temporary
// folder that lives as long as this object: a private CA, server certificates signed by it,
// an expired one, and a self-signed one that nobody trusts. Keys are EC P-256, PEM,
// unencrypted, mode 0600 (MakeRsaServer's are RSA 2048); certificates are PEM. Make them once per
// test program (it takes a few hundred milliseconds).
//
//     TestCertificates certificates;
//     QString error;
//     QVERIFY2(certificates.Make(error), qPrintable(error));
//     host.Start(address, {"--tls-cert", certificates.ServerCert,
//                          "--tls-key", certificates.ServerKey});

#include <QString>
#include <QTemporaryDir>

#include <memory>

struct TestCertificates {
    QString CaCert, CaKey;                 // the private CA, self-signed
    QString ServerCert, ServerKey;         // IP 127.0.0.1, signed by the CA
    QString OtherNameCert, OtherNameKey;   // DNS other.example.invalid, signed by the CA
    QString ExpiredCert, ExpiredKey;       // IP 127.0.0.1, signed by the CA, expired in 2020
    QString SelfSignedCert, SelfSignedKey; // IP 127.0.0.1, signed by itself, not by the CA

    // Makes all of the above; false with a one-line reason (no openssl, a step failed).
    bool Make(QString& error);

    // One more certificate signed by the CA, valid now, whose subjectAltName is Names
    // (e.g. "IP:127.5.2.1" or "DNS:a.example.invalid,IP:127.0.0.2"); Name names its files.
    // Only after Make.
    bool MakeServer(const QString& Name, const QString& Names, QString& Cert, QString& Key,
                    QString& error);

    // As MakeServer, but with an RSA 2048 key that may sign and encrypt, for suites that
    // need an RSA certificate (ECDHE-RSA, and the static RSA a peer should refuse).
    bool MakeRsaServer(const QString& Name, const QString& Names, QString& Cert, QString& Key,
                       QString& error);

    // As MakeServer, but expired in 2020, as ExpiredCert is.
    bool MakeExpired(const QString& Name, const QString& Names, QString& Cert, QString& Key,
                     QString& error);

    // The folder the files are in.
    QString Folder() const;

private:
    bool Sign(const QString& Name, const QString& Names, const QStringList& Validity, QString& Cert,
              QString& Key, QString& error, bool Rsa = false);

    std::unique_ptr<QTemporaryDir> FDir;
};
