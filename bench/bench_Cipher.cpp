// The cipher's bytes per second beside a plain XOR loop fed by the same state
// recurrence.

#include <benchmark/benchmark.h>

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

// The same work with nothing around it: one output buffer, one loop, the state
// fed by the enciphered byte (the output when enciphering, the input when
// deciphering).
template <bool Enciphering> void PlainXorLoop(benchmark::State& State) {
    const std::string text = RandomText(std::size_t(State.range(0)));
    for (auto _ : State) {
        std::string out(text.size(), '\0');
        auto state = std::uint32_t(Key);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto in = static_cast<unsigned char>(text[i]);
            const auto o = static_cast<unsigned char>(in ^ (state >> 8));
            out[i] = char(o);
            state = ((Enciphering ? o : in) + state) * std::uint32_t(Multiplier) +
                    std::uint32_t(Increment);
        }
        benchmark::DoNotOptimize(out.data());
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * State.range(0));
}

} // namespace

BENCHMARK(Encrypt)->Name("Encrypt/ours")->Arg(1 << 20);
BENCHMARK(PlainXorLoop<true>)->Name("Encrypt/peer")->Arg(1 << 20);
BENCHMARK(Decrypt)->Name("Decrypt/ours")->Arg(1 << 20);
BENCHMARK(PlainXorLoop<false>)->Name("Decrypt/peer")->Arg(1 << 20);

BENCHMARK_MAIN();
