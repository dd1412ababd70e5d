/*
 * Counts connections, unfinished handshakes and held bytes, and lets the listener accept only
 * while all three leave room. An accepted descriptor becomes a plain or TLS socket inside a
 * HostConnection, a child of the server. When a count falls, the listener is resumed, except
 * during destruction.
 */
#include "HostServer.h"

#include "HostConnection.h"

#include <QSslSocket>

#include <unistd.h>

HostServer::HostServer(QueryService service, HostLimits limits, QObject* parent)
    : QObject(parent), FService(std::move(service)), FLimits(limits) {
    FListener.Admits = [this] { return Admits(); };
    FListener.OnAccepted = [this](int descriptor) { Accepted(descriptor); };
}

HostServer::~HostServer() {
    // The connections go first, while the counters they report to still exist.
    FClosing = true;
    // ConnectionGone still runs for these and, with FClosing set, only counts down.
    qDeleteAll(findChildren<HostConnection*>(Qt::FindDirectChildrenOnly));
}

bool HostServer::Listen(const QHostAddress& address, quint16 port, QString& error) {
    return FListener.Listen(address, port, error);
}

// A newcomer needs room for at least one read of its socket.
bool HostServer::Admits() const {
    return FConnections < FLimits.MaxConnections && FHalfOpen < FLimits.HalfOpenSlots() &&
           FBuffered + FLimits.SocketReadChunk <= FLimits.MaxBufferedBytes;
}

void HostServer::HandshakeEnded() {
    --FHalfOpen;
    if (!FClosing)
        FListener.Resume();
}

bool HostServer::Hold(qint64 bytes) {
    // Subtracting from the limit avoids an overflowing sum. With a limit of 100 and 70 held, 30
    // more pass, while 31 are refused and leave the count unchanged.
    if (bytes > FLimits.MaxBufferedBytes - FBuffered)
        return false;
    FBuffered += bytes;
    return true;
}

void HostServer::Release(qint64 bytes) {
    FBuffered -= bytes;
    if (!FClosing)
        FListener.Resume();
}

void HostServer::Accepted(int descriptor) {
    QTcpSocket* socket = nullptr;
    if (FTls) {
        auto* tls = new QSslSocket;
        tls->setSslConfiguration(*FTls);
        socket = tls;
    } else {
        socket = new QTcpSocket;
    }
    if (!socket->setSocketDescriptor(descriptor)) {
        // A socket that did not take the descriptor will not close it, so that is done here.
        delete socket;
        ::close(descriptor);
        return;
    }
    socket->setReadBufferSize(FLimits.SocketReadChunk);
    auto* connection = new HostConnection(socket, *this, this);
    ++FConnections;
    connect(connection, &QObject::destroyed, this, &HostServer::ConnectionGone);
}

void HostServer::ConnectionGone() {
    --FConnections;
    if (!FClosing)
        FListener.Resume();
}
