// IncrementReject on a full store (99 counts and 99 descriptions) beside what a
// user would pick for a durable counter: SQLite in WAL mode with
// synchronous=FULL, one UPDATE per increment in its own transaction, in a
// database in the same folder. IncrementReject locks the INI file, reads and
// parses it once (for the increment and the ranking alike) and replaces it
// durably: temporary file, fsync, rename, fsync of the folder. That is two
// durable commits (the data, then the rename) where SQLite's WAL makes one.
// Two information rows go beside them: one read and parse of the INI file, and
// the durable replacement alone, the floor of the format.
//
// RH_BENCH_DIR chooses the folder (default /tmp, as on this machine a disk).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "components/data/TRejectsSystem.h"
#include "toolkit/TIniFile.h"

#include <cstdio>
#include <cstdlib>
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
        const char* base = std::getenv("RH_BENCH_DIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/bench_rejects_XXXXXX";
        Dir = ::mkdtemp(pattern.data());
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

// The same counts and descriptions in one table; the database and its WAL
// file are open for the whole run, as a program would keep them.
class TSqliteStore {
public:
    explicit TSqliteStore(const std::string& Dir) {
        const std::string path = Dir + "/RejectsSystem.db";
        if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK)
            return;
        std::string setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                            "CREATE TABLE rejects (number INTEGER PRIMARY KEY, total INTEGER "
                            "NOT NULL, description TEXT NOT NULL); BEGIN;";
        for (int i = 1; i <= 99; ++i)
            setup += "INSERT INTO rejects VALUES (" + std::to_string(i) + ", " +
                     std::to_string((i * 37) % 101) + ", 'Description of reject number " +
                     std::to_string(i) + "');";
        setup += "COMMIT;";
        if (sqlite3_exec(FDb, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return;
        sqlite3_prepare_v2(FDb, "UPDATE rejects SET total = total + 1 WHERE number = ?1", -1,
                           &FUpdate, nullptr);
    }
    ~TSqliteStore() {
        sqlite3_finalize(FUpdate);
        sqlite3_close(FDb);
    }
    bool Ready() const { return FUpdate != nullptr; }
    // One increment, committed on its own (autocommit).
    bool Increment(int Number) {
        sqlite3_bind_int(FUpdate, 1, Number);
        const bool ok = sqlite3_step(FUpdate) == SQLITE_DONE;
        sqlite3_reset(FUpdate);
        return ok;
    }

private:
    sqlite3* FDb = nullptr;
    sqlite3_stmt* FUpdate = nullptr;
};

void SqliteIncrement(benchmark::State& State) {
    TFullStore store;
    TSqliteStore db(store.Dir);
    if (!db.Ready()) {
        State.SkipWithError("SQLite setup failed");
        return;
    }
    for (auto _ : State)
        if (!db.Increment(42))
            State.SkipWithError("UPDATE failed");
}

void ReadAndParse(benchmark::State& State) {
    TFullStore store;
    for (auto _ : State) {
        const TIniFile ini(store.Path);
        benchmark::DoNotOptimize(ini.ReadInteger("Reject Counts", "Reject42", 0));
    }
}

// Writing the same bytes to a temporary file, fsync, rename, fsync of the
// folder.
void DurableReplace(benchmark::State& State) {
    TFullStore store;
    std::string content;
    {
        std::ifstream in(store.Path, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string temp = store.Path + ".tmp";
    const int folder = ::open(store.Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : State) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size()) ||
            ::fsync(fd) != 0)
            State.SkipWithError("write failed");
        ::close(fd);
        if (::rename(temp.c_str(), store.Path.c_str()) != 0 || ::fsync(folder) != 0)
            State.SkipWithError("rename failed");
    }
    ::close(folder);
}

} // namespace

BENCHMARK(IncrementReject)->Name("IncrementReject/ours")->UseRealTime();
BENCHMARK(SqliteIncrement)->Name("IncrementReject/peer")->UseRealTime();
BENCHMARK(ReadAndParse)->Name("IniReadAndParse")->UseRealTime();
BENCHMARK(DurableReplace)->Name("IniDurableReplace")->UseRealTime();

BENCHMARK_MAIN();
