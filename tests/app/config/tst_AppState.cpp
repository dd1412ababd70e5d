// The state file as a hint: a kept place the display cannot give is no
// place, and a number that cannot be written back is left out while the
// others are kept.

#include "app/config/AppState.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

using Numbers = std::vector<std::string>;

// Each test puts text into one state file under a temporary folder, either raw through WriteState
// or through TAppState::AddRecentNumber, and checks what TAppState reads back. The tests share
// that one path, so init must clear it before each of them.
class TestAppState : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;

    QString StatePath() const { return FDir.filePath("state/repair-history/state.ini"); }

    bool WriteState(const QByteArray& Text) {
        // QFile creates no missing folders, so opening would fail without this; mkpath also
        // succeeds when the folder is already there.
        QDir().mkpath(FDir.filePath("state/repair-history"));
        QFile file(StatePath());
        // A failed or short write makes the sizes differ and gives false. The file is flushed and
        // closed on return, before a TAppState reads it.
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(Text) == Text.size();
    }

private slots:
    // Qt Test calls this before every data row too, so no row sees the file of the one before.
    void init() { QFile::remove(StatePath()); }

    // Each row holds the [Window] lines except Maximized, which windowPlace appends.
    void windowPlace_data() {
        QTest::addColumn<QByteArray>("window");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a place on a screen")
            << QByteArray("Left=40\nTop=50\nWidth=900\nHeight=600") << true;
        QTest::newRow("off to the left, still a place")
            << QByteArray("Left=-3000\nTop=-20\nWidth=900\nHeight=600") << true;
        // Left + Width would be 2147484547 here, past what an int holds.
        QTest::newRow("Left at the largest int")
            << QByteArray("Left=2147483647\nTop=0\nWidth=900\nHeight=600") << false;
        QTest::newRow("Top at the least int")
            << QByteArray("Left=0\nTop=-2147483648\nWidth=900\nHeight=600") << false;
        QTest::newRow("Width that no display gives")
            << QByteArray("Left=0\nTop=0\nWidth=2147483647\nHeight=600") << false;
        // One more than 32767, the size the next row accepts.
        QTest::newRow("Height past the 16-bit limit")
            << QByteArray("Left=0\nTop=0\nWidth=900\nHeight=32768") << false;
        QTest::newRow("largest size a display gives")
            << QByteArray("Left=-32767\nTop=32767\nWidth=32767\nHeight=32767") << true;
        QTest::newRow("no width") << QByteArray("Left=0\nTop=0\nWidth=0\nHeight=600") << false;
        QTest::newRow("negative height")
            << QByteArray("Left=0\nTop=0\nWidth=900\nHeight=-5") << false;
        // Twenty digits do not fit a 64-bit integer either.
        QTest::newRow("too large to read") << QByteArray("Left=99999999999999999999\nTop=0\n"
                                                         "Width=900\nHeight=600")
                                           << false;
        // One missing key refuses the whole place, though the other three are usable.
        QTest::newRow("Top missing") << QByteArray("Left=0\nWidth=900\nHeight=600") << false;
    }
    void windowPlace() {
        QFETCH(QByteArray, window);
        QFETCH(bool, kept);
        QVERIFY(WriteState("[Window]\n" + window + "\nMaximized=1\n"));
        const std::optional<TWindowPlace> place =
            TAppState(StatePath().toStdString()).WindowPlace();
        QCOMPARE(place.has_value(), kept);
        // A refused place leaves the optional empty, and it must not be dereferenced then.
        if (place)
            QVERIFY(place->Maximized);
    }

    // A number with a line break or another control character (or bytes
    // that are no UTF-8) would not read back as it was: it is left out, and
    // the numbers before it are still saved.
    void numberThatCannotBeKept_data() {
        QTest::addColumn<QByteArray>("number");
        QTest::newRow("carriage return") << QByteArray("RO1\r");
        // Written raw, the line feed would end the value and leave a section header on the next
        // line.
        QTest::newRow("line feed inside") << QByteArray("RO\n[Window]");
        QTest::newRow("tab") << QByteArray("RO\t1");
        QTest::newRow("escape") << QByteArray("\x1b[2JRO");
        QTest::newRow("delete") << QByteArray("RO\x7f");
        // The byte 0xff occurs in no valid UTF-8 text.
        QTest::newRow("no UTF-8") << QByteArray("RO\xff");
    }
    void numberThatCannotBeKept() {
        QFETCH(QByteArray, number);
        TAppState state(StatePath().toStdString());
        std::string error;
        QVERIFY(state.AddRecentNumber("A1", 10, error));
        QVERIFY(state.AddRecentNumber("B2", 10, error));
        // Leaving a number out counts as success: the call returns true, and the list below is
        // still B2, A1, newest first.
        QVERIFY2(state.AddRecentNumber(number.toStdString(), 10, error), error.c_str());
        QVERIFY(!RecentNumberKeepable(number.toStdString()));
        QCOMPARE(state.RecentNumbers(), (Numbers{"B2", "A1"}));
        QVERIFY(state.AddRecentNumber("C3", 10, error));
        QCOMPARE(state.RecentNumbers(), (Numbers{"C3", "B2", "A1"}));
        // Numbers that keep as they are.
        for (const char* fine : {"XF301274*9929", " spaced ", "\"quoted\"", "Größe"}) {
            QVERIFY2(RecentNumberKeepable(fine), fine);
            QVERIFY(state.AddRecentNumber(fine, 10, error));
            QCOMPARE(state.RecentNumbers().front(), std::string(fine));
        }
    }

    // One written into the file by hand is not offered.
    void numberInTheFileThatCannotBeKept() {
        // WriteState bypasses AddRecentNumber, so it is the reading side that has to drop entry 1
        // and still give entry 2.
        QVERIFY(WriteState("[RecentNumbers]\n1=\"A\x01\"\n2=\"B2\"\n"));
        QCOMPARE(TAppState(StatePath().toStdString()).RecentNumbers(), (Numbers{"B2"}));
    }
};

// Runs with a QCoreApplication only, so the tests need no display.
QTEST_GUILESS_MAIN(TestAppState)
#include "tst_AppState.moc"
