#include "HostServer.h"

#include "HostConnection.h"

#include <QTcpSocket>

HostServer::HostServer(QueryService service, int timeoutMs, QObject* parent)
    : QObject(parent), FService(std::move(service)), FTimeoutMs(timeoutMs) {
    connect(&FServer, &QTcpServer::newConnection, this, &HostServer::AcceptClients);
}

bool HostServer::Listen(const QHostAddress& address, quint16 port, QString& error) {
    if (FServer.listen(address, port))
        return true;
    error = FServer.errorString();
    return false;
}

void HostServer::AcceptClients() {
    while (QTcpSocket* socket = FServer.nextPendingConnection())
        new HostConnection(socket, FService, FTimeoutMs, this);
}
