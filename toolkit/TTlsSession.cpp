#include "toolkit/TTlsSession.h"

#include "toolkit/TAbortSignal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t ReadAheadBytes = 65536;

// What the socket's BIO knows of the connection: the descriptor, and the first
// byte the peer sent, which tells a TLS peer (a record type of 20 to 24) from
// one that answers in plain text.
struct TBioState {
    int Fd = -1;
    int FirstByte = -1;
};

TBioState* State(BIO* Bio) {
    return static_cast<TBioState*>(BIO_get_data(Bio));
}

int BioWrite(BIO* Bio, const char* Data, int Length) {
    BIO_clear_retry_flags(Bio);
    // MSG_NOSIGNAL: a peer that has gone must not end the process with SIGPIPE.
    const ssize_t sent =
        ::send(State(Bio)->Fd, Data, std::size_t(Length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(Bio);
    return int(sent);
}

int BioRead(BIO* Bio, char* Data, int Length) {
    BIO_clear_retry_flags(Bio);
    TBioState* state = State(Bio);
    const ssize_t got = ::recv(state->Fd, Data, std::size_t(Length), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(Bio);
    if (got > 0 && state->FirstByte < 0)
        state->FirstByte = static_cast<unsigned char>(Data[0]);
    return int(got);
}

long BioControl(BIO*, int Command, long, void*) {
    return Command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* Bio) {
    BIO_set_data(Bio, nullptr);
    return 1;
}

int BioDestroy(BIO* Bio) {
    delete State(Bio);
    BIO_set_data(Bio, nullptr);
    return 1;
}

const BIO_METHOD* SocketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "rh socket");
        if (m) {
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_ctrl(m, BioControl);
            BIO_meth_set_create(m, BioCreate);
            BIO_meth_set_destroy(m, BioDestroy);
        }
        return m;
    }();
    return method;
}

// The reason of the oldest error OpenSSL queued on this thread, the queue
// emptied.
unsigned long TakeError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return code;
}

// The names a certificate is for: its DNS names and IP addresses, or its
// common name when it has neither.
std::vector<std::string> CertificateNames(X509* Certificate) {
    std::vector<std::string> names;
    auto* alternatives = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(Certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* text = name->d.dNSName;
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                               std::size_t(ASN1_STRING_length(text)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_STRING* bytes = name->d.iPAddress;
            char text[INET6_ADDRSTRLEN] = {};
            const int family = ASN1_STRING_length(bytes) == 4    ? AF_INET
                               : ASN1_STRING_length(bytes) == 16 ? AF_INET6
                                                                 : 0;
            if (family && ::inet_ntop(family, ASN1_STRING_get0_data(bytes), text, sizeof text))
                names.emplace_back(text);
        }
    }
    GENERAL_NAMES_free(alternatives);
    if (names.empty()) {
        char common[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(Certificate), NID_commonName, common,
                                      sizeof common) > 0)
            names.emplace_back(common);
    }
    // A certificate's names are outside input: shown without control characters.
    for (std::string& name : names)
        for (char& c : name)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '?';
    return names;
}

// "a", "a and b", "a, b and c".
std::string NameList(const std::vector<std::string>& Names) {
    std::string text;
    for (std::size_t i = 0; i < Names.size(); ++i) {
        if (i)
            text += i + 1 == Names.size() ? " and " : ", ";
        text += Names[i];
    }
    return text;
}

