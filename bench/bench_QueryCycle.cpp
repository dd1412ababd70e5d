// One whole query cycle of the real window (QueryTimerTimer from its start,
// through the exchange on the window's worker, to the end of the cycle, then
// the turn of the event loop in which the grid's view learns of the new rows),
// offscreen, beside the bare exchange (ZORExchangeWithHost) and
// the reading of the same reply (ReadReply): the difference is the window's own
// cost. Replies of 10 and 10,000 lines come from a loopback server in this
// process.
// SavePdf: "Save as PDF" of the record the window shows after the 10,000-line
// reply (the record read from the window, laid out and written to a file),
// beside a real PDF writer laying out the same table: pango for the text and
// its line breaking, cairo's PDF surface, A4, the header row on every page and
// "Page n of m" at the foot (counted first, then drawn). Without pango and
// cairo at build time the peer is left out.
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

#ifdef RH_HAVE_PANGOCAIRO
#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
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

// Fills the window with the reply of Lines lines, as a query would.
bool FillWindow(benchmark::State& State, int Lines) {
    CurrentReply = &ReplyOf(Lines);
    Boxes.clear();
    QEventLoop cycleEnd;
    QObject::connect(Form1, &TForm1::CycleEnded, &cycleEnd, &QEventLoop::quit);
    Form1->Button1Click(Form1->Button1);
    QCoreApplication::processEvents();
    Form1->QueryTimerTimer(Form1->QueryTimer);
    if (Form1->QueryRunning())
        cycleEnd.exec();
    QCoreApplication::processEvents();
    if (!Boxes.empty() || Form1->DetailGrid->RowCount() != Lines + 2) {
        Fail(State, Boxes.empty() ? "the grid is not filled" : Boxes.front().c_str());
        return false;
    }
    return true;
}

