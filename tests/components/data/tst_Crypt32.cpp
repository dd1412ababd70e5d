/*
 * Checks that Encrypt and Decrypt undo each other, and pins the byte-by-byte rule, the handling of
 * the count argument and the passing of zero bytes. Both take the text, a count, a key, a
 * multiplier and an increment. Each byte is XORed with bits 8 to 15 of a running state that starts
 * as the key, and the cipher byte then feeds the next state.
 */
#include "components/data/Crypt32.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <numeric>
#include <string>

namespace {

// Joins shuffled blocks that each hold all 256 byte values once, then cuts the result to Length,
// which must not be negative. A Length of 300 gives one full block and 44 bytes of a second.
// Random is taken by reference so that each call continues the sequence.
std::string EveryByteShuffled(QRandomGenerator& Random, int Length) {
    std::string all(256, '\0');
    // Where char is signed, counting on past 127 runs into the negative half, so 256 steps still
    // give every byte value once.
    std::iota(all.begin(), all.end(), char(0));
    std::string text;
    while (int(text.size()) < Length) {
        std::shuffle(all.begin(), all.end(), Random);
        text += all;
    }
    text.resize(std::size_t(Length));
    return text;
}

} // namespace

class TestCrypt32 : public QObject {
    Q_OBJECT
private slots:
    void knownVector() {
        // Key 0x1234, Multiplier 3, Increment 5, "ABC":
        //   'A' 0x41 ^ 0x12 = 0x53; state = (0x53 + 0x1234) * 3 + 5 = 0x379A
        //   'B' 0x42 ^ 0x37 = 0x75; state = (0x75 + 0x379A) * 3 + 5 = 0xA832
        //   'C' 0x43 ^ 0xA8 = 0xEB
        const std::string cipher("\x53\x75\xEB", 3);
        QCOMPARE(Encrypt("ABC", 3, 0x1234, 3, 5), cipher);
        QCOMPARE(Decrypt(cipher, 3, 0x1234, 3, 5), std::string("ABC"));
    }

    void roundTripsBothWays() {
        // The fixed seed makes each run use the same data, so a failure can be repeated.
        QRandomGenerator random(20261215);
        for (int round = 0; round < 200; ++round) {
            // The first five rounds use whole blocks, 256 to 1280 bytes; the others use 1 to 2999,
            // as the upper bound is exclusive.
            const int length = round < 5 ? 256 * (round + 1) : int(random.bounded(1, 3000));
            const std::string text = EveryByteShuffled(random, length);
            // Each draw is its own statement because the order in which call arguments are
            // evaluated is not fixed. The casts also yield negative values.
            const int key = int(random.generate());
            const int multiplier = int(random.generate());
            const int increment = int(random.generate());
            const std::string there = Encrypt(text, length, key, multiplier, increment);
            QCOMPARE(int(there.size()), length);
            QCOMPARE(Decrypt(there, length, key, multiplier, increment), text);
            // Here Decrypt runs on bytes that Encrypt did not produce, so the inverse must hold
            // for any input.
            const std::string back = Decrypt(text, length, key, multiplier, increment);
            QCOMPARE(int(back.size()), length);
            QCOMPARE(Encrypt(back, length, key, multiplier, increment), text);
        }
    }

    void countRules() {
        // The explicit length keeps the text past its embedded zero: 6 + 1 + 4 = 11 bytes.
        const std::string text("secret\0text", 11);
        QCOMPARE(Encrypt(text, 0, 1, 2, 3), std::string());
        QCOMPARE(Decrypt(text, -5, 1, 2, 3), std::string());
        // A byte depends only on those before it, so a smaller count gives a prefix of the longer
        // result.
        QCOMPARE(Encrypt(text, 4, 77, 1103515245, 12345),
                 Encrypt(text, 11, 77, 1103515245, 12345).substr(0, 4));
        // A count beyond the text is cut to its length.
        QCOMPARE(Encrypt(text, 1000, 77, 3, 9), Encrypt(text, 11, 77, 3, 9));
        QCOMPARE(Decrypt(text, 12, 77, 3, 9), Decrypt(text, 11, 77, 3, 9));
        QCOMPARE(Encrypt(std::string(), 5, 77, 3, 9), std::string());
    }

    void zeroBytesCount() {
        // Key bits 8 to 15 zero: the first byte passes through, here a zero.
        const std::string out = Encrypt(std::string("\0\0", 2), 2, 0x00FF, 0, 0);
        QCOMPARE(out.size(), std::size_t(2));
        QCOMPARE(out[0], '\0');
        // The state after the first byte is (0 + 0xFF) * 0 + 0 = 0, so the second byte passes
        // through unchanged too.
        QCOMPARE(out[1], '\0');
    }

    void changeSpreadsForwardOnly() {
        std::string a(64, 'x');
        std::string b = a;
        b[20] = 'y';
        const std::string ea = Encrypt(a, 64, 0x4D2, 134775813, 1);
        const std::string eb = Encrypt(b, 64, 0x4D2, 134775813, 1);
        QCOMPARE(ea.substr(0, 20), eb.substr(0, 20));
        // Both runs reach byte 20 with the same state, so different input must give different
        // output here.
        QVERIFY(ea[20] != eb[20]);
        int differing = 0;
        for (int i = 21; i < 64; ++i)
            differing += ea[std::size_t(i)] != eb[std::size_t(i)];
        // 43 bytes follow the changed one. Single bytes may still match by chance, so the test
        // asks for more than 30 differences, not all 43.
        QVERIFY(differing > 30);
    }
};

QTEST_GUILESS_MAIN(TestCrypt32)
#include "tst_Crypt32.moc"
