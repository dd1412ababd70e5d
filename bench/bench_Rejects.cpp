// IncrementReject on a full store (99 counts and 99 descriptions) beside one
// read and parse of that file. IncrementReject reads and parses the file three
// times (for the increment, again just before writing so that changes made
// meanwhile are kept, and for the ranking) and replaces it durably (temporary
// file, fsync, rename); the durable replacement alone is measured as well,
// since on a disk it outweighs the rest.

#include <benchmark/benchmark.h>

#include "components/data/TRejectsSystem.h"
#include "toolkit/TIniFile.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct TFullStore {
    std::string Dir;
    std::string Path;
    TFullStore() {
        char name[] = "/tmp/bench_rejects_XXXXXX";
        Dir = ::mkdtemp(name);
        Path = Dir + "/RejectsSystem.ini";
        std::ofstream out(Path, std::ios::binary);
        out << "[Reject Counts]\r\n";
        for (int i = 1; i <= 99; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "Reject%02d=%d\r\n", i, (i * 37) % 101);
            out << line;
        }
        out << "[Reject Descriptions]\r\n";
        for (int i = 1; i <= 99; ++i) {
            char line[96];
            std::snprintf(line, sizeof line, "Reject%02d=Description of reject number %d\r\n", i,
                          i);
            out << line;
        }
    }
    ~TFullStore() { std::filesystem::remove_all(Dir); }
};

void IncrementReject(benchmark::State& State) {
    TFullStore store;
    TRejectsSystem rejects(nullptr);
    rejects.SetRejectsPath(store.Dir + "/");
    for (auto _ : State)
        rejects.IncrementReject(42);
}

void ReadAndParse(benchmark::State& State) {
    TFullStore store;
    for (auto _ : State) {
        const TIniFile ini(store.Path);
        benchmark::DoNotOptimize(ini.ReadInteger("Reject Counts", "Reject42", 0));
    }
}

// Writing the same bytes to a temporary file, fsync and rename.
void DurableReplace(benchmark::State& State) {
    TFullStore store;
    std::string content;
    {
        std::ifstream in(store.Path, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string temp = store.Path + ".tmp";
    for (auto _ : State) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size()) ||
            ::fsync(fd) != 0)
            State.SkipWithError("write failed");
        ::close(fd);
        if (::rename(temp.c_str(), store.Path.c_str()) != 0)
            State.SkipWithError("rename failed");
    }
}

} // namespace

BENCHMARK(IncrementReject)->Name("IncrementReject/ours")->UseRealTime();
BENCHMARK(ReadAndParse)->Name("IncrementReject/peer")->UseRealTime();
BENCHMARK(DurableReplace)->Name("IniDurableReplace")->UseRealTime();

BENCHMARK_MAIN();
