#pragma once

#include "HttpRequestReader.h"

#include <QObject>
#include <QTimer>

class QTcpSocket;
class QueryService;

// One client connection: reads one request, answers it, closes. The connection deletes
// itself once the socket is gone.
class HostConnection : public QObject {
    Q_OBJECT
public:
    HostConnection(QTcpSocket* socket, const QueryService& service, int timeoutMs, QObject* parent);

private:
    void ReadRequest();
    void TimedOut();
    void Finish(const QByteArray& reply, const QString& logFields);
    void ShutDownWhenSent();

    QTcpSocket* FSocket;
    const QueryService& FService;
    HttpRequestReader FReader;
    QTimer FDeadline;
    QString FPeer;
    bool FAnswered = false;
    bool FShutDown = false;
};
