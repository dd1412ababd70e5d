#pragma once

// The listening socket of the test servers on a loopback address.

#include <netinet/in.h>

#include <cstdint>
#include <string>

// Address and Port as a socket address.
sockaddr_in LoopbackAddress(const std::string& Address, std::uint16_t Port);

// The same for an IPv4 or an IPv6 address ("::1"); Length is the size to pass.
sockaddr_storage LoopbackAddressOf(const std::string& Address, std::uint16_t Port,
                                   socklen_t& Length);

// A TCP socket (IPv6 when Address holds a colon) bound to Address:Port (address reuse on) and
// listening with Backlog; Flags go to socket() beside SOCK_CLOEXEC (e.g. SOCK_NONBLOCK). -1, with a
// one-line Error naming the address, when it cannot be made.
int ListenOn(const std::string& Address, std::uint16_t Port, int Backlog, int Flags,
             std::string& Error);

// Whether this machine has the IPv6 loopback address ::1 (tests that need it
// skip with that reason when it has not).
bool HaveIPv6Loopback();

// A port on which nothing listens on ::1 now (0 when there is none). ::1 is a
// single address shared by every test, so IPv6 tests take free ports.
std::uint16_t FreeIPv6LoopbackPort();
