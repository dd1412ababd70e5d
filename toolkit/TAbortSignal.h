#pragma once

#include "toolkit/TSocketHandle.h"

#include <atomic>

// A flag that one thread raises to end another thread's blocking waits. It is
// an eventfd, so a poll watches it beside a socket: while it is raised every
// wait that watches it ends at once. Raise, Clear and Raised may be called
// from any thread at any moment; Raise also from a signal handler.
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

    void Raise() noexcept;
    // Drops the signal; true when it was raised.
    bool Clear() noexcept;
    // A Raise that races with a Clear may be left showing only on Fd: the
    // next wait then ends as aborted all the same.
    bool Raised() const noexcept { return FRaised.load(); }

private:
    static_assert(std::atomic<bool>::is_always_lock_free, "Raise must be signal-safe");
    std::atomic<bool> FRaised{false};
    TSocketHandle FEvent;
};
