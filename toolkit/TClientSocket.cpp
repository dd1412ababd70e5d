#include "toolkit/TClientSocket.h"

#include "toolkit/TTlsSession.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

// Names under the "invalid" domain never resolve (RFC 6761): they are
// refused at once, without asking a name server.
bool ReservedInvalid(std::string Name) {
    if (!Name.empty() && Name.back() == '.')
        Name.pop_back();
    for (auto& c : Name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    constexpr std::string_view suffix = ".invalid";
    return Name == "invalid" ||
           (Name.size() > suffix.size() &&
            std::string_view(Name).substr(Name.size() - suffix.size()) == suffix);
}

// One name lookup, shared by the waiting thread and the thread that runs
// getaddrinfo: whichever lets go last frees it, so a wait that gave up (time
// limit, abort) never waits for the lookup to end.
struct TLookup {
    std::mutex Lock;
    int Code = EAI_AGAIN;
    int SystemCode = 0;
    in_addr Address{};
    TSocketHandle Done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

void RunLookup(TLookup& Lookup, const std::string& Name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(Name.c_str(), nullptr, &hints, &found);
    const int systemCode = errno;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    std::lock_guard guard(Lookup.Lock);
    Lookup.Code = rc == 0 && found == nullptr ? EAI_NONAME : rc;
    Lookup.SystemCode = systemCode;
    if (Lookup.Code == 0)
        Lookup.Address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
}

in_addr ResolveHost(const std::string& Name, int TimeoutMs, const TAbortSignal* Abort) {
    if (ReservedInvalid(Name))
        throw ESocketError(TClientSocket::LookupFailureText(EAI_NONAME, Name));
    if (Abort && Abort->Raised())
        throw ESocketAborted();

    // A dotted address needs no lookup.
    in_addr numeric{};
    if (::inet_aton(Name.c_str(), &numeric) != 0)
        return numeric;

    // getaddrinfo cannot be interrupted, so it runs on a thread of its own
    // while this one waits for it, for the time limit and for the abort.
    auto lookup = std::make_shared<TLookup>();
    bool waited = false;
    if (lookup->Done.Valid()) {
        try {
            std::thread([lookup, Name] {
                RunLookup(*lookup, Name);
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto written = ::write(lookup->Done.Get(), &one, sizeof one);
            }).detach();
            waited = true;
        } catch (const std::system_error&) {
        }
    }
    if (waited) {
        const int events = PollSocket(lookup->Done.Get(), POLLIN, TimeoutMs, Abort);
        if (events == 0)
            throw ESocketError("Host name '" + Name + "' could not be looked up within " +
                               TClientSocket::DurationText(TimeoutMs));
        if (events < 0)
            throw ESocketError(SocketErrorText(errno));
    } else {
        // No thread to spare: look up here, bounded only by the resolver's
        // own limits.
        RunLookup(*lookup, Name);
    }
    std::lock_guard guard(lookup->Lock);
    if (lookup->Code == EAI_SYSTEM)
        throw ESocketError("Host name '" + Name + "' could not be looked up (" +
                           SocketErrorText(lookup->SystemCode) + ")");
    if (lookup->Code != 0)
        throw ESocketError(TClientSocket::LookupFailureText(lookup->Code, Name));
    return lookup->Address;
}

in_addr ParseAddress(const std::string& Text) {
    in_addr addr{};
    if (::inet_pton(AF_INET, Text.c_str(), &addr) != 1)
        throw ESocketError("Not a dotted IPv4 address: " + Text);
    return addr;
}

std::string PeerText(const sockaddr_in& Peer) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &Peer.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(Peer.sin_port));
}

} // namespace

TClientSocket::TClientSocket(QObject* Owner) : TComponent(Owner) {
    FSocket.FAbort = &FAbortSignal;
}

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

std::string TClientSocket::ConnectFailureText(int Code, const std::string& Peer) {
    if (Code == ECONNREFUSED)
        return "Connection refused by " + Peer;
    return SocketErrorText(Code);
}

