/*
 * Stores a deadline as clock time plus a delay and compares later readings with it.
 */
#include "components/data/TCaseTimer.h"

#include "toolkit/RunTime.h"

#include <utility>

TCaseTimer::TCaseTimer(QObject* Owner) : TCaseTimer(Owner, RunTimeClock) {}

TCaseTimer::TCaseTimer(QObject* Owner, std::function<std::uint32_t()> Clock)
    : TComponent(Owner), FClock(std::move(Clock)) {}

void TCaseTimer::Set(unsigned int Milliseconds) {
    ExpiryTime = FClock() + std::uint32_t(Milliseconds);
}

bool TCaseTimer::HasTimeExpired() const {
    // A reading equal to the deadline has not expired yet.
    return FClock() > ExpiryTime;
}
