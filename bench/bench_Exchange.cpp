// ZORExchangeWithHost beside a minimal blocking client (socket, connect,
// send, recv until the same end tag), both against the same loopback server
// in this process, for replies of 1 KB, 1 MB and 16 MB. At 1 KB also beside a
// fair client (ZORExchangeFair): the minimal one doing what the exchange must
// do besides, a per-user lock taken for each exchange and every wait bounded
// by poll. Then the peak
// resident memory of one exchange, each in a child process of its own, for a
// 50 MB reply and for a host that never sends the end tag (cut off at the
// reply bound), beside the same minimal client stopping at the same bound.

#include "bench/ChildPeak.h"
#include "bench/ReplyServer.h"
#include "bench/SizedReplies.h"
#include "net/TQuickMsg.h"
#include "toolkit/TNamedMutex.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr const char* ServerAddress = "127.4.10.1";
constexpr std::uint16_t ServerPort = 10224;
using namespace SizedReplies;

sockaddr_in ServerSockAddr() {
    return ReplyServer::SockAddr(ServerAddress, ServerPort);
}

// Sends a reply of the size the request asks for.
ReplyServer& Server() {
    static ReplyServer server(ServerAddress, ServerPort, std::string(RequestEnd), Pick);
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
        complete = AppendPiece(Reply, buffer, std::size_t(got));
    }
    ::close(fd);
    return complete;
}

// Whether Fd shows Events (or its error) within TimeoutMs.
bool WaitFor(int Fd, short Events, int TimeoutMs) {
    pollfd p{Fd, Events, 0};
    int n;
    while ((n = ::poll(&p, 1, TimeoutMs)) < 0 && errno == EINTR) {
    }
    return n == 1 && (p.revents & Events) != 0;
}

// The fair peer: a lock file of its own in the user's lock folder, open for
// the whole run as the exchange keeps its own, taken for each exchange; a
// non-blocking connect and a poll with the time limit before the send and
// before each receive.
class TFairClient {
public:
    TFairClient() {
        const std::string folder = TNamedMutex::LockFolder();
        if (!folder.empty())
            FLock = ::open((folder + "/bench-fair-peer.lock").c_str(),
                           O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    }
    ~TFairClient() {
        if (FLock >= 0)
            ::close(FLock);
    }
    TFairClient(const TFairClient&) = delete;
    TFairClient& operator=(const TFairClient&) = delete;
    bool Ready() const { return FLock >= 0; }

    bool Exchange(const std::string& Message, std::string& Reply, int TimeoutMs) {
        // Not blocking: a held lock is tried again after a millisecond.
        while (::flock(FLock, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EINTR && errno != EWOULDBLOCK)
                return false;
            ::poll(nullptr, 0, 1);
        }
        const bool complete = Talk(Message, Reply, TimeoutMs);
        ::flock(FLock, LOCK_UN);
        return complete;
    }

private:
    static bool Talk(const std::string& Message, std::string& Reply, int TimeoutMs) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_in addr = ServerSockAddr();
        bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
                  (errno == EINPROGRESS && WaitFor(fd, POLLOUT, TimeoutMs));
        for (std::size_t sent = 0; ok && sent < Message.size();) {
            const ssize_t n = ::send(fd, Message.data() + sent, Message.size() - sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += std::size_t(n);
            else
                ok = n < 0 && errno == EAGAIN && WaitFor(fd, POLLOUT, TimeoutMs);
        }
        Reply.clear();
        static char buffer[65535];
        bool complete = false;
        while (ok && !complete && WaitFor(fd, POLLIN, TimeoutMs)) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && errno == EAGAIN)
                continue;
            if (got <= 0)
                break;
            complete = AppendPiece(Reply, buffer, std::size_t(got));
        }
        ::close(fd);
        return complete;
    }

    int FLock = -1;
};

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

void BM_FairClient(benchmark::State& State) {
    TFairClient client;
    if (!Server().Listening() || !client.Ready()) {
        State.SkipWithError("cannot listen on 127.4.10.1:10224, or no lock folder");
        return;
    }
    const std::size_t size = std::size_t(State.range(0));
    const std::string message = Request(size);
    std::string reply;
    for (auto _ : State) {
        if (!client.Exchange(message, reply, 60000) || reply.size() != size) {
            State.SkipWithError("exchange failed");
            return;
        }
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(size));
}

