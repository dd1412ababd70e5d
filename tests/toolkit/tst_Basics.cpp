/*
 * Checks the toolkit's string helpers at and beyond the edges of a text, then its random numbers,
 * clock and timer. Qt Test runs each test that has a matching _data method once per row of that
 * table. Tests run in the order they are declared, which matters for the random one because the
 * generator's state is shared by the whole process.
 */
#include "toolkit/RunTime.h"
#include "toolkit/TTimer.h"
#include "toolkit/TextOps.h"

#include <QtTest>

class TestBasics : public QObject {
    Q_OBJECT
private slots:
    void copy_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("middle") << "abcdef" << 2 << 3 << "bcd";
        // Positions count from 1, so only "ef" remains from position 5 and the count of 10 is cut
        // to 2.
        QTest::newRow("cut at end") << "abcdef" << 5 << 10 << "ef";
        QTest::newRow("pos 0") << "abc" << 0 << 2 << "";
        QTest::newRow("pos beyond") << "abc" << 4 << 1 << "";
        QTest::newRow("negative count") << "abc" << 1 << -1 << "";
        QTest::newRow("empty text") << "" << 1 << 1 << "";
    }
    void copy()
    {
        QFETCH(QString, text);
        QFETCH(int, pos);
        QFETCH(int, count);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(Copy(text.toStdString(), pos, count)), expected);
    }

    void deleteText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("middle") << "abcdef" << 2 << 3 << "aef";
        QTest::newRow("cut at end") << "abcdef" << 5 << 10 << "abcd";
        // Position 0 is not treated as 1: nothing is deleted, just as Copy returns nothing for it.
        QTest::newRow("pos 0") << "abc" << 0 << 2 << "abc";
        QTest::newRow("pos beyond") << "abc" << 4 << 1 << "abc";
        QTest::newRow("negative count") << "abc" << 1 << -2 << "abc";
    }
    void deleteText()
    {
        QFETCH(QString, text);
        QFETCH(int, pos);
        QFETCH(int, count);
        QFETCH(QString, expected);
        std::string s = text.toStdString();
        Delete(s, pos, count);
        QCOMPARE(QString::fromStdString(s), expected);
    }

    void pos()
    {
        // "c" occurs at 3 and 6, and the first is reported; 0 means not found.
        QCOMPARE(Pos("c", "abcabc"), 3);
        QCOMPARE(Pos("x", "abc"), 0);
        QCOMPARE(Pos("abc", "ab"), 0);
        QCOMPARE(IntToStr(-12), std::string("-12"));
        QCOMPARE(IntToStr(0), std::string("0"));
    }

    void randomIsTheSameInEveryProcess()
    {
        // std::minstd_rand from its default seed: 48271 is its first value.
        // Other tests in this process must not have drawn before this one.
        const int first = RunTimeRandom();
        // The default seed is 1 and each step multiplies by 48271 modulo 2147483647, so the first
        // value is the multiplier itself.
        QCOMPARE(first, 48271);
        QVERIFY(RunTimeRandom() >= 0);
    }

    void clockCountsWallTime()
    {
        const auto start = RunTimeClock();
        QTest::qWait(30);
        const auto elapsed = RunTimeClock() - start;
        // There is no upper bound, since a busy machine may wait far longer than 30 ms.
        QVERIFY2(elapsed >= 29, qPrintable(QString::number(elapsed)));
    }

    void timerFiresWhileEnabled()
    {
        TTimer timer(nullptr);
        // Disabled during setup, so no tick can come before the interval and handler are in place.
        timer.SetEnabled(false);
        timer.SetInterval(5);
        int ticks = 0;
        timer.OnTimer = [&](TObject* sender) {
            QCOMPARE(sender, &timer);
            ++ticks;
            timer.SetEnabled(false);
        };
        timer.SetEnabled(true);
        QTRY_COMPARE(ticks, 1);
        // At 5 ms a tick, 30 ms leaves room for about six more if disabling from inside the
        // handler had no effect.
        QTest::qWait(30);
        QCOMPARE(ticks, 1);
    }
};

QTEST_MAIN(TestBasics)
#include "tst_Basics.moc"
