#pragma once

#include <functional>
#include <string>

class TAbortSignal;

// Sends one ICMP echo request with 32 zero data bytes to a dotted IPv4
// address, or an ICMPv6 one to an IPv6 literal ("::1", "[::1]",
// "fe80::1%eth0"), and waits up to TimeoutMs for the echo reply. Returns the round trip
// in milliseconds, at least 1, or 0 when no reply came or anything failed
// (a host name, no ICMP socket, a send error). No name lookup is made.
// The wait also ends, with 0, as soon as Abort (when given) is raised.
int IcmpEcho(const std::string& Address, int TimeoutMs, const TAbortSignal* Abort = nullptr);

namespace EchoSeam {

using EchoHandler = std::function<int(const std::string& Address, int TimeoutMs)>;

// Replace the real echo (for tests); an empty handler restores it.
void SetEchoHandler(EchoHandler Handler);

} // namespace EchoSeam
