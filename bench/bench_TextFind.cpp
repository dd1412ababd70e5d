// Find and typing in the text views, offscreen: the first match in a 50 MiB
// reply as the viewer holds it (one tag a line) beside a plain memmem over
// the same bytes; counting every match of a short word beside memmem
// repeated over the whole text; one typed character in a Comments of 500,000
// lines (the key and the repaint); and what the undo steps of a long typing
// session hold.

#include "bench/SampleReply.h"
#include "toolkit/Fonts.h"
#include "toolkit/TTextView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QKeyEvent>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t ViewerBytes = 50 * 1024 * 1024;
// Found once, at the text's end: the first match is found after all of it.
constexpr const char* Last = "<LastOne/>";

const TSharedText& ViewerText() {
    static const TSharedText text = [] {
        const std::string reply = MakeReply(2000);
        std::string all;
        all.reserve(ViewerBytes + reply.size());
        while (all.size() < ViewerBytes)
            all += reply;
        all += Last;
        return MakeSharedText(std::move(all));
    }();
    return text;
}

TTextView& Viewer() {
    static TTextView* view = [] {
        auto* v = new TTextView;
        v->resize(790, 694);
        TTextLines lines;
        lines.Append(ViewerText(), true);
        v->SetLines(std::move(lines));
        v->show();
        QCoreApplication::processEvents();
        return v;
    }();
    return *view;
}

void FirstMatchOurs(benchmark::State& State) {
    TTextView& view = Viewer();
    view.SetFindText(QStringLiteral("<lastone/>"), false);
    for (auto _ : State) {
        view.SetSelection({0, 0}, {0, 0});
        benchmark::DoNotOptimize(view.FindNext(false, true));
    }
    if (view.SelectedText() != QLatin1String(Last))
        State.SkipWithError("not found");
    view.SetFindText(QString(), false);
}

void FirstMatchPeer(benchmark::State& State) {
    const std::string& text = *ViewerText();
    for (auto _ : State)
        benchmark::DoNotOptimize(memmem(text.data(), text.size(), Last, std::strlen(Last)));
}

// "Amp" is in many values: a short word with many matches.
void CountOurs(benchmark::State& State) {
    TTextView& view = Viewer();
    std::size_t count = 0;
    for (auto _ : State) {
        view.SetFindText(QStringLiteral("amp"), false);
        while (!view.FindCounted())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        count = view.FindCount();
        view.SetFindText(QString(), false);
    }
    State.counters["matches"] = double(count);
}

void CountPeer(benchmark::State& State) {
    const std::string& text = *ViewerText();
    std::size_t count = 0;
    for (auto _ : State) {
        count = 0;
        const char* p = text.data();
        const char* const end = p + text.size();
        while (const void* at = memmem(p, std::size_t(end - p), "amp", 3)) {
            ++count;
            p = static_cast<const char*>(at) + 3;
        }
        benchmark::DoNotOptimize(count);
    }
    State.counters["matches"] = double(count);
}

void TypeOurs(benchmark::State& State) {
    TTextView view;
    view.resize(799, 117);
    std::string text;
    for (int i = 0; i < State.range(0); ++i)
        text += "Customer states noise at " + std::to_string(i % 70) + " mph & above\n";
    TTextLines lines;
    lines.Append(MakeSharedText(std::move(text)));
    view.SetLines(std::move(lines));
    view.show();
    view.setFocus();
    QCoreApplication::processEvents();
    view.SetCursorPosition(std::size_t(State.range(0) / 2), 10);
    for (auto _ : State) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(&view, &press);
        view.viewport()->repaint();
    }
}

// A long session of typing words on short lines and pasting a megabyte now
// and then (20 MiB in all): what the undo steps hold, reported as the memory
// figure.
void UndoMemoryOurs(benchmark::State& State) {
    TTextView view;
    view.resize(799, 117);
    view.SetPlainText(QStringLiteral("Comments"));
    view.show();
    QCoreApplication::processEvents();
    const QString block(1024 * 1024, QLatin1Char('p'));
    const auto key = [&](Qt::Key Key, const QString& Text) {
        QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier, Text);
        QApplication::sendEvent(&view, &press);
    };
    std::size_t held = 0;
    for (auto _ : State) {
        for (int i = 1; i <= State.range(0); ++i) {
            key(Qt::Key_W, QStringLiteral("w"));
            if (i % 5 == 0)
                key(Qt::Key_Space, QStringLiteral(" "));
            if (i % 50 == 0)
                key(Qt::Key_Return, QStringLiteral("\r"));
            if (i % 1000 == 0) {
                QApplication::clipboard()->setText(block);
                view.Paste();
                key(Qt::Key_Return, QStringLiteral("\r"));
            }
        }
        held = view.UndoBytes();
    }
    State.counters["PeakRSS"] = double(held);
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

    benchmark::RegisterBenchmark("FindFirst/ours/50MiB", FirstMatchOurs)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FindFirst/peer/50MiB", FirstMatchPeer)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FindCount/ours/50MiB", CountOurs)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("FindCount/peer/50MiB", CountPeer)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("TypeInComments/ours", TypeOurs)
        ->Arg(500000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("UndoMemory/ours", UndoMemoryOurs)
        ->Arg(20000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
