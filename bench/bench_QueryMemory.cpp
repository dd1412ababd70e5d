// Peak resident memory of one query: the program run in query mode as a child
// process (no display) against a loopback host in this process, for a reply
// that never ends (1 GiB without the end tag, against the default 64 MiB
// bound) and for a 50 MiB reply of the sample's shape with its end tag. The
// peer is a bare client (this program started again) that keeps the same
// reply once, up to the same bound: the floor any client pays.
// Each figure reports the child's peak resident set as the counter PeakRSS.
// QueryPeakRSS/WideRowsCsv is --format csv of a reply shaped to make CSV
// large: 49,999 rows with a number and a mileage of 32,767 characters each,
// which every CSV row repeats (3.3 GB of CSV from a 2.3 MB reply): the CSV is
// written as it is made, so the peak stays that of the reply.
//
// The same 50 MiB reply in the query window (offscreen, a child process of
// its own, limits raised so that all of it is shown): WindowPeakRSS its peak
// up to the end of the query cycle, WindowRSS its resident size once the
// cycle has ended and the grid shows the rows, WindowViewerRSS its resident
// size with the packet viewer open on the reply for a few seconds (all of it
// indexed). The peer is the same bare client.

#include "app/AppWindows.h"
#include "app/config/Settings.h"
#include "app/windows/Unit1.h"
#include "app/windows/Unit2.h"
#include "bench/ChildPeak.h"
#include "bench/LoopbackListener.h"
#include "bench/SampleReply.h"

#include <benchmark/benchmark.h>

#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TTimer.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr const char* ServerAddress = "127.6.13.9";
constexpr std::uint16_t ServerPort = 10224;
constexpr std::string_view RequestEnd = "</quorv:Request>\r\n";
constexpr std::string_view ReplyEnd = "</quorv:reply>";
constexpr std::size_t MiB = 1 << 20;
constexpr std::size_t DefaultBound = 64 * MiB;
constexpr std::size_t EndlessBytes = 1024 * MiB;
constexpr std::size_t LargeReplyBytes = 50 * MiB;

sockaddr_in SockAddr() {
    return LoopbackListener::SockAddr(ServerAddress, ServerPort);
}

bool SendAll(int Fd, const char* Data, std::size_t Size) {
    while (Size > 0) {
        const ssize_t n = ::send(Fd, Data, Size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        Data += n;
        Size -= std::size_t(n);
    }
    return true;
}

// The reply that makes CSV large: the four values' longest two at 32,767
// characters, and 49,999 short grid rows, each of which repeats them.
const std::string& WideRowsReply() {
    static const std::string reply = [] {
        constexpr int rows = 49999;
        const std::string wide(32767, '7');
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                          "<quorv:reply xmlns:quorv=\"http://www.quorv.com/quorv\">"
                          "<Reply name=\"Connection\"><ErrorCode>0</ErrorCode>"
                          "<ErrorMessage>Connected</ErrorMessage></Reply>"
                          "<Reply name=\"T1G1\"><ErrorCode>0</ErrorCode><ErrorMessage>"
                          "</ErrorMessage><MyServiceHistory><RONumber>" +
                          wide +
                          "</RONumber><DateOpened>2005-06-10</DateOpened>"
                          "<DateClosed>2005-06-12</DateClosed><Mileage>" +
                          wide + "</Mileage><SAN>";
        for (int i = 0; i < rows; ++i)
            xml += "<V>" + std::to_string(i % 10) + "</V>";
        xml += "</SAN></MyServiceHistory></Reply></quorv:reply>";
        return "HTTP/1.1 200 OK\r\ncontent-type: text/xml\r\ncontent-length: " +
               std::to_string(xml.size()) + "\r\n\r\n" + xml;
    }();
    return reply;
}

// The sample reply grown to at least Bytes: more lines, same shape.
const std::string& LargeReply() {
    static const std::string reply = [] {
        int lines = 1000;
        std::string r = MakeReply(lines);
        lines = int(double(lines) * double(LargeReplyBytes) / double(r.size())) + 1;
        return MakeReply(lines);
    }();
    return reply;
}

// One connection at a time: reads the request, then sends the reply of the
// running benchmark (the large reply, or endless bytes without the end tag
// until the client goes or EndlessBytes are out), then waits for the close.
class Host {
public:
    std::atomic<bool> Endless{false};
    std::atomic<bool> WideRows{false};

    Host() {
        FListener.Start([this](int Fd) { Serve(Fd); });
    }
    bool Listening() const { return FListener.Listening(); }

private:
    void Serve(int Fd) {
        LoopbackListener::ReadRequest(Fd, RequestEnd, FBuffer);
        if (Endless) {
            const std::string head = "HTTP/1.1 200 OK\r\ncontent-type: text/xml\r\n\r\n"
                                     "<?xml version='1.0' encoding='UTF-8'?>\r\n<quorv:reply>";
            const std::string filler(65536, 'x');
            bool open = SendAll(Fd, head.data(), head.size());
            for (std::size_t sent = head.size(); open && sent < EndlessBytes; sent += filler.size())
                open = SendAll(Fd, filler.data(), filler.size());
        } else {
            const std::string& reply = WideRows ? WideRowsReply() : LargeReply();
            SendAll(Fd, reply.data(), reply.size());
        }
        LoopbackListener::Drain(Fd, FBuffer);
    }

    std::vector<char> FBuffer = std::vector<char>(65536);
    LoopbackListener FListener{ServerAddress, ServerPort, 4};
};

Host& TheHost() {
    static Host host;
    return host;
}

std::string Folder;

// Runs Args as a child and gives its peak resident set in bytes and exit
// code; -1 when it could not be run.
long long PeakOfChild(const std::vector<std::string>& Args, int& ExitCode) {
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=" + Folder,
                                    "XDG_CONFIG_HOME=" + Folder, "XDG_RUNTIME_DIR=" + Folder};
    if (const char* path = std::getenv("PATH"))
        env.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    return ChildPeakRSS(Args, envp.data(), ExitCode);
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, std::size_t(n)) : std::string();
}