// "2026-01-31 12:00:00 UTC".
std::string TimeText(const ASN1_TIME* Time) {
    std::tm parts{};
    if (!Time || ASN1_TIME_to_tm(Time, &parts) != 1)
        return "an unknown date";
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string VerifyFailureText(long Result, SSL* Ssl, const std::string& PeerName) {
    // The chain the host sent: its first certificate is the host's own.
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(Ssl);
    X509* certificate = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
    switch (Result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        if (certificate)
            return "The certificate of " + PeerName + " expired on " +
                   TimeText(X509_get0_notAfter(certificate)) + ".";
        return "certificate has expired";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        if (certificate) {
            const std::vector<std::string> names = CertificateNames(certificate);
            return "The certificate of " + PeerName + " is for " +
                   (names.empty() ? std::string("no name") : NameList(names)) + ", not for " +
                   PeerName + ".";
        }
        return "host name does not match the certificate";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return "certificate not trusted";
    default:
        return std::string("certificate refused: ") + X509_verify_cert_error_string(Result);
    }
}

// Whether the peer's first byte cannot open a TLS record.
bool PlainAnswer(const TBioState& State) {
    return State.FirstByte >= 0 && (State.FirstByte < 20 || State.FirstByte > 24);
}

// Whether the handshake failed because the host and this client share no
// protocol or cipher suite: the host refused the offer before its hello with
// an alert saying so, or answered with a protocol or suite not offered.
bool NoStrongSuite(SSL* Ssl, unsigned long Code) {
    if (ERR_GET_LIB(Code) != ERR_LIB_SSL)
        return false;
    switch (ERR_GET_REASON(Code)) {
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        // Later in the handshake these alerts mean other things (a client
        // certificate wanted, a signature refused).
        return SSL_get_state(Ssl) == TLS_ST_CW_CLNT_HELLO;
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_WRONG_SSL_VERSION:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_WRONG_CIPHER_RETURNED:
    case SSL_R_UNKNOWN_CIPHER_RETURNED:
        return true;
    default:
        return false;
    }
}

std::string HandshakeFailureText(SSL* Ssl, const std::string& PeerName, int SslError,
                                 int SystemError) {
    const unsigned long code = TakeError();
    const TBioState& state = *State(SSL_get_rbio(Ssl));
    if (SslError == SSL_ERROR_SSL && ERR_GET_LIB(code) == ERR_LIB_SSL &&
        ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
        const long result = SSL_get_verify_result(Ssl);
        if (result != X509_V_OK)
            return VerifyFailureText(result, Ssl, PeerName);
    }
    if (PlainAnswer(state))
        return "the host does not speak TLS";
    if (SslError == SSL_ERROR_SSL && NoStrongSuite(Ssl, code))
        return TTlsContext::NoStrongSuiteCause;
    if (SslError == SSL_ERROR_ZERO_RETURN ||
        (SslError == SSL_ERROR_SYSCALL &&
         (SystemError == 0 || SystemError == ECONNRESET || SystemError == EPIPE)) ||
        (SslError == SSL_ERROR_SSL && ERR_GET_LIB(code) == ERR_LIB_SSL &&
         ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING))
        return "the host closed the connection during the TLS handshake";
    if (SslError == SSL_ERROR_SYSCALL)
        return "the TLS handshake failed: " + SocketErrorText(SystemError);
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        return std::string("the TLS handshake failed: ") + (reason ? reason : "unknown reason");
    }
    return "the TLS handshake failed";
}

// Identifies the trusted file's contents as they are on disk now.
std::string StatStamp(const struct stat& Info) {
    return std::to_string(Info.st_dev) + ":" + std::to_string(Info.st_ino) + ":" +
           std::to_string(Info.st_size) + ":" + std::to_string(Info.st_mtim.tv_sec) + "." +
           std::to_string(Info.st_mtim.tv_nsec);
}

std::string FileStamp(const std::string& Path) {
    struct stat info {};
    if (::stat(Path.c_str(), &info) != 0)
        return "missing";
    return StatStamp(info);
}

std::string StampedFile(const std::string& CAFile) {
    return CAFile.empty() ? X509_get_default_cert_file() : CAFile;
}

struct TFileFd {
    int Fd;
    ~TFileFd() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// Opens a CA file without waiting (a FIFO in its place opens at once) and
// checks it on the descriptor; the reason it is refused, else empty.
std::string OpenCAFile(const std::string& Path, TFileFd& File, struct stat& Info) {
    const std::string named = "the CA file '" + Path + "' ";
    File.Fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (File.Fd < 0 || ::fstat(File.Fd, &Info) != 0)
        return named + "could not be opened: " + std::strerror(errno);
    if (S_ISDIR(Info.st_mode))
        return named + "is a directory";
    if (!S_ISREG(Info.st_mode))
        return named + "is not a regular file";
    if (std::size_t(Info.st_size) > TTlsContext::MaxCAFileBytes)
        return named + "is larger than " + std::to_string(TTlsContext::MaxCAFileBytes >> 20) +
               " MiB";
    return {};
}

// The certificates and revocation lists of PEM text, added to Store; false
// when it holds no certificate.
bool AddPemCertificates(X509_STORE* Store, const std::string& Pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(Pem.data(), int(Pem.size())),
                                                  &BIO_free);
    if (!bio)
        return false;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    if (!infos)
        return false;
    int certificates = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 && X509_STORE_add_cert(Store, info->x509) == 1)
            ++certificates;
        if (info->crl)
            X509_STORE_add_crl(Store, info->crl);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return certificates > 0;
}

} // namespace

void TTlsContext::TFree::operator()(ssl_ctx_st* Context) const noexcept {
    SSL_CTX_free(Context);
}

