#pragma once

// The TLS twin of ReplyServer: a loopback server in a thread of the
// benchmark's own process that takes one connection at a time, runs the
// server side of the handshake with OpenSSL, reads the request up to its last
// line, sends the reply Answer picks and waits for the client to close.
// MakeTlsFiles makes its certificate with the openssl command: a private CA
// and a server certificate for one IP address.

#include "bench/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct TlsFiles {
    std::string Folder, CaCert, Cert, Key;
};

// Makes the files in a new temporary folder; false when openssl failed.
inline bool MakeTlsFiles(const std::string& Address, TlsFiles& Files) {
    char folder[] = "/tmp/rh-bench-tls-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return false;
    Files.Folder = folder;
    Files.CaCert = Files.Folder + "/ca.crt";
    Files.Cert = Files.Folder + "/server.crt";
    Files.Key = Files.Folder + "/server.key";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2";
    const std::string ca = "openssl req -x509" + ec + " -subj /CN=bench-ca -keyout " +
                           Files.Folder + "/ca.key -out " + Files.CaCert;
    const std::string server = "openssl req -x509" + ec + " -subj /CN=" + Address +
                               " -addext subjectAltName=IP:" + Address +
                               " -addext basicConstraints=critical,CA:FALSE -CA " + Files.CaCert +
                               " -CAkey " + Files.Folder + "/ca.key -keyout " + Files.Key +
                               " -out " + Files.Cert;
    return std::system((ca + " 2>/dev/null").c_str()) == 0 &&
           std::system((server + " 2>/dev/null").c_str()) == 0;
}

inline void RemoveTlsFiles(const TlsFiles& Files) {
    std::error_code ignored;
    if (!Files.Folder.empty())
        std::filesystem::remove_all(Files.Folder, ignored);
}

class TlsReplyServer {
public:
    using Answer = std::function<const std::string*(const std::string& Request)>;

    TlsReplyServer(const char* Address, std::uint16_t Port, const TlsFiles& Files,
                   std::string RequestEnd, Answer Pick)
        : FContext(SSL_CTX_new(TLS_server_method()), SSL_CTX_free),
          FRequestEnd(std::move(RequestEnd)), FPick(std::move(Pick)), FListener(Address, Port) {
        SSL_CTX* context = FContext.get();
        if (!context || SSL_CTX_use_certificate_chain_file(context, Files.Cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, Files.Key.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        FListener.Start([this](int Fd) { Serve(Fd); });
        FServing = FListener.Listening();
    }
    TlsReplyServer(const TlsReplyServer&) = delete;
    TlsReplyServer& operator=(const TlsReplyServer&) = delete;

    bool Listening() const { return FServing; }

private:
    void Serve(int Fd) {
        SSL* ssl = SSL_new(FContext.get());
        SSL_set_fd(ssl, Fd);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            int got = 0;
            while (request.find(FRequestEnd) == std::string::npos &&
                   (got = SSL_read(ssl, FBuffer.data(), int(FBuffer.size()))) > 0)
                request.append(FBuffer.data(), std::size_t(got));
            if (const std::string* reply = FPick(request))
                SSL_write(ssl, reply->data(), int(reply->size()));
            // As the stand-in host does: no close_notify, the sending side shut.
            ::shutdown(Fd, SHUT_WR);
            while (SSL_read(ssl, FBuffer.data(), int(FBuffer.size())) > 0) {
            }
        }
        ERR_clear_error();
        SSL_free(ssl);
    }

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> FContext;
    const std::string FRequestEnd;
    const Answer FPick;
    std::vector<char> FBuffer = std::vector<char>(65536);
    bool FServing = false;
    // Last: its thread has ended before the context and the rest go.
    LoopbackListener FListener;
};
