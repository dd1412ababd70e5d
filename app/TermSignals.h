#pragma once

#include <QObject>

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;
class TQuickMsg;

// SIGINT and SIGTERM turned into an event of the event loop: while an
// instance lives, the two signals no longer end the process at once; the
// handler only notes the signal and wakes the loop, which then runs OnSignal
// on the user-interface thread. The dispositions found at construction come
// back at destruction. One instance at a time.
class TTermSignals : public QObject {
    Q_OBJECT
public:
    TTermSignals();
    ~TTermSignals() override;
    TTermSignals(const TTermSignals&) = delete;
    TTermSignals& operator=(const TTermSignals&) = delete;

    // Starts watching in the event loop (a QCoreApplication must exist).
    void Watch();
    // The last signal that arrived, 0 when none has.
    static int Received();
    // While Exchange is given, a signal that arrives while it runs no
    // exchange (so holds no lock and no connection) ends the process at once
    // with ExitStatus; with Always, every signal does. Null: the signals are
    // noted as above again.
    static void ExitAtOnceOutside(const TQuickMsg* Exchange, bool Always = false);
    // The exit status a shell gives for a process ended by Signal.
    static int ExitStatus(int Signal) { return 128 + Signal; }

    std::function<void(int Signal)> OnSignal;

private:
    void Drain();

    struct sigaction FOldInt {};
    struct sigaction FOldTerm {};
    std::unique_ptr<QSocketNotifier> FNotifier;
};