void Measure(benchmark::State& State, bool Endless, bool WideRows, bool Ours) {
    if (!TheHost().Listening()) {
        State.SkipWithError("cannot listen on the loopback address");
        return;
    }
    TheHost().Endless = Endless;
    TheHost().WideRows = WideRows;
    // The endless reply ends with the bound (4 "HTTP POST Error!"); the
    // others are shown (0).
    const int expected = Ours ? (Endless ? 4 : 0) : 0;
    std::vector<std::string> args =
        Ours ? std::vector<std::string>{RH_BIN_DIR "/repair-history", "--host", ServerAddress,
                                        "--query", "XF301274*9929"}
             : std::vector<std::string>{SelfPath(), "--bare-client"};
    if (Ours && WideRows)
        args.insert(args.end(), {"--format", "csv"});
    long long peak = 0;
    for (auto _ : State) {
        int code = -1;
        peak = PeakOfChild(args, code);
        if (peak < 0 || code != expected) {
            State.SkipWithError(("the query ended with " + std::to_string(code)).c_str());
            return;
        }
    }
    State.counters["PeakRSS"] = double(peak);
}

// A line of /proc/self/status ("VmRSS:", "VmHWM:") in bytes.
long long StatusBytes(const char* Key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(Key, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(Key)) * 1024;
    return -1;
}

// The window's figures, written to Result as "<peak> <after> <viewer>":
// one query of the large reply, then the viewer opened on it.
int WindowChild(const char* Result) {
    int qtArgc = 1;
    char name[] = "repair-history";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    InstallFontSubstitutions();
    std::string boxes;
    DialogSeam::SetMessageBoxHandler(
        [&boxes](const std::string& Text, const std::string&) { boxes += Text; });
    AppWindows windows;
    QuerySettings settings;
    settings.Host = ServerAddress;
    settings.MaxGridRows = 1000000;
    settings.MaxCommentLines = 1000000;
    Form1->ApplySettings(settings);
    Form1->show();
    QCoreApplication::processEvents();
    QEventLoop cycleEnd;
    QObject::connect(Form1, &TForm1::CycleEnded, &cycleEnd, &QEventLoop::quit);
    Form1->Button1Click(Form1->Button1);
    Form1->QueryTimerTimer(Form1->QueryTimer);
    if (Form1->QueryRunning())
        cycleEnd.exec();
    // The grid's view learns of the rows and paints them.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    Form1->repaint();
    if (!boxes.empty() || Form1->RepairNumber->text().isEmpty())
        return 3;
    const long long peak = StatusBytes("VmHWM:");
    const long long after = StatusBytes("VmRSS:");
    XMLViewDlg->show();
    QElapsedTimer open;
    open.start();
    while (open.elapsed() < 3000 && (XMLViewDlg->LinesWaiting() || open.elapsed() < 500))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const long long viewer = StatusBytes("VmRSS:");
    std::ofstream(Result) << peak << ' ' << after << ' ' << viewer << '\n';
    return 0;
}

