/*
 * Builds a small certificate authority in a temporary folder by running the openssl command step
 * by step, then issues server certificates from it. Make creates the folder, the authority's
 * configuration and database, the authority itself, a self-signed certificate and the standard
 * server certificates; the other Make methods add more and need that folder. They all go through
 * Sign, which makes a key and a request and lets the authority sign it. Run passes the wanted
 * names to openssl in an environment variable that the configuration reads, and the first failing
 * step ends the work with its reason in error.
 */
#include "tests/support/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// How long one openssl run may take.
constexpr int StepMs = 20000;

// -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
const QStringList EcKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
const QStringList RsaKey{"-newkey", "rsa:2048", "-nodes"};

// The CA's settings for openssl ca, which can set past dates (openssl x509 -req cannot).
const char* const CaConfig = "[ ca ]\n"
                             "default_ca = test_ca\n"
                             "[ test_ca ]\n"
                             "dir = .\n"
                             "database = $dir/index.txt\n"
                             "new_certs_dir = $dir/issued\n"
                             "serial = $dir/serial\n"
                             "default_md = sha256\n"
                             "policy = any_subject\n"
                             "unique_subject = no\n"
                             "copy_extensions = none\n"
                             "email_in_dn = no\n"
                             "[ any_subject ]\n"
                             "commonName = supplied\n"
                             "[ req ]\n"
                             "distinguished_name = req_dn\n"
                             "prompt = no\n"
                             "[ req_dn ]\n"
                             "CN = unused\n"
                             "[ ca_ext ]\n"
                             "basicConstraints = critical, CA:TRUE\n"
                             "keyUsage = critical, keyCertSign, cRLSign\n"
                             "subjectKeyIdentifier = hash\n"
                             "[ server_ext ]\n"
                             "basicConstraints = critical, CA:FALSE\n"
                             "keyUsage = critical, digitalSignature\n"
                             "extendedKeyUsage = serverAuth\n"
                             "subjectKeyIdentifier = hash\n"
                             "authorityKeyIdentifier = keyid\n"
                             "subjectAltName = $ENV::TEST_CERT_NAMES\n"
                             // An RSA key may also encrypt the key exchange (static RSA), so
                             // that a suite's refusal is never the certificate's doing.
                             "[ rsa_server_ext ]\n"
                             "basicConstraints = critical, CA:FALSE\n"
                             "keyUsage = critical, digitalSignature, keyEncipherment\n"
                             "extendedKeyUsage = serverAuth\n"
                             "subjectKeyIdentifier = hash\n"
                             "authorityKeyIdentifier = keyid\n"
                             "subjectAltName = $ENV::TEST_CERT_NAMES\n";

// Runs one openssl command to its end and turns a failed start, a timeout or a nonzero exit into a
// message. StepMs applies to each wait separately, not to the whole call.
bool Run(const QString& folder, const QStringList& arguments, const QString& names,
         QString& error) {
    QProcess openssl;
    // The configuration uses "dir = .", so the database, the serial file and the issued folder are
    // found only from this working directory.
    openssl.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OPENSSL_CONF"), QDir(folder).filePath("ca.cnf"));
    // openssl expands the variable while loading the configuration, whichever section is used, and
    // fails if it is not set. Steps that need no names, such as making the CA, therefore still get
    // a placeholder address.
    environment.insert(QStringLiteral("TEST_CERT_NAMES"), names.isEmpty() ? "IP:127.0.0.1" : names);
    openssl.setProcessEnvironment(environment);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForStarted(StepMs)) {
        error = QStringLiteral("cannot run openssl: %1").arg(openssl.errorString());
        return false;
    }
    if (!openssl.waitForFinished(StepMs)) {
        openssl.kill();
        openssl.waitForFinished(StepMs);
        error =
            QStringLiteral("openssl %1 took more than %2 ms").arg(arguments.first()).arg(StepMs);
        return false;
    }
    if (openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        // Standard error is merged into this output. Collapsing its whitespace and keeping 300
        // bytes makes the reason a single short line.
        const QByteArray output = openssl.readAll().simplified();
        error = QStringLiteral("openssl %1 failed: %2")
                    .arg(arguments.join(u' '), QString::fromLocal8Bit(output.left(300)));
        return false;
    }
    return true;
}

bool WriteFile(const QString& fileName, const QByteArray& bytes, QString& error) {
    QFile file(fileName);
    // Flushing here brings out a write error, such as a full disk, while it can still be reported;
    // closing the file in the destructor could not return it.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        error = QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

// openssl writes keys for its owner only already; this makes sure of it.
bool Private(const QString& fileName, QString& error) {
    if (QFile::setPermissions(fileName, QFile::ReadOwner | QFile::WriteOwner))
        return true;
    error = QStringLiteral("cannot make %1 private").arg(fileName);
    return false;
}

} // namespace

QString TestCertificates::Folder() const {
    return FDir ? FDir->path() : QString();
}

