#pragma once

#include <string>

class TAbortSignal;

// A named lock shared by every process of the same user: the same name is the
// same lock. It is held through an advisory file lock, so the system releases
// it when its holder dies; the next waiter is then told that it was abandoned.
// The lock files live in a folder that only this user can create or change.
class TNamedMutex {
public:
    enum class TWaitResult { Acquired, Abandoned, Failed, Aborted };

    explicit TNamedMutex(const std::string& Name);
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // False when the lock could not be opened or created.
    bool Valid() const { return FFd >= 0; }
    // Why the lock is refused rather than merely missing: something other
    // than a regular file (a symbolic link is not followed) stands at its
    // path. Empty otherwise.
    const std::string& Refusal() const { return FRefusal; }

    // Waits without a time limit. Abandoned also means the lock is now held.
    // With an Abort signal the wait also ends, without the lock, as soon as
    // the signal is raised (Aborted); the lock is then tried again at short
    // intervals, as the system's lock wait cannot watch the signal. A caller
    // that does not need to know whether the last holder died with the lock
    // passes TellAbandoned false: the lock file's mark is then not read and
    // such a lock counts as Acquired (the mark is still set for the next).
    TWaitResult Wait(const TAbortSignal* Abort = nullptr, bool TellAbandoned = true);
    void Release();

    // The per-user folder that holds the lock files; empty when there is none.
    static std::string LockFolder();

private:
    // Sets the held mark (the lock file's first byte); false when it could not.
    bool SetMark(char Mark);

    int FFd = -1;
    char* FMark = nullptr; // the first byte of the lock file, mapped
    bool FHeld = false;
    std::string FRefusal;
};
