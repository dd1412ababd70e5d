/*
 * Reads address literals into the structures the socket calls take, and writes them back as text.
 * SplitIPv6 takes the brackets and the zone off an IPv6 text for NumericAddress, BareAddress and
 * IPv6Refusal, and inet_pton then judges what is left. The two Refusal functions give the reason a
 * text is not taken, or an empty text when there is nothing to object to. InterleaveFamilies
 * orders finished addresses. ResolverSeam keeps a replaceable resolver behind a lock, the only
 * state here that lasts between calls.
 */
#include "toolkit/SocketAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <mutex>
#include <string_view>

namespace {

std::mutex SeamLock;
ResolverSeam::Resolver Seam;

// The parts of an IPv6 literal: the address between optional brackets and the
// zone after '%'. False when the brackets do not close around the whole text.
bool SplitIPv6(const std::string& Text, std::string& Address, std::string& Zone, bool& HasZone) {
    // "[fe80::1%eth0]" gives the address "fe80::1" and the zone "eth0"; neither is checked here.
    // "::1%" sets HasZone with an empty Zone, which ValidZone then refuses.
    std::string inner = Text;
    if (!inner.empty() && inner.front() == '[') {
        if (inner.size() < 2 || inner.back() != ']')
            return false;
        inner = inner.substr(1, inner.size() - 2);
    } else if (inner.find_first_of("[]") != std::string::npos) {
        return false;
    }
    const std::size_t percent = inner.find('%');
    HasZone = percent != std::string::npos;
    Address = inner.substr(0, percent);
    Zone = HasZone ? inner.substr(percent + 1) : std::string();
    return true;
}

bool ValidZone(const std::string& Zone) {
    // IF_NAMESIZE counts the closing null, so a name has to be shorter than it.
    if (Zone.empty() || Zone.size() >= IF_NAMESIZE)
        return false;
    for (const char c : Zone)
        if (static_cast<unsigned char>(c) <= ' ' || c == '%' || c == '[' || c == ']' || c == '/' ||
            static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

// The interface index a zone names (a number, or an interface's name); 0 when
// there is no such interface.
unsigned ZoneIndex(const std::string& Zone) {
    // Digits alone are taken as the index itself, without asking whether an interface has it. The
    // limit is tested after each digit, so "4294967296" gives 0 instead of wrapping.
    if (Zone.find_first_not_of("0123456789") == std::string::npos) {
        unsigned long number = 0;
        for (const char c : Zone)
            if ((number = number * 10 + unsigned(c - '0')) > 0xffffffffUL)
                return 0;
        return unsigned(number);
    }
    return ::if_nametoindex(Zone.c_str());
}

} // namespace

std::string TSocketAddress::Text() const {
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 1] = {};
    if (Family() == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&Storage);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        std::string zone;
        if (in6->sin6_scope_id != 0) {
            char name[IF_NAMESIZE] = {};
            // An index that has no interface name is written as its number, a form ZoneIndex reads
            // back.
            zone = ::if_indextoname(in6->sin6_scope_id, name) ? std::string(name)
                                                              : std::to_string(in6->sin6_scope_id);
            zone.insert(0, "%");
        }
        return "[" + std::string(text) + zone + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&Storage);
    ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in4->sin_port));
}

bool LooksLikeIPv6(const std::string& Text) {
    return Text.find(':') != std::string::npos || (!Text.empty() && Text.front() == '[');
}

bool LooksLikeIPv4(const std::string& Text) {
    std::string_view last(Text);
    if (!last.empty() && last.back() == '.')
        last.remove_suffix(1);
    // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole text is the last part.
    // "127.0.0.1." has lost its final dot by now and is judged by "1".
    last = last.substr(last.rfind('.') + 1);
    if (last.empty())
        return false;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return last.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
    return last.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string IPv4Refusal(const std::string& Text) {
    in_addr v4{};
    if (::inet_pton(AF_INET, Text.c_str(), &v4) == 1)
        return {};
    return "an IPv4 address is four numbers from 0 to 255 with dots between; hexadecimal, "
           "octal and shortened forms are not taken";
}

std::optional<TSocketAddress> NumericAddress(const std::string& Text, int Port) {
    TSocketAddress result;
    // Port must already lie within 0 to 65535, since the cast keeps just the low 16 bits.
    const auto port = htons(static_cast<std::uint16_t>(Port));
    in_addr v4{};
    if (::inet_pton(AF_INET, Text.c_str(), &v4) == 1) {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&result.Storage);
        in4->sin_family = AF_INET;
        in4->sin_port = port;
        in4->sin_addr = v4;
        result.Length = sizeof *in4;
        return result;
    }
    std::string address, zone;
    bool hasZone = false;
    if (!SplitIPv6(Text, address, zone, hasZone))
        return std::nullopt;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return std::nullopt;
    unsigned scope = 0;
    // The zone's form is checked before the system is asked about it. To the socket calls scope 0
    // means no zone, so a zone that yields 0 refuses the whole text instead of being dropped
    // silently.
    if (hasZone && (!ValidZone(zone) || (scope = ZoneIndex(zone)) == 0))
        return std::nullopt;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&result.Storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = port;
    in6->sin6_addr = v6;
    in6->sin6_scope_id = scope;
    result.Length = sizeof *in6;
    return result;
}

std::string BareAddress(const std::string& Text) {
    std::string address, zone;
    bool hasZone = false;
    in6_addr v6{};
    if (LooksLikeIPv6(Text) && SplitIPv6(Text, address, zone, hasZone) &&
        ::inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return address;
    return Text;
}

std::string UriHost(const std::string& Host) {
    // IPv6Refusal looks at a zone's form alone, so "fe80::1%eth9" becomes "[fe80::1]" even where
    // no eth9 exists, although NumericAddress gives nullopt for it there.
    if (!LooksLikeIPv6(Host) || !IPv6Refusal(Host).empty())
        return Host;
    return "[" + BareAddress(Host) + "]";
}

std::string IPv6Refusal(const std::string& Text) {
    std::string address, zone;
    bool hasZone = false;
    if (!SplitIPv6(Text, address, zone, hasZone))
        return "brackets go around the whole address, as in [::1]";
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return "an IPv6 address is up to eight groups of one to four hexadecimal digits "
               "between colons, with at most one \"::\" for a run of zero groups";
    if (hasZone && !ValidZone(zone))
        return "a zone after '%' names a network interface, such as eth0";
    return {};
}

std::vector<TSocketAddress> InterleaveFamilies(const std::vector<TSocketAddress>& Addresses) {
    // The pointers refer into Addresses, which outlives them. With IPv6 addresses A and B and the
    // IPv4 address C the result is A, C, B: once a family runs out, the rest of the other follows.
    std::vector<const TSocketAddress*> v6, v4;
    for (const auto& address : Addresses)
        (address.Family() == AF_INET6 ? v6 : v4).push_back(&address);
    std::vector<TSocketAddress> ordered;
    ordered.reserve(Addresses.size());
    for (std::size_t i = 0; i < v6.size() || i < v4.size(); ++i) {
        if (i < v6.size())
            ordered.push_back(*v6[i]);
        if (i < v4.size())
            ordered.push_back(*v4[i]);
    }
    return ordered;
}

void ResolverSeam::SetResolver(Resolver Handler) {
    std::lock_guard guard(SeamLock);
    Seam = std::move(Handler);
}

ResolverSeam::Resolver ResolverSeam::Current() {
    std::lock_guard guard(SeamLock);
    // The caller gets a copy made under the lock and runs it after the lock is released, so
    // SetResolver can replace the resolver during a lookup.
    return Seam;
}
