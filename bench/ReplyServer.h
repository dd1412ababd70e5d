#pragma once

// A loopback server for the benchmarks, in a thread of the benchmark's own
// process: it takes one connection at a time, reads the request up to its
// last line, sends the reply that Answer picks for it (none when Answer gives
// null) and waits for the client to close.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class ReplyServer {
public:
    using Answer = std::function<const std::string*(const std::string& Request)>;

    ReplyServer(const char* Address, std::uint16_t Port, std::string RequestEnd, Answer Pick)
        : FRequestEnd(std::move(RequestEnd)), FPick(std::move(Pick)) {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in addr = SockAddr(Address, Port);
        if (::bind(FListen, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(FListen, 16) != 0) {
            ::close(FListen);
            FListen = -1;
            return;
        }
        FThread = std::thread([this] { Run(); });
    }
    ~ReplyServer() {
        FStop = true;
        if (FListen >= 0)
            ::shutdown(FListen, SHUT_RDWR);
        if (FThread.joinable())
            FThread.join();
        if (FListen >= 0)
            ::close(FListen);
    }
    ReplyServer(const ReplyServer&) = delete;
    ReplyServer& operator=(const ReplyServer&) = delete;

    bool Listening() const { return FListen >= 0; }

    static sockaddr_in SockAddr(const char* Address, std::uint16_t Port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(Port);
        inet_pton(AF_INET, Address, &addr.sin_addr);
        return addr;
    }

private:
    void Run() {
        std::vector<char> buffer(65536);
        while (!FStop) {
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string request;
            ssize_t got = 0;
            while (request.find(FRequestEnd) == std::string::npos &&
                   (got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
                request.append(buffer.data(), std::size_t(got));
            if (const std::string* reply = FPick(request))
                ::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
            while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
            }
            ::close(fd);
        }
    }

    int FListen = -1;
    std::atomic<bool> FStop{false};
    const std::string FRequestEnd;
    const Answer FPick;
    std::thread FThread;
};
