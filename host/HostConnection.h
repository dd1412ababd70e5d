#pragma once

#include "HttpRequestReader.h"

#include <QObject>
#include <QTimer>

class QTcpSocket;
class HostServer;

// One client connection: reads one request, answers it, closes. The connection deletes
// itself once the socket is gone. The bytes of its unfinished request count against the
// server's limit on held bytes.
class HostConnection : public QObject {
    Q_OBJECT
public:
    HostConnection(QTcpSocket* socket, HostServer& server, QObject* parent);
    ~HostConnection() override;

private:
    void ReadRequest();
    void TimedOut();
    void Finish(const QByteArray& reply, const QString& logFields);
    void ShutDownWhenSent();
    void ReleaseHeld();

    QTcpSocket* FSocket;
    HostServer& FServer;
    HttpRequestReader FReader;
    QTimer FDeadline;
    QString FPeer;
    qint64 FHeld = 0;
    bool FAnswered = false;
    bool FShutDown = false;
};
