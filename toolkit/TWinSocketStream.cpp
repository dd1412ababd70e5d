/*
 * Moves bytes over a connected blocking socket within a time limit, directly with send and recv or
 * through the connection's TLS session when it has one. Transfers try first without waiting; only
 * when nothing moves do they wait in PollSocket, which also gets the abort signal, for what is
 * left of one deadline. Reads share TryRead, whose -1 means "wait, then try again". The socket
 * pointer is borrowed, so the connection must outlive the stream.
 */
#include "toolkit/TWinSocketStream.h"

#include "toolkit/SocketPoll.h"
#include "toolkit/TAbortSignal.h"
#include "toolkit/TClientSocket.h"
#include "toolkit/TTlsSession.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace {

[[noreturn]] void RaiseSocketError(int Code) {
    throw ESocketError(SocketErrorText(Code));
}

} // namespace

// The initializers run before the null check in the body, so the abort signal is fetched only from
// a non-null socket. A negative limit becomes 0: -5 means a single attempt without waiting.
TWinSocketStream::TWinSocketStream(TClientWinSocket* ASocket, int TimeOut)
    : FSocket(ASocket), FAbort(ASocket ? ASocket->AbortSignal() : nullptr),
      FTimeOut(TimeOut < 0 ? 0 : TimeOut) {
    if (ASocket == nullptr || !ASocket->Connected())
        throw ESocketError("The socket is not connected.");
    if (ASocket->ClientType() != ctBlocking)
        throw ESocketError("A stream needs a blocking socket.");
}

int TWinSocketStream::Handle() const {
    if (!FSocket->Connected())
        throw ESocketError("The socket is not connected.");
    // Also between waits: a peer that keeps the socket ready never lets a
    // wait see the signal.
    if (FAbort && FAbort->Raised())
        throw ESocketAborted();
    return FSocket->SocketHandle();
}

int TWinSocketStream::Write(const void* Buffer, int Count) {
    if (Count < 0 || (Buffer == nullptr && Count > 0))
        throw ESocketError("Invalid write request.");
    const int fd = Handle();
    const auto* bytes = static_cast<const char*>(Buffer);
    // Fixed once, so retries don't extend the limit: with 500 ms, a wait that ends after 200
    // leaves at most 300 for the next.
    const std::int64_t deadline = SteadyMs() + FTimeOut;
    int written = 0;
    TTlsSession* tls = FSocket->Tls();
    while (written < Count) {
        if (FAbort && FAbort->Raised())
            throw ESocketAborted();
        if (tls) {
            // Set anew on each pass, because the session may change it: TLS can need to read
            // before it can write. When nothing was taken, the retry passes the same pointer and
            // count, as OpenSSL expects of a repeated write.
            short wait = POLLOUT;
            const int taken = tls->Write(bytes + written, Count - written, wait);
            if (taken > 0) {
                written += taken;
                continue;
            }
            const std::int64_t left = deadline - SteadyMs();
            if (left <= 0)
                break;
            const int events = PollSocket(fd, wait, int(left), FAbort);
            if (events < 0)
                RaiseSocketError(errno);
            if (events == 0)
                break;
            continue;
        }
        // The descriptor is blocking, so without MSG_DONTWAIT a full send buffer could hold the
        // call past the deadline. MSG_NOSIGNAL turns the SIGPIPE of a closed peer into an EPIPE
        // error.
        const ssize_t sent =
            ::send(fd, bytes + written, std::size_t(Count - written), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            written += int(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            RaiseSocketError(errno);
        // Checked after an attempt, so a limit of 0 still sends what fits at once. A timeout is no
        // error: the caller sees a count below Count.
        const std::int64_t left = deadline - SteadyMs();
        if (left <= 0)
            break;
        const int events = PollSocket(fd, POLLOUT, int(left), FAbort);
        if (events < 0)
            RaiseSocketError(errno);
        if (events == 0)
            break;
        // POLLERR or POLLHUP: the next send reports the reason.
    }
    return written;
}

int TWinSocketStream::Read(void* Buffer, int Count) {
    if (Count < 0 || (Buffer == nullptr && Count > 0))
        throw ESocketError("Invalid read request.");
    const int fd = Handle();
    // Must not reach TryRead, where 0 bytes stands for a closed peer.
    if (Count == 0)
        return 0;
    const std::int64_t deadline = SteadyMs() + FTimeOut;
    for (;;) {
        short wait = POLLIN;
        const int got = TryRead(fd, Buffer, Count, wait);
        if (got >= 0)
            return got;
        // Positive and at most FTimeOut past this check, so the cast to int loses nothing.
        const std::int64_t left = deadline - SteadyMs();
        if (left <= 0)
            return 0;
        const int events = PollSocket(fd, wait, int(left), FAbort);
        if (events < 0)
            RaiseSocketError(errno);
        if (events == 0)
            return 0;
    }
}

int TWinSocketStream::ReadAvailable(void* Buffer, int Count) {
    // Unlike Read, a Count of 0 is refused, since a result of 0 here tells only of a closed peer.
    if (Count <= 0 || Buffer == nullptr)
        throw ESocketError("Invalid read request.");
    short wait = POLLIN;
    return TryRead(Handle(), Buffer, Count, wait);
}

int TWinSocketStream::TryRead(int Fd, void* Buffer, int Count, short& Wait) {
    if (TTlsSession* tls = FSocket->Tls())
        return tls->Read(Buffer, Count, Wait);
    for (;;) {
        const ssize_t got = ::recv(Fd, Buffer, std::size_t(Count), MSG_DONTWAIT);
        if (got >= 0)
            return int(got);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            RaiseSocketError(errno);
        // Only "nothing there yet" gives -1; other failures raise, so callers may treat -1 as a
        // reason to wait.
        Wait = POLLIN;
        return -1;
    }
}

bool TWinSocketStream::WaitForData(int TimeOut) {
    const int fd = Handle();
    if (TTlsSession* tls = FSocket->Tls()) {
        // Ready only for data (or the end): poll alone misses what the
        // session already holds, and wakes for records that carry none.
        const std::int64_t deadline = SteadyMs() + (TimeOut < 0 ? 0 : TimeOut);
        for (;;) {
            short wait = POLLIN;
            if (tls->Ready(wait))
                return true;
            const int events = PollSocket(fd, wait, int(deadline - SteadyMs()), FAbort);
            if (events < 0)
                RaiseSocketError(errno);
            if (events & POLLNVAL)
                throw ESocketError("The socket is not open.");
            if (events == 0)
                return false;
        }
    }
    // Uses the caller's TimeOut, not FTimeOut. POLLHUP or POLLERR also counts as ready: the next
    // read then returns the end or raises the cause.
    const int events = PollSocket(fd, POLLIN, TimeOut, FAbort);
    if (events < 0)
        RaiseSocketError(errno);
    if (events & POLLNVAL)
        throw ESocketError("The socket is not open.");
    return events != 0;
}
