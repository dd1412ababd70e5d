#include "toolkit/TAbortSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

TAbortSignal::TAbortSignal() : FEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void TAbortSignal::Raise() {
    std::lock_guard guard(FLock);
    if (FRaised.load(std::memory_order_relaxed))
        return;
    FRaised.store(true, std::memory_order_release);
    if (FEvent.Valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(FEvent.Get(), &one, sizeof one);
    }
}

bool TAbortSignal::Clear() {
    std::lock_guard guard(FLock);
    if (!FRaised.load(std::memory_order_relaxed))
        return false;
    if (FEvent.Valid()) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(FEvent.Get(), &count, sizeof count);
    }
    FRaised.store(false, std::memory_order_release);
    return true;
}