bool TestCertificates::Make(QString& error) {
    // A repeated call replaces the folder, which deletes the earlier one with its files, so paths
    // copied from an earlier run stop working.
    FDir = std::make_unique<QTemporaryDir>();
    if (!FDir->isValid()) {
        error = QStringLiteral("no temporary folder: %1").arg(FDir->errorString());
        return false;
    }
    const QDir dir(FDir->path());
    if (!dir.mkpath(QStringLiteral("issued"))) {
        error = QStringLiteral("cannot make a folder in %1").arg(dir.path());
        return false;
    }
    // openssl ca needs its database and serial file to exist beforehand. An empty index means
    // nothing has been issued, and the serial is hexadecimal: the first signed certificate gets
    // 1000, the next 1001.
    if (!WriteFile(dir.filePath("ca.cnf"), CaConfig, error) ||
        !WriteFile(dir.filePath("index.txt"), QByteArray(), error) ||
        !WriteFile(dir.filePath("serial"), "1000\n", error))
        return false;

    CaCert = dir.filePath("ca.crt");
    CaKey = dir.filePath("ca.key");
    // The CA signs itself through req -x509, so it uses no serial and gets no entry in the index.
    // This must come before any call of Sign, which reads CaCert and CaKey.
    if (!Run(dir.path(),
             QStringList{"req", "-x509", "-new"} + EcKey +
                 QStringList{"-keyout", CaKey, "-out", CaCert, "-days", "30", "-subj",
                             "/CN=Repair History Test CA", "-extensions", "ca_ext"},
             QString(), error) ||
        !Private(CaKey, error))
        return false;

    SelfSignedCert = dir.filePath("self-signed.crt");
    SelfSignedKey = dir.filePath("self-signed.key");
    // It has the same extensions and address as the good server certificate, so a client that
    // refuses it does so for the missing trust and not for a wrong name.
    if (!Run(dir.path(),
             QStringList{"req", "-x509", "-new"} + EcKey +
                 QStringList{"-keyout", SelfSignedKey, "-out", SelfSignedCert, "-days", "30",
                             "-subj", "/CN=127.0.0.1", "-extensions", "server_ext"},
             QStringLiteral("IP:127.0.0.1"), error) ||
        !Private(SelfSignedKey, error))
        return false;

    const QStringList valid{"-days", "30"};
    return Sign("server", "IP:127.0.0.1", valid, ServerCert, ServerKey, error) &&
           Sign("other-name", "DNS:other.example.invalid", valid, OtherNameCert, OtherNameKey,
                error) &&
           Sign("expired", "IP:127.0.0.1",
                {"-startdate", "20200101000000Z", "-enddate", "20200201000000Z"}, ExpiredCert,
                ExpiredKey, error);
}

bool TestCertificates::MakeServer(const QString& Name, const QString& Names, QString& Cert,
                                  QString& Key, QString& error) {
    if (!FDir) {
        error = QStringLiteral("MakeServer before Make");
        return false;
    }
    // Name becomes the file name in the shared folder, so reusing one, including server,
    // other-name, expired, ca or self-signed, overwrites the files made under it.
    return Sign(Name, Names, {"-days", "30"}, Cert, Key, error);
}

bool TestCertificates::MakeRsaServer(const QString& Name, const QString& Names, QString& Cert,
                                     QString& Key, QString& error) {
    if (!FDir) {
        error = QStringLiteral("MakeRsaServer before Make");
        return false;
    }
    // The last argument selects both the RSA key and the extension section that adds
    // keyEncipherment; the two have to change together.
    return Sign(Name, Names, {"-days", "30"}, Cert, Key, error, true);
}

bool TestCertificates::MakeExpired(const QString& Name, const QString& Names, QString& Cert,
                                   QString& Key, QString& error) {
    if (!FDir) {
        error = QStringLiteral("MakeExpired before Make");
        return false;
    }
    // Explicit start and end times replace -days, giving a period that lies wholly in the past
    // while name and signature stay valid.
    return Sign(Name, Names, {"-startdate", "20200101000000Z", "-enddate", "20200201000000Z"}, Cert,
                Key, error);
}

// Cert and Key are set before openssl runs, so after a failure they may name files that do not
// exist. FDir is used without a check, which leaves it to the callers to make sure that Make has
// run.
bool TestCertificates::Sign(const QString& Name, const QString& Names, const QStringList& Validity,
                            QString& Cert, QString& Key, QString& error, bool Rsa) {
    const QDir dir(FDir->path());
    const QString request = dir.filePath(Name + ".csr");
    Cert = dir.filePath(Name + ".crt");
    Key = dir.filePath(Name + ".key");
    // The common name is the first of the names, without its kind.
    const QString commonName = Names.section(u',', 0, 0).section(u':', 1);
    // The request carries only the key and the common name. The alternative names are added by the
    // signing run from the CA's configuration, so Names must be passed to that run as well. -batch
    // answers the signing questions, and -notext leaves just the PEM block in the certificate
    // file.
    return Run(dir.path(),
               QStringList{"req", "-new"} + (Rsa ? RsaKey : EcKey) +
                   QStringList{"-keyout", Key, "-out", request, "-subj", "/CN=" + commonName},
               Names, error) &&
           Private(Key, error) &&
           Run(dir.path(),
               QStringList{"ca", "-batch", "-notext", "-config", dir.filePath("ca.cnf"), "-cert",
                           CaCert, "-keyfile", CaKey, "-in", request, "-out", Cert, "-extensions",
                           Rsa ? "rsa_server_ext" : "server_ext"} +
                   Validity,
               Names, error);
}
