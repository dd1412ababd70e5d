/*
 * Turns SIGINT and SIGTERM into bytes in a pipe that the Qt event loop reads. The constructor
 * opens the pipe and installs the handler, Watch attaches a notifier to the read end, and Drain
 * passes each byte to OnSignal. The pipe and the exit mode are globals because a signal handler is
 * given no object.
 */
#include "app/TermSignals.h"

#include "net/TQuickMsg.h"

#include <QSocketNotifier>

#include <atomic>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Shared with the signal handler, which may only touch these.
volatile std::sig_atomic_t LastSignal = 0;
int WakeFds[2] = {-1, -1};
std::atomic<const TQuickMsg*> IdleExchange{nullptr};
volatile std::sig_atomic_t ExitAlways = 0;

void OnTermSignal(int Signal) {
    const TQuickMsg* exchange = IdleExchange.load(std::memory_order_acquire);
    // _exit runs no destructors or atexit handlers; SIGTERM, for example, gives status 128 + 15 =
    // 143.
    if (ExitAlways || (exchange && exchange->Phase() == epIdle))
        ::_exit(TTermSignals::ExitStatus(Signal));
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    LastSignal = Signal;
    const unsigned char byte = static_cast<unsigned char>(Signal);
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(WakeFds[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

TTermSignals::TTermSignals() {
    LastSignal = 0;
    // Non-blocking at both ends: the handler must not hang on a full pipe, and Drain's loop ends
    // when the pipe is empty.
    if (::pipe2(WakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        WakeFds[0] = WakeFds[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnTermSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &FOldInt);
    ::sigaction(SIGTERM, &action, &FOldTerm);
}

TTermSignals::~TTermSignals() {
    ExitAtOnceOutside(nullptr);
    FNotifier.reset();
    // Without a pipe the handlers were not installed, so there is nothing to restore.
    if (WakeFds[0] < 0)
        return;
    ::sigaction(SIGINT, &FOldInt, nullptr);
    ::sigaction(SIGTERM, &FOldTerm, nullptr);
    ::close(WakeFds[0]);
    ::close(WakeFds[1]);
    WakeFds[0] = WakeFds[1] = -1;
}

void TTermSignals::Watch() {
    if (WakeFds[0] < 0 || FNotifier)
        return;
    // A signal noted before this call still has its byte in the pipe, so it activates the notifier
    // once the loop runs.
    FNotifier = std::make_unique<QSocketNotifier>(WakeFds[0], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
}

void TTermSignals::ExitAtOnceOutside(const TQuickMsg* Exchange, bool Always) {
    ExitAlways = Always;
    IdleExchange.store(Exchange, std::memory_order_release);
}

int TTermSignals::Received() {
    return LastSignal;
}

void TTermSignals::Drain() {
    unsigned char bytes[16];
    ssize_t got;
    while ((got = ::read(WakeFds[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < got; ++i)
            if (OnSignal)
                OnSignal(bytes[i]);
}
