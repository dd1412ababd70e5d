#pragma once

#include "HostLimits.h"

#include <QByteArray>
#include <QString>

// What a connection asks of the server that accepted it: its limits, the answer to a
// request, and the shared counters it reports to. The server implements it, so a
// connection never needs the server's own class.
class ConnectionOwner {
public:
    virtual const HostLimits& Limits() const = 0;
    // The whole HTTP reply to a request body; logFields gets what the log line says.
    virtual QByteArray Answer(const QByteArray& body, QString& logFields) const = 0;
    // Asked before a connection holds more bytes of an unfinished request; false when that
    // would take the host past its limit. Release gives them back.
    virtual bool Hold(qint64 bytes) = 0;
    virtual void Release(qint64 bytes) = 0;
    // A TLS connection tells when its handshake begins (at its acceptance) and when it has
    // ended, either way.
    virtual void HandshakeBegun() = 0;
    virtual void HandshakeEnded() = 0;

protected:
    ~ConnectionOwner() = default;
};
