#pragma once

#include "toolkit/Exception.h"
#include "toolkit/TComponent.h"
#include "toolkit/TSocketHandle.h"

#include <string>

// Raised by the socket layer when a connection cannot be opened or a stream
// operation fails.
class ESocketError : public Exception {
public:
    using Exception::Exception;
};

enum TClientType { ctNonBlocking, ctBlocking };

// The connection of a client socket: the descriptor while it is open.
class TClientWinSocket {
public:
    bool Connected() const { return FHandle.Valid(); }
    int SocketHandle() const { return FHandle.Get(); }
    TClientType ClientType() const { return FClientType; }

private:
    friend class TClientSocket;
    TSocketHandle FHandle;
    TClientType FClientType = ctNonBlocking;
};

// A TCP client over IPv4. Opening connects to Host (a name, resolved then) or
// Address (dotted IPv4), whichever was set last, at Port; failures raise
// ESocketError. The connect gives up after ConnectTimeout milliseconds.
class TClientSocket : public TComponent {
    Q_OBJECT
public:
    static constexpr int DefaultConnectTimeout = 20000;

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

    bool Active() const { return FSocket.Connected(); }
    void SetActive(bool Value);
    void Open();
    void Close();

    // The connection, for making a stream on it.
    TClientWinSocket* Socket() { return &FSocket; }

private:
    TClientType FClientType = ctNonBlocking;
    std::string FHost;
    std::string FAddress;
    bool FUseHost = false;
    int FPort = 0;
    int FConnectTimeout = DefaultConnectTimeout;
    TClientWinSocket FSocket;
};
