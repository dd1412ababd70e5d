// The exchange over the IPv6 loopback address beside the same exchange over
// an IPv4 one, against the same kind of server in this process; and the race
// of a name whose first address (IPv6) is a black hole: the time until the
// connection through its second address stands, beside the attempt delay
// that RFC 8305 puts before that second attempt (a bare wait of 250 ms).

#include "bench/ReplyServer.h"
#include "bench/SizedReplies.h"
#include "net/TQuickMsg.h"
#include "toolkit/SocketAddress.h"
#include "toolkit/SocketPoll.h"

#include <benchmark/benchmark.h>

#include <netdb.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace SizedReplies;

constexpr const char* IPv4Address = "127.4.10.20";
constexpr const char* RaceIPv4Address = "127.4.10.21";

// A port free on ::1 now; the IPv4 servers take the same one.
std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof addr;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin6_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

std::uint16_t ExchangePort() {
    static const std::uint16_t port = FreePort();
    return port;
}

ReplyServer& Server(const char* Address) {
    static ReplyServer v6("::1", ExchangePort(), std::string(RequestEnd), Pick);
    static ReplyServer v4(IPv4Address, ExchangePort(), std::string(RequestEnd), Pick);
    return std::string_view(Address) == "::1" ? v6 : v4;
}

void Exchange(benchmark::State& State, const char* Address) {
    if (ExchangePort() == 0 || !Server(Address).Listening()) {
        State.SkipWithError("cannot listen on the loopback address (no ::1 here?)");
        return;
    }
    const std::size_t size = std::size_t(State.range(0));
    const std::string message = Request(size);
    TQuickMsg msg(nullptr);
    msg.SetActive(true);
    msg.SetBypassPing(true);
    msg.SetFSocketPort(ExchangePort());
    msg.SetFAddress(Address);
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

void BM_ExchangeOverIPv6(benchmark::State& State) {
    Exchange(State, "::1");
}

void BM_ExchangeOverIPv4(benchmark::State& State) {
    Exchange(State, IPv4Address);
}

// A listener on ::1 whose accept queue is full, so that a connect to it gets
// no answer, and beside it a server on an IPv4 address at the same port.
struct RaceHosts {
    std::uint16_t Port = FreePort();
    int Hole = -1, Filler = -1;
    std::unique_ptr<LoopbackListener> Answering;

    RaceHosts() {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        addr.sin6_port = htons(Port);
        Hole = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Filler = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (Port == 0 || ::bind(Hole, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(Hole, 0) != 0 ||
            ::connect(Filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            Port = 0;
        Answering = std::make_unique<LoopbackListener>(RaceIPv4Address, Port, 64);
        Answering->Start([](int) {});
    }
    ~RaceHosts() {
        ::close(Filler);
        ::close(Hole);
    }
    bool Ready() const { return Port != 0 && Answering->Listening(); }
};

void BM_RaceBlackHoledFirst(benchmark::State& State) {
    static RaceHosts hosts;
    if (!hosts.Ready()) {
        State.SkipWithError("cannot set up the black hole on ::1");
        return;
    }
    ResolverSeam::SetResolver([](const std::string&, std::vector<std::string>& Addresses) {
        Addresses = {"::1", RaceIPv4Address};
        return 0;
    });
    TClientSocket client(nullptr);
    client.SetHost("race.test");
    client.SetPort(hosts.Port);
    for (auto _ : State) {
        const auto start = std::chrono::steady_clock::now();
        try {
            client.Open();
        } catch (const ESocketError& E) {
            State.SkipWithError(E.what());
            break;
        }
        State.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        client.Close();
    }
    ResolverSeam::SetResolver({});
}

void BM_AttemptDelay(benchmark::State& State) {
    for (auto _ : State) {
        const auto start = std::chrono::steady_clock::now();
        PollSocket(-1, 0, TClientSocket::AttemptDelayMs);
        State.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void ExchangeSizes(benchmark::internal::Benchmark* B) {
    B->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_ExchangeOverIPv6)->Name("ExchangeOverIPv6/ours")->Apply(ExchangeSizes);
BENCHMARK(BM_ExchangeOverIPv4)->Name("ExchangeOverIPv6/peer")->Apply(ExchangeSizes);
BENCHMARK(BM_RaceBlackHoledFirst)
    ->Name("RaceBlackHoledFirst/ours")
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttemptDelay)
    ->Name("RaceBlackHoledFirst/peer")
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
