// The password in a real Secret Service: gnome-keyring-daemon on a session
// bus of the test's own, with a fresh login keyring unlocked by a test
// password. The program (query mode, a process of its own) and the window
// (in this process) read it, the settings panel and the move offer write it,
// and secret-tool reads back through the bus what a user's other programs
// would see.

#include "app/AppWindows.h"
#include "app/CommandLine.h"
#include "app/config/Keyring.h"
#include "app/config/Settings.h"
#include "app/windows/PasswordStore.h"
#include "app/windows/PopupMessage.h"
#include "app/windows/SettingsPanel.h"
#include "app/windows/Unit1.h"
#include "tests/support/FileBytes.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SecretService.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"

#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>
#include <memory>

#include <sys/stat.h>

namespace {

const char* const HostAddress = "127.6.23.1";
const char* const FirstHostAddress = "127.6.23.2";
const char* const SecondHostAddress = "127.6.23.3";
const char* const Number = "XF301274*9929";

// The attributes of the program's keyring entry for a host (default product
// and server), as other programs on the bus look it up.
QStringList Entry(const QString& Host) {
    return {"user", QString::fromStdString(KeyringKey({Host.toStdString(), "VQUNA97", "TEST1"})),
            "server", QString::fromUtf8(KeyringService)};
}

// A settings file as a user keeps it: comments, keys the panel does not
// show, a section of someone else's, and the password.
QByteArray UserFile(const QByteArray& Password) {
    return "; Repair History settings\n"
           "[Query]\n"
           "Host=127.6.23.1\n"
           "; the test product\n"
           "Product=VQUNA97\n" +
           (Password.isEmpty() ? QByteArray() : "Password=" + Password + "\n") +
           "MaxReplyMB=32\n"
           "\n"
           "[Notes]\n"
           "Seen=yes\n";
}

mode_t Mode(const QString& Path) {
    struct stat st {};
    if (::stat(Path.toLocal8Bit().constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

} // namespace

class TestKeyring : public QObject {
    Q_OBJECT

    SessionBus FBus;
    QTemporaryDir FHome;
    std::unique_ptr<AppWindows> FWindows;
    std::vector<std::pair<std::string, std::string>> FBoxes; // caption, text
    // The answer the test gives to the move offer (a button's object name),
    // and what it does first.
    QString FOfferAnswer = "NotNow";
    std::function<void()> FBeforeAnswer;
    int FOffers = 0;

    QString SettingsFile() const {
        return FHome.filePath("config/repair-history/repair-history.ini");
    }
    void WriteSettings(const QByteArray& Bytes) {
        QVERIFY(QDir().mkpath(QFileInfo(SettingsFile()).path()));
        PutFileBytes(SettingsFile(), Bytes);
        QVERIFY(::chmod(SettingsFile().toLocal8Bit().constData(), 0600) == 0);
    }

    // The program on its own, with this test's bus as its session bus.
    QProcessEnvironment Environment() const {
        return FBus.Environment(IsolatedEnvironment(FHome.path()));
    }
    ProgramRun Query(const QStringList& Extra = {}, QProcessEnvironment Env = {}) {
        return RunProgram(QStringLiteral(RH_BIN_DIR "/repair-history"),
                          QStringList{"--query", Number} + Extra,
                          Env.isEmpty() ? Environment() : Env);
    }
    static bool StartHost(HostProcess& Host, const QString& Address, const QString& Password) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("REPAIR_HISTORY_HOST_PASSWORD", Password);
        return Host.Start(Address, {}, env);
    }

    // The window as the program starts it, the keyring lookup begun; Env is
    // the program's environment.
    SettingsResult StartWindow(std::map<std::string, std::string> Env = {}) {
        CommandLine cli;
        cli.ConfigFile = SettingsFile().toStdString();
        const SettingsResult loaded =
            LoadSettings(cli, [Env](const char* Name) -> std::optional<std::string> {
                const auto it = Env.find(Name);
                return it == Env.end() ? std::nullopt : std::optional(it->second);
            });
        if (!loaded.Ok)
            qWarning("%s", loaded.Error.c_str());
        FWindows = std::make_unique<AppWindows>();
        Form1->ApplySettings(loaded);
        StartPasswordLookup(*Form1, loaded, plWindow);
        Form1->show();
        return loaded;
    }

    // Writes the entry for Host as the program does, so that the program's
    // later writes replace it.
    bool Put(const QString& Host, const QByteArray& Password) {
        std::optional<TKeyringStatus> status;
        QObject context;
        KeyringWrite({Host.toStdString(), "VQUNA97", "TEST1"}, Password.toStdString(), &context,
                     [&](const TKeyringAnswer& Answer) { status = Answer.Status; });
        return QTest::qWaitFor([&] { return status.has_value(); }, 20000) && *status == ksDone;
    }

    // One press of "Query Data..." in the window; true when the record came.
    bool WindowQuery() {
        FBoxes.clear();
        int cycles = 0;
        const auto ended = connect(Form1, &TForm1::CycleEnded, [&] { ++cycles; });
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        const bool done = QTest::qWaitFor([&] { return cycles == 1; }, 30000);
        disconnect(ended);
        for (const auto& box : FBoxes)
            qWarning("box %s: %s", box.first.c_str(), box.second.c_str());
        return done && FBoxes.empty() && Form1->RepairNumber->text() == "301274";
    }

    // Files under the home folder that hold Secret.
    QStringList FilesHolding(const QByteArray& Secret) const {
        QStringList found;
        QDirIterator it(FHome.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (FileBytes(path).contains(Secret))
                found << path;
        }
        return found;
    }

private slots:
    void initTestCase() {
        QVERIFY(FHome.isValid());
        QVERIFY(QDir().mkpath(FHome.filePath("runtime")));
        QFile::setPermissions(FHome.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
        FBus.UseInThisProcess();
        QVERIFY2(FBus.StartKeyring(), qPrintable(FBus.Error));
        InstallFontSubstitutions();
        DialogSeam::SetMessageBoxHandler(
            [this](const std::string& Text, const std::string& Caption) {
                FBoxes.emplace_back(Caption, Text);
            });
        DialogSeam::SetModalHandler([this](QDialog& Dialog) {
            auto* box = qobject_cast<QMessageBox*>(&Dialog);
            if (!box || box->windowTitle() != MoveOfferCaption) {
                qWarning("a modal window other than the move offer");
                return int(QDialog::Rejected);
            }
            ++FOffers;
            if (FBeforeAnswer)
                FBeforeAnswer();
            auto* button = box->findChild<QPushButton*>(FOfferAnswer);
            if (!button) {
                qWarning("no button %s", qPrintable(FOfferAnswer));
                return int(QDialog::Rejected);
            }
            box->show();
            QTest::mouseClick(button, Qt::LeftButton);
            return box->result();
        });
    }
    void cleanupTestCase() {
        DialogSeam::SetMessageBoxHandler({});
        DialogSeam::SetModalHandler({});
    }
    void init() {
        FBoxes.clear();
        FOffers = 0;
        FOfferAnswer = "NotNow";
        FBeforeAnswer = {};
        for (const char* host : {HostAddress, FirstHostAddress, SecondHostAddress})
            FBus.Clear(Entry(host));
        QFile::remove(SettingsFile());
    }
    void cleanup() { FWindows.reset(); }

    // First found wins: the environment, the keyring entry for the host, the
    // settings file, the built-in default. The host takes only the password
    // that should win; query mode and the window both find it.
    void lookupOrder_data() {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("keyring");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("environment") << "env-pw"
                                     << "keyring-pw" << QByteArray("file-pw") << "env-pw";
        QTest::newRow("keyring") << ""
                                 << "keyring-pw" << QByteArray("file-pw") << "keyring-pw";
        QTest::newRow("keyring only") << ""
                                      << "keyring-pw" << QByteArray() << "keyring-pw";
        QTest::newRow("file") << ""
                              << "" << QByteArray("file-pw") << "file-pw";
        QTest::newRow("default") << ""
                                 << "" << QByteArray() << "PLUME384";
    }
    void lookupOrder() {
        QFETCH(QString, environment);
        QFETCH(QString, keyring);
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        HostProcess host;
        QVERIFY2(StartHost(host, HostAddress, expected), host.Log.constData());
        if (!keyring.isEmpty())
            QVERIFY(FBus.Store(Entry(HostAddress) + QStringList{"type", "plaintext"},
                               keyring.toUtf8()));
        WriteSettings(UserFile(file));

        QProcessEnvironment env = Environment();
        std::map<std::string, std::string> windowEnv;
        if (!environment.isEmpty()) {
            env.insert(PasswordVariable, environment);
            windowEnv[PasswordVariable] = environment.toStdString();
        }
        const ProgramRun run = Query({}, env);
        QVERIFY2(run.ExitCode == 0, run.Out + run.Err + host.Pump());
        // The keyring answered: nothing to warn about.
        QVERIFY2(!run.Err.contains("Secret Service") && !run.Err.contains("keyring"),
                 run.Err.constData());

        StartWindow(windowEnv);
        QTRY_VERIFY(!Form1->PasswordPending());
        QCOMPARE(Form1->Password->text(), expected);
        QVERIFY(WindowQuery());
        // A password from the file is offered to be moved, once.
        QCOMPARE(FOffers, expected == "file-pw" ? 1 : 0);
    }

    // Two hosts keep two passwords: each query logs in with its own.
    void twoHostsTwoPasswords() {
        HostProcess first, second;
        QVERIFY2(StartHost(first, FirstHostAddress, "first-pw"), first.Log.constData());
        QVERIFY2(StartHost(second, SecondHostAddress, "second-pw"), second.Log.constData());
        QVERIFY(FBus.Store(Entry(FirstHostAddress) + QStringList{"type", "plaintext"}, "first-pw"));
        QVERIFY(
            FBus.Store(Entry(SecondHostAddress) + QStringList{"type", "plaintext"}, "second-pw"));
        for (const char* address : {FirstHostAddress, SecondHostAddress}) {
            const ProgramRun run = Query({"--host", address});
            QVERIFY2(run.ExitCode == 0, run.Out + run.Err);
        }
        // A host without an entry gets the default, which neither takes.
        FBus.Clear(Entry(SecondHostAddress));
        QCOMPARE(Query({"--host", SecondHostAddress}).ExitCode, 5);
    }

    // Save in the panel: the password goes into the keyring and out of the
    // file, whose other lines stay byte for byte; no file under the home
    // folder holds it; the window's next query and the next run log in.
    void panelSavesInTheKeyring() {
        HostProcess host;
        QVERIFY2(StartHost(host, HostAddress, "panel-pw"), host.Log.constData());
        WriteSettings(UserFile("old-file-pw"));
        StartWindow();
        QTRY_VERIFY(!Form1->PasswordPending());
        QCOMPARE(FOffers, 1); // answered "Not now"

        TSettingsPanel panel(*Form1, Form1->SettingsOrigin());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.Password->selectAll();
        QTest::keyClick(panel.Password, Qt::Key_Delete);
        QTest::keyClicks(panel.Password, "panel-pw");
        QTest::mouseClick(panel.SaveButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(panel.result() == QDialog::Accepted, 20000);

        QCOMPARE(FBus.Lookup(Entry(HostAddress)), std::optional<QByteArray>("panel-pw"));
        QCOMPARE(FileBytes(SettingsFile()), UserFile(""));
        QCOMPARE(Mode(SettingsFile()), mode_t(0600));
        QCOMPARE(FilesHolding("panel-pw"), QStringList());
        QCOMPARE(Form1->Password->text(), QString("panel-pw"));
        QVERIFY(WindowQuery());
        const ProgramRun run = Query();
        QVERIFY2(run.ExitCode == 0, run.Out + run.Err + host.Pump());
    }

    // Cancel while the panel's keyring write runs: the write is awaited and
    // undone, the entry put back as it was (or taken out when there was
    // none); the file and the window are as before.
    void cancelUndoesTheKeyringWrite_data() {
        QTest::addColumn<QByteArray>("previous"); // empty: no entry
        QTest::newRow("entry put back") << QByteArray("old-pw");
        QTest::newRow("no entry before") << QByteArray();
    }
    void cancelUndoesTheKeyringWrite() {
        QFETCH(QByteArray, previous);
        FBus.Clear(Entry(HostAddress));
        if (!previous.isEmpty())
            QVERIFY(Put(HostAddress, previous));
        WriteSettings(UserFile("file-pw"));
        StartWindow();
        QTRY_VERIFY(!Form1->PasswordPending());
        const QString shown = Form1->Password->text();
        const QByteArray before = FileBytes(SettingsFile());

        TSettingsPanel panel(*Form1, Form1->SettingsOrigin());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.Password->setText("new-pw");
        panel.SaveClick();
        // The keyring has not answered yet: Cancel waits.
        QVERIFY(panel.isVisible());
        QTest::mouseClick(panel.CancelButton, Qt::LeftButton);
        QVERIFY(panel.isVisible());
        QVERIFY(!panel.CancelButton->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isVisible(), 20000);
        QCOMPARE(panel.result(), int(QDialog::Rejected));

        QCOMPARE(FBus.Lookup(Entry(HostAddress)),
                 previous.isEmpty() ? std::nullopt : std::optional<QByteArray>(previous));
        QCOMPARE(FileBytes(SettingsFile()), before);
        QCOMPARE(Form1->Password->text(), shown);
        QVERIFY(FBoxes.empty());
    }

    // The keyring took the password but the file could not be saved; Save
    // again for another host puts the first entry back before it writes the
    // second, and Cancel takes the second out: the keyring is as before.
    void cancelAfterFailedSavesUndoesEveryEntry() {
        FBus.Clear(Entry(HostAddress));
        FBus.Clear(Entry(SecondHostAddress));
        QVERIFY(Put(HostAddress, "first-pw"));
        WriteSettings(UserFile(""));
        StartWindow();
        QTRY_VERIFY(!Form1->PasswordPending());
        // A settings file that can no longer be written.
        QVERIFY(QFile::remove(SettingsFile()));
        QCOMPARE(::mkfifo(SettingsFile().toLocal8Bit().constData(), 0600), 0);

        TSettingsPanel panel(*Form1, Form1->SettingsOrigin());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.Password->setText("new-pw");
        panel.SaveClick();
        QTRY_VERIFY_WITH_TIMEOUT(panel.Message->text().startsWith("Not saved: cannot save"), 20000);
        QCOMPARE(FBus.Lookup(Entry(HostAddress)), std::optional<QByteArray>("new-pw"));

        panel.Host->setText(SecondHostAddress);
        panel.SaveClick();
        QTRY_VERIFY_WITH_TIMEOUT(FBus.Lookup(Entry(SecondHostAddress)).has_value() &&
                                     panel.Message->text().startsWith("Not saved: cannot save"),
                                 20000);
        QCOMPARE(FBus.Lookup(Entry(HostAddress)), std::optional<QByteArray>("first-pw"));
        QCOMPARE(FBus.Lookup(Entry(SecondHostAddress)), std::optional<QByteArray>("new-pw"));

        panel.reject();
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isVisible(), 20000);
        QCOMPARE(FBus.Lookup(Entry(HostAddress)), std::optional<QByteArray>("first-pw"));
        QCOMPARE(FBus.Lookup(Entry(SecondHostAddress)), std::nullopt);
        QCOMPARE(Form1->Password->text(), QString("first-pw"));
        QVERIFY(FBoxes.empty());
        QFile::remove(SettingsFile());
    }

    // Saving for another host moves the keyring's password along to that
    // host's entry, and the file never gets it.
    void panelCarriesTheKeyringPasswordToAnotherHost() {
        QVERIFY(FBus.Store(Entry(HostAddress) + QStringList{"type", "plaintext"}, "carried-pw"));
        WriteSettings(UserFile(""));
        StartWindow();
        QTRY_VERIFY(!Form1->PasswordPending());
        QCOMPARE(Form1->Password->text(), QString("carried-pw"));

        TSettingsPanel panel(*Form1, Form1->SettingsOrigin());
        panel.Host->setText(SecondHostAddress);
        panel.SaveClick();
        QTRY_VERIFY_WITH_TIMEOUT(panel.result() == QDialog::Accepted, 20000);
        QCOMPARE(FBus.Lookup(Entry(SecondHostAddress)), std::optional<QByteArray>("carried-pw"));
        QVERIFY(!FileBytes(SettingsFile()).contains("carried-pw"));
        QVERIFY(FileBytes(SettingsFile()).contains("Host=127.6.23.3\n"));
    }

    // A query pressed before the keyring has answered waits for the answer
    // and then logs in with the keyring's password.
    void queryWaitsForTheKeyring() {
        HostProcess host;
        QVERIFY2(StartHost(host, HostAddress, "waited-pw"), host.Log.constData());
        QVERIFY(FBus.Store(Entry(HostAddress) + QStringList{"type", "plaintext"}, "waited-pw"));
        WriteSettings(UserFile(""));
        StartWindow();
        QVERIFY(Form1->PasswordPending());
        QVERIFY(WindowQuery());
        QCOMPARE(FOffers, 0);
    }

    // While a query waits for the password, the popup says so, and Cancel
    // (or Escape) ends the wait: nothing is sent, the cancel box comes.
    void cancelEndsTheWait_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelEndsTheWait() {
        QFETCH(bool, byEscape);
        HostProcess host;
        QVERIFY2(StartHost(host, HostAddress, "PLUME384"), host.Log.constData());
        WriteSettings(UserFile(""));
        FWindows = std::make_unique<AppWindows>();
        Form1->show();
        // An unlock dialog the user has not answered yet.
        Form1->SetPasswordPending(true);
        int cycles = 0;
        connect(Form1, &TForm1::CycleEnded, [&] { ++cycles; });
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_COMPARE(PopupMessageDlg->Message->toPlainText(), QString(KeyringWaitText));
        QTest::qWait(100);
        QCOMPARE(cycles, 0);
        if (byEscape)
            QTest::keyClick(Form1, Qt::Key_Escape);
        else
            QTest::mouseClick(PopupMessageDlg->CancelBtn, Qt::LeftButton);
        QTRY_COMPARE(cycles, 1);
        QCOMPARE(FBoxes.size(), std::size_t(1));
        QCOMPARE(FBoxes[0].first, std::string(QueryCancelledCaption));
        // The answer that comes afterwards starts nothing.
        Form1->SetPasswordPending(false);
        QTest::qWait(100);
        QCOMPARE(cycles, 1);
        QVERIFY(!host.Pump().contains("outcome="));
    }

    // At start, a password in the settings file with a keyring that answers:
    // the window offers once to move it. Move: into the keyring, out of the
    // file; Not now: nothing changes; Never: the file says so and the next
    // start offers nothing; a keyring that refuses the write: the file stays
    // as it was and the window says why. (Locking the keyring is last: the
    // test cannot unlock it again.)
    void moveOffer_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Move") << "Move";
        QTest::newRow("Not now") << "NotNow";
        QTest::newRow("Never") << "Never";
        QTest::newRow("keyring refuses the write") << "Refused";
    }
    void moveOffer() {
        QFETCH(QString, answer);
        const QByteArray start = UserFile("move-pw");
        WriteSettings(start);
        FOfferAnswer = answer == "Refused" ? "Move" : answer;
        if (answer == "Refused")
            FBeforeAnswer = [this] { QVERIFY2(FBus.LockKeyring(), qPrintable(FBus.Error)); };
        StartWindow();
        QTRY_COMPARE(FOffers, 1);
        QCOMPARE(Form1->Password->text(), QString("move-pw"));

        if (answer == "Move") {
            QTRY_VERIFY_WITH_TIMEOUT(!FileBytes(SettingsFile()).contains("move-pw"), 20000);
            QCOMPARE(FileBytes(SettingsFile()), UserFile(""));
            QCOMPARE(FBus.Lookup(Entry(HostAddress)), std::optional<QByteArray>("move-pw"));
            QVERIFY(FBoxes.empty());
        } else if (answer == "Refused") {
            QTRY_VERIFY_WITH_TIMEOUT(!FBoxes.empty(), 20000);
            QCOMPARE(FBoxes[0].first, std::string(MoveFailedCaption));
            QVERIFY2(FBoxes[0].second.find("The settings file is unchanged.") != std::string::npos,
                     FBoxes[0].second.c_str());
            QCOMPARE(FileBytes(SettingsFile()), start);
        } else {
            QTest::qWait(200);
            QCOMPARE(FBus.Lookup(Entry(HostAddress)), std::nullopt);
            QByteArray expected = start;
            if (answer == "Never")
                expected.replace("MaxReplyMB=32\n", "MaxReplyMB=32\nOfferKeyring=no\n");
            QCOMPARE(FileBytes(SettingsFile()), expected);
            QVERIFY(FBoxes.empty());
            // The next start: "Not now" asks again, "Never" does not.
            FWindows.reset();
            StartWindow();
            QTRY_VERIFY(!Form1->PasswordPending());
            QTest::qWait(100);
            QCOMPARE(FOffers, answer == "Never" ? 1 : 2);
        }
    }

    // Query mode never brings up an unlock dialog: with the entry in a
    // locked keyring it logs in with the file's password and says so in one
    // warning line. (Last, as the keyring stays locked; it is started afresh
    // first, since the previous test locked it.)
    void queryWithALockedKeyring() {
        QVERIFY2(FBus.StartKeyring(), qPrintable(FBus.Error));
        QVERIFY(FBus.Store(Entry(HostAddress) + QStringList{"type", "plaintext"}, "keyring-pw"));
        QVERIFY2(FBus.LockKeyring(), qPrintable(FBus.Error));
        HostProcess host;
        QVERIFY2(StartHost(host, HostAddress, "file-pw"), host.Log.constData());
        WriteSettings(UserFile("file-pw"));
        const ProgramRun run = Query();
        QVERIFY2(run.ExitCode == 0, run.Out + run.Err + host.Pump());
        const QByteArray warning = "repair-history: warning: the keyring gives no password (the "
                                   "keyring is locked); using the password from the settings "
                                   "file " +
                                   SettingsFile().toUtf8() + "\n";
        QVERIFY2(run.Err.endsWith(warning), run.Err.constData());
        QCOMPARE(run.Err.count("keyring"), 2);
    }
};

QTEST_MAIN(TestKeyring)
#include "tst_Keyring.moc"
