#pragma once

#include "toolkit/Exception.h"

#include <cstdint>
#include <string>

class TAbortSignal;

// Raised by the socket layer when a connection cannot be opened or a stream
// operation fails. The message is the cause in a few words, such as
// "Connection refused by 127.0.0.1:10224" or "Connection reset by peer".
class ESocketError : public Exception {
public:
    using Exception::Exception;
};

// Raised instead when a wait ended because its abort signal was raised.
class ESocketAborted : public ESocketError {
public:
    ESocketAborted() : ESocketError("Aborted") {}
};

// Milliseconds of a steady clock, for the time limits of the socket layer.
std::int64_t SteadyMs();

// Waits until Fd shows one of Events, or TimeoutMs has passed (a negative
// limit counts as 0). Returns the events that came (POLLHUP and POLLERR
// included), 0 when the time ran out, -1 with errno when poll failed.
// Interrupted waits go on with the time that is left. A negative Fd waits for
// the time alone. Every wait of the socket layer goes through here, so that
// Abort (when given) is watched beside the socket: raised before or during
// the wait, it ends the wait at once with ESocketAborted.
int PollSocket(int Fd, short Events, int TimeoutMs, const TAbortSignal* Abort = nullptr);

struct pollfd;
// The same for several sockets at once: Fds[i].revents tells what came on
// each. Returns how many showed events, 0 when the time ran out, -1 with errno.
int PollSockets(pollfd* Fds, int Count, int TimeoutMs, const TAbortSignal* Abort = nullptr);

// The cause of a failure with the system error Code, e.g. "No route to host".
std::string SocketErrorText(int Code);
// A time limit as the cause texts give it: "20 s", or "300 ms".
std::string DurationText(int Ms);
