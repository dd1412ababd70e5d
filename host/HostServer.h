#pragma once

#include "QueryService.h"

#include <QTcpServer>

// Accepts clients and gives each its own connection object, so a slow client never holds up
// another.
class HostServer : public QObject {
    Q_OBJECT
public:
    HostServer(QueryService service, int timeoutMs, QObject* parent = nullptr);

    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 Port() const { return FServer.serverPort(); }

private:
    void AcceptClients();

    QTcpServer FServer;
    QueryService FService;
    int FTimeoutMs;
};
