// The TLS module: every OpenSSL call of TTlsContext and TTlsSession, loaded by
// the toolkit on the first TLS connection (see TlsJobs.h).

#include "toolkit/TlsJobs.h"

#include "toolkit/TTlsSession.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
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

// The step for an error that only waits for the socket (tlsWantRead or
// tlsWantWrite, the error queue emptied); nothing for any other error.
std::optional<TTlsStep> WaitingStep(int SslError) {
    if (SslError != SSL_ERROR_WANT_READ && SslError != SSL_ERROR_WANT_WRITE)
        return std::nullopt;
    ERR_clear_error();
    return SslError == SSL_ERROR_WANT_READ ? tlsWantRead : tlsWantWrite;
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

// The cause of a failed handshake step; tlsSocketFailed when it is the
// socket's own error, which the toolkit words.
TTlsStep HandshakeFailure(SSL* Ssl, const std::string& PeerName, int SslError, int SystemError,
                          std::string& Failure) {
    const unsigned long code = TakeError();
    const TBioState& state = *State(SSL_get_rbio(Ssl));
    Failure.clear();
    if (SslError == SSL_ERROR_SSL && ERR_GET_LIB(code) == ERR_LIB_SSL &&
        ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
        const long result = SSL_get_verify_result(Ssl);
        if (result != X509_V_OK)
            Failure = VerifyFailureText(result, Ssl, PeerName);
    }
    if (!Failure.empty())
        return tlsFailed;
    if (PlainAnswer(state))
        Failure = "the host does not speak TLS";
    else if (SslError == SSL_ERROR_SSL && NoStrongSuite(Ssl, code))
        Failure = TTlsContext::NoStrongSuiteCause;
    else if (SslError == SSL_ERROR_ZERO_RETURN ||
             (SslError == SSL_ERROR_SYSCALL &&
              (SystemError == 0 || SystemError == ECONNRESET || SystemError == EPIPE)) ||
             (SslError == SSL_ERROR_SSL && ERR_GET_LIB(code) == ERR_LIB_SSL &&
              ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING))
        Failure = "the host closed the connection during the TLS handshake";
    else if (SslError == SSL_ERROR_SYSCALL)
        return tlsSocketFailed;
    else if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        Failure = std::string("the TLS handshake failed: ") + (reason ? reason : "unknown reason");
    } else
        Failure = "the TLS handshake failed";
    return tlsFailed;
}

// What a read or peek that gave nothing means.
TTlsStep ReadFailure(SSL* Ssl, int SystemError, std::string& Failure) {
    const int sslError = SSL_get_error(Ssl, 0);
    if (const std::optional<TTlsStep> waiting = WaitingStep(sslError))
        return *waiting;
    const unsigned long code = TakeError();
    // The end of the connection, announced or not, reads as closed.
    if (sslError == SSL_ERROR_ZERO_RETURN)
        return tlsClosedNotified;
    if ((sslError == SSL_ERROR_SYSCALL && SystemError == 0) ||
        (sslError == SSL_ERROR_SSL && ERR_GET_LIB(code) == ERR_LIB_SSL &&
         ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING))
        return tlsClosed;
    if (sslError == SSL_ERROR_SYSCALL)
        return tlsSocketFailed;
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    Failure = std::string("TLS error: ") + (reason ? reason : "unknown reason");
    return tlsFailed;
}

// The certificates and revocation lists of PEM text, added to Store; false
// when it holds no certificate.
bool AddPemCertificates(X509_STORE* Store, const char* Pem, std::size_t Bytes) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(Pem, int(Bytes)), &BIO_free);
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

const char* DefaultCAFile() {
    return X509_get_default_cert_file();
}

SSL_CTX* NewContext(const char* Pem, std::size_t Bytes, TTlsContextFault& Fault) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> made(SSL_CTX_new(TLS_client_method()),
                                                           &SSL_CTX_free);
    SSL_CTX* context = made.get();
    Fault = tlsContextMade;
    if (!context)
        Fault = tlsOutOfMemory;
    // Set here, not left to OpenSSL's defaults or the system's configuration,
    // which offer static RSA, DHE and CBC suites.
    else if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
             SSL_CTX_set_cipher_list(context, TTlsContext::Tls12Suites) != 1 ||
             SSL_CTX_set_ciphersuites(context, TTlsContext::Tls13Suites) != 1 ||
             SSL_CTX_set1_groups_list(context, TTlsContext::Groups) != 1)
        Fault = tlsNoStrongSuites;
    if (Fault != tlsContextMade) {
        ERR_clear_error();
        return nullptr;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Several records per read of the socket, as a plain read takes what is
    // there.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, ReadAheadBytes);
    if (!Pem) {
        if (SSL_CTX_set_default_verify_paths(context) != 1)
            Fault = tlsNoSystemStore;
    } else if (!AddPemCertificates(SSL_CTX_get_cert_store(context), Pem, Bytes))
        Fault = tlsNoCertificate;
    ERR_clear_error();
    return Fault == tlsContextMade ? made.release() : nullptr;
}

