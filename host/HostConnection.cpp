#include "HostConnection.h"

#include "HostServer.h"
#include "QueryService.h"
#include "ReplyDocument.h"

#include <QTcpSocket>

#include <cstdio>
#include <sys/socket.h>

HostConnection::HostConnection(QTcpSocket* socket, HostServer& server, QObject* parent)
    : QObject(parent), FSocket(socket), FServer(server) {
    FSocket->setParent(this);
    FPeer = FSocket->peerAddress().toString() + u':' + QString::number(FSocket->peerPort());
    // One limit for the whole request, so a client trickling bytes cannot hold on forever;
    // after the answer the same limit bounds how long an unread reply may linger.
    FDeadline.setSingleShot(true);
    connect(&FDeadline, &QTimer::timeout, this, &HostConnection::TimedOut);
    FDeadline.start(FServer.Limits().TimeoutMs);
    connect(FSocket, &QTcpSocket::readyRead, this, &HostConnection::ReadRequest);
    connect(FSocket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(FSocket, &QTcpSocket::errorOccurred, this, [this] {
        if (FSocket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    });
    ReadRequest();
}

HostConnection::~HostConnection() {
    ReleaseHeld();
}

void HostConnection::ReleaseHeld() {
    FServer.Release(FHeld);
    FHeld = 0;
}

void HostConnection::ReadRequest() {
    if (FAnswered) {
        FSocket->readAll();
        return;
    }
    const QByteArray bytes = FSocket->readAll();
    if (!FServer.Hold(bytes.size())) {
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
        const QByteArray reply = FServer.Service().Answer(FReader.Body(), logFields);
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
    // What the request held is let go, not only uncounted: the connection may linger until
    // its time limit while the client reads the answer.
    FReader = HttpRequestReader();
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
