// The decoding of a received reply (DecodeReply) beside the reading it comes
// before (ReadReply), on the same all-ASCII sample replies: what the one
// decoding adds to every query. Both sides start from a fresh copy of the
// reply, as the window's PacketText would hold it.

#include "app/exchange/QueryDocuments.h"
#include "app/exchange/ReplyDecoding.h"
#include "bench/SampleReply.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <map>
#include <memory>
#include <string>

namespace {

const std::string& ReplyOf(int Lines) {
    static std::map<int, std::string> replies;
    auto [at, made] = replies.try_emplace(Lines);
    if (made)
        at->second = MakeReply(Lines);
    return at->second;
}

void BM_Decode(benchmark::State& State) {
    const std::string& reply = ReplyOf(int(State.range(0)));
    std::string packetText;
    for (auto _ : State) {
        packetText = reply;
        DecodeReply(packetText);
        benchmark::DoNotOptimize(packetText.data());
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(reply.size()));
}

void BM_Read(benchmark::State& State) {
    const std::string& reply = ReplyOf(int(State.range(0)));
    const auto packetText = std::make_shared<std::string>();
    for (auto _ : State) {
        *packetText = reply;
        TReplyReading reading = ReadReply(TSharedText(packetText), "T1G1", "MyServiceHistory");
        benchmark::DoNotOptimize(reading);
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(reply.size()));
}

} // namespace

BENCHMARK(BM_Decode)
    ->Name("DecodeReply/ours")
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read)->Name("DecodeReply/peer")->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // The reading builds a large result on every iteration; keep freed memory
    // in the process so the loop measures work, not page faults.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
