#pragma once

// What the TLS module (toolkit/module, a shared object of its own) does for
// TTlsContext and TTlsSession: every OpenSSL call. libssl and libcrypto are
// loaded with it on the first TLS connection, not at every start. The
// toolkit's side keeps the waits, the time limits and the abort signal, and
// raises the errors; across the table go result codes and message texts,
// never an exception. Program and module are built together, so the table is
// checked by its version alone.

#include <cstddef>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

// What a call of the connection did.
enum TTlsStep : int {
    tlsDone,
    // Nothing could be done now: call again once the socket is readable or
    // writable.
    tlsWantRead,
    tlsWantWrite,
    // The peer ended the connection with close_notify (tlsClosedNotified) or
    // without it.
    tlsClosedNotified,
    tlsClosed,
    // The socket failed: SystemError holds its errno (0 when it gave none).
    tlsSocketFailed,
    // The connection failed: Failure names the cause.
    tlsFailed,
};

// Why a context could not be made.
enum TTlsContextFault : int {
    tlsContextMade,
    tlsOutOfMemory,
    tlsNoStrongSuites,
    tlsNoSystemStore,
    tlsNoCertificate,
};

struct TTlsJobs {
    static constexpr int CurrentVersion = 1;
    int Version;
    // The system's trusted file, the one an empty CA file stands for.
    const char* (*DefaultCAFile)();
    // A client context with the settings of TTlsContext, trusting the
    // certificates of Pem (Bytes long), or the system's store when Pem is
    // null. Null with Fault set when it cannot be made.
    ssl_ctx_st* (*NewContext)(const char* Pem, std::size_t Bytes, TTlsContextFault& Fault);
    void (*FreeContext)(ssl_ctx_st* Context);

    // A connection over the connected socket Fd checking the peer PeerName;
    // null with Failure set.
    ssl_st* (*NewConnection)(ssl_ctx_st* Context, int Fd, const char* PeerName,
                             std::string& Failure);
    void (*FreeConnection)(ssl_st* Ssl);
    // One step of the handshake: tlsDone, tlsWantRead/Write, tlsSocketFailed,
    // or tlsFailed with the handshake's cause.
    TTlsStep (*Handshake)(ssl_st* Ssl, const char* PeerName, int& SystemError,
                          std::string& Failure);
    // Up to Count bytes into Buffer (Got of them): tlsDone, tlsWantRead/Write,
    // tlsClosedNotified, tlsClosed, tlsSocketFailed or tlsFailed.
    TTlsStep (*Read)(ssl_st* Ssl, void* Buffer, std::size_t Count, std::size_t& Got,
                     int& SystemError, std::string& Failure);
    // Whether a read would give data without waiting (tlsDone), with the
    // results of Read otherwise; nothing is taken.
    TTlsStep (*Peek)(ssl_st* Ssl, int& SystemError, std::string& Failure);
    // Bytes decrypted and not yet read.
    std::size_t (*Pending)(ssl_st* Ssl);
    // Count bytes of Buffer, Written of them taken: tlsDone, tlsWantRead/Write,
    // tlsSocketFailed or tlsFailed.
    TTlsStep (*Write)(ssl_st* Ssl, const void* Buffer, std::size_t Count, std::size_t& Written,
                      int& SystemError, std::string& Failure);
    const char* (*Protocol)(ssl_st* Ssl);
    // Sends close_notify unless sent already; never waits.
    void (*Shutdown)(ssl_st* Ssl);
};

// The module's one exported symbol.
inline constexpr const char* TlsJobsSymbol = "rh_tls_jobs";
using TTlsJobsEntry = const TTlsJobs* (*)();
// The module's file, in the program's module folder.
inline constexpr const char* TlsModuleFile = "repair-history-tls.so";
