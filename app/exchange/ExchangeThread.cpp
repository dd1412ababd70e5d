/*
 * Runs blocking host exchanges one at a time on a worker thread that is created by the first Start
 * and then reused. Start leaves the request in FJob, Run exchanges it and leaves the result in
 * FOutcome, and TakeOutcome collects it after Finished. FLock guards these slots and the quit and
 * exit flags; FRunning stays outside it, as the worker never touches it.
 */
#include "app/exchange/ExchangeThread.h"

#include "net/TQuickMsg.h"
#include "toolkit/RunTime.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

TExchangeThread::TExchangeThread(TQuickMsg& QuickMsg, QObject* Parent)
    : QObject(Parent), FQuickMsg(QuickMsg) {}

TExchangeThread::~TExchangeThread() {
    if (!FThread.joinable())
        return;
    std::unique_lock lock(FLock);
    FQuit = true;
    // An outcome not yet taken means the exchange has already ended, so there is nothing to abort.
    const bool busy = FRunning && !FOutcome;
    lock.unlock();
    FWake.notify_all();
    if (busy)
        FQuickMsg.Abort();
    lock.lock();
    // std::thread::join has no timeout, so the bounded wait is on FExited, which Run sets last.
    if (!FWake.wait_for(lock, std::chrono::milliseconds(StopWaitMs), [this] { return FExited; })) {
        // The worker still uses the component that is about to go: ending the
        // process is the only way that neither hangs nor crashes.
        std::fputs("repair-history: the host exchange did not end when aborted; ending at once\n",
                   stderr);
        std::_Exit(1);
    }
    lock.unlock();
    FThread.join();
}

bool TExchangeThread::Start(std::string Data) {
    if (FRunning)
        return false;
    if (!FThread.joinable())
        FThread = std::thread([this] { Run(); });
    // Must come before the job is handed over: clearing later could wipe out an Abort meant for
    // this exchange.
    FQuickMsg.ClearAbort();
    {
        std::lock_guard lock(FLock);
        FJob = std::move(Data);
        FOutcome.reset();
    }
    FRunning = true;
    FWake.notify_all();
    return true;
}

void TExchangeThread::Abort() {
    if (FRunning)
        FQuickMsg.Abort();
}

TExchangeOutcome TExchangeThread::TakeOutcome() {
    std::lock_guard lock(FLock);
    // With no outcome yet, FRunning stays set and Start keeps refusing.
    if (!FOutcome)
        return {};
    TExchangeOutcome outcome = std::move(*FOutcome);
    FOutcome.reset();
    FRunning = false;
    return outcome;
}

void TExchangeThread::Run() {
    std::unique_lock lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FQuit || FJob; });
        // Quitting wins over a job still waiting, which is dropped unsent.
        if (FQuit)
            break;
        std::string data = std::move(*FJob);
        FJob.reset();
        // Held during the exchange, the lock would block the destructor before it could abort.
        lock.unlock();

        TExchangeOutcome outcome;
        try {
            outcome.StartTicks = RunTimeClock();
            FQuickMsg.ZORExchangeWithHost(data);
            outcome.EndTicks = RunTimeClock();
            outcome.Error = FQuickMsg.Error();
            outcome.ErrorMsg = FQuickMsg.ErrorMsg();
            outcome.ErrorDetail = FQuickMsg.ErrorDetail();
            outcome.TlsProtocol = FQuickMsg.TlsProtocol();
            outcome.Data = std::move(data);
        } catch (...) {
            // Raised again on the user-interface thread, where a handler's
            // error is shown.
            outcome.Raised = std::current_exception();
        }

        lock.lock();
        FOutcome = std::move(outcome);
        lock.unlock();
        emit Finished();
        lock.lock();
    }
    FExited = true;
    lock.unlock();
    FWake.notify_all();
}
