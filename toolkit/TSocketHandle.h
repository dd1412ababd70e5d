#pragma once

#include <unistd.h>

#include <utility>

// Owns one file descriptor and closes it when it goes, so no way out of a
// function can leak a socket.
class TSocketHandle {
public:
    TSocketHandle() = default;
    explicit TSocketHandle(int Fd) noexcept : FFd(Fd) {}
    ~TSocketHandle() { Reset(); }

    TSocketHandle(TSocketHandle&& Other) noexcept : FFd(std::exchange(Other.FFd, -1)) {}
    TSocketHandle& operator=(TSocketHandle&& Other) noexcept {
        if (this != &Other)
            Reset(std::exchange(Other.FFd, -1));
        return *this;
    }
    TSocketHandle(const TSocketHandle&) = delete;
    TSocketHandle& operator=(const TSocketHandle&) = delete;

    int Get() const noexcept { return FFd; }
    bool Valid() const noexcept { return FFd >= 0; }

    void Reset(int Fd = -1) noexcept {
        if (FFd >= 0)
            ::close(FFd);
        FFd = Fd;
    }

private:
    int FFd = -1;
};