std::string TClientSocket::LookupFailureText(int Code, const std::string& Name) {
    const std::string name = "Host name '" + Name + "'";
    switch (Code) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return name + " not found";
    case EAI_AGAIN:
        return name + " could not be looked up (no answer from a name server)";
    case EAI_FAIL:
        return name + " could not be looked up (the name server failed)";
    case EAI_MEMORY:
        return name + " could not be looked up (out of memory)";
    default:
        return name + " could not be looked up (" + ::gai_strerror(Code) + ")";
    }
}

std::string TClientSocket::DurationText(int Ms) {
    if (Ms > 0 && Ms % 1000 == 0)
        return std::to_string(Ms / 1000) + " s";
    return std::to_string(Ms) + " ms";
}

void TClientSocket::Open() {
    if (FSocket.Connected())
        return;
    if (FAbortSignal.Raised())
        throw ESocketAborted();
    if (FPort < 1 || FPort > 65535)
        throw ESocketError("No valid port: " + std::to_string(FPort));
    // A CA file that cannot be read fails before anything goes out.
    std::shared_ptr<TTlsContext> tlsContext = FTls ? TlsContext() : nullptr;

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(FPort));
    // The certificate must be made out to the name or address connected to.
    std::string peerName;
    if (FUseHost && !FHost.empty()) {
        peer.sin_addr = ResolveHost(FHost, FConnectTimeout, &FAbortSignal);
        peerName = FHost;
    } else if (!FAddress.empty()) {
        peer.sin_addr = ParseAddress(FAddress);
        peerName = FAddress;
    } else if (!FHost.empty()) {
        peer.sin_addr = ResolveHost(FHost, FConnectTimeout, &FAbortSignal);
        peerName = FHost;
    } else
        throw ESocketError("No host or address to connect to.");
    if (!peerName.empty() && peerName.back() == '.')
        peerName.pop_back();

    // Non-blocking from the start, so the connect can be given a time limit;
    // the stream waits with poll as well.
    TSocketHandle handle(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!handle.Valid())
        throw ESocketError("Cannot create a socket: " + SocketErrorText(errno));

    // The handshake has what the connect leaves of the one limit.
    const std::int64_t deadline = SteadyMs() + FConnectTimeout;
    if (::connect(handle.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            throw ESocketError(ConnectFailureText(errno, PeerText(peer)));
        const int events = PollSocket(handle.Get(), POLLOUT, FConnectTimeout, &FAbortSignal);
        if (events < 0)
            throw ESocketError(SocketErrorText(errno));
        if (events == 0)
            throw ESocketError("No answer to the connection request within " +
                               DurationText(FConnectTimeout));
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(handle.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
            throw ESocketError(ConnectFailureText(error, PeerText(peer)));
    }
    std::unique_ptr<TTlsSession> session;
    if (tlsContext)
        session = std::make_unique<TTlsSession>(std::move(tlsContext), handle.Get(), peerName,
                                                deadline, FConnectTimeout, &FAbortSignal);
    FSocket.FHandle = std::move(handle);
    FSocket.FTls = std::move(session);
    FSocket.FClientType = FClientType;
}

std::shared_ptr<TTlsContext> TClientSocket::TlsContext() {
    if (!FTlsContext || FTlsContext->CAFile() != FCAFile || !FTlsContext->Current())
        FTlsContext = std::make_shared<TTlsContext>(FCAFile);
    return FTlsContext;
}

void TClientSocket::Close() {
    if (FSocket.FTls)
        FSocket.FTls->Shutdown();
    FSocket.FTls.reset();
    FSocket.FHandle.Reset();
}

void TClientSocket::CloseWithReset() {
    if (FSocket.FHandle.Valid()) {
        const linger hard{1, 0};
        ::setsockopt(FSocket.FHandle.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    FSocket.FTls.reset();
    FSocket.FHandle.Reset();
}
