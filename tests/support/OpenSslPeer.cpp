#include "tests/support/OpenSslPeer.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace {

// How long openssl may take to start listening or to end one handshake.
constexpr int StepMs = 20000;

} // namespace

OpenSslServer::OpenSslServer(const QString& Address, quint16 Port, const QString& CertFile,
                             const QString& KeyFile, const QStringList& Options) {
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    // Its standard input stays open: s_server ends when it reads the end of it.
    FProcess.start(QStringLiteral("openssl"),
                   QStringList{"s_server", "-accept", Address + u':' + QString::number(Port),
                               "-cert", CertFile, "-key", KeyFile} +
                       Options);
    if (!FProcess.waitForStarted(StepMs))
        return;
    const QDeadlineTimer deadline(StepMs);
    while (!FOutput.contains("ACCEPT") && FProcess.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        FProcess.waitForReadyRead(int(deadline.remainingTime()));
        FOutput += FProcess.readAll();
    }
    FListening = FOutput.contains("ACCEPT") && FProcess.state() == QProcess::Running;
}

OpenSslServer::~OpenSslServer() {
    if (FProcess.state() == QProcess::NotRunning)
        return;
    FProcess.kill();
    FProcess.waitForFinished(StepMs);
}

QString OpenSslServer::Output() {
    FOutput += FProcess.readAll();
    return QString::fromLocal8Bit(FOutput);
}

OpenSslHandshake OpenSslClient(const QString& Address, quint16 Port, const QStringList& Options) {
    OpenSslHandshake result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"),
                  QStringList{"s_client", "-connect", Address + u':' + QString::number(Port)} +
                      Options);
    if (!process.waitForStarted(StepMs)) {
        result.Output = QStringLiteral("cannot run openssl: ") + process.errorString();
        return result;
    }
    // The end of its input makes s_client close once the handshake is over.
    process.closeWriteChannel();
    if (!process.waitForFinished(StepMs)) {
        process.kill();
        process.waitForFinished(StepMs);
    }
    result.Output = QString::fromLocal8Bit(process.readAll());
    // "New, TLSv1.2, Cipher is ECDHE-RSA-AES128-GCM-SHA256", or "New, (NONE), Cipher is (NONE)".
    static const QRegularExpression summary(QStringLiteral("^New, (\\S+), Cipher is (\\S+)$"),
                                            QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = summary.match(result.Output);
    if (match.hasMatch() && match.captured(1) != QLatin1String("(NONE)")) {
        result.Done = true;
        result.Protocol = match.captured(1);
        result.Cipher = match.captured(2);
    }
    return result;
}
