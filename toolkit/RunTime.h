#pragma once

#include <cstdint>

// Wall-clock milliseconds since the process started, 32-bit, wrapping after
// about 49.7 days. (Not std::clock, which counts CPU time here.)
std::uint32_t RunTimeClock();

// The run time's pseudo-random generator: the next non-negative 31-bit value.
// It starts from the same fixed seed in every process and is never reseeded,
// so processes that draw in the same order draw the same values.
int RunTimeRandom();
