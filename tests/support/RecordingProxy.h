#pragma once

// A TCP relay on one loopback address for network tests: every connection it
// accepts is joined to a new connection to the upstream address and port, and
// the bytes of both directions are passed on unchanged and recorded. An end
// (or reset) on one side is passed on to the other, so each peer sees what it
// would see without the relay.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecordingProxy {
public:
    // Listens on Address:Port at once (check Listening()).
    RecordingProxy(std::string Address, std::uint16_t Port, std::string UpstreamAddress,
                   std::uint16_t UpstreamPort);
    ~RecordingProxy();
    RecordingProxy(const RecordingProxy&) = delete;
    RecordingProxy& operator=(const RecordingProxy&) = delete;

    bool Listening() const { return FListenFd >= 0; }
    const std::string& ListenError() const { return FListenError; }

    // All bytes the clients sent, and all bytes the upstream answered, over
    // every connection so far in the order they were relayed.
    std::string FromClients() const;
    std::string FromUpstream() const;
    int Connections() const;

private:
    void AcceptLoop();
    void Relay(int Client);
    void Record(bool FromClient, const char* Data, std::size_t Size);

    std::string FUpstreamAddress;
    std::uint16_t FUpstreamPort;
    std::string FListenError;
    int FListenFd = -1;
    int FStopFd = -1;

    mutable std::mutex FLock;
    std::string FFromClients;
    std::string FFromUpstream;
    int FConnections = 0;
    std::vector<std::thread> FThreads;
    std::thread FAcceptThread;
};
