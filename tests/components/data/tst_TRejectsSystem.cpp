/*
 * Checks a component that keeps reject counts and descriptions in RejectsSystem.ini and ranks the
 * five highest counts. Nearly all tests point it at a temporary folder, plant an ini file or leave
 * it absent, and then compare the answers and often the exact bytes of the file. Counts and
 * descriptions sit in two sections under the same keys, such as Reject07. The file is the only
 * state that separate components share, which the test with two threads relies on. The later tests
 * cover a store that cannot be opened or written, and the default folder.
 */
#include "components/data/TRejectsSystem.h"
#include "tests/support/FileBytes.h"

#include "toolkit/Exception.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

// "3=5,7=5" as a "Reject Counts" section.
QByteArray CountsSection(const QString& Counts) {
    QByteArray text = "[Reject Counts]\r\n";
    // Numbers are padded to two digits, while values are copied as text: "3=5" becomes
    // "Reject03=5", and "0x10" or "-3" reach the file unchanged. An empty Counts leaves the
    // section header alone.
    for (const QString& item : Counts.split(',', Qt::SkipEmptyParts)) {
        const QStringList kv = item.split('=');
        text +=
            QString("Reject%1=%2\r\n").arg(kv[0].toInt(), 2, 10, QChar('0')).arg(kv[1]).toLatin1();
    }
    return text;
}

} // namespace

class TestTRejectsSystem : public QObject {
    Q_OBJECT
private slots:
    // The order among equal counts is part of what is checked. A stable sort by count would fail
    // several rows, so a change of the sorting method shows up here even if the totals stay right.
    void ranking_data() {
        QTest::addColumn<bool>("file");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QString>("numbers");
        QTest::addColumn<QString>("totals");
        QTest::newRow("no file") << false << ""
                                 << "1,2,3,4,5"
                                 << "0,0,0,0,0";
        QTest::newRow("no counts section") << true << ""
                                           << "1,2,3,4,5"
                                           << "0,0,0,0,0";
        // 42 takes the first slot and 1 drops out, while 2 to 5 keep their places. A stable sort
        // would give 42,1,2,3,4.
        QTest::newRow("only 42") << true << "42=1"
                                 << "42,2,3,4,5"
                                 << "1,0,0,0,0";
        // The two counts of 5 come first, lower number ahead, then 2 with its count of 1. The free
        // slots go to 4 and 5, not to 1.
        QTest::newRow("3 and 7 tie, then 2") << true << "3=5,7=5,2=1"
                                             << "3,7,2,4,5"
                                             << "5,5,1,0,0";
        // With six equal counts it is 1 that misses the five, not 6.
        QTest::newRow("1 to 6 tie") << true << "1=1,2=1,3=1,4=1,5=1,6=1"
                                    << "2,3,4,5,6"
                                    << "1,1,1,1,1";
        // Here 1 keeps the lead over its equal 99, which takes the place of 2.
        QTest::newRow("1 and 99 tie") << true << "1=2,99=2"
                                      << "1,99,3,4,5"
                                      << "2,2,0,0,0";
        // The -3 sorts below the zeros, so 10 stays out. It also changes which zeros are shown: 2
        // to 6 instead of 1 to 5.
        QTest::newRow("negative ranks last") << true << "10=-3"
                                             << "2,3,4,5,6"
                                             << "0,0,0,0,0";
        // 0x10 is read as 16 and so ranks above 9; taken as 0 it would rank below.
        QTest::newRow("hex count") << true << "12=0x10,13=9"
                                   << "12,13,3,4,5"
                                   << "16,9,0,0,0";
    }
    void ranking() {
        QFETCH(bool, file);
        QFETCH(QString, counts);
        QFETCH(QString, numbers);
        QFETCH(QString, totals);
        QTemporaryDir dir;
        if (file)
            PutFileBytes(
                dir.filePath("RejectsSystem.ini"),
                "[Reject Descriptions]\r\nReject03=Scratched lens\r\nReject42=Loose screw\r\n" +
                    CountsSection(counts));
        TRejectsSystem rejects(nullptr);
        rejects.SetRejectsPath(dir.path().toStdString() + "/");
        rejects.ComputeTop5Rejects();

        const QStringList n = numbers.split(',');
        const QStringList t = totals.split(',');
        // Slot 0 is not part of the ranking and stays blank. Results sit in 1 to 5, hence the n[i
        // - 1] below.
        QCOMPARE(rejects.Top5Count()[0], 0);
        QCOMPARE(rejects.Top5Description()[0], std::string());
        for (int i = 1; i <= 5; ++i) {
            // The ranking reorders the table itself: afterwards entry i holds the number ranked i,
            // not reject i.
            QCOMPARE(rejects.RejectTable()[std::size_t(i)].RejectNumber, n[i - 1].toInt());
            QCOMPARE(rejects.Top5Count()[std::size_t(i)], t[i - 1].toInt());
            const int number = n[i - 1].toInt();
            // The planted file describes only 3 and 42; a number without a description gives
            // "Unknown".
            const std::string description = !file          ? "Unknown"
                                            : number == 3  ? "Scratched lens"
                                            : number == 42 ? "Loose screw"
                                                           : "Unknown";
            QCOMPARE(rejects.Top5Description()[std::size_t(i)], description);
        }
        // Ranking only reads: a missing file is still missing afterwards.
        QCOMPARE(QFile::exists(dir.filePath("RejectsSystem.ini")), file);
    }

