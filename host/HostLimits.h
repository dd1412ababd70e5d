#pragma once

#include <QtGlobal>

// What the host lets its clients take from it; each has an option in main.cpp.
struct HostLimits {
    // Time a client has for its whole request, the TLS handshake included; after the answer
    // the same time bounds how long an unread reply may linger.
    int TimeoutMs = 30000;
    // Connections served at once; beyond it the host leaves newcomers waiting in the
    // listen backlog.
    int MaxConnections = 1000;
    // Bytes of unfinished requests held across all connections.
    qint64 MaxBufferedBytes = qint64(64) * 1024 * 1024;
    // What a connection reads from its socket in one go, so that one fast sender cannot
    // pile up memory in front of the reader.
    qint64 SocketReadChunk = 64 * 1024;
};
