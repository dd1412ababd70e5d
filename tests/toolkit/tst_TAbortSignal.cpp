/*
 * Exercises TAbortSignal through its flag, its pollable descriptor and the waits that watch it. A
 * raise has to set both the flag and the descriptor, and a clear has to drop both. The waiting
 * tests start a minute-long PollSocket in a second thread and expect ESocketAborted once the
 * signal is raised, from plain code or from a POSIX signal handler. The last test mixes both calls
 * in four threads and checks the state after joining them.
 */
#include "toolkit/SocketPoll.h"
#include "toolkit/TAbortSignal.h"

#include <QtTest>

#include <poll.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

namespace {

// A zero timeout makes poll report the present state without blocking, and nothing is read, so
// checking leaves the signal as it was.
bool Readable(const TAbortSignal& Signal) {
    pollfd pfd{Signal.Fd(), POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN);
}

// A signal handler gets no context argument, so it finds its target here. Set it before SIGUSR1
// can arrive, since the handler does not check for null.
TAbortSignal* HandlerSignal = nullptr;

void RaiseFromHandler(int) {
    HandlerSignal->Raise();
}

} // namespace

class TestTAbortSignal : public QObject {
    Q_OBJECT
private slots:
    void raiseAndClear() {
        TAbortSignal signal;
        QVERIFY(signal.Valid());
        QVERIFY(!signal.Raised());
        QVERIFY(!Readable(signal));
        QVERIFY(!signal.Clear());

        signal.Raise();
        signal.Raise();
        QVERIFY(signal.Raised());
        QVERIFY(Readable(signal));
        // One Clear drops however many raises came before it.
        QVERIFY(signal.Clear());
        QVERIFY(!signal.Raised());
        QVERIFY(!Readable(signal));
        QVERIFY(!signal.Clear());
    }

    // A wait that watches the signal ends at once, before and during.
    void waitsEndWhenRaised() {
        TAbortSignal signal;
        signal.Raise();
        QVERIFY_THROWS_EXCEPTION(ESocketAborted, PollSocket(-1, 0, 60000, &signal));
        signal.Clear();
        // Once cleared, the same wait runs out its 10 ms and returns 0.
        QCOMPARE(PollSocket(-1, 0, 10, &signal), 0);

        // 0 means still waiting, 1 aborted, 2 returned without an exception.
        std::atomic<int> outcome{0};
        std::thread waiter([&] {
            try {
                PollSocket(-1, 0, 60000, &signal);
                outcome = 2;
            } catch (const ESocketAborted&) {
                outcome = 1;
            }
        });
        // Gives the thread time to enter its wait, so that the raise arrives during it.
        QTest::qWait(50);
        QCOMPARE(outcome.load(), 0);
        const std::int64_t start = SteadyMs();
        signal.Raise();
        waiter.join();
        QVERIFY(SteadyMs() - start < 1000);
        QCOMPARE(outcome.load(), 1);
    }

    void raisedFromASignalHandler() {
        TAbortSignal signal;
        HandlerSignal = &signal;
        struct sigaction action {};
        action.sa_handler = RaiseFromHandler;
        struct sigaction before {};
        QCOMPARE(::sigaction(SIGUSR1, &action, &before), 0);
        std::atomic<bool> aborted{false};
        std::thread waiter([&] {
            try {
                PollSocket(-1, 0, 60000, &signal);
            } catch (const ESocketAborted&) {
                aborted = true;
            }
        });
        QTest::qWait(50);
        ::raise(SIGUSR1);
        // raise() returns after the handler has run in this thread, so the pointer can be reset
        // below.
        waiter.join();
        ::sigaction(SIGUSR1, &before, nullptr);
        HandlerSignal = nullptr;
        QVERIFY(aborted);
        QVERIFY(signal.Raised());
    }

    // Raises and clears from many threads at once leave the flag and the
    // eventfd in step once they are done: never the flag without the count.
    void racingRaisesAndClears() {
        TAbortSignal signal;
        for (int round = 0; round < 20; ++round) {
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&signal, t] {
                    for (int i = 0; i < 500; ++i) {
                        // Threads start out of step: at i = 0, threads 1 and 3 raise while 0 and 2
                        // clear.
                        if ((i + t) % 2)
                            signal.Raise();
                        else
                            signal.Clear();
                    }
                });
            for (auto& thread : threads)
                thread.join();
            // Either final state is valid, depending on which call came last.
            if (signal.Raised())
                QVERIFY(Readable(signal));
            signal.Clear();
            QVERIFY(!signal.Raised());
            QVERIFY(!Readable(signal));
        }
    }
};

QTEST_GUILESS_MAIN(TestTAbortSignal)
#include "tst_TAbortSignal.moc"
