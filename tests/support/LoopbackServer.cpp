/*
 * Plays scripted TCP servers for tests. One thread accepts connections and gives each ordinary one
 * a slot and a thread of its own, which runs a copy of the current script and records the traffic
 * in the slot. FLock guards the slots, the script and the marker ports, while the server's threads
 * wait through WaitFor, which the stop eventfd interrupts so that the destructor can join them. A
 * second class holds a listener whose accept queue is already taken up.
 */
#include "tests/support/LoopbackServer.h"

#include "tests/support/Listen.h"

#include "toolkit/SocketPoll.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr std::size_t ChunkSize = 65536;

} // namespace

LoopbackServer::Script& LoopbackServer::Script::ReadUntil(std::string Marker) {
    Steps.push_back({Step::Kind::ReadUntil, std::move(Marker), 0, 0});
    return *this;
}

LoopbackServer::Script& LoopbackServer::Script::ReadBytes(std::size_t Count) {
    Steps.push_back({Step::Kind::ReadBytes, {}, Count, 0});
    return *this;
}

LoopbackServer::Script& LoopbackServer::Script::Send(std::string Bytes) {
    Steps.push_back({Step::Kind::Send, std::move(Bytes), 0, 0});
    return *this;
}

LoopbackServer::Script& LoopbackServer::Script::Stream(std::string Piece, std::size_t Times,
                                                       int Ms) {
    // Stream("ab", 3, 10) sends "ab" three times and waits 10 ms after each piece, the last one
    // included.
    Steps.push_back({Step::Kind::Stream, std::move(Piece), Times, Ms});
    return *this;
}

LoopbackServer::Script& LoopbackServer::Script::Pause(int Ms) {
    Steps.push_back({Step::Kind::Pause, {}, 0, Ms});
    return *this;
}

LoopbackServer::Script& LoopbackServer::Script::Close() {
    Steps.push_back({Step::Kind::Close, {}, 0, 0});
    return *this;
}

LoopbackServer::Script& LoopbackServer::Script::Reset() {
    Steps.push_back({Step::Kind::Reset, {}, 0, 0});
    return *this;
}

LoopbackServer::Script& LoopbackServer::Script::HoldOpen() {
    Steps.push_back({Step::Kind::HoldOpen, {}, 0, 0});
    return *this;
}

LoopbackServer::Script& LoopbackServer::Script::NeverRead() {
    Steps.push_back({Step::Kind::NeverRead, {}, 0, 0});
    return *this;
}

LoopbackServer::LoopbackServer(std::string Address, std::uint16_t Port, Script InitialScript)
    : FAddress(std::move(Address)), FPort(Port), FScript(std::move(InitialScript)) {
    // Created before the accept thread starts, because that thread's first wait already polls it.
    FStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStopFd < 0) {
        FListenError = std::strerror(errno);
        return;
    }
    const int fd = ListenOn(FAddress, FPort, 64, SOCK_NONBLOCK, FListenError);
    if (fd < 0)
        return;
    if (FPort == 0) {
        // The port lies at the same place in IPv4 and IPv6 addresses.
        sockaddr_storage storage{};
        auto& bound = reinterpret_cast<sockaddr_in&>(storage);
        socklen_t length = sizeof storage;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
        FPort = ntohs(bound.sin_port);
    }
    // Set before the thread starts, because AcceptLoop reads it without taking FLock.
    FListenFd = fd;
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    if (FStopFd >= 0) {
        // Nothing reads the eventfd back, so one write keeps it readable and wakes all the waiting
        // threads, however many there are.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(FStopFd, &one, sizeof one);
    }
    // The accept thread goes first: it alone adds to FThreads, so after this join the list can be
    // walked without the lock.
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    for (auto& thread : FThreads)
        thread.join();
    // Runs after the joins, so no descriptor is closed under a thread still using it. Slots that
    // Serve has already closed are left as they are.
    for (std::size_t i = 0; i < FSlots.size(); ++i)
        CloseSlot(i, false);
    if (FListenFd >= 0)
        ::close(FListenFd);
    if (FStopFd >= 0)
        ::close(FStopFd);
}

void LoopbackServer::SetScript(Script NewScript) {
    std::lock_guard guard(FLock);
    // Each connection copies the script when it is accepted, so a change reaches later connections
    // and leaves running ones alone.
    FScript = std::move(NewScript);
}

