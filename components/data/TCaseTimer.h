#pragma once

#include "toolkit/TComponent.h"

#include <cstdint>
#include <functional>

// Tells whether a deadline set some milliseconds earlier has passed, on the
// run-time clock. Neither the deadline nor the clock handles wrap-around.
class TCaseTimer : public TComponent {
public:
    explicit TCaseTimer(QObject* Owner);
    // Tests give a clock of their own.
    TCaseTimer(QObject* Owner, std::function<std::uint32_t()> Clock);
    ~TCaseTimer() override = default;

    void Set(unsigned int Milliseconds);
    bool HasTimeExpired() const;
    bool Expired() const { return HasTimeExpired(); }

private:
    std::function<std::uint32_t()> FClock;
    std::uint32_t ExpiryTime = 0;
};
