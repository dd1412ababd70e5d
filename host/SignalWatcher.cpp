/*
 * Passes a signal from its handler through a socket pair to a notifier in the event loop, which
 * then quits the application.
 */
#include "SignalWatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// At file scope because the handler receives only the signal number. It writes to Pipe[0] and the
// notifier watches Pipe[1]; -1 means not open.
int Pipe[2] = {-1, -1};
}

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    // The handler may only write a byte; the loop does the rest.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pipe) != 0)
        return;
    FNotifier = new QSocketNotifier(Pipe[1], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [] {
        char byte;
        [[maybe_unused]] const auto n = ::read(Pipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = &SignalWatcher::Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

SignalWatcher::~SignalWatcher() {
    // The default actions come back before the descriptors close, so the handler can't write to a
    // closed one.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    for (int& fd : Pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void SignalWatcher::Handler(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(Pipe[0], &byte, 1);
}