void FairSize(benchmark::internal::Benchmark* B) {
    B->Arg(1 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

// make bench interleaves the repetitions of both at random, so both meet the
// same machine load.
BENCHMARK(BM_ZORExchangeWithHost)->Name("ZORExchangeWithHost/ours")->Apply(Sizes);
BENCHMARK(BM_MinimalClient)->Name("ZORExchangeWithHost/peer")->Apply(Sizes);
BENCHMARK(BM_ZORExchangeWithHost)->Name("ZORExchangeFair/ours")->Apply(FairSize);
BENCHMARK(BM_FairClient)->Name("ZORExchangeFair/peer")->Apply(FairSize);

namespace {

constexpr const char* StreamAddress = "127.4.10.2";
constexpr const char* PeakChildFlag = "--peak-child";
constexpr std::size_t Endless = 0;
constexpr std::size_t ReplyOf50MB = 50u * 1000 * 1000;

// Answers each request with a reply of the size its X-Reply-Size asks for,
// made up piece by piece and ending in the end tag, or with bytes that never
// end (size 0) until the client goes.
class StreamServer {
public:
    StreamServer() {
        FPiece.resize(65536 - 4, 'x');
        FPiece += "</V>";
        FListener.Start([this](int Fd) { Serve(Fd); });
    }
    bool Listening() const { return FListener.Listening(); }

private:
    void Serve(int Fd) {
        const std::string request = LoopbackListener::ReadRequest(Fd, RequestEnd, FBuffer);
        const auto at = request.find("X-Reply-Size: ");
        const std::size_t size = at == std::string::npos ? 0 : std::stoul(request.substr(at + 14));
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<quorv:reply>";
        bool open = ::send(Fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        std::size_t left = size == Endless ? SIZE_MAX : size - head.size() - EndTag.size();
        while (open && left > 0) {
            const std::size_t n = std::min(left, FPiece.size());
            open = ::send(Fd, FPiece.data(), n, MSG_NOSIGNAL) == ssize_t(n);
            if (size != Endless)
                left -= n;
        }
        if (open)
            ::send(Fd, EndTag.data(), EndTag.size(), MSG_NOSIGNAL);
        LoopbackListener::Drain(Fd, FBuffer);
    }

    std::string FPiece = "<V>";
    std::vector<char> FBuffer = std::vector<char>(65536);
    LoopbackListener FListener{StreamAddress, ServerPort};
};

// The peer of the memory figure: collects into a text as the minimal client
// does, and stops at the same bound.
bool MinimalBoundedExchange(const std::string& Message, std::string& Reply, std::size_t Bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = ReplyServer::SockAddr(StreamAddress, ServerPort);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
              ::send(fd, Message.data(), Message.size(), MSG_NOSIGNAL) == ssize_t(Message.size());
    Reply.clear();
    Reply.reserve(65535);
    static char buffer[65535];
    bool complete = false;
    while (ok && !complete) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        if (std::size_t(got) > Bound - Reply.size()) {
            std::string().swap(Reply);
            break;
        }
        complete = AppendPiece(Reply, buffer, std::size_t(got));
    }
    ::close(fd);
    return complete;
}

// Child process: one exchange of the given side and reply size; exits 0 when
// it ended as it should (the whole reply, or cut off at the bound).
int RunPeakChild(int argc, char** argv) {
    if (argc < 4)
        return 90;
    const std::string side = argv[2];
    const std::size_t size = std::stoul(argv[3]);
    std::string data = Request(size);
    if (side == "peer") {
        std::string reply;
        const bool complete = MinimalBoundedExchange(data, reply, TQuickMsg::DefaultMaxReplySize);
        return size == Endless ? (reply.empty() ? 0 : 91)
                               : (complete && reply.size() == size ? 0 : 92);
    }
    TQuickMsg msg(nullptr);
    msg.SetActive(true);
    msg.SetBypassPing(true);
    msg.SetFSocketPort(ServerPort);
    msg.SetFAddress(StreamAddress);
    msg.SetTimeoutTime(60000);
    const int code = msg.ZORExchangeWithHost(data);
    if (size == Endless)
        return code == TQuickMsg::ErrReplyTooLarge && data.empty() ? 0 : 93;
    return code == 0 && data.size() == size ? 0 : 94;
}

// Runs the child and gives its peak resident memory in bytes, or 0.
double ChildPeak(const char* Side, std::size_t Size) {
    int code = -1;
    const long long peak =
        ChildPeakRSS({"/proc/self/exe", PeakChildFlag, Side, std::to_string(Size)}, environ, code);
    return peak > 0 && code == 0 ? double(peak) : 0;
}

StreamServer& Streamer() {
    static StreamServer server;
    return server;
}

void PeakRSS(benchmark::State& State, const char* Side, std::size_t Size) {
    if (!Streamer().Listening()) {
        State.SkipWithError("cannot listen on 127.4.10.2:10224");
        return;
    }
    double peak = 0;
    for (auto _ : State) {
        peak = ChildPeak(Side, Size);
        if (peak == 0) {
            State.SkipWithError("the exchange in the child failed");
            return;
        }
    }
    State.counters["PeakRSS"] = peak;
}

void BM_ExchangePeakRSS(benchmark::State& State, std::size_t Size) {
    PeakRSS(State, "ours", Size);
}
void BM_MinimalPeakRSS(benchmark::State& State, std::size_t Size) {
    PeakRSS(State, "peer", Size);
}

} // namespace

int main(int argc, char** argv) {
    if (IsPeakTrampoline(argc, argv))
        return RunPeakTrampoline(argv);
    if (argc > 1 && std::strcmp(argv[1], PeakChildFlag) == 0)
        return RunPeakChild(argc, argv);
    // Registered by hand to name the two cases.
    for (const auto& [name, size] : {std::pair{"endless", Endless}, {"50MB", ReplyOf50MB}}) {
        for (const auto& [side, run] :
             {std::pair{"ours", &BM_ExchangePeakRSS}, std::pair{"peer", &BM_MinimalPeakRSS}})
            benchmark::RegisterBenchmark(
                (std::string("ExchangePeakRSS/") + side + "/" + name).c_str(),
                [run = run, size = size](benchmark::State& State) { run(State, size); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
