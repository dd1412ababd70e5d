#pragma once

#include "ConnectionOwner.h"
#include "HttpRequestReader.h"

#include <QObject>
#include <QTimer>

class QSslSocket;
class QTcpSocket;

// One client connection: reads one request, answers it, closes. The connection deletes
// itself once the socket is gone. The bytes of its unfinished request count against the
// owner's limit on held bytes. On a TLS socket it first waits for the client's handshake,
// within the same time limit as the request.
class HostConnection : public QObject {
    Q_OBJECT
public:
    HostConnection(QTcpSocket* socket, ConnectionOwner& owner, QObject* parent);
    ~HostConnection() override;

private:
    void ReadRequest();
    void StartTls();
    void SocketFailed();
    void TimedOut();
    void Finish(const QByteArray& reply, const QString& logFields);
    void Drop(const QString& logFields);
    void Log(const QString& logFields) const;
    void ShutDownWhenSent();
    void ReleaseHeld();
    void EndHandshake();
    void HandshakeTimedOut();

    QTcpSocket* FSocket;
    QSslSocket* FTls; // the same socket when the host serves TLS, else nullptr
    ConnectionOwner& FOwner;
    HttpRequestReader FReader;
    QTimer FDeadline;
    QTimer FHandshakeDeadline;
    QString FPeer;
    qint64 FHeld = 0;
    bool FHandshakeStarted = false;
    bool FAnswered = false;
    bool FShutDown = false;
    bool FHalfOpen = false; // counted by the owner as in its TLS handshake
    bool FTimedOut = false;
};
