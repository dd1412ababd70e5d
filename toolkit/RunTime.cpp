#include "toolkit/RunTime.h"

#include <ctime>
#include <mutex>
#include <random>

namespace {

std::uint64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
}

// Taken during static initialisation, i.e. at process start.
const std::uint64_t ProcessStartMs = MonotonicMs();

} // namespace

std::uint32_t RunTimeClock()
{
    return static_cast<std::uint32_t>(MonotonicMs() - ProcessStartMs);
}

int RunTimeRandom()
{
    static std::mutex lock;
    static std::minstd_rand generator; // default seed, the same in every process
    std::lock_guard guard(lock);
    return static_cast<int>(generator()); // 1 .. 2^31 - 2
}
