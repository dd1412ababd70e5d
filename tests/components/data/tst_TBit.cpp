/*
 * Checks the four bit operations of TBit on 32-bit signed values, mostly through a table in which
 * each row names an operation, a value, a bit number and the expected result. The rows also fix
 * how bit numbers outside 0 to 31 are read, and a last test flips bits twice across that border.
 */
#include "components/data/TBit.h"

#include <QtTest>

#include <climits>

class TestTBit : public QObject {
    Q_OBJECT
private slots:
    void operations_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("bit");
        QTest::addColumn<int>("expected");
        QTest::newRow("test 5 bit 0") << "test" << 5 << 0 << 1;
        QTest::newRow("test 5 bit 1") << "test" << 5 << 1 << 0;
        // The result is 1 and not -1 or a mask, even for the sign bit.
        QTest::newRow("test -1 bit 31") << "test" << -1 << 31 << 1;
        QTest::newRow("test min bit 31") << "test" << INT_MIN << 31 << 1;
        QTest::newRow("test 1 bit 32 is bit 0") << "test" << 1 << 32 << 1;
        QTest::newRow("test min bit -1 is bit 31") << "test" << INT_MIN << -1 << 1;
        QTest::newRow("set 0 bit 31") << "set" << 0 << 31 << INT_MIN;
        QTest::newRow("set 0 bit 32 is bit 0") << "set" << 0 << 32 << 1;
        // Numbers above 31 do not wrap: 1000 modulo 32 would be bit 8 and 33 would be bit 1, yet
        // the rows expect bit 0 for both. Below zero, -1 means bit 31 and -32 means bit 0.
        QTest::newRow("set 0 bit 1000 is bit 0") << "set" << 0 << 1000 << 1;
        QTest::newRow("set 0 bit -1 is bit 31") << "set" << 0 << -1 << INT_MIN;
        QTest::newRow("set 0 bit -32 is bit 0") << "set" << 0 << -32 << 1;
        // 5 is binary 101, so bit 2 is already set and stays so; a flip would give 1.
        QTest::newRow("set already set") << "set" << 5 << 2 << 5;
        QTest::newRow("flip 6 bit 1") << "flip" << 6 << 1 << 4;
        QTest::newRow("flip 4 bit 1") << "flip" << 4 << 1 << 6;
        // Clearing the sign bit of -1 leaves the 31 lower bits set, which is INT_MAX.
        QTest::newRow("flip -1 bit 31") << "flip" << -1 << 31 << INT_MAX;
        QTest::newRow("reset 4 bit 0 unchanged") << "reset" << 4 << 0 << 4;
        QTest::newRow("reset 5 bit 2") << "reset" << 5 << 2 << 1;
        QTest::newRow("reset -1 bit 31") << "reset" << -1 << 31 << INT_MAX;
        QTest::newRow("reset 1 bit 33 is bit 0") << "reset" << 1 << 33 << 0;
        QTest::newRow("reset min bit -1") << "reset" << INT_MIN << -1 << 0;
    }
    void operations() {
        QFETCH(QString, op);
        QFETCH(int, value);
        QFETCH(int, bit);
        QFETCH(int, expected);
        TBit b(nullptr);
        int result = 0;
        // Any other text in the op column ends up in BITReset, so a new operation needs its own
        // branch here.
        if (op == "test")
            result = b.BITTest(value, bit);
        else if (op == "set")
            result = b.BITSet(value, bit);
        else if (op == "flip")
            result = b.BITFlip(value, bit);
        else
            result = b.BITReset(value, bit);
        QCOMPARE(result, expected);
    }

    void flipTwiceGivesTheValueBack() {
        TBit b(nullptr);
        // Flipping the same bit twice cancels out whichever bit a number stands for, so the range
        // can run past both ends.
        for (int bit = -40; bit <= 40; ++bit)
            QCOMPARE(b.BITFlip(b.BITFlip(0x5A5A1234, bit), bit), 0x5A5A1234);
    }
};

QTEST_GUILESS_MAIN(TestTBit)
#include "tst_TBit.moc"
