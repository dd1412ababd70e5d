/*
 * Turns numeric loopback addresses into socket addresses and opens TCP sockets on them. The text
 * of the address picks the family, and the returned length travels with the storage into bind. The
 * IPv6 probe binds a socket without listening and reports the port it got.
 */
#include "tests/support/Listen.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

sockaddr_in LoopbackAddress(const std::string& Address, std::uint16_t Port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(Port);
    ::inet_pton(AF_INET, Address.c_str(), &addr.sin_addr);
    return addr;
}

sockaddr_storage LoopbackAddressOf(const std::string& Address, std::uint16_t Port,
                                   socklen_t& Length) {
    sockaddr_storage storage{};
    // IPv6 text such as "::1" holds a colon and dotted IPv4 text does not.
    if (Address.find(':') != std::string::npos) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(Port);
        ::inet_pton(AF_INET6, Address.c_str(), &in6->sin6_addr);
        Length = sizeof *in6;
    } else {
        *reinterpret_cast<sockaddr_in*>(&storage) = LoopbackAddress(Address, Port);
        Length = sizeof(sockaddr_in);
    }
    return storage;
}

int ListenOn(const std::string& Address, std::uint16_t Port, int Backlog, int Flags,
             std::string& Error) {
    socklen_t length = 0;
    const sockaddr_storage addr = LoopbackAddressOf(Address, Port, length);
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | Flags, 0);
    if (fd < 0) {
        Error = std::strerror(errno);
        return -1;
    }
    // Lets bind succeed while old connections on the port are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 ||
        ::listen(fd, Backlog) != 0) {
        // The message is built before close, which may change errno.
        Error = Address + ":" + std::to_string(Port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool HaveIPv6Loopback() {
    // A bound socket never has port 0, so 0 can stand for failure.
    return FreeIPv6LoopbackPort() != 0;
}

std::uint16_t FreeIPv6LoopbackPort() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    socklen_t length = 0;
    // Port 0 lets the kernel choose; getsockname then overwrites this address with the chosen
    // port.
    sockaddr_storage bound = LoopbackAddressOf("::1", 0, length);
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
    ::close(fd);
    return port;
}
