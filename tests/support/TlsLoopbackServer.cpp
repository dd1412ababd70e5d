/*
 * The constructor loads the certificate, opens a stop descriptor and the listening socket, and
 * then starts a thread; on failure it leaves a message and no thread. The thread polls both
 * descriptors and serves an accepted connection to its end before taking the next. Results go into
 * FLast under FLock as they arise, so Last() can be called at any time from another thread. The
 * destructor wakes the thread, joins it and only then releases what it used.
 */
#include "tests/support/TlsLoopbackServer.h"

#include "tests/support/Listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

// No read or write of the server waits longer than this.
constexpr int IoLimitSeconds = 10;

} // namespace

TlsLoopbackServer::TlsLoopbackServer(std::string Address, std::uint16_t Port,
                                     const std::string& CertFile, const std::string& KeyFile,
                                     Script Steps)
    : FScript(std::move(Steps)) {
    FContext = SSL_CTX_new(TLS_server_method());
    if (!FContext || SSL_CTX_use_certificate_chain_file(FContext, CertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(FContext, KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        FListenError = "cannot load " + CertFile + " and " + KeyFile;
        // OpenSSL's error queue belongs to the thread, so entries left here would confuse the
        // caller's later OpenSSL calls.
        ERR_clear_error();
        return;
    }
    if (FScript.MaxVersion != 0) {
        // Old protocols are refused at the usual security level.
        SSL_CTX_set_security_level(FContext, 0);
        // 0 lowers the floor to the oldest protocol the library supports; otherwise a low
        // MaxVersion could leave no version to negotiate.
        SSL_CTX_set_min_proto_version(FContext, 0);
        SSL_CTX_set_max_proto_version(FContext, FScript.MaxVersion);
    }
    // Nothing reads this counter back, so once written it stays readable and Run() sees it even if
    // it was serving at the time.
    FStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FStopFd < 0) {
        FListenError = std::strerror(errno);
        return;
    }
    FListenFd = ListenOn(Address, Port, 16, 0, FListenError);
    if (FListenFd < 0)
        return;
    // Started last, because Run() uses the context and both descriptors without a lock.
    FThread = std::thread([this] { Run(); });
}

TlsLoopbackServer::~TlsLoopbackServer() {
    if (FStopFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(FStopFd, &one, sizeof one);
    }
    {
        // A connection still being served ends now rather than at its limit.
        std::lock_guard guard(FLock);
        // Serve() closes the socket and clears FServingFd under this same lock, so the number here
        // still belongs to the connection.
        if (FServingFd >= 0)
            ::shutdown(FServingFd, SHUT_RDWR);
    }
    if (FThread.joinable())
        FThread.join();
    if (FListenFd >= 0)
        ::close(FListenFd);
    if (FStopFd >= 0)
        ::close(FStopFd);
    SSL_CTX_free(FContext);
}

TlsLoopbackServer::Outcome TlsLoopbackServer::Last() const {
    std::lock_guard guard(FLock);
    return FLast;
}

void TlsLoopbackServer::Run() {
    // OpenSSL writes to the socket with write(): a client that has gone
    // must give this thread EPIPE, not end the process with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{FListenFd, POLLIN, 0}, pollfd{FStopFd, POLLIN, 0}};
        // An interrupted poll leaves both revents at 0, so the loop simply polls again.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const timeval limit{IoLimitSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        {
            std::lock_guard guard(FLock);
            // The previous result is lost once another client is accepted, so it has to be read
            // before that.
            FLast = Outcome{};
            FServingFd = fd;
        }
        Serve(fd);
        ERR_clear_error();
        std::lock_guard guard(FLock);
        FServingFd = -1;
        // Set after Serve() has returned, so whoever sees it true sees the other fields in their
        // final state.
        FLast.Finished = true;
    }
}

void TlsLoopbackServer::Serve(int Fd) {
    SSL* ssl = SSL_new(FContext);
    SSL_set_fd(ssl, Fd);
    const bool handshake = SSL_accept(ssl) == 1;
    {
        std::lock_guard guard(FLock);
        FLast.Handshake = handshake;
    }
    std::array<char, 65536> buffer{};
    if (handshake) {
        std::string received;
        // The whole text so far is searched, so a marker split over two reads is found: "ab" then
        // "cd" matches "bc". An end, an error or the time limit stops the loop, and the reply is
        // still sent.
        while (!FScript.ReadUntil.empty() &&
               received.find(FScript.ReadUntil) == std::string::npos) {
            const int got = SSL_read(ssl, buffer.data(), int(buffer.size()));
            if (got <= 0)
                break;
            received.append(buffer.data(), std::size_t(got));
        }
        {
            std::lock_guard guard(FLock);
            FLast.Received = received;
        }
        if (!FScript.Reply.empty() && FScript.SendOnly != 0) {
            // Encrypted into memory, then cut short on the wire.
            BIO* memory = BIO_new(BIO_s_mem());
            // The SSL object now owns the memory BIO and frees it. Later writes, a close_notify
            // included, also stay in memory; reads still come from the socket.
            SSL_set0_wbio(ssl, memory);
            SSL_write(ssl, FScript.Reply.data(), int(FScript.Reply.size()));
            char* encrypted = nullptr;
            // With 120 encrypted bytes, a SendOnly of 10 sends 10 and a SendOnly of 500 sends all
            // 120.
            const long length = BIO_get_mem_data(memory, &encrypted);
            ::send(Fd, encrypted, std::min(FScript.SendOnly, std::size_t(length)), MSG_NOSIGNAL);
        } else if (!FScript.Reply.empty())
            SSL_write(ssl, FScript.Reply.data(), int(FScript.Reply.size()));
        switch (FScript.Ending) {
        case End::CloseNotify:
            SSL_shutdown(ssl);
            break;
        case End::ShutWrite:
            ::shutdown(Fd, SHUT_WR);
            // Raw bytes are drained because closing a socket with unread data would send a reset.
            while (::recv(Fd, buffer.data(), buffer.size(), 0) > 0) {
            }
            break;
        case End::Reset: {
            // Lingering for zero seconds makes the close() below send a reset.
            const linger hard{1, 0};
            ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            break;
        }
        case End::AwaitClient: {
            while (SSL_read(ssl, buffer.data(), int(buffer.size())) > 0) {
            }
            // SSL_read ends the loop alike for close_notify, a bare end and a timeout; this flag
            // tells the first from the others.
            const bool closeNotify = (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
            std::lock_guard guard(FLock);
            FLast.ClientCloseNotify = closeNotify;
            break;
        }
        }
    }
    SSL_free(ssl);
    // SSL_set_fd leaves the descriptor to its caller, so it is closed here, together with clearing
    // FServingFd.
    std::lock_guard guard(FLock);
    ::close(Fd);
    FServingFd = -1;
}
