/*
 * Checks when a TCaseTimer counts as expired, first on a clock the test moves by hand and then on
 * RunTimeClock. Set stores a deadline of clock plus milliseconds in 32-bit arithmetic, and the
 * timer has expired while the clock is strictly greater than it.
 */
#include "components/data/TCaseTimer.h"

#include "toolkit/RunTime.h"

#include <QtTest>

#include <cstdint>

class TestTCaseTimer : public QObject {
    Q_OBJECT
private slots:
    // The clock reads SetAt when Set runs and CheckAt when Expired is read.
    void deadline_data() {
        QTest::addColumn<quint32>("setAt");
        QTest::addColumn<quint32>("milliseconds");
        QTest::addColumn<quint32>("checkAt");
        QTest::addColumn<bool>("expired");
        QTest::newRow("set 0, same ms") << 500u << 0u << 500u << false;
        QTest::newRow("set 0, next ms") << 500u << 0u << 501u << true;
        QTest::newRow("set 1000, at deadline") << 500u << 1000u << 1500u << false;
        QTest::newRow("set 1000, past deadline") << 500u << 1000u << 1501u << true;
        QTest::newRow("set 1000, before") << 500u << 1000u << 700u << false;
        // 1 + 4294967295 wraps to a deadline of 0, which the clock at 1 has already passed.
        QTest::newRow("sum wraps: expired at once") << 1u << 4294967295u << 1u << true;
        // The deadline is 4294967295, the largest clock value, so the clock can never exceed it.
        QTest::newRow("set max at clock 0") << 0u << 4294967295u << 4000000000u << false;
        // The deadline is 4294967100; after the clock wraps to 5 it is below that again.
        QTest::newRow("clock wraps: passed deadline unexpired again")
            << 4294967000u << 100u << 5u << false;
    }
    void deadline() {
        QFETCH(quint32, setAt);
        QFETCH(quint32, milliseconds);
        QFETCH(quint32, checkAt);
        QFETCH(bool, expired);
        std::uint32_t now = setAt;
        // The lambda holds now by reference, so assigning to now moves the timer's clock.
        TCaseTimer timer(nullptr, [&now]() { return now; });
        timer.Set(milliseconds);
        now = checkAt;
        QCOMPARE(timer.Expired(), expired);
        QCOMPARE(timer.HasTimeExpired(), expired);
    }

    void newTimerHasExpiredOnceTheClockRuns() {
        std::uint32_t now = 0;
        TCaseTimer timer(nullptr, [&now]() { return now; });
        // An unset timer acts as if its deadline were 0: 0 is not past it, 1 is.
        QVERIFY(!timer.Expired());
        now = 1;
        QVERIFY(timer.Expired());
    }

    void runsOnTheRunTimeClock() {
        TCaseTimer timer(nullptr);
        // Waits for the clock to leave 0, where a new timer would not yet be expired.
        QTRY_VERIFY(RunTimeClock() > 0);
        QVERIFY(timer.Expired());
        // Setting an expired timer starts it afresh, here with an hour to run.
        timer.Set(3600 * 1000);
        QVERIFY(!timer.Expired());
        timer.Set(20);
        QTRY_VERIFY(timer.Expired());
    }
};

QTEST_GUILESS_MAIN(TestTCaseTimer)
#include "tst_TCaseTimer.moc"
