// One full paint of the state button beside a plain QPainter fill of the same
// area: the button redraws its whole face into its bitmap and then shows it.

#include "components/controls/TControlButton.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QWindow>
#include <benchmark/benchmark.h>

namespace {

constexpr int W = 120;
constexpr int H = 40;

void SetUp(TControlButton& Button) {
    Button.resize(W, H);
    Button.SetDefaultText("Needs parts\nordered");
}

// The whole road of a repaint: bitmap, then the synchronous copy to the window.
void BM_ButtonPaintShown(benchmark::State& State) {
    TControlButton Button;
    SetUp(Button);
    Button.show();
    const QDeadlineTimer Limit(5000);
    while ((!Button.windowHandle() || !Button.windowHandle()->isExposed()) && !Limit.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    for (auto _ : State)
        Button.Paint();
}
BENCHMARK(BM_ButtonPaintShown)->Name("ButtonPaint/ours");

// The bitmap alone: a button not yet shown skips the copy to the window.
void BM_ButtonPaintBitmapOnly(benchmark::State& State) {
    TControlButton Button;
    SetUp(Button);
    for (auto _ : State)
        Button.Paint();
}
BENCHMARK(BM_ButtonPaintBitmapOnly)->Name("ButtonPaintBitmap/ours");

// The peer: one QPainter fill of the same area.
void BM_PlainFill(benchmark::State& State) {
    QImage Image(W, H, QImage::Format_RGB32);
    for (auto _ : State) {
        QPainter P(&Image);
        P.fillRect(0, 0, W, H, QColor(192, 192, 192));
        benchmark::DoNotOptimize(Image.constBits());
    }
}
BENCHMARK(BM_PlainFill)->Name("ButtonPaint/peer");
BENCHMARK(BM_PlainFill)->Name("ButtonPaintBitmap/peer");

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
