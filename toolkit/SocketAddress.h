#pragma once

#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// One address of a host, IPv4 or IPv6, with its port, as the socket calls
// take it.
struct TSocketAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;

    int Family() const { return Storage.ss_family; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
    // "127.0.0.1:10224", or "[::1]:10224" (a zone kept: "[fe80::1%eth0]:10224").
    std::string Text() const;
};

// Whether Text is written as an IPv6 literal: it holds a colon or begins with
// '['. No host name does, so such a text is never looked up.
bool LooksLikeIPv6(const std::string& Text);

// Whether Text is written as an IPv4 address, in any form the C library's
// lenient reader takes: its last part between dots is a decimal number or
// 0x and hexadecimal digits ("127.1", "0x7f.0.0.1", "2130706433"). Such a
// text is never looked up as a name: only the dotted form is taken.
bool LooksLikeIPv4(const std::string& Text);

// Why Text, which LooksLikeIPv4, is not a dotted IPv4 address, in a few
// words; empty when it is one.
std::string IPv4Refusal(const std::string& Text);

// The address of a dotted IPv4 address (four numbers from 0 to 255) or an
// IPv6 literal, bare or in brackets, with an optional zone after '%' (an
// interface name or number: "fe80::1%eth0"), at Port. Nothing is looked up;
// nullopt when Text is neither.
std::optional<TSocketAddress> NumericAddress(const std::string& Text, int Port);

// The IPv6 literal of Text without brackets and zone, as a certificate's IP
// address is compared with it; any other text unchanged.
std::string BareAddress(const std::string& Text);

// The host as the request's host line and a URI write it (RFC 7230, 3986): an
// IPv6 literal in brackets and without its zone, which means nothing to the
// peer; a name or an IPv4 address unchanged.
std::string UriHost(const std::string& Host);

// Why Text cannot be an IPv6 address, in a few words; empty when it is one.
std::string IPv6Refusal(const std::string& Text);

// The order in which a name's addresses are tried (RFC 8305): the families
// interleaved, IPv6 first, each family in the resolver's order.
std::vector<TSocketAddress> InterleaveFamilies(const std::vector<TSocketAddress>& Addresses);

namespace ResolverSeam {

// Gives the addresses of Name as numeric texts in the resolver's order and
// returns 0, or returns a getaddrinfo error code (EAI_NONAME, ...).
using Resolver = std::function<int(const std::string& Name, std::vector<std::string>& Addresses)>;

// Replace the system's resolver (for tests); an empty resolver restores it.
// The lookup still runs on its own thread under the connect limit and the
// abort.
void SetResolver(Resolver Handler);
Resolver Current();

} // namespace ResolverSeam
