#include "toolkit/TClientSocket.h"

#include "toolkit/SocketPoll.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

std::string SystemText(int Code) {
    return std::strerror(Code);
}

in_addr ResolveHost(const std::string& Name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(Name.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr)
        throw ESocketError("Host not found: " + Name + " (" + ::gai_strerror(rc) + ")");
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    return reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
}

in_addr ParseAddress(const std::string& Text) {
    in_addr addr{};
    if (::inet_pton(AF_INET, Text.c_str(), &addr) != 1)
        throw ESocketError("Not a dotted IPv4 address: " + Text);
    return addr;
}

} // namespace

TClientSocket::TClientSocket(QObject* Owner) : TComponent(Owner) {}

TClientSocket::~TClientSocket() = default;

void TClientSocket::SetHost(const std::string& Value) {
    FHost = Value;
    FUseHost = true;
}

void TClientSocket::SetAddress(const std::string& Value) {
    FAddress = Value;
    FUseHost = false;
}

void TClientSocket::SetActive(bool Value) {
    if (Value)
        Open();
    else
        Close();
}

void TClientSocket::Open() {
    if (FSocket.Connected())
        return;
    if (FPort < 1 || FPort > 65535)
        throw ESocketError("No valid port: " + std::to_string(FPort));

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(FPort));
    if (FUseHost && !FHost.empty())
        peer.sin_addr = ResolveHost(FHost);
    else if (!FAddress.empty())
        peer.sin_addr = ParseAddress(FAddress);
    else if (!FHost.empty())
        peer.sin_addr = ResolveHost(FHost);
    else
        throw ESocketError("No host or address to connect to.");

    // Non-blocking from the start, so the connect can be given a time limit;
    // the stream waits with poll as well.
    TSocketHandle handle(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!handle.Valid())
        throw ESocketError("Cannot create a socket: " + SystemText(errno));

    if (::connect(handle.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            throw ESocketError("Cannot connect: " + SystemText(errno));
        const int events = PollSocket(handle.Get(), POLLOUT, FConnectTimeout);
        if (events < 0)
            throw ESocketError("Cannot connect: " + SystemText(errno));
        if (events == 0)
            throw ESocketError("Cannot connect: no answer within " +
                               std::to_string(FConnectTimeout) + " ms");
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(handle.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
            throw ESocketError("Cannot connect: " + SystemText(error));
    }
    FSocket.FHandle = std::move(handle);
    FSocket.FClientType = FClientType;
}

void TClientSocket::Close() {
    FSocket.FHandle.Reset();
}