void LoopbackServer::SetReceiveBufferSize(int Bytes) {
    // Accepted sockets inherit the size from the listening socket, so this has to be called before
    // the client connects.
    if (FListenFd >= 0)
        ::setsockopt(FListenFd, SOL_SOCKET, SO_RCVBUF, &Bytes, sizeof Bytes);
}

int LoopbackServer::Connections() const {
    std::lock_guard guard(FLock);
    return int(
        std::count_if(FSlots.begin(), FSlots.end(), [](const Slot& s) { return !s.Marker; }));
}

LoopbackServer::ConnectionInfo LoopbackServer::Connection(int Index) const {
    std::lock_guard guard(FLock);
    // Index counts ordinary connections and skips markers: with slots ordinary, marker, ordinary,
    // index 1 is the third slot. An index past the end gives a default ConnectionInfo.
    int seen = 0;
    for (const auto& slot : FSlots) {
        if (slot.Marker)
            continue;
        if (seen++ == Index)
            return slot.Info;
    }
    return {};
}

int LoopbackServer::MaxOverlap() const {
    std::lock_guard guard(FLock);
    // The connection itself is not counted, so three connections open together give 2.
    int most = 0;
    for (const auto& slot : FSlots)
        most = std::max(most, slot.Info.OthersOpenAtAccept);
    return most;
}

// Counts the connections once those already queued have been accepted. It connects a marker of its
// own behind them; the queue is served in order, so when AcceptLoop reaches the marker, the
// earlier ones have their slots. Returns -1 when the marker cannot be made or connected.
int LoopbackServer::SettledConnections() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Binding before connecting fixes the source port, by which AcceptLoop recognises the marker.
    sockaddr_in local = LoopbackAddress("127.0.0.1", 0);
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        ::close(fd);
        return -1;
    }
    const std::uint16_t port = ntohs(local.sin_port);
    {
        // The port must be listed before connect, or AcceptLoop could take the marker for an
        // ordinary connection and start a script on it.
        std::lock_guard guard(FLock);
        FMarkerPorts.push_back(port);
    }
    const sockaddr_in peer = LoopbackAddress(FAddress, FPort);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    int before = -1;
    if (connected) {
        // AcceptLoop erases the port under the same lock in which it adds the marker slot, so the
        // missing port is the signal that the marker was reached.
        std::unique_lock guard(FLock);
        // A safety limit only: a listening server accepts at once.
        FChanged.wait_for(guard, std::chrono::seconds(30), [&] {
            return std::find(FMarkerPorts.begin(), FMarkerPorts.end(), port) == FMarkerPorts.end();
        });
        before = int(
            std::count_if(FSlots.begin(), FSlots.end(), [](const Slot& s) { return !s.Marker; }));
    }
    ::close(fd);
    return before;
}

