/*
 * Waits on sockets with poll under a time limit, with the abort signal's descriptor as one more
 * entry in the polled set. Both wait functions turn the limit into a deadline on the steady clock,
 * so a wait that a signal interrupts resumes with the remainder. The text functions word causes
 * and limits for messages.
 */
#include "toolkit/SocketPoll.h"

#include "toolkit/TAbortSignal.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

std::int64_t SteadyMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int PollSocket(int Fd, short Events, int TimeoutMs, const TAbortSignal* Abort) {
    if (Abort && Abort->Raised())
        throw ESocketAborted();
    if (TimeoutMs < 0)
        TimeoutMs = 0;
    const std::int64_t deadline = SteadyMs() + TimeoutMs;
    // poll skips entries with a negative descriptor.
    std::array<pollfd, 2> fds{pollfd{Fd, Events, 0}, pollfd{Abort ? Abort->Fd() : -1, POLLIN, 0}};
    for (;;) {
        // After an interruption at 200 ms of a 500 ms limit, 300 ms are left. A deadline already
        // passed still polls once, without blocking.
        const std::int64_t left = deadline - SteadyMs();
        const int rc = ::poll(fds.data(), fds.size(), left > 0 ? int(left) : 0);
        // Looked at before the socket's own events, so an abort wins when both are ready.
        if (fds[1].revents & POLLIN)
            throw ESocketAborted();
        if (rc > 0)
            return fds[0].revents;
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int PollSockets(pollfd* Fds, int Count, int TimeoutMs, const TAbortSignal* Abort) {
    if (Abort && Abort->Raised())
        throw ESocketAborted();
    if (TimeoutMs < 0)
        TimeoutMs = 0;
    const std::int64_t deadline = SteadyMs() + TimeoutMs;
    // poll skips entries with a negative descriptor.
    std::vector<pollfd> fds(Fds, Fds + Count);
    fds.push_back(pollfd{Abort ? Abort->Fd() : -1, POLLIN, 0});
    for (;;) {
        const std::int64_t left = deadline - SteadyMs();
        const int rc = ::poll(fds.data(), fds.size(), left > 0 ? int(left) : 0);
        if (fds.back().revents & POLLIN)
            throw ESocketAborted();
        if (rc >= 0) {
            // The wait ran on a copy with the abort entry added, so the results are carried back.
            for (int i = 0; i < Count; ++i)
                Fds[i].revents = fds[std::size_t(i)].revents;
            return rc;
        }
        if (errno != EINTR)
            return -1;
    }
}

std::string SocketErrorText(int Code) {
    // Untranslated and thread-safe, unlike strerror.
    if (const char* text = ::strerrordesc_np(Code))
        return text;
    return "System error " + std::to_string(Code);
}

std::string DurationText(int Ms) {
    // 20000 gives "20 s", 1500 stays "1500 ms" and 0 is "0 ms".
    if (Ms > 0 && Ms % 1000 == 0)
        return std::to_string(Ms / 1000) + " s";
    return std::to_string(Ms) + " ms";
}
