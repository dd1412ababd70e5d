#include "toolkit/SocketPoll.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

std::int64_t SteadyMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int PollSocket(int Fd, short Events, int TimeoutMs) {
    if (TimeoutMs < 0)
        TimeoutMs = 0;
    const std::int64_t deadline = SteadyMs() + TimeoutMs;
    pollfd pfd{Fd, Events, 0};
    for (;;) {
        const std::int64_t left = deadline - SteadyMs();
        const int rc = ::poll(&pfd, 1, left > 0 ? int(left) : 0);
        if (rc > 0)
            return pfd.revents;
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}
