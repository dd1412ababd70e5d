#pragma once

#include "toolkit/TSocketHandle.h"

#include <atomic>
#include <mutex>

// A flag that one thread raises to end another thread's blocking waits. It is
// an eventfd, so a poll watches it beside a socket: while it is raised every
// wait that watches it ends at once. Raise, Clear and Raised may be called
// from any thread at any moment.
class TAbortSignal {
public:
    TAbortSignal();
    TAbortSignal(const TAbortSignal&) = delete;
    TAbortSignal& operator=(const TAbortSignal&) = delete;

    // False when the system gave no eventfd; then waits cannot watch it, but
    // Raised still tells.
    bool Valid() const { return FEvent.Valid(); }
    // For poll: readable while raised; -1 when not Valid.
    int Fd() const { return FEvent.Get(); }

    void Raise();
    // Drops the signal; true when it was raised.
    bool Clear();
    bool Raised() const { return FRaised.load(std::memory_order_acquire); }

private:
    // Keeps the flag and the eventfd's count in step.
    std::mutex FLock;
    std::atomic<bool> FRaised{false};
    TSocketHandle FEvent;
};
