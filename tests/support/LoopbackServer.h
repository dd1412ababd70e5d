#pragma once

// A real TCP server on one loopback address for network tests. Every
// connection it accepts runs, in its own thread, the script that was set when
// it was accepted: read until a marker or a byte count, send pieces with
// pauses between them, close in the ordinary way or with a reset, stay silent,
// or never read at all. It records what each connection received, how much
// it sent, and whether connections overlapped. A send that fails because the
// peer has gone ends the script.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer {
public:
    static constexpr std::uint16_t DefaultPort = 10224;

    struct Step {
        enum class Kind {
            ReadUntil,
            ReadBytes,
            Send,
            Pause,
            Close,
            Reset,
            HoldOpen,
            NeverRead,
            Stream
        };
        Kind What;
        std::string Bytes;
        std::size_t Count = 0;
        int Ms = 0;
    };

    // What the server does on a connection, step by step. When the steps run
    // out the connection is closed in the ordinary way.
    class Script {
    public:
        // Reads until Marker has arrived (or the peer closes).
        Script& ReadUntil(std::string Marker);
        // Reads until Count bytes have arrived in all (or the peer closes).
        Script& ReadBytes(std::size_t Count);
        Script& Send(std::string Bytes);
        // Sends Piece Times times, pausing Ms after each.
        Script& Stream(std::string Piece, std::size_t Times, int Ms = 0);
        Script& Pause(int Ms);
        // Ordinary close: sends FIN at once, then reads until the peer closes.
        Script& Close();
        // Aborts the connection with a reset.
        Script& Reset();
        // Stays silent, reading what comes, until the peer closes.
        Script& HoldOpen();
        // Reads nothing at all until the peer closes.
        Script& NeverRead();

        std::vector<Step> Steps;
    };

    struct ConnectionInfo {
        std::string Received;
        std::size_t Sent = 0;
        std::int64_t AcceptedMs = 0;
        // Other connections whose peer had not yet closed when this one was
        // accepted.
        int OthersOpenAtAccept = 0;
        bool Finished = false;
    };

    // Listens on Address:Port at once (check Listening()); Port 0 takes a
    // free port, which Port() then gives.
    explicit LoopbackServer(std::string Address, std::uint16_t Port = DefaultPort,
                            Script InitialScript = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool Listening() const { return FListenFd >= 0; }
    const std::string& ListenError() const { return FListenError; }
    const std::string& Address() const { return FAddress; }
    std::uint16_t Port() const { return FPort; }

    // The script of connections accepted from now on.
    void SetScript(Script NewScript);
    // Receive buffer of connections accepted from now on (small values make
    // a peer's large write stall sooner).
    void SetReceiveBufferSize(int Bytes);

    int Connections() const;
    ConnectionInfo Connection(int Index) const;
    std::string Received(int Index) const { return Connection(Index).Received; }
    // The largest OthersOpenAtAccept over all connections.
    int MaxOverlap() const;

    // Connects a marker connection and waits until the server has accepted
    // it; returns how many connections had been accepted before it. As
    // connections are accepted in order, this counts every connection made
    // so far without a timed wait.
    int SettledConnections();

private:
    struct Slot {
        ConnectionInfo Info;
        int Fd = -1;
        bool PeerClosed = false;
        bool Marker = false;
    };

    void AcceptLoop();
    void Serve(std::size_t Index, int Fd, Script Steps);
    bool WaitFor(int Fd, short Events, int TimeoutMs); // false when stopping
    bool Stopping() const;
    void Append(std::size_t Index, const char* Data, std::size_t Size);
    void CountSent(std::size_t Index, std::size_t Size);
    bool PeerOpen(const Slot& S) const;
    void CloseSlot(std::size_t Index, bool Abort);

    std::string FAddress;
    std::uint16_t FPort;
    std::string FListenError;
    int FListenFd = -1;
    int FStopFd = -1;

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    Script FScript;
    std::vector<Slot> FSlots;
    std::vector<std::uint16_t> FMarkerPorts;
    std::vector<std::thread> FThreads;
    std::thread FAcceptThread;
};

// A listener on Address:Port whose accept queue is full, so that a new
// connection request gets no answer at all (its handshake is dropped).
class FullListener {
public:
    explicit FullListener(const std::string& Address,
                          std::uint16_t Port = LoopbackServer::DefaultPort);
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    // False when the listener or the connection that fills its queue failed.
    bool Ready() const { return FListenFd >= 0 && FFillerFd >= 0; }

private:
    int FListenFd = -1;
    int FFillerFd = -1;
};
