#pragma once

// The listening socket of the test servers on a loopback address.

#include <netinet/in.h>

#include <cstdint>
#include <string>

// Address and Port as a socket address.
sockaddr_in LoopbackAddress(const std::string& Address, std::uint16_t Port);

// A TCP socket bound to Address:Port (address reuse on) and listening with
// Backlog; Flags go to socket() beside SOCK_CLOEXEC (e.g. SOCK_NONBLOCK). -1,
// with a one-line Error naming the address, when it cannot be made.
int ListenOn(const std::string& Address, std::uint16_t Port, int Backlog, int Flags,
             std::string& Error);
