// ZORExchangeWithHost beside a minimal blocking client (socket, connect,
// send, recv until the same end tag), both against the same loopback server
// in this process, for replies of 1 KB, 1 MB and 16 MB.

#include "bench/ReplyServer.h"
#include "net/TQuickMsg.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* ServerAddress = "127.4.10.1";
constexpr std::uint16_t ServerPort = 10224;
constexpr std::string_view EndTag = "</quorv:reply>";
constexpr std::string_view RequestEnd = "</request>";

sockaddr_in ServerSockAddr() {
    return ReplyServer::SockAddr(ServerAddress, ServerPort);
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

// Sends a reply of the size the request asks for.
ReplyServer& Server() {
    static const std::vector<std::string> replies = {MakeReply(std::size_t(1) << 10),
                                                     MakeReply(std::size_t(1) << 20),
                                                     MakeReply(std::size_t(16) << 20)};
    static ReplyServer server(ServerAddress, ServerPort, std::string(RequestEnd),
                              [](const std::string& Request) -> const std::string* {
                                  const auto at = Request.find("X-Reply-Size: ");
                                  const std::size_t size =
                                      at == std::string::npos ? 0
                                                              : std::stoul(Request.substr(at + 14));
                                  for (const auto& reply : replies)
                                      if (reply.size() == size)
                                          return &reply;
                                  return nullptr;
                              });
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
