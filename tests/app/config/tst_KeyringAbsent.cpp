// A session bus on which no Secret Service answers (a real dbus-daemon of
// the test's own, nothing started on it): the settings panel says so and
// keeps the password in the file only when asked, the window offers no move,
// and query mode names in one warning line what it used instead.

#include "app/AppWindows.h"
#include "app/CommandLine.h"
#include "app/config/Settings.h"
#include "app/windows/PasswordStore.h"
#include "app/windows/SettingsPanel.h"
#include "app/windows/Unit1.h"
#include "tests/support/FileBytes.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SecretService.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include <sys/stat.h>

namespace {

const char* const HostAddress = "127.6.24.1";

const QByteArray StartFile = "; Repair History settings\n"
                             "[Query]\n"
                             "Host=127.6.24.1\n"
                             "MaxReplyMB=32\n";

mode_t Mode(const QString& Path) {
    struct stat st {};
    if (::stat(Path.toLocal8Bit().constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

} // namespace

class TestKeyringAbsent : public QObject {
    Q_OBJECT

    SessionBus FBus;
    QTemporaryDir FHome;
    int FModals = 0;

    QString SettingsFile() const {
        return FHome.filePath("config/repair-history/repair-history.ini");
    }
    void WriteSettings(const QByteArray& Bytes) {
        QVERIFY(QDir().mkpath(QFileInfo(SettingsFile()).path()));
        PutFileBytes(SettingsFile(), Bytes);
        QVERIFY(::chmod(SettingsFile().toLocal8Bit().constData(), 0600) == 0);
    }

private slots:
    void initTestCase() {
        QVERIFY(FHome.isValid());
        QVERIFY(QDir().mkpath(FHome.filePath("runtime")));
        QFile::setPermissions(FHome.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(FBus.Start(), qPrintable(FBus.Error));
        FBus.UseInThisProcess();
        InstallFontSubstitutions();
        DialogSeam::SetMessageBoxHandler([](const std::string& Text, const std::string& Caption) {
            qWarning("unexpected box %s: %s", Caption.c_str(), Text.c_str());
        });
        DialogSeam::SetModalHandler([this](QDialog&) {
            ++FModals;
            return int(QDialog::Rejected);
        });
    }
    void cleanupTestCase() {
        DialogSeam::SetMessageBoxHandler({});
        DialogSeam::SetModalHandler({});
    }

    // Save with a changed password: one line says that no keyring answers
    // and nothing is written; "Keep in File" then writes the file (mode
    // 0600) and the window takes the password. The window offered no move.
    void panelOffersTheFile() {
        WriteSettings(StartFile + "Password=old-pw\n");
        CommandLine cli;
        cli.ConfigFile = SettingsFile().toStdString();
        const SettingsResult loaded = LoadSettings(cli, [](const char*) { return std::nullopt; });
        QVERIFY2(loaded.Ok, loaded.Error.c_str());
        AppWindows windows;
        Form1->ApplySettings(loaded);
        StartPasswordLookup(*Form1, loaded, plWindow);
        Form1->show();
        QTRY_VERIFY(!Form1->PasswordPending());
        QCOMPARE(Form1->Password->text(), QString("old-pw"));

        TSettingsPanel panel(*Form1, Form1->SettingsOrigin());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.Password->setText("file-pw");
        QTest::mouseClick(panel.SaveButton, Qt::LeftButton);
        QTRY_VERIFY(panel.KeepInFileButton->isVisible());
        const QString message = panel.Message->text();
        QCOMPARE(message, QString("No keyring answers: \"Keep in File\" saves the password in "
                                  "the settings file (mode 0600)."));
        // Why, for whoever asks.
        QVERIFY(!panel.Message->toolTip().isEmpty());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(panel.KeepInFileButton));
        QVERIFY(!message.contains('\n'));
        QVERIFY(panel.isVisible());
        QVERIFY(panel.SaveButton->isEnabled());
        QCOMPARE(FileBytes(SettingsFile()), StartFile + "Password=old-pw\n");

        QTest::mouseClick(panel.KeepInFileButton, Qt::LeftButton);
        QCOMPARE(panel.result(), int(QDialog::Accepted));
        QCOMPARE(FileBytes(SettingsFile()), StartFile + "Password=file-pw\n");
        QCOMPARE(Mode(SettingsFile()), mode_t(0600));
        QCOMPARE(Form1->Password->text(), QString("file-pw"));
        QCOMPARE(FModals, 0);
    }

    // Query mode logs in with the file's password or the default, and says
    // in one warning line which one it used and why.
    void queryWarnsAndFallsBack_data() {
        QTest::addColumn<QByteArray>("filePassword");
        QTest::addColumn<QString>("hostPassword");
        QTest::addColumn<QString>("used");
        QTest::newRow("file") << QByteArray("file-pw") << "file-pw"
                              << "the password from the settings file " + SettingsFile();
        QTest::newRow("default") << QByteArray() << "PLUME384"
                                 << QString("the built-in default password");
    }
    void queryWarnsAndFallsBack() {
        QFETCH(QByteArray, filePassword);
        QFETCH(QString, hostPassword);
        QFETCH(QString, used);
        HostProcess host;
        QProcessEnvironment hostEnv = QProcessEnvironment::systemEnvironment();
        hostEnv.insert("REPAIR_HISTORY_HOST_PASSWORD", hostPassword);
        QVERIFY2(host.Start(HostAddress, {}, hostEnv), host.Log.constData());
        WriteSettings(filePassword.isEmpty() ? StartFile
                                             : StartFile + "Password=" + filePassword + "\n");

        const ProgramRun run =
            RunProgram(QStringLiteral(RH_BIN_DIR "/repair-history"), {"--query", "XF301274*9929"},
                       FBus.Environment(IsolatedEnvironment(FHome.path())));
        QVERIFY2(run.ExitCode == 0, run.Out + run.Err + host.Pump());
        QCOMPARE(run.Err.count('\n'), 1);
        QVERIFY2(run.Err.startsWith("repair-history: warning: no Secret Service answers ("),
                 run.Err.constData());
        QVERIFY2(run.Err.endsWith("); using " + used.toUtf8() + "\n"), run.Err.constData());

        // With the password in the environment the keyring is not asked.
        QProcessEnvironment env = FBus.Environment(IsolatedEnvironment(FHome.path()));
        env.insert(PasswordVariable, hostPassword);
        const ProgramRun quiet = RunProgram(QStringLiteral(RH_BIN_DIR "/repair-history"),
                                            {"--query", "XF301274*9929"}, env);
        QVERIFY2(quiet.ExitCode == 0, quiet.Out + quiet.Err);
        QVERIFY2(quiet.Err.isEmpty(), quiet.Err.constData());
    }
};

QTEST_MAIN(TestKeyringAbsent)
#include "tst_KeyringAbsent.moc"
