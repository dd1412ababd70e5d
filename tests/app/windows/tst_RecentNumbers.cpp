// The numbers that gave a record, offered again in the number field, and the
// state file that keeps them (and the window's place) from run to run.

#include "app/AppWindows.h"
#include "app/config/AppState.h"
#include "app/config/Settings.h"
#include "app/windows/SettingsPanel.h"
#include "app/windows/Unit1.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ReplyText.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TIniFile.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace ReplyText;
using Numbers = std::vector<std::string>;

namespace {

const char* const HostAddress = "127.22.2.1";

// Permission bits with setuid, setgid and sticky included. A path that cannot be looked up gives
// 0, so a missing file fails a comparison with 0600.
unsigned Mode(const QString& Path) {
    struct stat st {};
    return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Gives 0 for a path that cannot be looked up, the same value orderLimitAndFile starts from.
ino_t Inode(const QString& Path) {
    struct stat st {};
    return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A file that cannot be opened gives an empty array, so a check that some text is absent holds for
// a missing file too. Where the file has to be there, the test checks that as well.
QByteArray Bytes(const QString& Path) {
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Some tests drive TAppState directly on a file, others a whole window against a scripted loopback
// host, and several do both on the same path to see what one leaves for the other. The host and
// the message box handler last for the whole run; the folder is new for each test. A window test
// calls OpenWindow, then Answer for the reply, then Query, which waits for the cycle to end.
class TestRecentNumbers : public QObject {
    Q_OBJECT

    QTemporaryDir FRuntime;
    // Made anew in init, so no test sees the state file of another. StatePath() is valid only
    // while this is set.
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<LoopbackServer> FHost;
    std::unique_ptr<AppWindows> FWindows;
    // Texts of the message boxes shown since init, in order.
    std::vector<std::string> FBoxes;
    // Counts finished cycles over the whole run and is not set back between tests, so compare it
    // with a value taken just before.
    int FCycles = 0;

    // The two folders in this path do not exist at first. The code that writes the state has to
    // make them.
    QString StatePath() const { return FDir->filePath("state/repair-history/state.ini"); }

    // Sets what the host does with a connection: read to the end of the request, send Reply,
    // close. Call it before the query it is meant for.
    void Answer(const std::string& Reply) {
        FHost->SetScript(LoopbackServer::Script().ReadUntil(RequestEnd).Send(Reply).Close());
    }

    void Query(const QString& Number) {
        Form1->RONumber->setText(Number);
        // Taken before the click, so a cycle that ends while the click is still being handled is
        // counted too.
        const int before = FCycles;
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(FCycles, before + 1, 30000);
    }

    // A window as the program makes it, keeping its state in StatePath().
    void OpenWindow(int Limit = MaxRecentNumbers) {
        FWindows = std::make_unique<AppWindows>();
        // Each window is a new form and needs its own connection; FCycles counts on from one
        // window to the next.
        connect(Form1, &TForm1::CycleEnded, this, [this] { ++FCycles; });
        // The state file is named before the settings are applied, so the limit in them meets the
        // numbers already kept. offSwitch expects OpenWindow(0) by itself to drop them.
        Form1->UseStateFile(StatePath().toStdString());
        QuerySettings settings;
        settings.Host = HostAddress;
        settings.RecentNumbers = Limit;
        Form1->ApplySettings(settings);
        Form1->show();
        Form1->activateWindow();
        // The tests send keys to this window and its completer, so it has to be active before they
        // go on.
        QVERIFY(QTest::qWaitForWindowActive(Form1));
    }

private slots:
    void initTestCase() {
        QVERIFY(FRuntime.isValid());
        QFile::setPermissions(FRuntime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntime.path()));
        InstallFontSubstitutions();
        DialogSeam::SetMessageBoxHandler(
            [this](const std::string& Text, const std::string&) { FBoxes.push_back(Text); });
        FHost = std::make_unique<LoopbackServer>(HostAddress);
        QVERIFY2(FHost->Listening(), FHost->ListenError().c_str());
    }
    // The handler captures this object, so it is taken away before the object ends.
    void cleanupTestCase() {
        FHost.reset();
        DialogSeam::SetMessageBoxHandler({});
    }
    void init() {
        FDir = std::make_unique<QTemporaryDir>();
        FBoxes.clear();
    }
    void cleanup() {
        // The window keeps its state in a file under FDir, so it goes before the folder does.
        FWindows.reset();
        FDir.reset();
    }

    void stateFileLocation_data() {
        QTest::addColumn<QString>("variable"); // "-" for unset
        QTest::addColumn<QString>("expected");
        const QString home = QDir::homePath();
        QTest::newRow("XDG_STATE_HOME") << "/var/tmp/st"
                                        << "/var/tmp/st/repair-history/state.ini";
        QTest::newRow("unset") << "-" << home + "/.local/state/repair-history/state.ini";
        QTest::newRow("empty") << "" << home + "/.local/state/repair-history/state.ini";
        QTest::newRow("relative, ignored")
            << "st" << home + "/.local/state/repair-history/state.ini";
    }
    void stateFileLocation() {
        QFETCH(QString, variable);
        QFETCH(QString, expected);
        // Stands in for the process environment, which stays untouched. It gives the same answer
        // whatever variable is asked for.
        const auto env = [&](const char*) -> std::optional<std::string> {
            // Keeps an unset variable apart from an empty one; both are expected to lead to the
            // folder under home.
            if (variable == "-")
                return std::nullopt;
            return variable.toStdString();
        };
        QCOMPARE(QString::fromStdString(DefaultStateFile(env)), expected);
    }

    // Most recent first, each once, at most the limit; the file is private
    // to the user and replaced whole at every change.
    void orderLimitAndFile() {
        TAppState state(StatePath().toStdString());
        QVERIFY(state.RecentNumbers().empty());
        std::string error;
        ino_t before = 0;
        // Five more than the limit of 20, so N1 to N5 have to drop off the end.
        for (int i = 1; i <= 25; ++i) {
            QVERIFY2(state.AddRecentNumber("N" + std::to_string(i), MaxRecentNumbers, error),
                     error.c_str());
            // The old file still exists while its replacement is written beside it, so the two
            // cannot have the same inode number. A write in place would keep the number and fail
            // the check. The first round compares with 0, which proves that a file was made.
            const ino_t now = Inode(StatePath());
            QVERIFY(now != before); // a new file renamed over the old, never written in place
            before = now;
        }
        Numbers expected;
        // N25 down to N6, twenty entries.
        for (int i = 25; i > 5; --i)
            expected.push_back("N" + std::to_string(i));
        QCOMPARE(state.RecentNumbers(), expected);
        QCOMPARE(Mode(StatePath()), 0600u);
        QCOMPARE(Mode(FDir->filePath("state/repair-history")), 0700u);
        // No temporary file may be left beside the state file.
        QCOMPARE(QDir(FDir->filePath("state/repair-history")).entryList(QDir::Files),
                 QStringList{"state.ini"});

        // Again: it moves to the front, once.
        QVERIFY(state.AddRecentNumber("N10", MaxRecentNumbers, error));
        // N10 leaves its place between N11 and N9 and goes to the front, so the list still has
        // twenty entries.
        expected.erase(std::find(expected.begin(), expected.end(), "N10"));
        expected.insert(expected.begin(), "N10");
        QCOMPARE(state.RecentNumbers(), expected);

        // Blanks and quotes at the ends read back as they were typed.
        QVERIFY(state.AddRecentNumber(" \"XF301274*9929\" ", 3, error));
        // The limit of 3 applies at once to a list of twenty: the new number, then N10 and N25,
        // which were the first two.
        QCOMPARE(state.RecentNumbers(), (Numbers{" \"XF301274*9929\" ", "N10", "N25"}));

        // A file made wider than private is private again after a write.
        QFile::setPermissions(StatePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                               QFile::WriteOther);
        // The file has mode 0606 here, open to others for reading and writing.
        QVERIFY(state.AddRecentNumber("N1", 3, error));
        QCOMPARE(Mode(StatePath()), 0600u);
    }

    // What is not ours is neither read nor written: nothing is offered and
    // the write reports why.
    void stateFileThatIsNotOurs() {
        // Makes a folder at the very path of the state file, so something is there but it is no
        // file.
        QDir().mkpath(StatePath());
        TAppState state(StatePath().toStdString());
        QVERIFY(state.RecentNumbers().empty());
        std::string error;
        QVERIFY(!state.AddRecentNumber("N1", 20, error));
        QVERIFY2(error.find("not a regular file") != std::string::npos, error.c_str());
    }

    // Clearing forgets the numbers; the window's place stays, and a file
    // left with nothing in it goes.
    void clearKeepsTheWindowPlace() {
        TAppState state(StatePath().toStdString());
        std::string error;
        QVERIFY(state.AddRecentNumber("N1", 20, error));
        QVERIFY(state.SaveWindowPlace({10, 20, 900, 600, true}, error));
        QVERIFY(state.ClearRecentNumbers(error));
        QVERIFY(state.RecentNumbers().empty());
        // Looks at the raw bytes, so a number left anywhere in the file would show, even where the
        // reader would pass over it.
        QVERIFY(!Bytes(StatePath()).contains("N1"));
        const auto place = state.WindowPlace();
        QVERIFY(place);
        QCOMPARE(place->Left, 10);
        QCOMPARE(place->Top, 20);
        QCOMPARE(place->Width, 900);
        QCOMPARE(place->Height, 600);
        QVERIFY(place->Maximized);

        // A second file that never gets a window place, so clearing leaves it with nothing to
        // hold.
        TAppState numbersOnly(FDir->filePath("other/state.ini").toStdString());
        QVERIFY(numbersOnly.AddRecentNumber("N1", 20, error));
        // Shows that the file was there, so its absence after the clearing means it was removed.
        QVERIFY(QFile::exists(FDir->filePath("other/state.ini")));
        QVERIFY(numbersOnly.ClearRecentNumbers(error));
        QVERIFY(!QFile::exists(FDir->filePath("other/state.ini")));
    }

    // Only a number that gave a record is kept: not one the host knows no
    // record of, nor one refused before it is sent, nor a failed exchange.
    void onlyNumbersThatGaveARecord() {
        OpenWindow();
        Answer(Record("<RONumber>1</RONumber>"));
        Query("A1");
        // The connection is accepted with code 0, but the T1G1 reply that follows is empty: a good
        // exchange without a record.
        Answer(Http(Reply("Connection", "0", "") + Reply("T1G1", "0", "")));
        Query("NONE");
        // No Answer is set, as the apostrophe has this number refused before it is sent. The cycle
        // must end all the same, or Query would time out.
        Query("it's");
        Answer(Http(Reply("Connection", "100", "Denied")));
        Query("DENIED");
        Answer(Record("<RONumber>2</RONumber>"));
        Query("B2");
        // Three boxes for the three numbers that gave no record: NONE, it's and DENIED.
        QCOMPARE(FBoxes.size(), std::size_t(3));
        QCOMPARE(Form1->RecentNumbers(), (Numbers{"B2", "A1"}));
        // A new TAppState reads the file afresh, so this checks what was written and not just what
        // the window remembers.
        QCOMPARE(TAppState(StatePath().toStdString()).RecentNumbers(), (Numbers{"B2", "A1"}));

        // The next run offers them again.
        FWindows.reset();
        OpenWindow();
        QCOMPARE(Form1->RecentNumbers(), (Numbers{"B2", "A1"}));
    }

    // Alt+Down lists them all; typing narrows the list; Enter on one queries it.
    void pickedFromTheList() {
        std::string error;
        TAppState state(StatePath().toStdString());
        // Added oldest first, so the list reads ZZ300, XF200, XF100.
        for (const char* n : {"XF100", "XF200", "ZZ300"})
            QVERIFY(state.AddRecentNumber(n, 20, error));
        OpenWindow();
        QCompleter* completer = Form1->RONumber->completer();
        QVERIFY(completer);
        QCOMPARE(completer->popup()->accessibleName(), QString("Recent numbers"));

        Form1->RONumber->clear();
        QTest::keyClick(Form1->RONumber, Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(completer->popup()->isVisible());
        QCOMPARE(completer->completionCount(), 3);
        QCOMPARE(completer->popup()->model()->index(0, 0).data().toString(), QString("ZZ300"));
        // Closes the list, so that the next check sees typing open it again.
        QTest::keyClick(completer->popup(), Qt::Key_Escape);
        QTRY_VERIFY(!completer->popup()->isVisible());

        // Lower case on purpose: matching ignores case, and of the three only ZZ300 drops out.
        QTest::keyClicks(Form1->RONumber, "xf");
        QTRY_VERIFY(completer->popup()->isVisible());
        QCOMPARE(completer->completionCount(), 2);
        QCOMPARE(completer->popup()->model()->index(0, 0).data().toString(), QString("XF200"));
        QCOMPARE(completer->popup()->model()->index(1, 0).data().toString(), QString("XF100"));

        Answer(Record("<RONumber>1</RONumber>"));
        // The count so far is also the index of the next connection, which Received uses below.
        const int connections = FHost->SettledConnections();
        const int before = FCycles;
        // The first Down selects XF200 in the top row, the second XF100 below it.
        QTest::keyClick(completer->popup(), Qt::Key_Down);
        QTest::keyClick(completer->popup(), Qt::Key_Down);
        QTest::keyClick(completer->popup(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(FCycles, before + 1, 30000);
        QCOMPARE(Form1->RONumber->text(), QString("XF100"));
        QVERIFY(FHost->Received(connections).find("WITH ID EQ 'XF100'") != std::string::npos);
        // Return both picks the entry and is the key that sends a query, so this makes sure the
        // two do not add up to a second request.
        QCOMPARE(FHost->SettledConnections(), connections + 1); // one query
        QCOMPARE(Form1->RecentNumbers(), (Numbers{"XF100", "ZZ300", "XF200"}));
    }

    // RecentNumbers=0: nothing is offered or kept, and what was kept goes.
    void offSwitch() {
        std::string error;
        TAppState state(StatePath().toStdString());
        QVERIFY(state.AddRecentNumber("N1", 20, error));
        QVERIFY(state.SaveWindowPlace({10, 20, 900, 600, false}, error));
        // No query is needed: opening the window with a limit of 0 already removes the kept
        // numbers. The file stays because it still holds the window's place.
        OpenWindow(0);
        QVERIFY(Form1->RecentNumbers().empty());
        QVERIFY(QFile::exists(StatePath()));
        QVERIFY(!Bytes(StatePath()).contains("N1"));
        QVERIFY(state.WindowPlace());
        Answer(Record("<RONumber>1</RONumber>"));
        Query("A1");
        QVERIFY(Form1->RecentNumbers().empty());
        QVERIFY(!Bytes(StatePath()).contains("A1"));

        // With nothing else kept, the file itself goes.
        FWindows.reset();
        // Removes the saved window place with the file, so that N1 is then all it holds.
        QFile::remove(StatePath());
        QVERIFY(state.AddRecentNumber("N1", 20, error));
        OpenWindow(0);
        QVERIFY(!QFile::exists(StatePath()));

        // A lower limit offers fewer.
        FWindows.reset();
        for (const char* n : {"N2", "N3", "N4"})
            QVERIFY(state.AddRecentNumber(n, 20, error));
        // Only the newest two of the numbers just added fit the limit.
        OpenWindow(2);
        QCOMPARE(Form1->RecentNumbers(), (Numbers{"N4", "N3"}));
    }

    void settingsValue_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected"); // -1: refused
        // The rows take both ends of the range, 0 and 20, and the values just outside them, 21 and
        // -1.
        QTest::newRow("off") << QByteArray("0") << 0;
        QTest::newRow("some") << QByteArray("5") << 5;
        QTest::newRow("most") << QByteArray("20") << 20;
        QTest::newRow("too many") << QByteArray("21") << -1;
        QTest::newRow("negative") << QByteArray("-1") << -1;
        QTest::newRow("no number") << QByteArray("off") << -1;
    }
    void settingsValue() {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        const QString path = FDir->filePath("settings.ini");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Query]\nRecentNumbers=" + value + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        SettingsResult r;
        ReadSettingsFile(path.toStdString(), r);
        QCOMPARE(r.Ok, expected >= 0);
        if (expected >= 0)
            QCOMPARE(r.Settings.RecentNumbers, expected);
        else
            QVERIFY2(r.Error.find("RecentNumbers must be a whole number from 0 (off) to 20") !=
                         std::string::npos,
                     r.Error.c_str());
        // Settings made without any file start at 20, which is also the largest value allowed.
        QCOMPARE(QuerySettings{}.RecentNumbers, 20);
    }

    // The settings panel forgets them, the state file's too, on Save only:
    // Cancel after Clear Recent Numbers keeps them, and the state file as it
    // was.
    void clearedFromTheSettingsPanel_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("Save") << true;
        QTest::newRow("Cancel") << false;
    }
    void clearedFromTheSettingsPanel() {
        QFETCH(bool, save);
        std::string error;
        TAppState state(StatePath().toStdString());
        QVERIFY(state.AddRecentNumber("N1", 20, error));
        QVERIFY(state.AddRecentNumber("N2", 20, error));
        // Taken before the window opens, so the comparisons below also show that opening it does
        // not rewrite the file.
        const QByteArray before = FileBytes(StatePath());
        OpenWindow();
        // No file exists at this path yet, so the Cancel row can check that none was made.
        TSettingsOrigin origin{FDir->filePath("settings.ini").toStdString(), {}};
        {
            // The panel is driven directly, without a modal loop, and the block ends it before the
            // window and the files are checked.
            TSettingsPanel panel(*Form1, origin);
            QVERIFY(panel.ClearRecentButton->isEnabled());
            // An auto-default button could be pressed by Enter in the dialog, which would clear
            // the numbers by accident.
            QVERIFY(!panel.ClearRecentButton->autoDefault());
            QTest::mouseClick(panel.ClearRecentButton, Qt::LeftButton);
            QVERIFY(!panel.ClearRecentButton->isEnabled());
            // Nothing is forgotten yet.
            QCOMPARE(Form1->RecentNumbers(), (std::vector<std::string>{"N2", "N1"}));
            QCOMPARE(FileBytes(StatePath()), before);
            if (save)
                panel.SaveClick();
            else
                panel.reject();
            QCOMPARE(panel.result(), save ? int(QDialog::Accepted) : int(QDialog::Rejected));
        }
        if (save) {
            QVERIFY(Form1->RecentNumbers().empty());
            // The numbers were all this file held, so Save removes it and does not leave it empty.
            QVERIFY(!QFile::exists(StatePath()));
        } else {
            QCOMPARE(Form1->RecentNumbers(), (std::vector<std::string>{"N2", "N1"}));
            QCOMPARE(FileBytes(StatePath()), before);
            QVERIFY(!QFile::exists(FDir->filePath("settings.ini")));
        }
    }
};

// Supplies main() with a QApplication. The moc file is included after it because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_MAIN(TestRecentNumbers)
#include "tst_RecentNumbers.moc"