bool LoopbackServer::Stopping() const {
    // A zero timeout makes this a peek: the signal is not consumed and stays visible to other
    // threads.
    pollfd pfd{FStopFd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0;
}

// False means that the server is stopping; true covers readiness and an expired timeout alike, so
// callers must try the operation or poll again. A negative Fd gives a plain timed wait, and a
// negative TimeoutMs waits without limit.
bool LoopbackServer::WaitFor(int Fd, short Events, int TimeoutMs) {
    std::array<pollfd, 2> fds{pollfd{FStopFd, POLLIN, 0}, pollfd{Fd, Events, 0}};
    const nfds_t count = Fd >= 0 ? 2 : 1;
    // Fixed once, so that interrupted polls do not lengthen the wait: a 100 ms wait interrupted
    // after 30 ms goes on for 70.
    const std::int64_t deadline = SteadyMs() + TimeoutMs;
    for (;;) {
        int wait = -1;
        if (TimeoutMs >= 0) {
            const std::int64_t left = deadline - SteadyMs();
            wait = left > 0 ? int(left) : 0;
        }
        const int rc = ::poll(fds.data(), count, wait);
        if (rc < 0 && errno == EINTR)
            continue;
        return !(fds[0].revents & POLLIN);
    }
}

void LoopbackServer::AcceptLoop() {
    for (;;) {
        if (!WaitFor(FListenFd, POLLIN, -1))
            return;
        sockaddr_storage storage{};
        const auto& peer = reinterpret_cast<const sockaddr_in&>(storage);
        socklen_t length = sizeof storage;
        const int fd = ::accept4(FListenFd, reinterpret_cast<sockaddr*>(&storage), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        // The listening socket is non-blocking, so a connection that vanished after the poll
        // brings the loop back to WaitFor instead of blocking where the stop signal cannot reach.
        if (fd < 0)
            continue;
        const std::uint16_t port = ntohs(peer.sin_port);
        std::unique_lock guard(FLock);
        Slot slot;
        slot.Info.AcceptedMs = SteadyMs();
        const auto marker = std::find(FMarkerPorts.begin(), FMarkerPorts.end(), port);
        // A marker is closed at once and gets no thread; its slot is there to be skipped by the
        // counts.
        if (marker != FMarkerPorts.end()) {
            FMarkerPorts.erase(marker);
            slot.Marker = true;
            slot.Info.Finished = true;
            ::close(fd);
            FSlots.push_back(std::move(slot));
            guard.unlock();
            FChanged.notify_all();
            continue;
        }
        // Done before the new slot is added, so the connection does not count itself.
        for (const auto& other : FSlots)
            if (PeerOpen(other))
                ++slot.Info.OthersOpenAtAccept;
        slot.Fd = fd;
        FSlots.push_back(std::move(slot));
        // Slots are appended and never removed, so the index stays valid for the thread's whole
        // life.
        const std::size_t index = FSlots.size() - 1;
        // The script is copied here while FLock is held, so SetScript cannot change it halfway.
        FThreads.emplace_back([this, index, fd, script = FScript] { Serve(index, fd, script); });
        guard.unlock();
        FChanged.notify_all();
    }
}

// The caller must hold FLock: CloseSlot clears Fd under it, so the descriptor cannot be closed and
// its number reused between the check and the poll.
bool LoopbackServer::PeerOpen(const Slot& S) const {
    if (S.Marker || S.Fd < 0 || S.PeerClosed)
        return false;
    // POLLRDHUP reports that the peer has finished sending even while received data is still
    // unread.
    pollfd pfd{S.Fd, POLLRDHUP, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        return false;
    return true;
}

void LoopbackServer::Append(std::size_t Index, const char* Data, std::size_t Size) {
    std::lock_guard guard(FLock);
    FSlots[Index].Info.Received.append(Data, Size);
}

void LoopbackServer::CountSent(std::size_t Index, std::size_t Size) {
    std::lock_guard guard(FLock);
    FSlots[Index].Info.Sent += Size;
}

// May be called again for the same slot, as the destructor does; Fd is -1 by then and nothing is
// closed twice.
void LoopbackServer::CloseSlot(std::size_t Index, bool Abort) {
    std::lock_guard guard(FLock);
    Slot& slot = FSlots[Index];
    if (slot.Fd >= 0) {
        if (Abort) {
            // Lingering for zero seconds makes close send a reset instead of an orderly end.
            const linger hard{1, 0};
            ::setsockopt(slot.Fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(slot.Fd);
        slot.Fd = -1;
    }
    slot.Info.Finished = true;
}

void LoopbackServer::Serve(std::size_t Index, int Fd, Script Steps) {
    std::string received; // this thread's copy, for the read conditions
    bool peerClosed = false;
    std::vector<char> chunk(ChunkSize);

    // Reads one piece; false when the peer has closed, failed, or we stop.
    const auto readPiece = [&]() {
        if (peerClosed || !WaitFor(Fd, POLLIN, -1))
            return false;
        const ssize_t got = ::recv(Fd, chunk.data(), chunk.size(), 0);
        // Nothing to read yet or an interruption counts as success, so the caller's loop simply
        // polls again; other errors end the reading.
        if (got < 0)
            return errno == EAGAIN || errno == EINTR;
        if (got == 0) {
            peerClosed = true;
            // AcceptLoop reads this flag through PeerOpen, hence the lock.
            std::lock_guard guard(FLock);
            FSlots[Index].PeerClosed = true;
            return false;
        }
        received.append(chunk.data(), std::size_t(got));
        Append(Index, chunk.data(), std::size_t(got));
        return true;
    };
    const auto drain = [&]() {
        while (readPiece()) {
        }
    };
    // Sends all of Bytes; false when the peer has gone or we stop.
    const auto sendAll = [&](const std::string& Bytes) {
        std::size_t sent = 0;
        while (sent < Bytes.size()) {
            // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end
            // the whole test process.
            const ssize_t n = ::send(Fd, Bytes.data() + sent, Bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                // A send may take part of the bytes: if 65000 of 100000 go out, the next call
                // starts at offset 65000 with 35000 left. Counting per call keeps Sent right when
                // the peer leaves midway.
                sent += std::size_t(n);
                CountSent(Index, std::size_t(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!WaitFor(Fd, POLLOUT, -1))
                    return false;
            } else {
                return false;
            }
        }
        return true;
    };

    // Ends a script that runs out with an orderly close; an empty script does just this.
    Steps.Steps.push_back({Step::Kind::Close, {}, 0, 0});
    for (const auto& step : Steps.Steps) {
        if (Stopping())
            break;
        switch (step.What) {
        case Step::Kind::ReadUntil:
            // Searches everything received since the connection began, so a marker split over two
            // pieces is found, and one that has already arrived passes at once. When the peer
            // closes first, the script goes on with the next step.
            while (received.find(step.Bytes) == std::string::npos && readPiece()) {
            }
            break;
        case Step::Kind::ReadBytes:
            // Count is a total for the connection, not for this step: after 100 bytes,
            // ReadBytes(150) waits for 50 more.
            while (received.size() < step.Count && readPiece()) {
            }
            break;
        case Step::Kind::Send:
            if (!sendAll(step.Bytes)) {
                CloseSlot(Index, false);
                return;
            }
            break;
        case Step::Kind::Stream:
            for (std::size_t i = 0; i < step.Count; ++i) {
                if (!sendAll(step.Bytes)) {
                    CloseSlot(Index, false);
                    return;
                }
                // Leaves the piece loop when stopping; the check before the next step then ends
                // the script.
                if (step.Ms > 0 && !WaitFor(-1, 0, step.Ms))
                    break;
            }
            break;
        case Step::Kind::Pause:
            WaitFor(-1, 0, step.Ms);
            break;
        // Sends the end of the stream first, then reads until the peer closes too. Closing with
        // unread data would cause a reset, which can cost the peer bytes it has not read yet.
        case Step::Kind::Close:
            ::shutdown(Fd, SHUT_WR);
            drain();
            CloseSlot(Index, false);
            return;
        case Step::Kind::Reset:
            CloseSlot(Index, true);
            return;
        case Step::Kind::HoldOpen:
            // Reads and discards nothing: bytes arriving during the hold are still recorded, until
            // the peer closes or the server stops.
            drain();
            break;
        case Step::Kind::NeverRead:
            // Asks for the hang-up alone, so waiting data does not wake it. The data stays in the
            // kernel's buffers, and a peer that keeps sending eventually stalls.
            while (!peerClosed && WaitFor(Fd, POLLRDHUP, -1)) {
                // WaitFor does not say why it returned, so the hang-up is confirmed here. Setting
                // peerClosed also makes a later drain return without reading.
                pollfd pfd{Fd, POLLRDHUP, 0};
                if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                    peerClosed = true;
            }
            break;
        }
    }
    // Reached when the server is stopping, since the appended Close step returns by itself.
    CloseSlot(Index, false);
}

// Nothing accepts from this socket, so the filler keeps its place and, on Linux, further
// connection attempts hang instead of being refused. Port must not be 0, because the filler
// connects to the address as given.
FullListener::FullListener(const std::string& Address, std::uint16_t Port) {
    socklen_t length = 0;
    const sockaddr_storage addr = LoopbackAddressOf(Address, Port, length);
    FListenFd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FListenFd < 0)
        return;
    const int on = 1;
    ::setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A backlog of 0 keeps one connection waiting to be accepted; the filler
    // takes that place.
    if (::bind(FListenFd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 ||
        ::listen(FListenFd, 0) != 0) {
        ::close(FListenFd);
        FListenFd = -1;
        return;
    }
    FFillerFd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFillerFd >= 0 &&
        ::connect(FFillerFd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        ::close(FFillerFd);
        FFillerFd = -1;
    }
}

FullListener::~FullListener() {
    if (FFillerFd >= 0)
        ::close(FFillerFd);
    if (FListenFd >= 0)
        ::close(FListenFd);
}
