#pragma once

#include <string>

// A named lock shared by every process of the same user: the same name is the
// same lock. It is held through an advisory file lock, so the system releases
// it when its holder dies; the next waiter is then told that it was abandoned.
// The lock files live in a folder that only this user can create or change.
class TNamedMutex {
public:
    enum class TWaitResult { Acquired, Abandoned, Failed };

    explicit TNamedMutex(const std::string& Name);
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // False when the lock could not be opened or created.
    bool Valid() const { return FFd >= 0; }

    // Waits without a time limit. Abandoned also means the lock is now held.
    TWaitResult Wait();
    void Release();

    // The per-user folder that holds the lock files; empty when there is none.
    static std::string LockFolder();

private:
    int FFd = -1;
    bool FHeld = false;
};
