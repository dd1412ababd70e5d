/*
 * Relays TCP connections to an upstream address and records the bytes that come from either side.
 * The constructor opens the listener and starts AcceptLoop in a thread, which in turn starts a
 * thread running Relay for each client it accepts. The recorded bytes and the connection count are
 * shared between these threads and the test, so FLock guards them. FStopFd is in every poll, and
 * the destructor uses it to end the loops.
 */
#include "tests/support/RecordingProxy.h"

#include "tests/support/Listen.h"
#include "toolkit/TSocketHandle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// Ends a connection with a reset, as a peer that aborts does.
void ResetConnection(int Fd) {
    // Linger switched on with a time of zero makes the close of Fd send a reset and drop unsent
    // data. Nothing happens until that close.
    const linger hard{1, 0};
    ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

} // namespace

RecordingProxy::RecordingProxy(std::string Address, std::uint16_t Port, std::string UpstreamAddress,
                               std::uint16_t UpstreamPort)
    : FUpstreamAddress(std::move(UpstreamAddress)), FUpstreamPort(UpstreamPort) {
    FStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStopFd < 0) {
        FListenError = std::strerror(errno);
        return;
    }
    FListenFd = ListenOn(Address, Port, 16, 0, FListenError);
    if (FListenFd < 0)
        return;
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

RecordingProxy::~RecordingProxy() {
    if (FStopFd >= 0) {
        // The counter is never read back, so FStopFd stays readable and one write wakes the accept
        // thread and every relay that waits in poll.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(FStopFd, &one, sizeof one);
    }
    // The accept thread goes first: it alone adds to FThreads, so the list is final when the loop
    // below walks it. The descriptors are closed last because the threads poll them until they
    // end.
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    for (auto& thread : FThreads)
        thread.join();
    if (FListenFd >= 0)
        ::close(FListenFd);
    if (FStopFd >= 0)
        ::close(FStopFd);
}

std::string RecordingProxy::FromClients() const {
    std::lock_guard guard(FLock);
    return FFromClients;
}

std::string RecordingProxy::FromUpstream() const {
    std::lock_guard guard(FLock);
    return FFromUpstream;
}

int RecordingProxy::Connections() const {
    std::lock_guard guard(FLock);
    return FConnections;
}

void RecordingProxy::Record(bool FromClient, const char* Data, std::size_t Size) {
    std::lock_guard guard(FLock);
    (FromClient ? FFromClients : FFromUpstream).append(Data, Size);
}

void RecordingProxy::AcceptLoop() {
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{FListenFd, POLLIN, 0}, pollfd{FStopFd, POLLIN, 0}};
        // After EINTR the revents are still the zeros set above, so the loop simply goes round
        // again.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        {
            // Counted before Relay starts, so a client whose upstream cannot be reached counts as
            // well.
            std::lock_guard guard(FLock);
            ++FConnections;
        }
        FThreads.emplace_back([this, client] { Relay(client); });
    }
}

void RecordingProxy::Relay(int ClientFd) {
    TSocketHandle client(ClientFd);
    TSocketHandle upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in peer = LoopbackAddress(FUpstreamAddress, FUpstreamPort);
    if (!upstream.Valid() ||
        ::connect(upstream.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        ResetConnection(client.Get());
        return;
    }
    // Index 0 is the client's side, 1 the upstream's; open[i] while side i
    // may still send.
    const std::array<int, 2> side{client.Get(), upstream.Get()};
    std::array<bool, 2> open{true, true};
    std::array<char, 65536> buffer{};
    while (open[0] || open[1]) {
        // poll ignores a negative descriptor and gives it no revents. Without this, a side that
        // has ended would be reported as readable each time and the loop would spin.
        std::array<pollfd, 3> fds{pollfd{open[0] ? side[0] : -1, POLLIN, 0},
                                  pollfd{open[1] ? side[1] : -1, POLLIN, 0},
                                  pollfd{FStopFd, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[2].revents)
            return;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to recv, hang-ups and errors included, since its result tells data,
            // end and failure apart.
            if (!open[i] || fds[i].revents == 0)
                continue;
            const ssize_t got = ::recv(side[i], buffer.data(), buffer.size(), 0);
            if (got > 0) {
                // Recorded before it is passed on, so bytes the other side has answered are
                // already in the record.
                Record(i == 0, buffer.data(), std::size_t(got));
                std::size_t sent = 0;
                // send may take only a part: if it takes 3000 of 5000 bytes, the next call starts
                // at offset 3000 with 2000 left. MSG_NOSIGNAL turns a peer that has gone into an
                // error, where SIGPIPE would end the process.
                while (sent < std::size_t(got)) {
                    const ssize_t n = ::send(side[1 - i], buffer.data() + sent,
                                             std::size_t(got) - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += std::size_t(n);
                }
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                // A reset on one side becomes a reset on the other.
                ResetConnection(side[1 - i]);
                return;
            }
            ::shutdown(side[1 - i], SHUT_WR);
            // Side i has sent its last byte, and the shutdown passes that end on. The other
            // direction stays open, so a client that closes its sending half still gets the whole
            // answer.
            open[i] = false;
        }
    }
}
