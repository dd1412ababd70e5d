#pragma once

#include <QtGlobal>

// What the host lets its clients take from it; each has an option in main.cpp.
struct HostLimits {
    // Time a client has for its whole request, the TLS handshake included; after the answer
    // the same time bounds how long an unread reply may linger.
    int TimeoutMs = 30000;
    // Time a TLS client has for its handshake, from its connection on: a client that starts
    // one and never ends it holds a slot no longer than this.
    int HandshakeTimeoutMs = 10000;
    // Connections served at once; beyond it the host leaves newcomers waiting in the
    // listen backlog.
    int MaxConnections = 1000;
    // Connections still in their TLS handshake may take all slots but this share (a
    // quarter): beyond it newcomers wait in the backlog, and clients past their handshake
    // are still served.
    int HalfOpenSlots() const { return MaxConnections - MaxConnections / 4; }
    // Bytes of unfinished requests held across all connections.
    qint64 MaxBufferedBytes = qint64(64) * 1024 * 1024;
    // What a connection reads from its socket in one go, so that one fast sender cannot
    // pile up memory in front of the reader.
    qint64 SocketReadChunk = 64 * 1024;
};
