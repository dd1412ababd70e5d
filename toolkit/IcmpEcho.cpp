/*
 * Measures the round trip of one ICMP echo. IcmpEcho hands the call to a replacement handler if
 * one is set, otherwise to RealEcho, which opens a socket, sends the request and reads packets
 * until one matches or the time is up. How strictly a packet is matched depends on the kind of
 * socket OpenEchoSocket obtained. Failures of the real echo come back as 0, not as exceptions.
 */
#include "toolkit/IcmpEcho.h"

#include "toolkit/SocketAddress.h"
#include "toolkit/SocketPoll.h"
#include "toolkit/TSocketHandle.h"

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

constexpr std::size_t EchoDataSize = 32;

// Guards Seam, which may be replaced while other threads send echoes.
std::mutex SeamLock;
EchoSeam::EchoHandler Seam;

// Adds the bytes as big-endian 16-bit words and returns the complement: 08 00 00 01 00 01 sums to
// 0x0802 and gives 0xF7FD. An odd last byte counts as the high half of a word.
std::uint16_t Checksum(const unsigned char* Bytes, std::size_t Size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < Size; i += 2)
        sum += std::uint32_t(Bytes[i]) << 8 | Bytes[i + 1];
    if (Size % 2)
        sum += std::uint32_t(Bytes[Size - 1]) << 8;
    // One fold can carry again: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// An unprivileged ICMP datagram socket where the system allows one (the
// kernel then sets the identifier and hands back only our replies), a raw
// socket otherwise.
TSocketHandle OpenEchoSocket(int Family, bool& Raw) {
    const int protocol = Family == AF_INET6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    TSocketHandle handle(::socket(Family, SOCK_DGRAM | SOCK_CLOEXEC, protocol));
    Raw = false;
    if (!handle.Valid()) {
        handle.Reset(::socket(Family, SOCK_RAW | SOCK_CLOEXEC, protocol));
        Raw = true;
    }
    return handle;
}

// Compares addresses only, without port or scope. From must be of Target's family, which holds as
// the socket was opened for that family.
bool SameSource(const sockaddr_storage& From, const TSocketAddress& Target) {
    if (Target.Family() == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(From).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&Target.Storage)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    return reinterpret_cast<const sockaddr_in&>(From).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&Target.Storage)->sin_addr.s_addr;
}

int RealEcho(const std::string& Address, int TimeoutMs, const TAbortSignal* Abort) {
    const auto target = NumericAddress(Address, 0);
    if (!target)
        return 0;
    const bool v6 = target->Family() == AF_INET6;

    bool raw = false;
    const TSocketHandle handle = OpenEchoSocket(target->Family(), raw);
    if (!handle.Valid())
        return 0;

    // Shared by all calls, so a late reply to an earlier echo is not taken for this one's. It
    // wraps to 0 after 65535.
    static std::atomic<std::uint16_t> nextSequence{1};
    const std::uint16_t sequence = nextSequence++;
    // Keeps the low 16 bits of the process id: 70000 becomes 4464.
    const std::uint16_t identifier = static_cast<std::uint16_t>(::getpid());

    // ICMPv6 has the same echo layout under other type numbers; its checksum
    // covers the IPv6 addresses too, so the kernel computes it.
    std::array<unsigned char, sizeof(icmphdr) + EchoDataSize> request{};
    icmphdr header{};
    header.type = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    header.un.echo.id = htons(identifier);
    header.un.echo.sequence = htons(sequence);
    std::memcpy(request.data(), &header, sizeof header);
    // The sum is taken while the checksum field is still zero, so the header has to be copied into
    // the request a second time afterwards.
    if (!v6)
        header.checksum = htons(Checksum(request.data(), request.size()));
    std::memcpy(request.data(), &header, sizeof header);

    const std::int64_t start = SteadyMs();
    if (::sendto(handle.Get(), request.data(), request.size(), 0, target->Get(), target->Length) <
        0)
        return 0;

    // Room for an IP header with options, the ICMP header and the data.
    std::array<unsigned char, 60 + sizeof(icmphdr) + EchoDataSize> reply{};
    const std::int64_t deadline = start + TimeoutMs;
    for (;;) {
        // Worked out anew each round, so unrelated packets cannot prolong the wait.
        const std::int64_t left = deadline - SteadyMs();
        try {
            if (left <= 0 || PollSocket(handle.Get(), POLLIN, int(left), Abort) <= 0)
                return 0;
        } catch (const ESocketAborted&) {
            return 0;
        }
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        // Does not block if the packet poll announced is gone; EAGAIN then leads back to the timed
        // wait.
        const ssize_t got = ::recvfrom(handle.Get(), reply.data(), reply.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return 0;
        }
        std::size_t offset = 0;
        if (raw) {
            // A raw IPv4 socket hands over the IP header, an IPv6 one does not.
            if (!v6) {
                if (got < 1)
                    continue;
                // The low four bits give the header length in 32-bit words: 0x45 means 5 * 4 = 20
                // bytes, and the largest value, 15, gives the 60 that reply has room for.
                offset = std::size_t(reply[0] & 0x0f) * 4;
            }
            if (!SameSource(from, *target))
                continue;
        }
        if (std::size_t(got) < offset + sizeof(icmphdr))
            continue;
        icmphdr answer{};
        std::memcpy(&answer, reply.data() + offset, sizeof answer);
        // A raw socket also sees our own request on loopback, and every
        // other echo on the machine.
        if (answer.type != (v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY) ||
            ntohs(answer.un.echo.sequence) != sequence)
            continue;
        // Checked on raw sockets only, since a datagram socket's replies carry the kernel's
        // identifier, not this one.
        if (raw && ntohs(answer.un.echo.id) != identifier)
            continue;
        const std::int64_t elapsed = SteadyMs() - start;
        // A reply within the same millisecond counts as 1, because 0 means failure.
        return elapsed > 0 ? int(elapsed) : 1;
    }
}

} // namespace

int IcmpEcho(const std::string& Address, int TimeoutMs, const TAbortSignal* Abort) {
    EchoSeam::EchoHandler handler;
    {
        std::lock_guard guard(SeamLock);
        // Copied under the lock but run after its release, so a slow handler holds up no other
        // thread and may itself call SetEchoHandler.
        handler = Seam;
    }
    return handler ? handler(Address, TimeoutMs) : RealEcho(Address, TimeoutMs, Abort);
}

void EchoSeam::SetEchoHandler(EchoHandler Handler) {
    std::lock_guard guard(SeamLock);
    Seam = std::move(Handler);
}
