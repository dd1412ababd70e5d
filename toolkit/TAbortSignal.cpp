#include "toolkit/TAbortSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

TAbortSignal::TAbortSignal() : FEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The flag goes up before the count and Clear takes the count before the
// flag: a Raise racing with a Clear leaves at worst the count without the
// flag, never (once Raise has returned) the flag without the count.
void TAbortSignal::Raise() noexcept {
    FRaised.store(true);
    if (FEvent.Valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(FEvent.Get(), &one, sizeof one);
    }
}

bool TAbortSignal::Clear() noexcept {
    std::uint64_t count = 0;
    const bool counted = FEvent.Valid() && ::read(FEvent.Get(), &count, sizeof count) > 0;
    return FRaised.exchange(false) || counted;
}
