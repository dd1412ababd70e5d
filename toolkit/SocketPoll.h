#pragma once

#include <cstdint>

// Milliseconds of a steady clock, for the time limits of the socket layer.
std::int64_t SteadyMs();

// Waits until Fd shows one of Events, or TimeoutMs has passed (a negative
// limit counts as 0). Returns the events that came (POLLHUP and POLLERR
// included), 0 when the time ran out, -1 with errno when poll failed.
// Interrupted waits go on with the time that is left.
int PollSocket(int Fd, short Events, int TimeoutMs);
