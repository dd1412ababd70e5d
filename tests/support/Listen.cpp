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

int ListenOn(const std::string& Address, std::uint16_t Port, int Backlog, int Flags,
             std::string& Error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | Flags, 0);
    if (fd < 0) {
        Error = std::strerror(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in addr = LoopbackAddress(Address, Port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, Backlog) != 0) {
        Error = Address + ":" + std::to_string(Port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}
