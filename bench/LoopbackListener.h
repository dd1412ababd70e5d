#pragma once

// A listening socket on a loopback address for the benchmarks' servers, and
// the thread of the benchmark's own process that serves it, one connection at
// a time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class LoopbackListener {
public:
    // Serves one accepted connection; the listener closes it afterwards.
    using Serve = std::function<void(int Fd)>;

    // An Address with a colon is IPv6 ("::1").
    LoopbackListener(const char* Address, std::uint16_t Port, int Backlog = 16) {
        sockaddr_storage addr{};
        socklen_t length = sizeof(sockaddr_in);
        if (std::string_view(Address).find(':') != std::string_view::npos) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
            in6.sin6_family = AF_INET6;
            in6.sin6_port = htons(Port);
            inet_pton(AF_INET6, Address, &in6.sin6_addr);
            length = sizeof in6;
        } else {
            reinterpret_cast<sockaddr_in&>(addr) = SockAddr(Address, Port);
        }
        FListen = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(FListen, reinterpret_cast<const sockaddr*>(&addr), length) != 0 ||
            ::listen(FListen, Backlog) != 0) {
            ::close(FListen);
            FListen = -1;
        }
    }
    // Stops accepting and waits for the connection being served to end.
    ~LoopbackListener() {
        FStop = true;
        if (FListen >= 0)
            ::shutdown(FListen, SHUT_RDWR);
        if (FThread.joinable())
            FThread.join();
        if (FListen >= 0)
            ::close(FListen);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool Listening() const { return FListen >= 0; }

    // Starts serving: every accepted connection goes to Each. The server that
    // owns the listener makes it its last member, so that the thread has
    // ended before the rest of the server goes.
    void Start(Serve Each) {
        if (FListen < 0)
            return;
        FThread = std::thread([this, Each = std::move(Each)] {
            // A client that has gone must give a write EPIPE, not end the
            // benchmark with SIGPIPE (OpenSSL writes with write()).
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            while (!FStop) {
                const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                Each(fd);
                ::close(fd);
            }
        });
    }

    static sockaddr_in SockAddr(const char* Address, std::uint16_t Port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(Port);
        inet_pton(AF_INET, Address, &addr.sin_addr);
        return addr;
    }

    // Reads from Fd until what came holds End, or the client stops sending.
    static std::string ReadRequest(int Fd, std::string_view End, std::vector<char>& Buffer) {
        std::string request;
        ssize_t got = 0;
        while (request.find(End) == std::string::npos &&
               (got = ::recv(Fd, Buffer.data(), Buffer.size(), 0)) > 0)
            request.append(Buffer.data(), std::size_t(got));
        return request;
    }

    // Waits for the client to close.
    static void Drain(int Fd, std::vector<char>& Buffer) {
        while (::recv(Fd, Buffer.data(), Buffer.size(), 0) > 0) {
        }
    }

private:
    int FListen = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};
