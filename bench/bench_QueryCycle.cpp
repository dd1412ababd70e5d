// One whole query cycle of the real window (QueryTimerTimer from its start,
// through the exchange on the window's worker, to the end of the cycle, then
// the turn of the event loop in which the grid's view learns of the new rows),
// offscreen, beside the bare exchange (ZORExchangeWithHost) and
// the reading of the same reply (ReadReply): the difference is the window's own
// cost. Replies of 10 and 10,000 lines come from a loopback server in this
// process.
// SavePdf: "Save as PDF" of the record the window shows after the 10,000-line
// reply (the record read from the window, laid out and written to a file),
// beside the query cycle of the same reply.
// SavePdfTallCells: a record of 20 descriptions of 32,000 characters each
// written as PDF (each cell many pages tall), beside a record of 10,000 rows
// holding the same amount of text in short descriptions.

#include "app/AppWindows.h"
#include "app/QueryMode.h"
#include "app/exchange/QueryDocuments.h"
#include "app/record/QueryOutcome.h"
#include "app/record/RecordDocument.h"
#include "app/windows/Unit1.h"
#include "bench/ReplyServer.h"
#include "bench/SampleReply.h"
#include "net/THTTPControl.h"
#include "net/TQuickMsg.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TAdvStringGrid.h"
#include "toolkit/TTimer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* ServerAddress = "127.6.9.1";
constexpr std::uint16_t ServerPort = 10224;
constexpr std::string_view RequestEnd = "</quorv:Request>\r\n";

// Answers every request with the reply of the running benchmark.
std::atomic<const std::string*> CurrentReply{nullptr};

ReplyServer& Server() {
    static ReplyServer server(ServerAddress, ServerPort, std::string(RequestEnd),
                              [](const std::string&) { return CurrentReply.load(); });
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
    CurrentReply = &ReplyOf(lines);
    Boxes.clear();
    QEventLoop cycleEnd;
    QObject::connect(Form1, &TForm1::CycleEnded, &cycleEnd, &QEventLoop::quit);
    for (auto _ : State) {
        State.PauseTiming();
        Form1->Button1Click(Form1->Button1);
        QCoreApplication::processEvents();
        State.ResumeTiming();
        Form1->QueryTimerTimer(Form1->QueryTimer);
        if (Form1->QueryRunning())
            cycleEnd.exec();
        QCoreApplication::processEvents();
    }
    if (!Boxes.empty() || Form1->DetailGrid->RowCount() != lines + 2 ||
        Form1->DetailGrid->model()->rowCount() != lines + 1)
        Fail(State, Boxes.empty() ? "the grid is not filled" : Boxes.front().c_str());
    State.SetItemsProcessed(State.iterations() * lines);
}

void SavePdf(benchmark::State& State) {
    const int lines = int(State.range(0));
    CurrentReply = &ReplyOf(lines);
    Boxes.clear();
    QEventLoop cycleEnd;
    QObject::connect(Form1, &TForm1::CycleEnded, &cycleEnd, &QEventLoop::quit);
    Form1->Button1Click(Form1->Button1);
    QCoreApplication::processEvents();
    Form1->QueryTimerTimer(Form1->QueryTimer);
    if (Form1->QueryRunning())
        cycleEnd.exec();
    QCoreApplication::processEvents();
    if (!Boxes.empty() || Form1->DetailGrid->RowCount() != lines + 2) {
        Fail(State, Boxes.empty() ? "the grid is not filled" : Boxes.front().c_str());
        return;
    }
    const std::string path = QDir::temp().filePath("bench-SavePdf.pdf").toStdString();
    std::string error;
    for (auto _ : State)
        if (!WriteRecordPdf(Form1->ShownRecord(), path, error))
            break;
    if (!error.empty())
        Fail(State, error.c_str());
    QFile::remove(QString::fromStdString(path));
    State.SetItemsProcessed(State.iterations() * lines);
}

// A record of Rows grid rows whose descriptions hold Chars characters each,
// in words, so that they wrap.
QueryOutcome RecordOfText(int Rows, int Chars) {
    QueryOutcome record;
    record.Number = "XF301274*9929";
    record.Host = ServerAddress;
    record.RepairNumber = "301274";
    record.Mileage = "52811";
    static const std::string words = "replace front brake pads and rotors check fluid level ";
    for (int i = 0; i < Rows; ++i) {
        std::string description;
        description.reserve(std::size_t(Chars));
        while (description.size() < std::size_t(Chars))
            description += words;
        description.resize(std::size_t(Chars));
        record.Rows.push_back({std::to_string(100 + i % 900), std::to_string(4000 + i),
                               "0" + std::to_string(10 + i % 90) + "BZ", std::move(description),
                               std::to_string(i % 1000) + ".45", std::to_string(i % 300) + ".00"});
    }
    return record;
}

void WritePdfOf(benchmark::State& State, const QueryOutcome& Record) {
    const std::string path = QDir::temp().filePath("bench-SavePdfTall.pdf").toStdString();
    std::string error;
    for (auto _ : State)
        if (!WriteRecordPdf(Record, path, error))
            break;
    if (!error.empty())
        Fail(State, error.c_str());
    QFile::remove(QString::fromStdString(path));
}

constexpr int TallCells = 20;

void SavePdfTallCells(benchmark::State& State) {
    WritePdfOf(State, RecordOfText(TallCells, int(State.range(0))));
}

void SavePdfShortCells(benchmark::State& State) {
    const int rows = 10000;
    WritePdfOf(State, RecordOfText(rows, TallCells * int(State.range(0)) / rows));
}

void BareExchangeAndReading(benchmark::State& State) {
    const int lines = int(State.range(0));
    CurrentReply = &ReplyOf(lines);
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
        // The received text is the reading's, as the window's is.
        const TReplyReading reading = ReadReply(std::move(text), "T1G1", "MyServiceHistory");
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
    benchmark::RegisterBenchmark("SavePdf/ours", SavePdf)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("SavePdf/peer", QueryCycle)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("SavePdfTallCells/ours", SavePdfTallCells)
        ->Arg(32000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("SavePdfTallCells/peer", SavePdfShortCells)
        ->Arg(32000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
