// The query window while a query runs, offscreen, against a loopback server in
// this process:
//   UiGap/16MB         the longest gap between two turns of the window's event
//                      loop (a 1 ms timer on it) while a 16 MB reply streams in;
//                      the peer is the same exchange made on the window's
//                      thread, as it was before the exchange had its worker.
//   ViewerFirstPaint   from opening the viewer on the packets of a 50 MB reply
//                      to its text area's first paint; the peer opens it on a
//                      reply of ten lines.
//   ViewerGap/50MB     the longest gap of the event loop in the first two
//                      seconds after that opening, while the rest of the reply
//                      reaches the text area in slices.
//   ViewerCpu/50MB     the process's CPU time (user and system) in the ten
//                      seconds of wall clock after that opening, the event
//                      loop running; the peer opens it on a reply of ten lines.
//   QueryCancel        from a press of the popup's Cancel (the exchange waiting
//                      for a silent host) to the end of the cycle.
// Times are measured by hand (UseManualTime): each iteration reports its own.

#include "app/AppWindows.h"
#include "app/windows/PopupMessage.h"
#include "app/windows/Unit1.h"
#include "app/windows/Unit2.h"
#include "bench/ReplyServer.h"
#include "bench/SampleReply.h"
#include "net/THTTPControl.h"
#include "net/TQuickMsg.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/SharedText.h"
#include "toolkit/TTextView.h"
#include "toolkit/TTimer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr const char* ServerAddress = "127.6.9.2";
constexpr std::uint16_t ServerPort = 10224;
constexpr std::string_view RequestEnd = "</quorv:Request>\r\n";

// The reply of the running benchmark; none keeps the host silent until the
// client closes.
std::atomic<const std::string*> CurrentReply{nullptr};

ReplyServer& Server() {
    static ReplyServer server(ServerAddress, ServerPort, std::string(RequestEnd),
                              [](const std::string&) { return CurrentReply.load(); });
    return server;
}

// A reply of about Bytes whose document holds no record: the cycle ends with
// a message box right after the exchange, so iterations stay short.
std::string FilledReply(std::size_t Bytes) {
    const std::string head = "HTTP/1.1 200 OK\r\ncontent-type: text/xml\r\n\r\n"
                             "<?xml version='1.0' encoding='UTF-8'?>\r\n<quorv:reply>";
    const std::string line = "<Filler>0123456789 abcdefghij klmnopqrst uvwxyz</Filler>";
    std::string reply = head;
    while (reply.size() + line.size() < Bytes)
        reply += line;
    return reply + "</quorv:reply>";
}

std::vector<std::string> Boxes;

