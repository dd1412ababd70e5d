#pragma once

#include "toolkit/SocketPoll.h"

#include <cstdint>
#include <memory>
#include <string>

class TAbortSignal;
struct ssl_ctx_st;
struct ssl_st;

// Raised when the secure connection cannot be set up; the message names the
// cause, e.g. "certificate not trusted" or "the host does not speak TLS".
class ETlsError : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// The client settings of TLS connections that trust one set of certificates:
// TLS 1.2 or newer with strong suites only, the peer's chain always verified.
// CAFile is a PEM file of trusted certificates; empty trusts the system's store.
class TTlsContext {
public:
    // The suites offered, in OpenSSL's own order of preference: forward secrecy
    // (ECDHE) and authenticated encryption only; no static RSA, no finite-field
    // DHE, no CBC.
    static constexpr const char* Tls12Suites =
        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
        "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
    static constexpr const char* Tls13Suites =
        "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";
    // Key exchange groups, elliptic curves only, for TLS 1.3 as well.
    static constexpr const char* Groups = "X25519:P-256:P-384:X448:P-521";
    // The cause when the host offers nothing of the above.
    static constexpr const char* NoStrongSuiteCause =
        "the TLS handshake failed: the host offers no strong protocol or cipher suite "
        "(TLS 1.3, or TLS 1.2 with ECDHE and AES-GCM or ChaCha20-Poly1305)";

    // A CA file larger than this is refused unread.
    static constexpr std::size_t MaxCAFileBytes = std::size_t(10) << 20;

    // Raises ETlsError when CAFile cannot be read or holds no certificate, or
    // when the TLS module (TlsJobs.h, loaded with the first context) cannot be
    // loaded: "TLS is not available: " and why.
    // The file is opened once, checked on that descriptor (CAFileRefusal's
    // checks) and read from it.
    explicit TTlsContext(const std::string& CAFile);
    // Why Path cannot serve as a CA file, at once and without reading it: it
    // cannot be opened, is no regular file (a FIFO would hang the read) or is
    // larger than MaxCAFileBytes. Empty when it can.
    static std::string CAFileRefusal(const std::string& Path);
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    const std::string& CAFile() const { return FCAFile; }
    // False once the trusted file has changed on disk since it was read.
    bool Current() const;

    // The TLS module's context, for the sessions made with it.
    ssl_ctx_st* Handle() const { return FContext.get(); }

private:
    struct TFree {
        void operator()(ssl_ctx_st* Context) const noexcept;
    };
    std::string FCAFile;
    // The file whose changes Current() watches: CAFile, or the system's
    // trusted file when CAFile is empty.
    std::string FStampedFile;
    std::string FFileStamp;
    std::unique_ptr<ssl_ctx_st, TFree> FContext;
};

// One TLS client connection over a connected non-blocking socket it does not
// own. Reads and writes never wait: they tell which readiness of the socket
// the caller should wait for instead.
class TTlsSession {
public:
    // Runs the handshake with the peer PeerName (a host name, checked against
    // the certificate's names and sent as SNI, or a dotted IPv4 address or a
    // bare IPv6 address, checked against its IP addresses) until DeadlineMs of
    // SteadyMs. Raises
    // ETlsError with the cause (LimitMs names the limit when time runs out),
    // ESocketAborted when Abort is raised meanwhile.
    TTlsSession(std::shared_ptr<TTlsContext> Context, int Fd, const std::string& PeerName,
                std::int64_t DeadlineMs, int LimitMs, const TAbortSignal* Abort);
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // Bytes read into Buffer (up to Count, as many as have arrived), 0 once
    // the peer has closed (with or without close_notify), or -1 when nothing
    // can be read now: wait for Wait (POLLIN or POLLOUT) and call again.
    // Raises ESocketError when the connection fails.
    int Read(void* Buffer, int Count, short& Wait);
    // Bytes of Buffer taken, or -1 when none can be now (wait for Wait). A call
    // after -1 must offer the same bytes again. Raises ESocketError.
    int Write(const void* Buffer, int Count, short& Wait);
    // True when a Read would give data, the end or an error without waiting;
    // else false with the readiness of the socket to wait for in Wait. Raises
    // nothing: a failure found here is raised by the next Read.
    bool Ready(short& Wait);

    // The protocol in use, e.g. "TLSv1.3".
    std::string Protocol() const;
    // Sends close_notify if the socket takes it at once; never waits.
    void Shutdown() noexcept;

private:
    struct TFree {
        void operator()(ssl_st* Ssl) const noexcept;
    };
    std::shared_ptr<TTlsContext> FContext;
    std::unique_ptr<ssl_st, TFree> FSsl;
    // Takes in what a read that gave nothing said (a TTlsStep of TlsJobs.h).
    void ReadFailed(int Step, int SystemError, const std::string& Failure);

    bool FPeerClosed = false;
    // No close_notify may follow (a fatal error, or the peer went without one).
    bool FFailed = false;
    // Why the connection failed, raised by every later Read and Write.
    std::string FFailure;
};