    void incrementOnMissingFile() {
        QTemporaryDir dir;
        TRejectsSystem rejects(nullptr);
        rejects.SetRejectsPath(dir.path().toStdString() + "/");
        rejects.IncrementReject(7);
        QCOMPARE(FileBytes(dir.filePath("RejectsSystem.ini")),
                 QByteArray("[Reject Counts]\nReject07=1\n"));
        QCOMPARE(rejects.LastRejectCount(), 1);
        // No call to ComputeTop5Rejects came before this, so the increment refreshes the ranking
        // too.
        QCOMPARE(rejects.Top5Count()[1], 1);
        QCOMPARE(rejects.Top5Description()[1], std::string("Unknown"));
        QCOMPARE(rejects.RejectsIniFile(), dir.path().toStdString() + "/RejectsSystem.ini");

        rejects.IncrementReject(7);
        QCOMPARE(rejects.GetRejectCount(7), 2);
        // Numbers outside 1 to 99 are counted as well. Two digits is a minimum width, so the keys
        // become Reject100 and Reject-1.
        rejects.IncrementReject(100);
        rejects.IncrementReject(-1);
        QCOMPARE(rejects.GetRejectCount(100), 1);
        QCOMPARE(rejects.GetRejectCount(-1), 1);
        QCOMPARE(FileBytes(dir.filePath("RejectsSystem.ini")),
                 QByteArray("[Reject Counts]\nReject07=2\nReject100=1\nReject-1=1\n"));
    }

    // Increments from two places at once, each with its own component, all
    // count: no increment reads a count that another is about to replace.
    void concurrentIncrementsAllCount() {
        QTemporaryDir dir;
        PutFileBytes(dir.filePath("RejectsSystem.ini"), CountsSection("4=2"));
        constexpr int Each = 12;
        // Each run raises its own number and the shared 4 in turn, so both threads keep changing
        // the same file and the same key.
        const auto increments = [&](int Number) {
            TRejectsSystem rejects(nullptr);
            rejects.SetRejectsPath(dir.path().toStdString() + "/");
            for (int i = 0; i < Each; ++i) {
                rejects.IncrementReject(Number);
                rejects.IncrementReject(4);
            }
        };
        std::thread other(increments, 9);
        increments(5);
        other.join();
        TRejectsSystem rejects(nullptr);
        rejects.SetRejectsPath(dir.path().toStdString() + "/");
        // The planted 2 plus 12 from each thread makes 26. A lower total would mean that one
        // thread wrote back a count it had read before the other's update.
        QCOMPARE(rejects.GetRejectCount(4), 2 + 2 * Each);
        QCOMPARE(rejects.GetRejectCount(5), Each);
        QCOMPARE(rejects.GetRejectCount(9), Each);
        // No other visible file, such as a lock or a temporary copy, stays behind in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"RejectsSystem.ini"});
    }

    void countsAndDescriptions() {
        QTemporaryDir dir;
        // Section and key match without regard to case, blanks around "=" are dropped, and quotes
        // around a value are removed.
        PutFileBytes(
            dir.filePath("RejectsSystem.ini"),
            "[reject counts]\nreject05 = 4\n[Reject Descriptions]\nReject05 = \"Bent pin\"\n");
        TRejectsSystem rejects(nullptr);
        rejects.SetRejectsPath(dir.path().toStdString() + "/");
        QCOMPARE(rejects.GetRejectCount(5), 4);
        QCOMPARE(rejects.GetRejectCount(6), 0);
        QCOMPARE(rejects.GetRejectDescription(5), std::string("Bent pin"));
        QCOMPARE(rejects.GetRejectDescription(6), std::string("Unknown"));
        // Holds the result of the latest lookup, here "Unknown" for 6, and not the last
        // description that was found.
        QCOMPARE(rejects.LastRejectDescription(), std::string("Unknown"));
    }

