#include "HostConnection.h"

#include "QueryService.h"
#include "ReplyDocument.h"

#include <QSslSocket>

#include <algorithm>
#include <cstdio>
#include <sys/socket.h>

namespace {

// The first byte of every TLS handshake: the content type of a handshake record.
constexpr char TlsHandshakeRecord = 0x16;
// How long the answer to a request that did not come in time may take to go out.
constexpr int TimeoutAnswerMs = 1000;

// "127.0.0.1:5000", or "[::1]:5000" for an IPv6 peer (RFC 3986); an IPv4 client of
// a dual-stack listener comes as an IPv4-mapped address and is shown as IPv4.
QString PeerText(const QHostAddress& address, quint16 port) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(v4).toString() + u':' + QString::number(port);
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[") + address.toString() + QStringLiteral("]:") +
               QString::number(port);
    return address.toString() + u':' + QString::number(port);
}

} // namespace

HostConnection::HostConnection(QTcpSocket* socket, ConnectionOwner& owner, QObject* parent)
    : QObject(parent), FSocket(socket), FTls(qobject_cast<QSslSocket*>(socket)), FOwner(owner) {
    FSocket->setParent(this);
    FPeer = PeerText(FSocket->peerAddress(), FSocket->peerPort());
    // One limit for the whole request, the TLS handshake included, so a client trickling
    // bytes cannot hold on forever; after the answer the same limit bounds how long an
    // unread reply may linger.
    FDeadline.setSingleShot(true);
    connect(&FDeadline, &QTimer::timeout, this, &HostConnection::TimedOut);
    FDeadline.start(FOwner.Limits().TimeoutMs);
    connect(FSocket, &QTcpSocket::readyRead, this, &HostConnection::ReadRequest);
    connect(FSocket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(FSocket, &QTcpSocket::errorOccurred, this, &HostConnection::SocketFailed);
    if (FTls) {
        connect(FTls, &QSslSocket::encrypted, this, [this] {
            EndHandshake();
            ReadRequest();
        });
        FHalfOpen = true;
        FOwner.HandshakeBegun();
        FHandshakeDeadline.setSingleShot(true);
        connect(&FHandshakeDeadline, &QTimer::timeout, this, &HostConnection::HandshakeTimedOut);
        FHandshakeDeadline.start(
            std::min(FOwner.Limits().HandshakeTimeoutMs, FOwner.Limits().TimeoutMs));
    }
    ReadRequest();
}

HostConnection::~HostConnection() {
    ReleaseHeld();
    EndHandshake();
}

void HostConnection::EndHandshake() {
    FHandshakeDeadline.stop();
    if (FHalfOpen) {
        FHalfOpen = false;
        FOwner.HandshakeEnded();
    }
}

void HostConnection::HandshakeTimedOut() {
    if (FAnswered || !FTls || FTls->isEncrypted())
        return;
    Drop(QStringLiteral("outcome=timeout reason=\"TLS handshake not finished\""));
}

void HostConnection::ReleaseHeld() {
    FOwner.Release(FHeld);
    FHeld = 0;
}

void HostConnection::ReadRequest() {
    if (FAnswered) {
        FSocket->readAll();
        return;
    }
    if (FTls && !FTls->isEncrypted()) {
        StartTls();
        return;
    }
    const QByteArray bytes = FSocket->readAll();
    if (!FOwner.Hold(bytes.size())) {
        ReleaseHeld();
        Finish(ReplyDocument::BadRequest(ReplyDocument::BusyCode,
                                         QStringLiteral("Host busy: it holds as many bytes "
                                                        "of unfinished requests as it may; "
                                                        "try again later")),
               QStringLiteral("outcome=busy"));
        return;
    }
    FHeld += bytes.size();
    const HttpRequestReader::State state = FReader.Feed(bytes);
    if (state != HttpRequestReader::State::NeedMore)
        ReleaseHeld();
    switch (state) {
    case HttpRequestReader::State::NeedMore:
        return;
    case HttpRequestReader::State::Bad:
        Finish(ReplyDocument::BadRequest(ReplyDocument::BadRequestCode,
                                         QStringLiteral("Bad request: ") + FReader.Error()),
               QStringLiteral("outcome=bad-request reason=") + LogValue(FReader.Error()));
        return;
    case HttpRequestReader::State::Complete: {
        QString logFields;
        const QByteArray reply = FOwner.Answer(FReader.Body(), logFields);
        Finish(reply, logFields);
        return;
    }
    }
}

// Before the handshake: starts it when the client's first byte opens one. A plain client
// is told in plain text that this host speaks TLS only, as a plain host answers a request
// it cannot read.
void HostConnection::StartTls() {
    char first = 0;
    if (FHandshakeStarted || FTls->peek(&first, 1) != 1)
        return;
    if (first == TlsHandshakeRecord) {
        FHandshakeStarted = true;
        FTls->startServerEncryption();
        return;
    }
    FTls->readAll();
    const QString reason = QStringLiteral("not a TLS handshake; this host speaks TLS only");
    Finish(ReplyDocument::BadRequest(ReplyDocument::BadRequestCode,
                                     QStringLiteral("Bad request: ") + reason),
           QStringLiteral("outcome=bad-request reason=") + LogValue(reason));
}

void HostConnection::SocketFailed() {
    // A failed handshake leaves nothing to answer over.
    if (FTls && FHandshakeStarted && !FTls->isEncrypted() && !FAnswered) {
        Drop(QStringLiteral("outcome=tls-failed reason=") + LogValue(FTls->errorString()));
        return;
    }
    // Any other failure ends the connection. A TLS socket may report the peer's reset
    // before it is unconnected, and then no disconnected follows: the connection would
    // linger until its time limit.
    FSocket->abort();
    deleteLater();
}

void HostConnection::TimedOut() {
    // An idle client's slot is bounded by the time limit once: the answer to a request
    // that did not come in time gets only a moment to go out.
    if (FAnswered || FTimedOut) {
        FSocket->abort();
        deleteLater();
        return;
    }
    if (FTls && FHandshakeStarted && !FTls->isEncrypted()) {
        Drop(QStringLiteral("outcome=timeout reason=\"TLS handshake not finished\""));
        return;
    }
    FTimedOut = true;
    Finish(ReplyDocument::BadRequest(408, QStringLiteral("Request timeout: no complete request "
                                                         "arrived in time")),
           QStringLiteral("outcome=timeout"));
    FDeadline.start(std::min(FOwner.Limits().TimeoutMs, TimeoutAnswerMs));
}

void HostConnection::Finish(const QByteArray& reply, const QString& logFields) {
    FAnswered = true;
    // What the request held is let go, not only uncounted: the connection may linger until
    // its time limit while the client reads the answer.
    FReader = HttpRequestReader();
    Log(logFields);
    FSocket->write(reply);
    // Over TLS the socket reports the answer written once it is encrypted, before the
    // encrypted bytes have gone out; only then may the sending side be shut.
    if (FTls && FTls->isEncrypted())
        connect(FTls, &QSslSocket::encryptedBytesWritten, this, &HostConnection::ShutDownWhenSent);
    else
        connect(FSocket, &QTcpSocket::bytesWritten, this, &HostConnection::ShutDownWhenSent);
    FDeadline.start();
}

void HostConnection::Drop(const QString& logFields) {
    FAnswered = true;
    Log(logFields);
    FSocket->abort();
    deleteLater();
}

void HostConnection::Log(const QString& logFields) const {
    const bool tls = FTls && (FHandshakeStarted || FTls->isEncrypted());
    std::fprintf(stderr, "%s transport=%s %s\n", qUtf8Printable(FPeer), tls ? "tls" : "plain",
                 qUtf8Printable(logFields));
    std::fflush(stderr);
}

// Closing while the client still sends would reset the connection and could destroy the
// reply before the client reads it. So only the sending side is shut; what still comes in
// is read and dropped until the client closes or the time limit ends it.
void HostConnection::ShutDownWhenSent() {
    if (FShutDown || FSocket->bytesToWrite() > 0 || (FTls && FTls->encryptedBytesToWrite() > 0))
        return;
    FShutDown = true;
    ::shutdown(int(FSocket->socketDescriptor()), SHUT_WR);
}
