// The cipher's bytes per second beside a plain XOR loop fed by the same state
// recurrence.

#include "BenchRatios.h"

#include "components/data/Crypt32.h"

#include <cstdint>
#include <random>
#include <string>

namespace {

constexpr int Key = 0x2F1A3C4D;
constexpr int Multiplier = 1103515245;
constexpr int Increment = 12345;

std::string RandomText(std::size_t Size) {
    std::mt19937 random(7);
    std::string text(Size, '\0');
    for (auto& c : text)
        c = char(random());
    return text;
}

void Encrypt(benchmark::State& State) {
    const std::string text = RandomText(std::size_t(State.range(0)));
    for (auto _ : State) {
        std::string out = ::Encrypt(text, int(text.size()), Key, Multiplier, Increment);
        benchmark::DoNotOptimize(out.data());
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * State.range(0));
}

void Decrypt(benchmark::State& State) {
    const std::string text = RandomText(std::size_t(State.range(0)));
    for (auto _ : State) {
        std::string out = ::Decrypt(text, int(text.size()), Key, Multiplier, Increment);
        benchmark::DoNotOptimize(out.data());
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * State.range(0));
}

// The same work with nothing around it: one output buffer, one loop.
void PlainXorLoop(benchmark::State& State) {
    const std::string text = RandomText(std::size_t(State.range(0)));
    for (auto _ : State) {
        std::string out(text.size(), '\0');
        auto state = std::uint32_t(Key);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto o = static_cast<unsigned char>(text[i] ^ char(state >> 8));
            out[i] = char(o);
            state = (o + state) * std::uint32_t(Multiplier) + std::uint32_t(Increment);
        }
        benchmark::DoNotOptimize(out.data());
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * State.range(0));
}

} // namespace

BENCHMARK(Encrypt)->Arg(1 << 20)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Decrypt)->Arg(1 << 20)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(PlainXorLoop)->Arg(1 << 20)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    return RunWithRatios(argc, argv,
                         {{"Encrypt/1048576", "PlainXorLoop/1048576", "<= 1.5"},
                          {"Decrypt/1048576", "PlainXorLoop/1048576", "<= 1.5"}});
}
