// ZORExchangeWithHost beside a minimal blocking client (socket, connect,
// send, recv until the same end tag), both against the same loopback server
// in this process, for replies of 1 KB, 1 MB and 16 MB.

#include "net/TQuickMsg.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr const char* ServerAddress = "127.4.10.1";
constexpr std::uint16_t ServerPort = 10224;
constexpr std::string_view EndTag = "</quorv:reply>";
constexpr std::string_view RequestEnd = "</request>";

sockaddr_in ServerSockAddr() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(ServerPort);
    inet_pton(AF_INET, ServerAddress, &addr.sin_addr);
    return addr;
}

std::string Request(std::size_t ReplySize) {
    return "POST /api HTTP/1.1\r\nX-Reply-Size: " + std::to_string(ReplySize) +
           "\r\n\r\n<request/>" + std::string(RequestEnd);
}

std::string MakeReply(std::size_t Size) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<quorv:reply>";
    std::string reply = head;
    reply.append(Size - head.size() - EndTag.size(), 'x');
    reply.append(EndTag);
    return reply;
}

// Answers each connection in turn: reads the request, sends a reply of the
// size it asks for, and waits for the client to close.
class ReplyServer {
public:
    ReplyServer() {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in addr = ServerSockAddr();
        if (::bind(FListen, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(FListen, 16) != 0) {
            ::close(FListen);
            FListen = -1;
            return;
        }
        for (const std::size_t size :
             {std::size_t(1) << 10, std::size_t(1) << 20, std::size_t(16) << 20})
            FReplies.push_back(MakeReply(size));
        FThread = std::thread([this] { Run(); });
    }
    ~ReplyServer() {
        FStop = true;
        if (FListen >= 0)
            ::shutdown(FListen, SHUT_RDWR);
        if (FThread.joinable())
            FThread.join();
        if (FListen >= 0)
            ::close(FListen);
    }
    bool Listening() const { return FListen >= 0; }

private:
    void Run() {
        std::vector<char> buffer(65536);
        while (!FStop) {
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string request;
            ssize_t got = 0;
            while (request.find(RequestEnd) == std::string::npos &&
                   (got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
                request.append(buffer.data(), std::size_t(got));
            const auto at = request.find("X-Reply-Size: ");
            const std::size_t size =
                at == std::string::npos ? 0 : std::stoul(request.substr(at + 14));
            for (const auto& reply : FReplies)
                if (reply.size() == size)
                    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
            }
            ::close(fd);
        }
    }

    int FListen = -1;
    std::atomic<bool> FStop{false};
    std::vector<std::string> FReplies;
    std::thread FThread;
};

ReplyServer& Server() {
    static ReplyServer server;
    return server;
}

// The peer: the plainest blocking client that gives the same result.
bool MinimalExchange(const std::string& Message, std::string& Reply) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = ServerSockAddr();
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
              ::send(fd, Message.data(), Message.size(), MSG_NOSIGNAL) == ssize_t(Message.size());
    Reply.clear();
    static char buffer[65535];
    bool complete = false;
    while (ok && !complete) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        const std::size_t from =
            Reply.size() > EndTag.size() - 1 ? Reply.size() - (EndTag.size() - 1) : 0;
        Reply.append(buffer, std::size_t(got));
        complete = std::string_view(Reply).find(EndTag, from) != std::string_view::npos;
    }
    ::close(fd);
    return complete;
}

void BM_ZORExchangeWithHost(benchmark::State& State) {
    if (!Server().Listening()) {
        State.SkipWithError("cannot listen on 127.4.10.1:10224");
        return;
    }
    const std::size_t size = std::size_t(State.range(0));
    const std::string message = Request(size);
    TQuickMsg msg(nullptr);
    msg.SetActive(true);
    msg.SetBypassPing(true);
    msg.SetFSocketPort(ServerPort);
    msg.SetFAddress(ServerAddress);
    msg.SetTimeoutTime(60000);
    std::string data;
    for (auto _ : State) {
        data = message;
        if (msg.ZORExchangeWithHost(data) != 0 || data.size() != size) {
            State.SkipWithError("exchange failed");
            return;
        }
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(size));
}

void BM_MinimalClient(benchmark::State& State) {
    if (!Server().Listening()) {
        State.SkipWithError("cannot listen on 127.4.10.1:10224");
        return;
    }
    const std::size_t size = std::size_t(State.range(0));
    const std::string message = Request(size);
    std::string reply;
    for (auto _ : State) {
        if (!MinimalExchange(message, reply) || reply.size() != size) {
            State.SkipWithError("exchange failed");
            return;
        }
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(size));
}

} // namespace

// make bench interleaves the repetitions of both at random, so both meet the
// same machine load.
BENCHMARK(BM_ZORExchangeWithHost)
    ->Name("ZORExchangeWithHost/ours")
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MinimalClient)
    ->Name("ZORExchangeWithHost/peer")
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