TTlsContext::TTlsContext(const std::string& CAFile)
    : FCAFile(CAFile), FFileStamp(FileStamp(StampedFile(CAFile))),
      FContext(SSL_CTX_new(TLS_client_method())) {
    if (!FContext) {
        ERR_clear_error();
        throw ETlsError("TLS could not be set up (out of memory)");
    }
    SSL_CTX* context = FContext.get();
    // Set here, not left to OpenSSL's defaults or the system's configuration,
    // which offer static RSA, DHE and CBC suites.
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, Tls12Suites) != 1 ||
        SSL_CTX_set_ciphersuites(context, Tls13Suites) != 1 ||
        SSL_CTX_set1_groups_list(context, Groups) != 1) {
        ERR_clear_error();
        throw ETlsError("TLS could not be set up: the TLS library lacks the strong cipher suites");
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Several records per read of the socket, as a plain read takes what is
    // there.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, ReadAheadBytes);
    if (CAFile.empty()) {
        const int loaded = SSL_CTX_set_default_verify_paths(context);
        ERR_clear_error();
        if (loaded != 1)
            throw ETlsError("the system's trusted certificates could not be read");
        return;
    }
    TFileFd file{-1};
    struct stat info {};
    if (const std::string refusal = OpenCAFile(CAFile, file, info); !refusal.empty())
        throw ETlsError(refusal);
    // What is read is what was checked, whatever the path names by now.
    FFileStamp = StatStamp(info);
    std::string pem;
    pem.reserve(std::size_t(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.Fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ETlsError("the CA file '" + CAFile +
                            "' could not be read: " + std::strerror(errno));
        if (n == 0)
            break;
        if (pem.size() + std::size_t(n) > MaxCAFileBytes)
            throw ETlsError("the CA file '" + CAFile + "' is larger than " +
                            std::to_string(MaxCAFileBytes >> 20) + " MiB");
        pem.append(buffer, std::size_t(n));
    }
    const bool loaded = AddPemCertificates(SSL_CTX_get_cert_store(context), pem);
    ERR_clear_error();
    if (!loaded)
        throw ETlsError("the CA file '" + CAFile + "' could not be read");
}

std::string TTlsContext::CAFileRefusal(const std::string& Path) {
    TFileFd file{-1};
    struct stat info {};
    return OpenCAFile(Path, file, info);
}

TTlsContext::~TTlsContext() = default;

bool TTlsContext::Current() const {
    return FileStamp(StampedFile(FCAFile)) == FFileStamp;
}

void TTlsSession::TFree::operator()(ssl_st* Ssl) const noexcept {
    SSL_free(Ssl);
}

TTlsSession::TTlsSession(std::shared_ptr<TTlsContext> Context, int Fd, const std::string& PeerName,
                         std::int64_t DeadlineMs, int LimitMs, const TAbortSignal* Abort)
    : FContext(std::move(Context)), FSsl(SSL_new(FContext->Handle())) {
    ERR_clear_error();
    BIO* bio = SocketMethod() ? BIO_new(SocketMethod()) : nullptr;
    if (!FSsl || !bio) {
        BIO_free(bio);
        ERR_clear_error();
        throw ETlsError("TLS could not be set up (out of memory)");
    }
    BIO_set_data(bio, new TBioState{Fd, -1});
    BIO_set_init(bio, 1);
    SSL* ssl = FSsl.get();
    SSL_set_bio(ssl, bio, bio);

    in_addr numeric{};
    in6_addr numeric6{};
    bool named = false;
    // An address is checked against the certificate's IP addresses and sent
    // without SNI, which names hosts only (RFC 6066).
    if (::inet_pton(AF_INET, PeerName.c_str(), &numeric) == 1 ||
        ::inet_pton(AF_INET6, PeerName.c_str(), &numeric6) == 1) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), PeerName.c_str()) == 1;
    } else {
        named = SSL_set_tlsext_host_name(ssl, PeerName.c_str()) == 1 &&
                SSL_set1_host(ssl, PeerName.c_str()) == 1;
    }
    if (!named) {
        ERR_clear_error();
        throw ETlsError("the name '" + PeerName + "' cannot be checked against a certificate");
    }

    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int rc = SSL_connect(ssl);
        if (rc == 1)
            break;
        const int systemError = errno;
        const int sslError = SSL_get_error(ssl, rc);
        short wait = 0;
        if (sslError == SSL_ERROR_WANT_READ)
            wait = POLLIN;
        else if (sslError == SSL_ERROR_WANT_WRITE)
            wait = POLLOUT;
        else {
            FFailed = true;
            throw ETlsError(HandshakeFailureText(ssl, PeerName, sslError, systemError));
        }
        const std::string stalled =
            "the TLS handshake did not finish within " + DurationText(LimitMs);
        const std::int64_t left = DeadlineMs - SteadyMs();
        if (left <= 0)
            throw ETlsError(stalled);
        const int events = PollSocket(Fd, wait, int(left), Abort);
        if (events < 0)
            throw ETlsError("the TLS handshake failed: " + SocketErrorText(errno));
        if (events == 0)
            throw ETlsError(stalled);
    }
}