    void clearLeavesNegativesAndAddsNoKeys() {
        QTemporaryDir dir;
        const QString path = dir.filePath("RejectsSystem.ini");
        // One key for each case: 4 and 0x2 are positive and become 0, while 0 and -3 stay.
        // Reject100 keeps its 8 because it lies above 99. Comment, line ends and descriptions must
        // survive byte for byte.
        PutFileBytes(path,
                     "; counts\r\n[Reject Counts]\r\nReject05=4\r\nReject06=0\r\nReject10=-3\r\n"
                     "Reject99=0x2\r\nReject100=8\r\n[Reject Descriptions]\r\nReject05=Dent\r\n");
        TRejectsSystem rejects(nullptr);
        rejects.SetRejectsPath(dir.path().toStdString() + "/");
        rejects.ClearAllRejectTotals();
        QCOMPARE(FileBytes(path),
                 QByteArray("; counts\r\n[Reject Counts]\r\nReject05=0\r\nReject06=0\r\n"
                            "Reject10=-3\r\nReject99=0\r\nReject100=8\r\n"
                            "[Reject Descriptions]\r\nReject05=Dent\r\n"));
        // This is the old count of Reject99 as read from 0x2, not the 0 written in its place.
        QCOMPARE(rejects.LastRejectCount(), 2);
    }

    void storeThatCannotBeOpened() {
        QTemporaryDir dir;
        // A folder with the file's name is there but cannot be opened as a file, whatever rights
        // the user running the test has.
        QVERIFY(QDir(dir.path()).mkdir("RejectsSystem.ini"));
        TRejectsSystem rejects(nullptr);
        rejects.SetRejectsPath(dir.path().toStdString() + "/");
        const std::string message = "Exception Error!!!\n\nThe file:\n\n" +
                                    dir.path().toStdString() +
                                    "/RejectsSystem.ini\n\ndoes not exist...";
        try {
            rejects.ComputeTop5Rejects();
            QFAIL("no exception");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), message);
        }
        // The other calls raise the same type, reads included: an unopenable store is not treated
        // like a missing one, which reads as zero counts.
        QVERIFY_THROWS_EXCEPTION(Exception, rejects.IncrementReject(1));
        QVERIFY_THROWS_EXCEPTION(Exception, rejects.GetRejectCount(1));
        QVERIFY_THROWS_EXCEPTION(Exception, rejects.GetRejectDescription(1));
        QVERIFY_THROWS_EXCEPTION(Exception, rejects.ClearAllRejectTotals());
    }

    void failedWriteRaisesTheIniMessage() {
        QTemporaryDir dir;
        TRejectsSystem rejects(nullptr);
        rejects.SetRejectsPath(dir.path().toStdString() + "/missing/");
        // The folder does not exist, yet reading gives 0 as for any missing file. Only the write
        // below fails, and with a different message.
        QCOMPARE(rejects.GetRejectCount(1), 0);
        try {
            rejects.IncrementReject(1);
            QFAIL("no exception");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), "Unable to write to " + rejects.RejectsIniFile());
        }
    }

    void emptyPathUsesTheUserConfigFolder() {
        QTemporaryDir dir;
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        TRejectsSystem rejects(nullptr);
        rejects.IncrementReject(3);
        // Without SetRejectsPath the reported name has no folder, although the file is written
        // below XDG_CONFIG_HOME, in a folder that the component makes itself.
        QCOMPARE(rejects.RejectsIniFile(), std::string("RejectsSystem.ini"));
        QCOMPARE(FileBytes(dir.path() + "/repair-history/RejectsSystem.ini"),
                 QByteArray("[Reject Counts]\nReject03=1\n"));

        // A folder that cannot be made: its parent is a file.
        PutFileBytes(dir.filePath("plain"), "x");
        // The same component sees the new value, so the folder is worked out again on each access
        // and not once at construction.
        qputenv("XDG_CONFIG_HOME", dir.filePath("plain").toLocal8Bit());
        try {
            rejects.GetRejectCount(3);
            QFAIL("no exception");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), std::string("Exception Error!!!\n\nThe file:\n\n"
                                              "RejectsSystem.ini\n\ndoes not exist..."));
        }
        // The variable belongs to the whole process, so it is taken out again once the test is
        // through.
        qunsetenv("XDG_CONFIG_HOME");
    }
};

// Supplies a main with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestTRejectsSystem)
#include "tst_TRejectsSystem.moc"
