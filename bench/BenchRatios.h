/*
 * Collects timings while the benchmarks run and divides them afterwards: the reporter files each
 * usable result under its benchmark's name, and RunWithRatios looks both names of a pair up there
 * once the run is over. Targets are printed, not enforced, so a missed one leaves the exit code at
 * 0.
 */
#pragma once

// Runs the benchmarks of one executable and then prints, for each pair named
// by the caller, how long ours took per iteration beside its peer.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct TBenchRatio {
    std::string Ours;
    std::string Peer;
    std::string Target; // e.g. "<= 1.5"
};

// Keeps wall and CPU time per iteration of each benchmark; with repetitions,
// their medians.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    struct TTimes {
        double Wall = 0;
        double Cpu = 0;
    };

    void ReportRuns(const std::vector<Run>& Runs) override
    {
        for (const auto& r : Runs) {
            if (r.error_occurred)
                continue;
            // The key is the function name plus its arguments, as in "BM_Parse/1024"; Ours and
            // Peer must be spelled the same way to be found.
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty())
                name += "/" + r.run_name.args;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.run_type != Run::RT_Iteration && !median)
                continue;
            // Once a median is stored, a later single run must not overwrite it.
            if (!median && Medians.count(name))
                continue;
            // Brings times reported in different units to nanoseconds, so that they can be
            // divided: 2.5 ms has multiplier 1e3, hence 2.5 * 1e6 ns.
            const double toNs = 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            Times[name] = {r.GetAdjustedRealTime() * toNs, r.GetAdjustedCPUTime() * toNs};
            if (median)
                Medians[name] = true;
        }
        ConsoleReporter::ReportRuns(Runs);
    }

    std::map<std::string, TTimes> Times;
    std::map<std::string, bool> Medians;
};

inline int RunWithRatios(int argc, char** argv, const std::vector<TBenchRatio>& Ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nRatios of time per iteration, ours / peer:\n");
    for (const auto& r : Ratios) {
        const auto ours = reporter.Times.find(r.Ours);
        const auto peer = reporter.Times.find(r.Peer);
        // A pair with either side unrecorded, say filtered out or failed, is skipped silently.
        if (ours == reporter.Times.end() || peer == reporter.Times.end())
            continue;
        // 300 ns against a peer's 200 ns prints 1.50; below 1 ours is faster.
        std::printf("  %-18s / %-18s wall %6.2f  CPU %6.2f  (target %s)\n", r.Ours.c_str(),
                    r.Peer.c_str(), ours->second.Wall / peer->second.Wall,
                    ours->second.Cpu / peer->second.Cpu, r.Target.c_str());
    }
    return 0;
}
