#pragma once

#include "HostLimits.h"
#include "HostListener.h"
#include "QueryService.h"

#include <QObject>
#include <QSslConfiguration>

#include <optional>

// Accepts clients and gives each its own connection object, so a slow client never holds up
// another. Keeps the host within its limits: it stops accepting while it serves
// MaxConnections or holds MaxBufferedBytes of unfinished requests, and goes on when it is
// below again.
class HostServer : public QObject {
    Q_OBJECT
public:
    HostServer(QueryService service, HostLimits limits, QObject* parent = nullptr);
    ~HostServer() override;

    // Serve TLS only, with this configuration, from the next connection on.
    void ServeTls(const QSslConfiguration& configuration) { FTls = configuration; }

    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 Port() const { return FListener.Port(); }

    const QueryService& Service() const { return FService; }
    const HostLimits& Limits() const { return FLimits; }

    // A connection asks before it holds more bytes of an unfinished request; false when
    // that would take the host past MaxBufferedBytes. Release gives them back.
    bool Hold(qint64 bytes);
    void Release(qint64 bytes);
    // A TLS connection tells when its handshake begins (at its acceptance) and when it has
    // ended, either way.
    void HandshakeBegun() { ++FHalfOpen; }
    void HandshakeEnded();

private:
    bool Admits() const;
    void Accepted(int descriptor);
    void ConnectionGone();

    QueryService FService;
    HostLimits FLimits;
    HostListener FListener;
    std::optional<QSslConfiguration> FTls;
    int FConnections = 0;
    int FHalfOpen = 0;
    qint64 FBuffered = 0;
    bool FClosing = false;
};
