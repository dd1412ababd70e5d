#pragma once

// The peak resident memory of a child process, for the memory figures.
//
// A child started straight from the benchmark (posix_spawn shares the
// parent's memory until exec) inherits the parent's high-water mark at exec:
// its ru_maxrss would be the benchmark's own size whenever that is the larger.
// So the child is started from a small fresh copy of this program, the
// trampoline, whose memory is all the child can inherit.
//
//     int main(int argc, char** argv) {
//         if (IsPeakTrampoline(argc, argv))
//             return RunPeakTrampoline(argv);
//         ...
//     }

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

inline constexpr const char* PeakTrampolineFlag = "--peak-trampoline";

inline bool IsPeakTrampoline(int argc, char** argv) {
    return argc > 2 && std::strcmp(argv[1], PeakTrampolineFlag) == 0;
}

// Runs argv[2], argv[3], ... with standard output to /dev/null and writes
// "<peak bytes> <exit code>" to its own standard output.
inline int RunPeakTrampoline(char** argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (failed || ::wait4(pid, &status, 0, &usage) != pid)
        return 1;
    std::printf("%lld %d\n", (long long)usage.ru_maxrss * 1024,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

// Runs Args (Args[0] the program's path) with the environment Env and gives
// its peak resident memory in bytes, its exit code in ExitCode; -1 when it
// could not be run.
inline long long ChildPeakRSS(const std::vector<std::string>& Args, char* const* Env,
                              int& ExitCode) {
    std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"),
                               const_cast<char*>(PeakTrampolineFlag)};
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), Env);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string report;
    char buffer[128];
    ssize_t got = 0;
    while (!failed && (got = ::read(out[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, std::size_t(got));
    ::close(out[0]);
    int status = 0;
    if (failed || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    long long peak = -1;
    if (std::sscanf(report.c_str(), "%lld %d", &peak, &ExitCode) != 2)
        return -1;
    return peak;
}
