#pragma once

#include "toolkit/SocketAddress.h"
#include "toolkit/SocketPoll.h"
#include "toolkit/TAbortSignal.h"
#include "toolkit/TComponent.h"
#include "toolkit/TSocketHandle.h"

#include <memory>
#include <string>
#include <vector>

class TTlsContext;
class TTlsSession;

enum TClientType { ctNonBlocking, ctBlocking };

// The connection of a client socket: the descriptor while it is open.
class TClientWinSocket {
public:
    bool Connected() const { return FHandle.Valid(); }
    int SocketHandle() const { return FHandle.Get(); }
    TClientType ClientType() const { return FClientType; }
    // The owner's abort signal, which every wait on this connection watches.
    const TAbortSignal* AbortSignal() const { return FAbort; }
    // The TLS session the connection's bytes pass through; null when plain.
    TTlsSession* Tls() const { return FTls.get(); }

private:
    friend class TClientSocket;
    TSocketHandle FHandle;
    // Declared after the handle, so it goes first.
    std::unique_ptr<TTlsSession> FTls;
    TClientType FClientType = ctNonBlocking;
    const TAbortSignal* FAbort = nullptr;
};

// A TCP client over IPv4 and IPv6. Opening connects to Host (a name, resolved
// then for both families, or a numeric address) or Address (a dotted IPv4
// address or an IPv6 literal: "::1", "[::1]", "fe80::1%eth0"), whichever was
// set last, at Port; failures raise ESocketError with the cause. A name's
// addresses are raced as RFC 8305 says: IPv6 first, the families interleaved,
// each attempt AttemptDelayMs after the one before unless that one has failed
// already; the first connection wins and the others are closed at once. The
// name lookup and the connect each give up after ConnectTimeout milliseconds.
// While AbortSignal is raised, opening and every wait of a stream on the
// connection end at once with ESocketAborted.
//
// With Tls on, opening also runs a TLS handshake (1.2 or newer) within what is
// left of the connect limit, verifying the host's certificate against CAFile
// (a PEM file; empty means the system's store) and the name or address
// connected to; its failures raise ETlsError with the cause.
class TClientSocket : public TComponent {
    Q_OBJECT
public:
    static constexpr int DefaultConnectTimeout = 20000;
    // RFC 8305's recommended Connection Attempt Delay.
    static constexpr int AttemptDelayMs = 250;

    explicit TClientSocket(QObject* Owner);
    ~TClientSocket() override;

    TClientType ClientType() const { return FClientType; }
    void SetClientType(TClientType Value) { FClientType = Value; }
    const std::string& Host() const { return FHost; }
    void SetHost(const std::string& Value);
    const std::string& Address() const { return FAddress; }
    void SetAddress(const std::string& Value);
    int Port() const { return FPort; }
    void SetPort(int Value) { FPort = Value; }
    int ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int Value) { FConnectTimeout = Value; }
    bool Tls() const { return FTls; }
    void SetTls(bool Value) { FTls = Value; }
    const std::string& CAFile() const { return FCAFile; }
    void SetCAFile(const std::string& Path) { FCAFile = Path; }

    bool Active() const { return FSocket.Connected(); }
    void SetActive(bool Value);
    void Open();
    void Close();
    // Closes at once with a reset: what is still unsent is dropped, and the
    // peer learns at once that the connection is gone.
    void CloseWithReset();

    // The connection, for making a stream on it.
    TClientWinSocket* Socket() { return &FSocket; }

    // Raised from any thread to end this socket's waits; it stays raised
    // until cleared.
    TAbortSignal& AbortSignal() { return FAbortSignal; }

    // The cause of a failed connect with the system error Code to Peer
    // ("address:port"), e.g. "Connection refused by 127.0.0.1:10224".
    static std::string ConnectFailureText(int Code, const std::string& Peer);
    // The cause of a failed lookup of Name with the getaddrinfo result Code,
    // e.g. "Host name 'x' not found".
    static std::string LookupFailureText(int Code, const std::string& Name);
    // A time limit as the cause texts give it: "20 s", or "300 ms".
    static std::string DurationText(int Ms);

    // Connects to the first of Addresses that answers, racing them in their
    // order until DeadlineMs of SteadyMs; LimitMs names the limit in the
    // cause. Raises ESocketError naming each address's own cause when none
    // answers, ESocketAborted when Abort is raised meanwhile; every other
    // attempt is closed before this returns.
    static TSocketHandle ConnectFirst(const std::vector<TSocketAddress>& Addresses, int LimitMs,
                                      std::int64_t DeadlineMs, const TAbortSignal* Abort);

private:
    std::shared_ptr<TTlsContext> TlsContext();

    TClientType FClientType = ctNonBlocking;
    std::string FHost;
    std::string FAddress;
    bool FUseHost = false;
    int FPort = 0;
    int FConnectTimeout = DefaultConnectTimeout;
    bool FTls = false;
    std::string FCAFile;
    // Reused while the settings and the trusted file stay the same.
    std::shared_ptr<TTlsContext> FTlsContext;
    TAbortSignal FAbortSignal;
    TClientWinSocket FSocket;
};
