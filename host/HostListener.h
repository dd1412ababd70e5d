#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>

class QSocketNotifier;

// The listening socket and its accept loop. It accepts only while its owner admits one
// more connection, and when the process or the system has no descriptor or memory to
// spare it backs off (growing, bounded) instead of retrying at once. Qt's own server
// retries a failing accept from its notifier without telling anyone, which spins a core
// at the descriptor limit; so the host accepts by itself.
class HostListener : public QObject {
    Q_OBJECT
public:
    static constexpr int Backlog = 4096;
    static constexpr int FirstBackOffMs = 20;
    static constexpr int MaxBackOffMs = 1000;
    // A host at its descriptor limit says so once in this time, not at every attempt.
    static constexpr int ReportEveryMs = 10000;

    explicit HostListener(QObject* parent = nullptr);
    ~HostListener() override;
    HostListener(const HostListener&) = delete;
    HostListener& operator=(const HostListener&) = delete;

    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 Port() const { return FPort; }

    // Whether the owner takes one more connection now.
    std::function<bool()> Admits;
    // Receives each accepted descriptor (non-blocking, close-on-exec) and owns it from then.
    std::function<void(int descriptor)> OnAccepted;

    // The owner admits again (a connection ended, held bytes were freed): accept at once,
    // without waiting for a running back-off to end.
    void Resume();

private:
    void AcceptPending();
    void BackOff(int error);

    int FDescriptor = -1;
    quint16 FPort = 0;
    QSocketNotifier* FNotifier = nullptr;
    QTimer FBackOffTimer;
    int FBackOffMs = 0;
    QElapsedTimer FLastReport;
};
