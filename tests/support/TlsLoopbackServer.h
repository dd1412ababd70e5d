#pragma once

// A TLS server made with OpenSSL on one loopback address, for tests of the
// client side below the exchange: it serves one connection at a time in a
// thread of its own. Each connection runs the handshake, reads until a marker,
// sends a reply, and ends the way the test asks: with close_notify, with the
// sending side shut and no close_notify (as the stand-in host does), or with
// a reset. It records what it received and how the client ended.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct ssl_ctx_st;

class TlsLoopbackServer {
public:
    enum class End {
        CloseNotify, // close_notify, then the connection closed
        ShutWrite,   // the sending side shut without close_notify; reads until the client goes
        Reset,       // a reset
        AwaitClient  // reads until the client closes, then closes
    };
    struct Script {
        std::string ReadUntil; // empty: read nothing
        std::string Reply;
        End Ending = End::AwaitClient;
        // 0, or the newest protocol the server offers (e.g. TLS1_1_VERSION).
        int MaxVersion = 0;
        // When not 0: of the reply's encrypted bytes only this many are sent,
        // so the client has part of a record that never ends.
        std::size_t SendOnly = 0;
    };
    struct Outcome {
        bool Handshake = false;
        std::string Received;
        // How the client ended (AwaitClient only): with close_notify or not.
        bool ClientCloseNotify = false;
        bool Finished = false;
    };

    TlsLoopbackServer(std::string Address, std::uint16_t Port, const std::string& CertFile,
                      const std::string& KeyFile, Script Steps);
    ~TlsLoopbackServer();
    TlsLoopbackServer(const TlsLoopbackServer&) = delete;
    TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

    bool Listening() const { return FListenFd >= 0; }
    const std::string& ListenError() const { return FListenError; }
    // The outcome of the latest connection.
    Outcome Last() const;

private:
    void Run();
    void Serve(int Fd);

    Script FScript;
    ssl_ctx_st* FContext = nullptr;
    std::string FListenError;
    int FListenFd = -1;
    int FStopFd = -1;
    mutable std::mutex FLock;
    Outcome FLast;
    int FServingFd = -1;
    std::thread FThread;
};
