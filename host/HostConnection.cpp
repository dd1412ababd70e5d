#include "HostConnection.h"

#include "QueryService.h"
#include "ReplyDocument.h"

#include <QTcpSocket>

#include <cstdio>
#include <sys/socket.h>

HostConnection::HostConnection(QTcpSocket* socket, const QueryService& service, int timeoutMs,
                               QObject* parent)
    : QObject(parent), FSocket(socket), FService(service) {
    FSocket->setParent(this);
    FPeer = FSocket->peerAddress().toString() + u':' + QString::number(FSocket->peerPort());
    // One limit for the whole request, so a client trickling bytes cannot hold on forever;
    // after the answer the same limit bounds how long an unread reply may linger.
    FDeadline.setSingleShot(true);
    connect(&FDeadline, &QTimer::timeout, this, &HostConnection::TimedOut);
    FDeadline.start(timeoutMs);
    connect(FSocket, &QTcpSocket::readyRead, this, &HostConnection::ReadRequest);
    connect(FSocket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(FSocket, &QTcpSocket::errorOccurred, this, [this] {
        if (FSocket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    });
    ReadRequest();
}

void HostConnection::ReadRequest() {
    if (FAnswered) {
        FSocket->readAll();
        return;
    }
    switch (FReader.Feed(FSocket->readAll())) {
    case HttpRequestReader::State::NeedMore:
        return;
    case HttpRequestReader::State::Bad:
        Finish(ReplyDocument::BadRequest(ReplyDocument::BadRequestCode,
                                         QStringLiteral("Bad request: ") + FReader.Error()),
               QStringLiteral("outcome=bad-request reason=") + LogValue(FReader.Error()));
        return;
    case HttpRequestReader::State::Complete: {
        QString logFields;
        const QByteArray reply = FService.Answer(FReader.Body(), logFields);
        Finish(reply, logFields);
        return;
    }
    }
}

void HostConnection::TimedOut() {
    if (FAnswered) {
        FSocket->abort();
        deleteLater();
        return;
    }
    Finish(ReplyDocument::BadRequest(408, QStringLiteral("Request timeout: no complete request "
                                                         "arrived in time")),
           QStringLiteral("outcome=timeout"));
}

void HostConnection::Finish(const QByteArray& reply, const QString& logFields) {
    FAnswered = true;
    std::fprintf(stderr, "%s %s\n", qUtf8Printable(FPeer), qUtf8Printable(logFields));
    std::fflush(stderr);
    FSocket->write(reply);
    connect(FSocket, &QTcpSocket::bytesWritten, this, &HostConnection::ShutDownWhenSent);
    FDeadline.start();
}

// Closing while the client still sends would reset the connection and could destroy the
// reply before the client reads it. So only the sending side is shut; what still comes in
// is read and dropped until the client closes or the time limit ends it.
void HostConnection::ShutDownWhenSent() {
    if (FShutDown || FSocket->bytesToWrite() > 0)
        return;
    FShutDown = true;
    ::shutdown(int(FSocket->socketDescriptor()), SHUT_WR);
}