// Ours: which of the window's three figures.
enum TWindowFigure { wfPeak, wfAfter, wfViewer };

void MeasureWindow(benchmark::State& State, TWindowFigure Figure, bool Ours) {
    if (!TheHost().Listening()) {
        State.SkipWithError("cannot listen on the loopback address");
        return;
    }
    TheHost().Endless = false;
    TheHost().WideRows = false;
    const std::string result = Folder + "/window-figures";
    const std::vector<std::string> args =
        Ours ? std::vector<std::string>{SelfPath(), "--window-child", result}
             : std::vector<std::string>{SelfPath(), "--bare-client"};
    long long figure = 0;
    for (auto _ : State) {
        int code = -1;
        figure = PeakOfChild(args, code);
        if (figure < 0 || code != 0) {
            State.SkipWithError(("the window ended with " + std::to_string(code)).c_str());
            return;
        }
        if (Ours) {
            long long values[3] = {-1, -1, -1};
            std::ifstream(result) >> values[0] >> values[1] >> values[2];
            figure = values[Figure];
            if (figure <= 0) {
                State.SkipWithError("the window gave no figures");
                return;
            }
        }
    }
    State.counters["PeakRSS"] = double(figure);
}

// The peer: connect, send a request, keep everything received until the
// end tag or the bound; exit 0.
int BareClient() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = SockAddr();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return 1;
    const std::string request = "POST / HTTP/1.1\r\n\r\n" + std::string(RequestEnd);
    SendAll(fd, request.data(), request.size());
    std::string reply;
    std::vector<char> piece(65535);
    while (reply.size() <= DefaultBound) {
        const std::size_t room = std::min(piece.size(), DefaultBound + 1 - reply.size());
        const ssize_t got = ::recv(fd, piece.data(), room, 0);
        if (got <= 0)
            break;
        reply.append(piece.data(), std::size_t(got));
        const std::size_t tail = reply.size() > std::size_t(got) + ReplyEnd.size()
                                     ? reply.size() - std::size_t(got) - ReplyEnd.size()
                                     : 0;
        if (reply.find(ReplyEnd, tail) != std::string::npos)
            break;
    }
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (IsPeakTrampoline(argc, argv))
        return RunPeakTrampoline(argv);
    if (argc == 2 && std::strcmp(argv[1], "--bare-client") == 0)
        return BareClient();
    if (argc == 3 && std::strcmp(argv[1], "--window-child") == 0)
        return WindowChild(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    char folder[] = "/tmp/bench_QueryMemory.XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    Folder = folder;
    LargeReply();
    WideRowsReply();
    // The 50 MiB reply's 350,000 rows and lines pass the window's default
    // limits on what it shows: the figure is of the whole reply shown.
    const std::string settings = Folder + "/repair-history";
    ::mkdir(settings.c_str(), 0700);
    const std::string ini = settings + "/repair-history.ini";
    if (std::FILE* file = std::fopen(ini.c_str(), "w")) {
        std::fputs("[Query]\nMaxGridRows=1000000\nMaxCommentLines=1000000\n", file);
        std::fclose(file);
        ::chmod(ini.c_str(), 0600);
    }

    const struct {
        const char* Figure;
        bool Endless;
        bool WideRows;
    } figures[] = {
        {"1GiBNoEndTag", true, false}, {"50MiB", false, false}, {"WideRowsCsv", false, true}};
    for (const auto& f : figures)
        for (const bool ours : {true, false})
            benchmark::RegisterBenchmark(
                (std::string("QueryPeakRSS/") + (ours ? "ours/" : "peer/") + f.Figure).c_str(),
                [f, ours](benchmark::State& State) { Measure(State, f.Endless, f.WideRows, ours); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    const struct {
        const char* Figure;
        TWindowFigure Which;
    } windowFigures[] = {
        {"WindowPeakRSS/", wfPeak}, {"WindowRSS/", wfAfter}, {"WindowViewerRSS/", wfViewer}};
    for (const auto& f : windowFigures)
        for (const bool ours : {true, false})
            benchmark::RegisterBenchmark(
                (std::string(f.Figure) + (ours ? "ours/" : "peer/") + "50MiB").c_str(),
                [f, ours](benchmark::State& State) { MeasureWindow(State, f.Which, ours); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove((Folder + "/window-figures").c_str());
    ::rmdir(folder);
    return 0;
}