// Runs the event loop until Done holds (or TimeoutMs has passed).
template <typename F> bool RunUntil(F Done, int TimeoutMs = 60000) {
    QElapsedTimer waited;
    waited.start();
    while (!Done()) {
        if (waited.elapsed() > TimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration D) {
    return std::chrono::duration<double>(D).count();
}

// The turns of this thread's event loop, seen as the ticks of a 1 ms timer.
class LoopTicks {
public:
    LoopTicks() {
        FTicker.setTimerType(Qt::PreciseTimer);
        FTicker.setInterval(1);
        QObject::connect(&FTicker, &QTimer::timeout, [this] { Tick(); });
    }
    void Start() {
        FTicks.clear();
        FTicks.reserve(1 << 16);
        Tick();
        FTicker.start();
    }
    void Stop() { FTicker.stop(); }
    void Tick() { FTicks.push_back(Clock::now()); }
    // The longest time without a turn, from the first tick until Until.
    Clock::duration LongestGap(Clock::time_point Until = Clock::time_point::max()) const {
        Clock::duration longest{};
        for (std::size_t i = 1; i < FTicks.size() && FTicks[i - 1] < Until; ++i)
            longest = std::max(longest, std::min(FTicks[i], Until) - FTicks[i - 1]);
        return longest;
    }

private:
    QTimer FTicker;
    std::vector<Clock::time_point> FTicks;
};

// Watches, from a thread of its own, for the moment the component's
// exchange ends (busy, then idle again).
class ExchangeEnd {
public:
    explicit ExchangeEnd(const TQuickMsg& QuickMsg)
        : FThread([this, &QuickMsg] {
              bool busy = false;
              while (!FStop) {
                  const bool idle = QuickMsg.Phase() == epIdle;
                  if (busy && idle) {
                      FAt = Clock::now();
                      return;
                  }
                  busy = busy || !idle;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~ExchangeEnd() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
    }
    Clock::time_point At() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        return FAt;
    }

private:
    std::atomic<bool> FStop{false};
    Clock::time_point FAt = Clock::time_point::max();
    std::thread FThread;
};

void StartQuery() {
    Form1->Button1Click(Form1->Button1);
    Form1->QueryTimerTimer(Form1->QueryTimer);
}

constexpr std::size_t StreamedBytes = std::size_t(16) << 20;
constexpr std::size_t ViewedBytes = std::size_t(50) << 20;

void UiGapOurs(benchmark::State& State) {
    static const std::string reply = FilledReply(StreamedBytes);
    CurrentReply = &reply;
    LoopTicks ticks;
    for (auto _ : State) {
        Boxes.clear();
        // The rest of the cycle (reading the reply) is the window's own work
        // on its thread once the exchange has ended: not counted.
        ExchangeEnd end(*Form1->QuickMsg);
        ticks.Start();
        StartQuery();
        if (!RunUntil([] { return !Form1->QueryRunning(); })) {
            State.SkipWithError("the query did not end");
            return;
        }
        ticks.Stop();
        if (Boxes.size() != 1 || Boxes[0].find("No Records Found!") == std::string::npos) {
            State.SkipWithError(Boxes.empty() ? "no box" : Boxes[0].c_str());
            return;
        }
        State.SetIterationTime(Seconds(ticks.LongestGap(end.At())));
    }
}

void UiGapPeer(benchmark::State& State) {
    static const std::string reply = FilledReply(StreamedBytes);
    CurrentReply = &reply;
    TQuickMsg quickMsg(nullptr);
    quickMsg.SetActive(true);
    quickMsg.SetBypassPing(true);
    quickMsg.SetTimeoutTime(120000);
    quickMsg.SetFAddress(ServerAddress);
    quickMsg.SetFSocketPort(ServerPort);
    const std::string packet = "POST / HTTP/1.1\r\n\r\n" + std::string(RequestEnd);
    LoopTicks ticks;
    for (auto _ : State) {
        // Ticks run before the exchange; the tick right after it ends the gap.
        bool done = false;
        ticks.Start();
        QTimer::singleShot(5, [&] {
            std::string text = packet;
            quickMsg.ZORExchangeWithHost(text);
            ticks.Tick();
            done = true;
        });
        RunUntil([&] { return done; });
        ticks.Stop();
        if (quickMsg.Error() != 0) {
            State.SkipWithError(quickMsg.ErrorMsg().c_str());
            return;
        }
        State.SetIterationTime(Seconds(ticks.LongestGap()));
    }
}

// The process's CPU time so far, user and system.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& T) {
        return double(T.tv_sec) + double(T.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

enum class TViewerFigure { FirstPaint, Gaps, Cpu };

// Opens the viewer on the packets of a reply and times its first paint, the
// event loop's gaps after it, or the CPU it takes in the ten seconds after it.
void ViewerFirstPaint(benchmark::State& State, const std::string& Reply, TViewerFigure Figure) {
    const TSharedText shared = MakeSharedText(Reply);
    struct PaintSeen : QObject {
        bool Seen = false;
        bool eventFilter(QObject*, QEvent* Event) override {
            if (Event->type() == QEvent::Paint)
                Seen = true;
            return false;
        }
    } paint;
    XMLViewDlg->Memo->viewport()->installEventFilter(&paint);
    LoopTicks ticks;
    for (auto _ : State) {
        XMLViewDlg->ClearLines();
        XMLViewDlg->AddLine("XML POST Packet...");
        XMLViewDlg->AddLine("");
        XMLViewDlg->AddLine("POST / HTTP/1.1\r\n\r\n<quorv:Request/>\r\n");
        XMLViewDlg->AddLine("");
        XMLViewDlg->AddLine("");
        XMLViewDlg->AddLine("XML REPLY Packet...");
        XMLViewDlg->AddLine("");
        XMLViewDlg->AddPacketLines(shared);
        QCoreApplication::processEvents();
        paint.Seen = false;

        QElapsedTimer opening;
        opening.start();
        const double cpuBefore = CpuSeconds();
        XMLViewDlg->show();
        if (!RunUntil([&] { return paint.Seen; })) {
            State.SkipWithError("the viewer did not paint");
            break;
        }
        const qint64 firstPaint = opening.nsecsElapsed();
        double figure = double(firstPaint) / 1e9;
        if (Figure == TViewerFigure::Gaps) {
            ticks.Start();
            RunUntil([&] { return opening.elapsed() > 2000 || !XMLViewDlg->LinesWaiting(); });
            ticks.Stop();
            figure = Seconds(ticks.LongestGap());
        } else if (Figure == TViewerFigure::Cpu) {
            QEventLoop loop;
            QTimer::singleShot(std::max<qint64>(0, 10000 - opening.elapsed()), &loop,
                               &QEventLoop::quit);
            loop.exec();
            figure = CpuSeconds() - cpuBefore;
            if (XMLViewDlg->LinesWaiting()) {
                State.SkipWithError("the reply had not reached the viewer after ten seconds");
                break;
            }
        }
        XMLViewDlg->hide();
        QCoreApplication::processEvents();
        State.SetIterationTime(figure);
    }
    XMLViewDlg->Memo->viewport()->removeEventFilter(&paint);
    XMLViewDlg->ClearLines();
}

void QueryCancel(benchmark::State& State) {
    CurrentReply = nullptr;
    int ended = 0;
    const auto connection = QObject::connect(Form1, &TForm1::CycleEnded, [&ended] { ++ended; });
    for (auto _ : State) {
        Boxes.clear();
        const int before = ended;
        StartQuery();
        if (!RunUntil([] { return Form1->QuickMsg->Phase() == epExchanging; })) {
            State.SkipWithError("the exchange did not start");
            break;
        }
        QElapsedTimer cancelling;
        cancelling.start();
        PopupMessageDlg->CancelBtn->click();
        if (!RunUntil([&] { return ended > before; })) {
            State.SkipWithError("the query did not end");
            break;
        }
        State.SetIterationTime(double(cancelling.nsecsElapsed()) / 1e9);
        if (Boxes.size() != 1 || Boxes[0].rfind(QueryCancelledCaption, 0) != 0) {
            State.SkipWithError(Boxes.empty() ? "no box" : Boxes[0].c_str());
            break;
        }
    }
    QObject::disconnect(connection);
}

} // namespace

int main(int argc, char** argv) {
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
    DialogSeam::SetModalHandler([](QDialog&) { return int(QDialog::Accepted); });
    if (!Server().Listening()) {
        std::fprintf(stderr, "cannot listen on %s:%u\n", ServerAddress, unsigned(ServerPort));
        return 1;
    }
    AppWindows windows;
    Form1->Host->setText(ServerAddress);
    Form1->show();
    QCoreApplication::processEvents();

    static const std::string bigReply = FilledReply(ViewedBytes);
    static const std::string smallReply = MakeReply(10);

    benchmark::RegisterBenchmark("UiGap/ours/16MB", UiGapOurs)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("UiGap/peer/16MB", UiGapPeer)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark(
        "ViewerFirstPaint/ours/50MB",
        [](benchmark::State& S) { ViewerFirstPaint(S, bigReply, TViewerFigure::FirstPaint); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark(
        "ViewerFirstPaint/peer/50MB",
        [](benchmark::State& S) { ViewerFirstPaint(S, smallReply, TViewerFigure::FirstPaint); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark(
        "ViewerGap/50MB",
        [](benchmark::State& S) { ViewerFirstPaint(S, bigReply, TViewerFigure::Gaps); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark(
        "ViewerCpu/ours/50MB",
        [](benchmark::State& S) { ViewerFirstPaint(S, bigReply, TViewerFigure::Cpu); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(
        "ViewerCpu/peer/50MB",
        [](benchmark::State& S) { ViewerFirstPaint(S, smallReply, TViewerFigure::Cpu); })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark("QueryCancel", QueryCancel)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
