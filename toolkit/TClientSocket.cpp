#include "toolkit/TClientSocket.h"

#include "toolkit/SocketAddress.h"
#include "toolkit/TTlsSession.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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
    std::vector<TSocketAddress> Addresses;
    TSocketHandle Done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

// Every address of Name for both families, each once, in the resolver's order.
int LookUp(const std::string& Name, int Port, std::vector<TSocketAddress>& Addresses,
           int& SystemCode) {
    if (const ResolverSeam::Resolver seam = ResolverSeam::Current()) {
        std::vector<std::string> texts;
        const int rc = seam(Name, texts);
        for (const auto& text : texts)
            if (const auto address = NumericAddress(text, Port))
                Addresses.push_back(*address);
        return rc;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(Name.c_str(), nullptr, &hints, &found);
    SystemCode = errno;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    for (const addrinfo* at = rc == 0 ? found : nullptr; at; at = at->ai_next) {
        if ((at->ai_family != AF_INET && at->ai_family != AF_INET6) ||
            at->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        TSocketAddress address;
        std::memcpy(&address.Storage, at->ai_addr, at->ai_addrlen);
        address.Length = at->ai_addrlen;
        if (address.Family() == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&address.Storage)->sin6_port =
                htons(std::uint16_t(Port));
        else
            reinterpret_cast<sockaddr_in*>(&address.Storage)->sin_port = htons(std::uint16_t(Port));
        bool seen = false;
        for (const auto& other : Addresses)
            seen = seen || (other.Length == address.Length &&
                            std::memcmp(&other.Storage, &address.Storage, address.Length) == 0);
        if (!seen)
            Addresses.push_back(address);
    }
    return rc;
}

void RunLookup(TLookup& Lookup, const std::string& Name, int Port) {
    std::vector<TSocketAddress> addresses;
    int systemCode = 0;
    const int rc = LookUp(Name, Port, addresses, systemCode);
    std::lock_guard guard(Lookup.Lock);
    Lookup.Code = rc == 0 && addresses.empty() ? EAI_NONAME : rc;
    Lookup.SystemCode = systemCode;
    Lookup.Addresses = std::move(addresses);
}

std::string NotAnAddressText(const std::string& Text) {
    if (LooksLikeIPv6(Text)) {
        const std::string why = IPv6Refusal(Text);
        if (!why.empty())
            return "Not an IPv6 address: " + Text + " (" + why + ")";
        return "No network interface '" + Text.substr(Text.find('%') + 1) + "' for " + Text;
    }
    if (LooksLikeIPv4(Text))
        return "Not a dotted IPv4 address: " + Text + " (" + IPv4Refusal(Text) + ")";
    return "Not a dotted IPv4 or an IPv6 address: " + Text;
}

std::vector<TSocketAddress> ResolveHost(const std::string& Name, int Port, int TimeoutMs,
                                        const TAbortSignal* Abort) {
    if (ReservedInvalid(Name))
        throw ESocketError(TClientSocket::LookupFailureText(EAI_NONAME, Name));
    if (Abort && Abort->Raised())
        throw ESocketAborted();

    // A dotted address or an IPv6 literal needs no lookup; no name has a colon.
    // A text the resolver would read as an address in a lenient form
    // (0x7f.0.0.1, 127.1) is refused as the address it looks like, the same
    // whether it came as a name or as an address.
    if (LooksLikeIPv6(Name) || LooksLikeIPv4(Name)) {
        if (const auto address = NumericAddress(Name, Port))
            return {*address};
        throw ESocketError(NotAnAddressText(Name));
    }

    // getaddrinfo cannot be interrupted, so it runs on a thread of its own
    // while this one waits for it, for the time limit and for the abort.
    auto lookup = std::make_shared<TLookup>();
    bool waited = false;
    if (lookup->Done.Valid()) {
        try {
            std::thread([lookup, Name, Port] {
                RunLookup(*lookup, Name, Port);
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
        RunLookup(*lookup, Name, Port);
    }
    std::lock_guard guard(lookup->Lock);
    if (lookup->Code == EAI_SYSTEM)
        throw ESocketError("Host name '" + Name + "' could not be looked up (" +
                           SocketErrorText(lookup->SystemCode) + ")");
    if (lookup->Code != 0)
        throw ESocketError(TClientSocket::LookupFailureText(lookup->Code, Name));
    return InterleaveFamilies(lookup->Addresses);
}

// One connection attempt of a race, and what became of it.
struct TAttempt {
    TSocketAddress Address;
    TSocketHandle Handle;
    // Empty while the attempt runs or has won.
    std::string Failure;
    bool TimedOut = false;
    bool Started = false;
};

// Starts a non-blocking connect; false with the attempt's failure when it
// failed at once. Connected tells a connect that completed at once.
bool StartAttempt(TAttempt& Attempt, bool& Connected) {
    Attempt.Started = true;
    Connected = false;
    // Non-blocking from the start, so the connect can be given a time limit;
    // the stream waits with poll as well.
    Attempt.Handle.Reset(
        ::socket(Attempt.Address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!Attempt.Handle.Valid()) {
        Attempt.Failure = "Cannot create a socket: " + SocketErrorText(errno);
        return false;
    }
    if (::connect(Attempt.Handle.Get(), Attempt.Address.Get(), Attempt.Address.Length) == 0) {
        Connected = true;
        return true;
    }
    if (errno == EINPROGRESS || errno == EINTR)
        return true;
    Attempt.Failure = TClientSocket::ConnectFailureText(errno, Attempt.Address.Text());
    Attempt.Handle.Reset();
    return false;
}

// The cause of a failed connect: one address's own cause as it always read,
// several addresses' each with the address it belongs to.
std::string RaceFailureText(const std::vector<TAttempt>& Attempts, int LimitMs) {
    const std::string limit = TClientSocket::DurationText(LimitMs);
    if (Attempts.size() == 1)
        return Attempts[0].TimedOut || !Attempts[0].Started
                   ? "No answer to the connection request within " + limit
                   : Attempts[0].Failure;
    std::string text;
    for (const auto& attempt : Attempts) {
        if (!text.empty())
            text += "; ";
        const std::string peer = attempt.Address.Text();
        if (!attempt.Started)
            text += "no time left to try " + peer + " within " + limit;
        else if (attempt.TimedOut)
            text += "no answer from " + peer + " within " + limit;
        else if (attempt.Failure.find(peer) != std::string::npos)
            text += attempt.Failure;
        else
            text += attempt.Failure + " (" + peer + ")";
    }
    return text;
}

} // namespace

TSocketHandle TClientSocket::ConnectFirst(const std::vector<TSocketAddress>& Addresses, int LimitMs,
                                          std::int64_t DeadlineMs, const TAbortSignal* Abort) {
    std::vector<TAttempt> attempts(Addresses.size());
    for (std::size_t i = 0; i < Addresses.size(); ++i)
        attempts[i].Address = Addresses[i];
    std::size_t next = 0;
    std::int64_t nextStart = SteadyMs();
    std::vector<std::size_t> running;
    std::vector<pollfd> fds;
    for (;;) {
        const std::int64_t now = SteadyMs();
        // The next attempt starts when the delay is over or nothing runs.
        while (next < attempts.size() && now < DeadlineMs &&
               (now >= nextStart || running.empty())) {
            TAttempt& attempt = attempts[next++];
            bool connected = false;
            if (!StartAttempt(attempt, connected)) {
                nextStart = now;
                continue;
            }
            if (connected)
                return std::move(attempt.Handle);
            running.push_back(std::size_t(&attempt - attempts.data()));
            nextStart = now + AttemptDelayMs;
        }
        if (running.empty() && (next == attempts.size() || now >= DeadlineMs))
            break;
        if (now >= DeadlineMs) {
            for (const std::size_t i : running)
                attempts[i].TimedOut = true;
            break;
        }

        fds.clear();
        for (const std::size_t i : running)
            fds.push_back(pollfd{attempts[i].Handle.Get(), POLLOUT, 0});
        std::int64_t wake = DeadlineMs;
        if (next < attempts.size())
            wake = std::min(wake, nextStart);
        // Every handle closes as the vector goes, whichever way this ends.
        if (PollSockets(fds.data(), int(fds.size()), int(std::max<std::int64_t>(wake - now, 0)),
                        Abort) < 0)
            throw ESocketError(SocketErrorText(errno));
        std::vector<std::size_t> stillRunning;
        for (std::size_t k = 0; k < running.size(); ++k) {
            TAttempt& attempt = attempts[running[k]];
            if (fds[k].revents == 0) {
                stillRunning.push_back(running[k]);
                continue;
            }
            // Writable with no error or hang-up is connected (Linux sets
            // POLLERR on a failed connect); anything else asks for the cause.
            int error = 0;
            socklen_t length = sizeof error;
            if (fds[k].revents != POLLOUT &&
                ::getsockopt(attempt.Handle.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error == 0)
                return std::move(attempt.Handle);
            attempt.Failure = ConnectFailureText(error, attempt.Address.Text());
            attempt.Handle.Reset();
            // A failure starts the next attempt at once.
            nextStart = SteadyMs();
        }
        running = std::move(stillRunning);
    }
    throw ESocketError(RaceFailureText(attempts, LimitMs));
}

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
    return ::DurationText(Ms);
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

    // The certificate must be made out to the name or address connected to.
    std::string peerName;
    std::vector<TSocketAddress> addresses;
    const bool byHost = FUseHost ? !FHost.empty() : FAddress.empty() && !FHost.empty();
    if (byHost) {
        addresses = ResolveHost(FHost, FPort, FConnectTimeout, &FAbortSignal);
        peerName = BareAddress(FHost);
    } else if (!FAddress.empty()) {
        const auto address = NumericAddress(FAddress, FPort);
        if (!address)
            throw ESocketError(NotAnAddressText(FAddress));
        addresses = {*address};
        peerName = BareAddress(FAddress);
    } else
        throw ESocketError("No host or address to connect to.");
    if (!peerName.empty() && peerName.back() == '.')
        peerName.pop_back();

    // The handshake has what the connect leaves of the one limit.
    const std::int64_t deadline = SteadyMs() + FConnectTimeout;
    TSocketHandle handle = ConnectFirst(addresses, FConnectTimeout, deadline, &FAbortSignal);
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
