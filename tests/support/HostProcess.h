#pragma once

// The real repair-history-host (from RH_BIN_DIR) run as a child process on one
// loopback address, port 10224; its standard error is collected as it comes.

#include <QByteArray>
#include <QProcess>
#include <QStringList>

class HostProcess {
public:
    HostProcess() = default;
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    ~HostProcess() { Stop(); }

    static QString Binary();

    // Starts the host and waits (bounded) until it listens; false when it
    // did not come up.
    bool Start(const QString& Address, const QStringList& Extra = {},
               const QProcessEnvironment& Environment = QProcessEnvironment::systemEnvironment());
    void Stop();
    // Everything the host has written to its standard error so far.
    QByteArray Pump();

    QProcess Process;
    QByteArray Log;
    // A command that runs the host, e.g. {"prlimit", "--nofile=64"}; empty runs it directly.
    QStringList Wrapper;
};
