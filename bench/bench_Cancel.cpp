// How long a cancelled exchange takes to end: the time from Abort(), called
// on another thread, to the return of ZORExchangeWithHost, which is waiting
// for the reply of a silent loopback host. Beside it the floor: a bare
// thread blocked in poll on a silent socket and an eventfd, woken by a write
// to the eventfd.

#include "bench/ReplyServer.h"
#include "net/TQuickMsg.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr const char* ServerAddress = "127.4.10.3";
constexpr std::uint16_t ServerPort = 10224;
constexpr const char* RequestEnd = "<request/>";
// Long enough for the exchange to be well inside its wait for the reply.
constexpr auto SettleTime = std::chrono::milliseconds(2);

using Clock = std::chrono::steady_clock;

// Reads the request and answers nothing until the client closes.
ReplyServer& SilentServer() {
    static ReplyServer server(ServerAddress, ServerPort, RequestEnd,
                              [](const std::string&) -> const std::string* { return nullptr; });
    return server;
}

// Runs one job at a time on its own thread and says when it is done.
class TWorker {
public:
    TWorker() : FThread([this] { Run(); }) {}
    ~TWorker() {
        {
            std::lock_guard guard(FLock);
            FStop = true;
        }
        FChanged.notify_all();
        FThread.join();
    }

    void Start(std::function<void()> Job) {
        {
            std::lock_guard guard(FLock);
            FJob = std::move(Job);
            FDone = false;
        }
        FChanged.notify_all();
    }
    void WaitDone() {
        std::unique_lock guard(FLock);
        FChanged.wait(guard, [this] { return FDone; });
    }

private:
    void Run() {
        std::unique_lock guard(FLock);
        for (;;) {
            FChanged.wait(guard, [this] { return FStop || FJob; });
            if (FStop)
                return;
            auto job = std::move(FJob);
            FJob = nullptr;
            guard.unlock();
            job();
            guard.lock();
            FDone = true;
            FChanged.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::function<void()> FJob;
    bool FDone = false;
    bool FStop = false;
    std::thread FThread;
};

void BM_CancelExchange(benchmark::State& State) {
    if (!SilentServer().Listening()) {
        State.SkipWithError("cannot listen on 127.4.10.3:10224");
        return;
    }
    TQuickMsg msg(nullptr);
    msg.SetActive(true);
    msg.SetBypassPing(true);
    msg.SetFSocketPort(ServerPort);
    msg.SetFAddress(ServerAddress);
    msg.SetTimeoutTime(60000);
    TWorker worker;
    std::string data;
    int code = 0;
    for (auto _ : State) {
        msg.ClearAbort();
        worker.Start([&] {
            data = "POST / HTTP/1.1\r\n\r\n" + std::string(RequestEnd);
            code = msg.ZORExchangeWithHost(data);
        });
        while (msg.Phase() != epExchanging)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::this_thread::sleep_for(SettleTime);
        const auto start = Clock::now();
        msg.Abort();
        worker.WaitDone();
        State.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (code != TQuickMsg::ErrAborted) {
            State.SkipWithError("the exchange did not end as cancelled");
            return;
        }
    }
}

void BM_BareWakeUp(benchmark::State& State) {
    if (!SilentServer().Listening()) {
        State.SkipWithError("cannot listen on 127.4.10.3:10224");
        return;
    }
    TWorker worker;
    const sockaddr_in addr = ReplyServer::SockAddr(ServerAddress, ServerPort);
    for (auto _ : State) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int wake = ::eventfd(0, EFD_CLOEXEC);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::send(fd, RequestEnd, std::strlen(RequestEnd), MSG_NOSIGNAL) < 0) {
            State.SkipWithError("cannot connect");
            ::close(fd);
            ::close(wake);
            return;
        }
        worker.Start([&] {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            ::poll(fds, 2, 60000);
            ::close(fd);
        });
        std::this_thread::sleep_for(SettleTime);
        const auto start = Clock::now();
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
        worker.WaitDone();
        State.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        ::close(wake);
    }
}

} // namespace

// Each iteration opens a connection and rests a moment before the abort, so
// the counts are fixed rather than grown to a minimum time.
BENCHMARK(BM_CancelExchange)
    ->Name("CancelLatency/ours")
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareWakeUp)
    ->Name("CancelLatency/peer")
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
