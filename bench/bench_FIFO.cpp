// FIFO write-and-read pairs of 1 KB records at queue depths 1 and 10,000,
// beside a minimal loop that makes the same system calls (the same kind of
// named lock, the same opens, reads, writes and closes) with nothing around
// them.

#include <benchmark/benchmark.h>

#include "components/data/TFileFIFO.h"
#include "toolkit/TNamedMutex.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Times one write followed by one read on a queue filled beforehand, so the depth stays the same
// from one pair to the next. Both loops work in a fresh scratch folder and differ only in the
// queue they call: the component, or a bare pair of index and data files under a named lock. The
// bare queue keeps its state in those files, not in memory, so each call reads the index again.
constexpr int RecordSize = 1024;

// Must be declared before the queue that uses it: locals are destroyed in reverse order, so the
// folder goes last.
struct TScratchDir {
    std::string Path;
    TScratchDir() {
        char name[] = "/tmp/bench_fifo_XXXXXX";
        Path = ::mkdtemp(name);
    }
    ~TScratchDir() { std::filesystem::remove_all(Path); }
};

void Component(benchmark::State& State) {
    TScratchDir dir;
    TFileFIFO fifo(nullptr);
    fifo.SetFilePath(dir.Path + "/");
    char record[RecordSize] = {'r'};
    char out[RecordSize];
    // Starts at 1 because the timed write adds the last record: for 10000, 9999 are queued here
    // and each read finds 10000.
    for (int i = 1; i < State.range(0); ++i)
        fifo.WriteFIFOData(record, RecordSize);
    for (auto _ : State) {
        if (fifo.WriteFIFOData(record, RecordSize) != 0 || fifo.ReadFIFOData(out, RecordSize) != 0)
            State.SkipWithError("queue call failed");
    }
    State.SetItemsProcessed(State.iterations());
}

// The bare calls of one write and one read.
class TMinimalQueue {
public:
    explicit TMinimalQueue(const std::string& Dir)
        : FIdx(Dir + "/q.idx"), FDat(Dir + "/q.dat"), FLock("bench-minimal-fifo") {}

    bool Write(const char* Record) {
        FLock.Wait();
        const int idx = ::open(FIdx.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // Holds the next record to read, the next to write and the record size; a new, empty index
        // file leaves all three zero.
        std::int32_t index[3] = {};
        bool ok = ::pread(idx, index, sizeof index, 0) >= 0;
        const int dat = ::open(FDat.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // With index[1] at 3 the record goes to byte 3072. The index is written only if this
        // succeeds, so it never counts a record that failed.
        ok = ok && ::pwrite(dat, Record, RecordSize, off_t(index[1]) * RecordSize) == RecordSize;
        ::close(dat);
        ++index[1];
        index[2] = RecordSize;
        ok = ok && ::pwrite(idx, index, sizeof index, 0) == sizeof index;
        ::close(idx);
        FLock.Release();
        return ok;
    }

    bool Read(char* Record) {
        struct stat st {};
        if (::stat(FIdx.c_str(), &st) != 0 || ::stat(FDat.c_str(), &st) != 0)
            return false;
        FLock.Wait();
        const int idx = ::open(FIdx.c_str(), O_RDWR | O_CLOEXEC);
        std::int32_t index[3] = {};
        bool ok = ::pread(idx, index, sizeof index, 0) == sizeof index;
        const int dat = ::open(FDat.c_str(), O_RDWR | O_CLOEXEC);
        ok = ok && ::pread(dat, Record, RecordSize, off_t(index[0]) * index[2]) == RecordSize;
        // At depth 1, {0, 1, 1024} becomes {0, 0, 1024} and the data file is emptied; at depth
        // 10000, {0, 10000, 1024} becomes {1, 10000, 1024} and the data stays.
        if (++index[0] >= index[1]) {
            index[0] = index[1] = 0;
            ok = ok && ::pwrite(idx, index, sizeof index, 0) == sizeof index;
            ok = ok && ::ftruncate(dat, 0) == 0;
        } else {
            ok = ok && ::pwrite(idx, index, sizeof index, 0) == sizeof index;
        }
        ::close(dat);
        ::close(idx);
        FLock.Release();
        return ok;
    }

private:
    std::string FIdx;
    std::string FDat;
    TNamedMutex FLock;
};

void MinimalLoop(benchmark::State& State) {
    TScratchDir dir;
    TMinimalQueue queue(dir.Path);
    char record[RecordSize] = {'r'};
    char out[RecordSize];
    for (int i = 1; i < State.range(0); ++i)
        queue.Write(record);
    for (auto _ : State) {
        if (!queue.Write(record) || !queue.Read(out))
            State.SkipWithError("minimal call failed");
    }
    State.SetItemsProcessed(State.iterations());
}

} // namespace

BENCHMARK(Component)->Name("FIFOPair/ours")->Arg(1)->Arg(10000);
BENCHMARK(MinimalLoop)->Name("FIFOPair/peer")->Arg(1)->Arg(10000);

BENCHMARK_MAIN();
