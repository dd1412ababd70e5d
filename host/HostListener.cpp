/*
 * Opens a non-blocking TCP listening socket with plain system calls and passes accepted
 * descriptors to the OnAccepted callback. A socket notifier starts the accept loop, and its
 * enabled flag is the switch that the methods share: a full owner or a failing accept turns it
 * off, and Resume or the back-off timer turns it on again. Listen has to succeed first, since the
 * notifier exists only from then on.
 */
#include "HostListener.h"

#include <QNetworkInterface>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

HostListener::HostListener(QObject* parent) : QObject(parent) {
    FBackOffTimer.setSingleShot(true);
    // The accept loop runs only while the notifier is enabled, so it is switched on before the
    // direct call.
    connect(&FBackOffTimer, &QTimer::timeout, this, [this] {
        if (FNotifier)
            FNotifier->setEnabled(true);
        AcceptPending();
    });
}

HostListener::~HostListener() {
    // Goes before the close, so that the notifier never watches a descriptor number the system may
    // already have given out again.
    delete FNotifier;
    if (FDescriptor >= 0)
        ::close(FDescriptor);
}

bool HostListener::Listen(const QHostAddress& address, quint16 port, QString& error) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        // A link-local address such as fe80::1%eth0 means something only together with its
        // interface, so bind needs the index too.
        if (!address.scopeId().isEmpty())
            in6->sin6_scope_id =
                unsigned(QNetworkInterface::interfaceIndexFromName(address.scopeId()));
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        // toIPv4Address gives a number in host byte order, hence htonl; the IPv6 bytes above are
        // in network order already.
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in4;
    }

    const int descriptor =
        ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A restarted host may bind while connections of the last run are in TIME_WAIT.
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // "::" answers IPv4 clients as well, whatever the system's default; any other
    // IPv6 address only its own family.
    if (v6) {
        const int only = address == QHostAddress(QHostAddress::AnyIPv6) ? 0 : 1;
        ::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(descriptor, Backlog) != 0) {
        // Taken before the close, which may overwrite errno.
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(descriptor);
        return false;
    }
    // With port 0 the kernel picks a free port, so the real one is read back for Port().
    socklen_t boundLength = sizeof storage;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &boundLength);
    FPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);

    // The members change only after every step has succeeded; a failed Listen leaves them as they
    // were.
    FDescriptor = descriptor;
    FNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Read);
    connect(FNotifier, &QSocketNotifier::activated, this, &HostListener::AcceptPending);
    return true;
}

void HostListener::Resume() {
    if (!FNotifier || FNotifier->isEnabled() || (Admits && !Admits()))
        return;
    FBackOffTimer.stop();
    // No accept happens inside the caller: waiting connections keep the socket readable, so the
    // event loop fires the notifier next.
    FNotifier->setEnabled(true);
}

void HostListener::AcceptPending() {
    while (FNotifier && FNotifier->isEnabled()) {
        // Asked before every accept, because the connection just handed over may have taken the
        // last place.
        if (Admits && !Admits()) {
            // The kernel keeps newcomers in the backlog until Resume.
            FNotifier->setEnabled(false);
            return;
        }
        const int descriptor =
            ::accept4(FDescriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            FBackOffMs = 0;
            if (OnAccepted)
                OnAccepted(descriptor);
            else
                ::close(descriptor);
            continue;
        }
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two values differ, since equal case labels are an error.
        case EWOULDBLOCK:
#endif
            return;
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM: // a firewall refused this one; the next may pass
            continue;
        default:
            // EMFILE, ENFILE, ENOBUFS, ENOMEM and anything unforeseen: the queue still
            // holds the connection, so retrying now would only fail again.
            BackOff(errno);
            return;
        }
    }
}

void HostListener::BackOff(int error) {
    // Successive failures wait 20, 40, 80, 160, 320 and 640 ms, then 1000 (1280 is capped) until
    // an accept succeeds and resets the value to 0.
    FBackOffMs = FBackOffMs == 0 ? FirstBackOffMs : qMin(FBackOffMs * 2, MaxBackOffMs);
    if (!FLastReport.isValid() || FLastReport.hasExpired(ReportEveryMs)) {
        FLastReport.start();
        std::fprintf(stderr, "repair-history-host: cannot accept: %s; trying again shortly\n",
                     std::strerror(error));
        std::fflush(stderr);
    }
    // The connection still in the queue keeps the socket readable, so an enabled notifier would
    // fire again at once.
    FNotifier->setEnabled(false);
    FBackOffTimer.start(FBackOffMs);
}
