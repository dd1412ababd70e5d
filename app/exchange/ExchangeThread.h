#pragma once

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class TQuickMsg;

// What one exchange left: the reply (or what the exchange left in place of
// the packet), the component's outcome, and the clock read right before and
// right after the call, on the thread that made it.
struct TExchangeOutcome {
    std::string Data;
    int Error = 0;
    std::string ErrorMsg;
    std::string ErrorDetail;
    // The TLS protocol the exchange's connection spoke ("TLSv1.3"), empty
    // when it was plain or no secure connection was set up.
    std::string TlsProtocol;
    std::uint32_t StartTicks = 0;
    std::uint32_t EndTicks = 0;
    // What the exchange raised instead of ending (e.g. no memory left for
    // the reply), or nothing.
    std::exception_ptr Raised;
};

// The blocking exchange of the query cycle, on a thread of its own so that
// the user-interface thread keeps its event loop: one long-lived worker that
// takes one exchange at a time through QuickMsg->ZORExchangeWithHost and
// hands the outcome back by the queued signal Finished. While an exchange
// runs the component belongs to the worker; other threads only Abort it.
class TExchangeThread : public QObject {
    Q_OBJECT
public:
    // How long destruction waits for an aborted exchange to end (the
    // component promises a tenth of this) before it gives up on the process.
    static constexpr int StopWaitMs = 2000;

    explicit TExchangeThread(TQuickMsg& QuickMsg, QObject* Parent = nullptr);
    // Aborts a running exchange and joins the worker.
    ~TExchangeThread() override;
    TExchangeThread(const TExchangeThread&) = delete;
    TExchangeThread& operator=(const TExchangeThread&) = delete;

    // Hands Data to the worker, which sends it and puts the reply in its
    // place; an abort raised before this call is dropped. False (and nothing
    // started) while an earlier exchange has not been taken back.
    bool Start(std::string Data);
    // From Start until the outcome has been taken back.
    bool Running() const { return FRunning; }
    // Ends the running exchange soon, with the component's abort code.
    void Abort();
    // After Finished: the outcome, moved out.
    TExchangeOutcome TakeOutcome();

signals:
    // An exchange has ended; emitted on the worker, delivered queued.
    void Finished();

private:
    void Run();

    TQuickMsg& FQuickMsg;
    bool FRunning = false; // the user-interface thread's own view

    std::mutex FLock;
    std::condition_variable FWake;
    std::optional<std::string> FJob;
    std::optional<TExchangeOutcome> FOutcome;
    bool FQuit = false;
    bool FExited = false;
    std::thread FThread;
};