void SavePdf(benchmark::State& State) {
    const int lines = int(State.range(0));
    if (!FillWindow(State, lines))
        return;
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

#ifdef RH_HAVE_PANGOCAIRO
// The record's table as a PDF through pango and cairo: the grid's columns in
// the window's proportions, DejaVu Sans 8.5 pt (bold for the header row),
// framed cells with 3 pt and 2 pt of padding, the header row shaded and
// repeated on every page, and a title block on the first. Two passes: the
// rows are measured to count the pages, then drawn. The number of pages.
int PangoCairoPdf(const QueryOutcome& Record, const std::string& Path) {
    constexpr double PageW = 595.2756, PageH = 841.8898; // A4 in points
    constexpr double Margin = 15 / 25.4 * 72;
    constexpr double Shares[DetailGridColumns] = {110, 100, 80, 288, 92, 92};
    constexpr double PadX = 3, PadY = 2, Gap = 10;
    const double areaW = PageW - 2 * Margin;
    const double areaH = PageH - 2 * Margin;

    cairo_surface_t* surface = cairo_pdf_surface_create(Path.c_str(), PageW, PageH);
    cairo_t* cr = cairo_create(surface);
    PangoContext* context = pango_cairo_create_context(cr);
    pango_cairo_context_set_resolution(context, 72);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    PangoFontDescription* body = pango_font_description_from_string("DejaVu Sans 8.5");
    PangoFontDescription* bold = pango_font_description_from_string("DejaVu Sans Bold 8.5");
    PangoFontDescription* title = pango_font_description_from_string("DejaVu Sans Bold 16");

    double x[DetailGridColumns], w[DetailGridColumns], shares = 0, at = 0;
    for (const double share : Shares)
        shares += share;
    for (int c = 0; c < DetailGridColumns; ++c) {
        x[c] = at;
        w[c] = areaW * Shares[c] / shares;
        at += w[c];
    }
    // The height of Text set in Width (without padding).
    const auto measure = [&](std::string_view Text, const PangoFontDescription* Font,
                             double Width) {
        pango_layout_set_font_description(layout, Font);
        pango_layout_set_width(layout, int(Width * PANGO_SCALE));
        pango_layout_set_text(layout, Text.data(), int(Text.size()));
        int height = 0;
        pango_layout_get_size(layout, nullptr, &height);
        return double(height) / PANGO_SCALE;
    };
    const double line = measure("Xg", body, areaW);
    const double bottom = areaH - line - Gap;

    const std::string number = "Repair History ID Number: " + Record.Number;
    const std::string host = "Host: " + Record.Host;
    const std::string order = "Repair Order Number: " + Record.RepairNumber;
    const std::string mileage = "Mileage: " + Record.Mileage;
    const std::string_view info[] = {number, host, order, mileage};
    const double titleH =
        measure("Repair History", title, areaW) + Gap + std::size(info) * (line + 2 * PadY) + Gap;

    double headerH = 0;
    for (int c = 0; c < DetailGridColumns; ++c)
        headerH = std::max(headerH, measure(DetailGridHeaders[c], bold, w[c] - 2 * PadX));
    headerH += 2 * PadY;

    // Pass 1: the height of each row and where the pages break.
    const std::size_t rows = Record.Rows.Rows();
    std::vector<double> heights(rows);
    int pages = 1;
    double y = titleH + headerH;
    for (std::size_t r = 0; r < rows; ++r) {
        double h = 0;
        for (int c = 0; c < DetailGridColumns; ++c)
            h = std::max(h, measure(Record.Rows.Cell(r, c), body, w[c] - 2 * PadX));
        heights[r] = h + 2 * PadY;
        if (y + heights[r] > bottom && y > headerH) {
            ++pages;
            y = headerH;
        }
        y += heights[r];
    }

    // Pass 2: drawing.
    cairo_translate(cr, Margin, Margin);
    cairo_set_line_width(cr, 0.5);
    const auto text = [&](std::string_view Text, const PangoFontDescription* Font, double X,
                          double Y, double Width) {
        pango_layout_set_font_description(layout, Font);
        pango_layout_set_width(layout, int(Width * PANGO_SCALE));
        pango_layout_set_text(layout, Text.data(), int(Text.size()));
        cairo_move_to(cr, X, Y);
        pango_cairo_show_layout(cr, layout);
    };
    const auto row = [&](double Y, double H, const PangoFontDescription* Font, bool Shaded,
                         auto&& CellText) {
        for (int c = 0; c < DetailGridColumns; ++c) {
            cairo_rectangle(cr, x[c], Y, w[c], H);
            if (Shaded) {
                cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
                cairo_fill_preserve(cr);
                cairo_set_source_rgb(cr, 0, 0, 0);
            }
            cairo_stroke(cr);
            text(CellText(c), Font, x[c] + PadX, Y + PadY, w[c] - 2 * PadX);
        }
    };
    const auto header = [&](double Y) {
        row(Y, headerH, bold, true, [](int c) { return std::string_view(DetailGridHeaders[c]); });
        return Y + headerH;
    };
    const auto foot = [&](int Page) {
        const std::string words = "Page " + std::to_string(Page) + " of " + std::to_string(pages);
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        text(words, body, 0, areaH - line, areaW);
        pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    };
    text("Repair History", title, 0, 0, areaW);
    y = titleH - Gap - std::size(info) * (line + 2 * PadY);
    for (const std::string_view item : info) {
        text(item, body, PadX, y + PadY, areaW - 2 * PadX);
        y += line + 2 * PadY;
    }
    int page = 1;
    y = header(titleH);
    for (std::size_t r = 0; r < rows; ++r) {
        if (y + heights[r] > bottom && y > headerH) {
            foot(page++);
            cairo_show_page(cr);
            y = header(0);
        }
        row(y, heights[r], body, false, [&](int c) { return Record.Rows.Cell(r, c); });
        y += heights[r];
    }
    foot(page);

    pango_font_description_free(title);
    pango_font_description_free(bold);
    pango_font_description_free(body);
    g_object_unref(layout);
    g_object_unref(context);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok ? page : 0;
}

void PangoCairoSavePdf(benchmark::State& State) {
    const int lines = int(State.range(0));
    if (!FillWindow(State, lines))
        return;
    const std::string path = QDir::temp().filePath("bench-SavePdfPeer.pdf").toStdString();
    int pages = 0;
    for (auto _ : State)
        if ((pages = PangoCairoPdf(Form1->ShownRecord(), path)) == 0)
            break;
    if (pages == 0)
        Fail(State, "cairo could not write the PDF");
    // RH_BENCH_KEEP_PDF keeps the file, to look at.
    if (!std::getenv("RH_BENCH_KEEP_PDF"))
        QFile::remove(QString::fromStdString(path));
    State.counters["Pages"] = pages;
    State.SetItemsProcessed(State.iterations() * lines);
}
#endif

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
#ifdef RH_HAVE_PANGOCAIRO
    benchmark::RegisterBenchmark("SavePdf/peer", PangoCairoSavePdf)
        ->Arg(10000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
#else
    std::fprintf(stderr, "SavePdf/peer left out: built without pango and cairo "
                         "(scripts/install-deps bench)\n");
#endif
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
