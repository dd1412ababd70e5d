#pragma once

// A loopback server for the benchmarks, in a thread of the benchmark's own
// process: it takes one connection at a time, reads the request up to its
// last line, sends the reply that Answer picks for it (none when Answer gives
// null) and waits for the client to close.

#include "bench/LoopbackListener.h"

#include <functional>
#include <string>
#include <vector>

class ReplyServer {
public:
    using Answer = std::function<const std::string*(const std::string& Request)>;

    ReplyServer(const char* Address, std::uint16_t Port, std::string RequestEnd, Answer Pick)
        : FRequestEnd(std::move(RequestEnd)), FPick(std::move(Pick)), FListener(Address, Port) {
        FListener.Start([this](int Fd) { Serve(Fd); });
    }

    bool Listening() const { return FListener.Listening(); }

    static sockaddr_in SockAddr(const char* Address, std::uint16_t Port) {
        return LoopbackListener::SockAddr(Address, Port);
    }

private:
    void Serve(int Fd) {
        const std::string request = LoopbackListener::ReadRequest(Fd, FRequestEnd, FBuffer);
        if (const std::string* reply = FPick(request))
            ::send(Fd, reply->data(), reply->size(), MSG_NOSIGNAL);
        LoopbackListener::Drain(Fd, FBuffer);
    }

    const std::string FRequestEnd;
    const Answer FPick;
    std::vector<char> FBuffer = std::vector<char>(65536);
    LoopbackListener FListener;
};
