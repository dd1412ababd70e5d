// ZORExchangeWithHost over TLS beside a minimal OpenSSL client (socket,
// connect, SSL_connect with the same verification, SSL_write, SSL_read until
// the same end tag), both against the same TLS loopback server in this
// process, for replies of 1 KB, 1 MB and 16 MB. Each exchange is a connection
// of its own with a full handshake, as every query is.

#include "bench/SizedReplies.h"
#include "bench/TlsReplyServer.h"
#include "net/TQuickMsg.h"

#include <benchmark/benchmark.h>

#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* ServerAddress = "127.4.10.3";
constexpr std::uint16_t ServerPort = 10224;
using namespace SizedReplies;

// The certificate files, made once and removed at exit.
const TlsFiles& Files() {
    static const struct Holder {
        TlsFiles Files;
        bool Made = false;
        Holder() { Made = MakeTlsFiles(ServerAddress, Files); }
        ~Holder() { RemoveTlsFiles(Files); }
    } holder;
    static const TlsFiles none;
    return holder.Made ? holder.Files : none;
}

TlsReplyServer* Server() {
    static const std::unique_ptr<TlsReplyServer> server = [] {
        if (Files().Cert.empty())
            return std::unique_ptr<TlsReplyServer>();
        return std::make_unique<TlsReplyServer>(ServerAddress, ServerPort, Files(),
                                                std::string(RequestEnd), Pick);
    }();
    return server && server->Listening() ? server.get() : nullptr;
}

void BM_ZORExchangeWithHostTls(benchmark::State& State) {
    if (!Server()) {
        State.SkipWithError("no TLS server on 127.4.10.3:10224 (openssl command?)");
        return;
    }
    const std::size_t size = std::size_t(State.range(0));
    const std::string message = Request(size);
    TQuickMsg msg(nullptr);
    msg.SetActive(true);
    msg.SetBypassPing(true);
    msg.SetFSocketPort(ServerPort);
    msg.SetFAddress(ServerAddress);
    msg.SetTimeoutTime(60000);
    msg.SetTls(true);
    msg.SetCAFile(Files().CaCert);
    std::string data;
    for (auto _ : State) {
        data = message;
        if (msg.ZORExchangeWithHost(data) != 0 || data.size() != size) {
            State.SkipWithError(("exchange failed: " + msg.ErrorDetail()).c_str());
            return;
        }
    }
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(size));
}

// The peer: the plainest blocking OpenSSL client that verifies the same way
// and gives the same result. Its context is made once, as a client that
// makes many connections would.
bool MinimalTlsExchange(SSL_CTX* Context, const std::string& Message, std::string& Reply) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(ServerPort);
    inet_pton(AF_INET, ServerAddress, &addr.sin_addr);
    Reply.clear();
    bool complete = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        SSL* ssl = SSL_new(Context);
        SSL_set_fd(ssl, fd);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ServerAddress);
        if (SSL_connect(ssl) == 1 &&
            SSL_write(ssl, Message.data(), int(Message.size())) == int(Message.size())) {
            static char buffer[65535];
            while (!complete) {
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                complete = AppendPiece(Reply, buffer, std::size_t(got));
            }
            SSL_shutdown(ssl);
        }
        ERR_clear_error();
        SSL_free(ssl);
    }
    ::close(fd);
    return complete;
}

void BM_MinimalTlsClient(benchmark::State& State) {
    if (!Server()) {
        State.SkipWithError("no TLS server on 127.4.10.3:10224 (openssl command?)");
        return;
    }
    const std::size_t size = std::size_t(State.range(0));
    const std::string message = Request(size);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(context, Files().CaCert.c_str(), nullptr);
    std::string reply;
    for (auto _ : State) {
        if (!MinimalTlsExchange(context, message, reply) || reply.size() != size) {
            State.SkipWithError("exchange failed");
            break;
        }
    }
    SSL_CTX_free(context);
    State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(size));
}

} // namespace

BENCHMARK(BM_ZORExchangeWithHostTls)->Name("ZORExchangeWithHostTls/ours")->Apply(Sizes);
BENCHMARK(BM_MinimalTlsClient)->Name("ZORExchangeWithHostTls/peer")->Apply(Sizes);

BENCHMARK_MAIN();
