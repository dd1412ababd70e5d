#pragma once

#include "ConnectionOwner.h"
#include "HostLimits.h"
#include "HostListener.h"
#include "QueryService.h"

#include <QObject>
#include <QSslConfiguration>

#include <optional>

// Accepts clients and gives each its own connection object, so a slow client never holds up
// another. Keeps the host within its limits: it stops accepting while it serves
// MaxConnections or holds MaxBufferedBytes of unfinished requests, and goes on when it is
// below again. Its connections reach it only through ConnectionOwner.
class HostServer : public QObject, public ConnectionOwner {
    Q_OBJECT
public:
    HostServer(QueryService service, HostLimits limits, QObject* parent = nullptr);
    ~HostServer() override;

    // Serve TLS only, with this configuration, from the next connection on.
    void ServeTls(const QSslConfiguration& configuration) { FTls = configuration; }

    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 Port() const { return FListener.Port(); }

    const HostLimits& Limits() const override { return FLimits; }
    QByteArray Answer(const QByteArray& body, QString& logFields) const override {
        return FService.Answer(body, logFields);
    }
    bool Hold(qint64 bytes) override;
    void Release(qint64 bytes) override;
    void HandshakeBegun() override { ++FHalfOpen; }
    void HandshakeEnded() override;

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