TTlsSession::~TTlsSession() = default;

void TTlsSession::ReadFailed(int SslError, int SystemError) {
    const unsigned long code = TakeError();
    FFailed = true;
    // The end of the connection, announced or not, reads as closed.
    if (SslError == SSL_ERROR_ZERO_RETURN || (SslError == SSL_ERROR_SYSCALL && SystemError == 0) ||
        (SslError == SSL_ERROR_SSL && ERR_GET_LIB(code) == ERR_LIB_SSL &&
         ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
        FPeerClosed = true;
        // After the peer's close_notify ours may still be sent.
        FFailed = SslError != SSL_ERROR_ZERO_RETURN;
        return;
    }
    if (SslError == SSL_ERROR_SYSCALL) {
        FFailure = SocketErrorText(SystemError);
        return;
    }
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    FFailure = std::string("TLS error: ") + (reason ? reason : "unknown reason");
}

int TTlsSession::Read(void* Buffer, int Count, short& Wait) {
    if (!FFailure.empty())
        throw ESocketError(FFailure);
    if (FPeerClosed || Count <= 0)
        return 0;
    SSL* ssl = FSsl.get();
    auto* bytes = static_cast<char*>(Buffer);
    int total = 0;
    // One SSL_read gives at most one record: take what has arrived of the
    // following ones as well, as a plain read takes what the socket holds.
    while (total < Count) {
        ERR_clear_error();
        errno = 0;
        std::size_t got = 0;
        if (SSL_read_ex(ssl, bytes + total, std::size_t(Count - total), &got) == 1) {
            total += int(got);
            continue;
        }
        const int systemError = errno;
        const int sslError = SSL_get_error(ssl, 0);
        if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            if (total > 0)
                return total;
            Wait = sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            return -1;
        }
        ReadFailed(sslError, systemError);
        // What came before a failure is handed out first; the next read tells.
        if (total > 0 || FPeerClosed)
            return total;
        throw ESocketError(FFailure);
    }
    return total;
}

bool TTlsSession::Ready(short& Wait) {
    if (FPeerClosed || !FFailure.empty() || SSL_pending(FSsl.get()) > 0)
        return true;
    // Records that carry no data (session tickets) or have not arrived whole
    // leave the socket readable with nothing to read: look through them.
    SSL* ssl = FSsl.get();
    ERR_clear_error();
    errno = 0;
    char byte = 0;
    std::size_t got = 0;
    if (SSL_peek_ex(ssl, &byte, 1, &got) == 1)
        return true;
    const int systemError = errno;
    const int sslError = SSL_get_error(ssl, 0);
    if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        Wait = sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        return false;
    }
    ReadFailed(sslError, systemError);
    return true;
}

int TTlsSession::Write(const void* Buffer, int Count, short& Wait) {
    if (Count <= 0)
        return 0;
    if (!FFailure.empty())
        throw ESocketError(FFailure);
    if (FFailed)
        throw ESocketError("The TLS connection has failed.");
    SSL* ssl = FSsl.get();
    ERR_clear_error();
    errno = 0;
    std::size_t written = 0;
    if (SSL_write_ex(ssl, Buffer, std::size_t(Count), &written) == 1)
        return int(written);
    const int systemError = errno;
    const int sslError = SSL_get_error(ssl, 0);
    if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        Wait = sslError == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        return -1;
    }
    const unsigned long code = TakeError();
    FFailed = true;
    if (sslError == SSL_ERROR_SYSCALL)
        throw ESocketError(SocketErrorText(systemError ? systemError : EPIPE));
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    throw ESocketError(std::string("TLS error: ") + (reason ? reason : "unknown reason"));
}

std::string TTlsSession::Protocol() const {
    return SSL_get_version(FSsl.get());
}

void TTlsSession::Shutdown() noexcept {
    if (FFailed || (SSL_get_shutdown(FSsl.get()) & SSL_SENT_SHUTDOWN))
        return;
    ERR_clear_error();
    SSL_shutdown(FSsl.get());
    ERR_clear_error();
}
