// One whole query cycle of the real window (QueryTimerTimer from its start to
// its end, then the turn of the event loop in which the grid's view learns of
// the new rows), offscreen, beside the bare exchange (ZORExchangeWithHost) and
// the reading of the same reply (ReadReply): the difference is the window's own
// cost. Replies of 10 and 10,000 lines come from a loopback server in this
// process.

#include "app/AppWindows.h"
#include "app/QueryDocuments.h"
#include "app/Unit1.h"
#include "bench/SampleReply.h"
#include "net/THTTPControl.h"
#include "net/TQuickMsg.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TAdvStringGrid.h"
#include "toolkit/TTimer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* ServerAddress = "127.6.9.1";
constexpr std::uint16_t ServerPort = 10224;
constexpr std::string_view RequestEnd = "</quorv:Request>\r\n";

// Answers each connection with the reply of the running benchmark, then waits
// for the client to close.
class ReplyServer {
public:
    ReplyServer() {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(ServerPort);
        inet_pton(AF_INET, ServerAddress, &addr.sin_addr);
        if (::bind(FListen, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(FListen, 16) != 0) {
            ::close(FListen);
            FListen = -1;
            return;
        }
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
    void SetReply(const std::string* Reply) { FReply = Reply; }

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
            if (const std::string* reply = FReply.load())
                ::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
            while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
            }
            ::close(fd);
        }
    }

    int FListen = -1;
    std::atomic<bool> FStop{false};
    std::atomic<const std::string*> FReply{nullptr};
    std::thread FThread;
};

ReplyServer& Server() {
    static ReplyServer server;
    return server;
}

const std::string& ReplyOf(int Lines) {
    static std::map<int, std::string> replies;
    auto [at, made] = replies.try_emplace(Lines);
    if (made)
        at->second = MakeReply(Lines);
    return at->second;
}

std::vector<std::string> Boxes;

void Fail(benchmark::State& State, const char* What) {
    State.SkipWithError(What);
}

void QueryCycle(benchmark::State& State) {
    const int lines = int(State.range(0));
    Server().SetReply(&ReplyOf(lines));
    Boxes.clear();
    for (auto _ : State) {
        State.PauseTiming();
        Form1->Button1Click(Form1->Button1);
        QCoreApplication::processEvents();
        State.ResumeTiming();
        Form1->QueryTimerTimer(Form1->QueryTimer);
        QCoreApplication::processEvents();
    }
    if (!Boxes.empty() || Form1->DetailGrid->RowCount() != lines + 2 ||
        Form1->DetailGrid->model()->rowCount() != lines + 1)
        Fail(State, Boxes.empty() ? "the grid is not filled" : Boxes.front().c_str());
    State.SetItemsProcessed(State.iterations() * lines);
}

void BareExchangeAndReading(benchmark::State& State) {
    const int lines = int(State.range(0));
    Server().SetReply(&ReplyOf(lines));
    // The window's packet and component settings, on a component of its own.
    TQuickMsg quickMsg(nullptr);
    quickMsg.SetActive(true);
    quickMsg.SetBypassPing(true);
    quickMsg.SetTimeoutTime(120000);
    quickMsg.SetFAddress(ServerAddress);
    quickMsg.SetFSocketPort(ServerPort);
    THTTPControl http;
    const std::string packet =
        http.BuildPostPacket(ServerAddress, ServerPort, 0,
                             BuildRequestDocument({"VQUNA97", "TEST1", "PLUME384",
                                                   "MyServiceHistory", "T1G1", "XF301274*9929"}));
    std::string text;
    std::size_t rows = 0;
    for (auto _ : State) {
        text = packet;
        quickMsg.ZORExchangeWithHost(text);
        const TReplyReading reading = ReadReply(text, "T1G1", "MyServiceHistory");
        rows = reading.GridRows.size();
        benchmark::DoNotOptimize(reading);
    }
    if (quickMsg.Error() != 0 || rows != std::size_t(lines) + 1)
        Fail(State, quickMsg.Error() ? quickMsg.ErrorMsg().c_str() : "the reply was not read");
    State.SetItemsProcessed(State.iterations() * lines);
}

} // namespace

int main(int argc, char** argv) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    InstallFontSubstitutions();
    DialogSeam::SetMessageBoxHandler([](const std::string& Text, const std::string& Caption) {
        Boxes.push_back(Caption + ": " + Text);
    });
    if (!Server().Listening()) {
        std::fprintf(stderr, "cannot listen on %s:%u\n", ServerAddress, unsigned(ServerPort));
        return 1;
    }
    AppWindows windows;
    Form1->Host->setText(ServerAddress);
    Form1->show();
    QCoreApplication::processEvents();

    // Each size runs ours and then the peer, so both meet the same machine load.
    for (const int lines : {10, 10000}) {
        benchmark::RegisterBenchmark("QueryCycle/ours", QueryCycle)
            ->Arg(lines)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("QueryCycle/peer", BareExchangeAndReading)
            ->Arg(lines)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