void FreeContext(SSL_CTX* Context) {
    SSL_CTX_free(Context);
}

SSL* NewConnection(SSL_CTX* Context, int Fd, const char* PeerName, std::string& Failure) {
    std::unique_ptr<SSL, decltype(&SSL_free)> made(SSL_new(Context), &SSL_free);
    ERR_clear_error();
    BIO* bio = SocketMethod() ? BIO_new(SocketMethod()) : nullptr;
    if (!made || !bio) {
        BIO_free(bio);
        ERR_clear_error();
        Failure = "TLS could not be set up (out of memory)";
        return nullptr;
    }
    BIO_set_data(bio, new TBioState{Fd, -1});
    BIO_set_init(bio, 1);
    SSL* ssl = made.get();
    SSL_set_bio(ssl, bio, bio);

    in_addr numeric{};
    in6_addr numeric6{};
    bool named = false;
    // An address is checked against the certificate's IP addresses and sent
    // without SNI, which names hosts only (RFC 6066).
    if (::inet_pton(AF_INET, PeerName, &numeric) == 1 ||
        ::inet_pton(AF_INET6, PeerName, &numeric6) == 1) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), PeerName) == 1;
    } else {
        named = SSL_set_tlsext_host_name(ssl, PeerName) == 1 && SSL_set1_host(ssl, PeerName) == 1;
    }
    if (!named) {
        ERR_clear_error();
        Failure =
            std::string("the name '") + PeerName + "' cannot be checked against a certificate";
        return nullptr;
    }
    return made.release();
}

void FreeConnection(SSL* Ssl) {
    SSL_free(Ssl);
}

TTlsStep Handshake(SSL* Ssl, const char* PeerName, int& SystemError, std::string& Failure) {
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_connect(Ssl);
    if (rc == 1)
        return tlsDone;
    SystemError = errno;
    const int sslError = SSL_get_error(Ssl, rc);
    if (const std::optional<TTlsStep> waiting = WaitingStep(sslError))
        return *waiting;
    return HandshakeFailure(Ssl, PeerName, sslError, SystemError, Failure);
}

TTlsStep Read(SSL* Ssl, void* Buffer, std::size_t Count, std::size_t& Got, int& SystemError,
              std::string& Failure) {
    ERR_clear_error();
    errno = 0;
    Got = 0;
    if (SSL_read_ex(Ssl, Buffer, Count, &Got) == 1)
        return tlsDone;
    SystemError = errno;
    return ReadFailure(Ssl, SystemError, Failure);
}

TTlsStep Peek(SSL* Ssl, int& SystemError, std::string& Failure) {
    ERR_clear_error();
    errno = 0;
    char byte = 0;
    std::size_t got = 0;
    if (SSL_peek_ex(Ssl, &byte, 1, &got) == 1)
        return tlsDone;
    SystemError = errno;
    return ReadFailure(Ssl, SystemError, Failure);
}

std::size_t Pending(SSL* Ssl) {
    const int pending = SSL_pending(Ssl);
    return pending > 0 ? std::size_t(pending) : 0;
}

TTlsStep Write(SSL* Ssl, const void* Buffer, std::size_t Count, std::size_t& Written,
               int& SystemError, std::string& Failure) {
    ERR_clear_error();
    errno = 0;
    Written = 0;
    if (SSL_write_ex(Ssl, Buffer, Count, &Written) == 1)
        return tlsDone;
    SystemError = errno;
    const int sslError = SSL_get_error(Ssl, 0);
    if (const std::optional<TTlsStep> waiting = WaitingStep(sslError))
        return *waiting;
    const unsigned long code = TakeError();
    if (sslError == SSL_ERROR_SYSCALL)
        return tlsSocketFailed;
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    Failure = std::string("TLS error: ") + (reason ? reason : "unknown reason");
    return tlsFailed;
}

const char* Protocol(SSL* Ssl) {
    return SSL_get_version(Ssl);
}

void Shutdown(SSL* Ssl) {
    if (SSL_get_shutdown(Ssl) & SSL_SENT_SHUTDOWN)
        return;
    ERR_clear_error();
    SSL_shutdown(Ssl);
    ERR_clear_error();
}

const TTlsJobs Jobs{TTlsJobs::CurrentVersion,
                    DefaultCAFile,
                    NewContext,
                    FreeContext,
                    NewConnection,
                    FreeConnection,
                    Handshake,
                    Read,
                    Peek,
                    Pending,
                    Write,
                    Protocol,
                    Shutdown};

} // namespace

extern "C" __attribute__((visibility("default"))) const TTlsJobs* rh_tls_jobs() {
    return &Jobs;
}
