// The settings panel in the real window (offscreen): opened by its button or
// its shortcut, edited with the keyboard, saved or cancelled; then the
// settings file's bytes and rights, the window's fields, and the request of
// the next query as a loopback server receives it.

#include "app/AppWindows.h"
#include "app/CommandLine.h"
#include "app/config/Settings.h"
#include "app/exchange/QueryDocuments.h"
#include "app/windows/SettingsPanel.h"
#include "app/windows/Unit1.h"
#include "net/THTTPControl.h"
#include "tests/support/FileBytes.h"
#include "tests/support/HostProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ReplyText.h"
#include "tests/support/TestCertificates.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TTlsSession.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace ReplyText;

namespace {

const char* const HostAddress = "127.6.15.1";  // the host the panel is set to
const char* const FirstAddress = "127.6.15.2"; // the host the file names at start
const char* const TlsAddress = "127.6.15.3";   // a stand-in host that speaks TLS

// A settings file as a user keeps it: comments, a blank line, a key the panel
// does not show, and a section of someone else.
const QByteArray StartFile = "; Repair History settings\n"
                             "[Query]\n"
                             "Host = 127.6.15.2\n"
                             "; the test product\n"
                             "Product=VQUNA97\n"
                             "MaxReplyMB=32\n"
                             "\n"
                             "[Notes]\n"
                             "Seen=yes\n";

struct Box {
    std::string Text, Caption;
};

mode_t Mode(const QString& Path) {
    struct stat st {};
    if (::stat(Path.toLocal8Bit().constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

std::string Text(const QLineEdit* Edit) {
    return Edit->text().toStdString();
}

} // namespace

class TestSettingsPanel : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QString FFile;
    std::unique_ptr<LoopbackServer> FHost;
    std::unique_ptr<LoopbackServer> FFirstHost;
    std::unique_ptr<AppWindows> FWindows;
    std::vector<Box> FBoxes;
    // What the test does with the panel while it is open; the panel's
    // result is what the modal loop would have returned.
    std::function<void(TSettingsPanel&)> FDrive;
    int FOpened = 0;
    int FResult = -1;

    // The window as main() makes it, from Cli and the environment Env, with
    // the test's settings file unless Cli names none.
    bool Start(CommandLine Cli = {}, std::map<std::string, std::string> Env = {},
               bool WithFile = true) {
        if (WithFile)
            Cli.ConfigFile = FFile.toStdString();
        const SettingsResult loaded =
            LoadSettings(Cli, [Env](const char* Name) -> std::optional<std::string> {
                const auto it = Env.find(Name);
                return it == Env.end() ? std::nullopt : std::optional(it->second);
            });
        if (!loaded.Ok) {
            qWarning("%s", loaded.Error.c_str());
            return false;
        }
        FWindows = std::make_unique<AppWindows>();
        Form1->ApplySettings(loaded);
        Form1->show();
        Form1->activateWindow();
        return QTest::qWaitForWindowActive(Form1);
    }

    // Opens the panel as a user does, runs Drive on it, and gives back
    // whether it was saved.
    bool Open(std::function<void(TSettingsPanel&)> Drive, bool ByShortcut = false) {
        FDrive = std::move(Drive);
        const int opened = FOpened;
        if (ByShortcut) {
            // The button shows itself pressed for a moment, then clicks.
            QTest::keyClick(Form1, Qt::Key_Comma, Qt::ControlModifier);
            if (!QTest::qWaitFor([&] { return FOpened != opened; }, 5000))
                qWarning("the shortcut opened nothing");
        } else {
            QTest::mouseClick(Form1->SettingsButton, Qt::LeftButton);
        }
        FDrive = {};
        return FOpened == opened + 1 && FResult == QDialog::Accepted;
    }

    static void Type(QLineEdit* Field, const QString& Text) {
        Field->setFocus();
        Field->selectAll();
        QTest::keyClick(Field, Qt::Key_Delete);
        QTest::keyClicks(Field, Text);
    }

    // Runs one query; Request is what the host received.
    void Query(LoopbackServer& Host, std::string& Request) {
        const int before = Host.Connections();
        Host.SetScript(LoopbackServer::Script()
                           .ReadUntil(RequestEnd)
                           .Send(Http(Reply("Connection", "1", "Refused")))
                           .Close());
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Host.Connections() > before && Host.Connection(before).Finished,
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->QueryRunning(), 30000);
        // The cycle went as far as reading the reply.
        QVERIFY(!FBoxes.empty());
        QCOMPARE(FBoxes.back().Caption, std::string("Connection Error!"));
        Request = Host.Received(before);
    }

    // The request the window sends for these values.
    static std::string Request(const std::string& Host, const std::string& Product,
                               const std::string& Server, const std::string& Password,
                               const std::string& Group, const std::string& Object) {
        const std::string body =
            BuildRequestDocument({Product, Server, Password, Object, Group, Text(Form1->RONumber)});
        return THTTPControl().BuildPostPacket(Host, 10224, 0, body);
    }

    static QStringList WindowFields() {
        QStringList values;
        for (QLineEdit* field : {Form1->Host, Form1->Product, Form1->Server, Form1->Password,
                                 Form1->Group, Form1->Object})
            values << field->text();
        return values;
    }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        // Nothing of the user's own configuration is read or written.
        qputenv("XDG_CONFIG_HOME", FDir.filePath("config").toLocal8Bit());
        // Nor the user's keyring: there is no session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + FDir.filePath("no-bus").toLocal8Bit());
        InstallFontSubstitutions();
        DialogSeam::SetMessageBoxHandler(
            [this](const std::string& Text, const std::string& Caption) {
                FBoxes.push_back({Text, Caption});
            });
        DialogSeam::SetModalHandler([this](QDialog& Dialog) {
            ++FOpened;
            auto* panel = qobject_cast<TSettingsPanel*>(&Dialog);
            if (!panel) {
                qWarning("a modal window other than the settings panel");
                return int(QDialog::Rejected);
            }
            panel->show();
            if (!QTest::qWaitForWindowExposed(panel))
                qWarning("the panel did not come up");
            if (FDrive)
                FDrive(*panel);
            FResult = panel->result();
            return FResult;
        });
        FHost = std::make_unique<LoopbackServer>(HostAddress);
        QVERIFY2(FHost->Listening(), FHost->ListenError().c_str());
        FFirstHost = std::make_unique<LoopbackServer>(FirstAddress);
        QVERIFY2(FFirstHost->Listening(), FFirstHost->ListenError().c_str());
    }
    void cleanupTestCase() {
        DialogSeam::SetMessageBoxHandler({});
        DialogSeam::SetModalHandler({});
        DialogSeam::SetOpenFileHandler({});
    }

    void init() {
        FBoxes.clear();
        FResult = -1;
        FFile = FDir.filePath("settings/repair-history.ini");
        QDir(FDir.filePath("settings")).removeRecursively();
        QVERIFY(QDir().mkpath(FDir.filePath("settings")));
        PutFileBytes(FFile, StartFile);
        QVERIFY(::chmod(FFile.toLocal8Bit().constData(), 0644) == 0);
    }
    void cleanup() { FWindows.reset(); }

    // A button in view and a shortcut lead to it; it shows the window's
    // settings under the window's heading, the password masked; while it is
    // closed the window keeps its design.
    void opensFromTheWindow_data() {
        QTest::addColumn<bool>("byShortcut");
        QTest::newRow("Settings... button") << false;
        QTest::newRow("Ctrl+,") << true;
    }
    void opensFromTheWindow() {
        QFETCH(bool, byShortcut);
        QVERIFY(Start());
        QPushButton* button = Form1->SettingsButton;
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), QString("Settings..."));
        QCOMPARE(button->geometry(), QRect(692, 24, 121, 24));
        // Tab reaches it after the window's own controls; a click leaves the
        // focus where it was.
        QCOMPARE(button->focusPolicy(), Qt::TabFocus);
        QVERIFY(!button->isDefault() && !button->autoDefault());
        QVERIFY(button->toolTip().contains("Ctrl+,"));

        const QStringList before = WindowFields();
        Open(
            [&](TSettingsPanel& Panel) {
                QCOMPARE(Panel.parentWidget(), static_cast<QWidget*>(Form1));
                QVERIFY(Panel.isModal());
                QCOMPARE(Panel.Label2->text(), QString("Host Information"));
                QVERIFY(Panel.Label2->font().bold() && Panel.Label2->font().underline());
                QCOMPARE(Panel.Host->text(), QString(FirstAddress));
                QCOMPARE(Panel.Product->text(), QString("VQUNA97"));
                QCOMPARE(Panel.Server->text(), QString("TEST1"));
                QCOMPARE(Panel.Password->text(), QString("PLUME384"));
                QCOMPARE(Panel.Password->echoMode(), QLineEdit::Password);
                QCOMPARE(Panel.Group->text(), QString("T1G1"));
                QCOMPARE(Panel.Object->text(), QString("MyServiceHistory"));
                QCOMPARE(Panel.FileName->text(), "Settings file: " + FFile);
                QVERIFY(Panel.Message->isHidden());
                QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Panel.Host));
                // Every field in reading order (the host, the log-in, the
                // query, the limits), then the two buttons, then round again.
                const QList<QWidget*> fields = {Panel.TLS,
                                                Panel.CAFile,
                                                Panel.CAFileBrowse,
                                                Panel.Product,
                                                Panel.Server,
                                                Panel.Password,
                                                Panel.OfferKeyring,
                                                Panel.Group,
                                                Panel.Object,
                                                Panel.MaxReplyMB,
                                                Panel.MaxGridRows,
                                                Panel.MaxCommentLines,
                                                Panel.MaxFieldLength,
                                                Panel.RecentNumbers};
                QList<QWidget*> order;
                for (int i = 0; i < fields.size() + 3; ++i) {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                    order << QApplication::focusWidget();
                }
                QCOMPARE(order.mid(0, fields.size()), fields);
                QCOMPARE(QSet<QWidget*>(order.begin() + fields.size(),
                                        order.begin() + fields.size() + 2),
                         (QSet<QWidget*>{Panel.SaveButton, Panel.CancelButton}));
                QCOMPARE(order.back(), static_cast<QWidget*>(Panel.Host));
                // Each line edit is named, and its label is its buddy.
                for (QLineEdit* edit : Panel.findChildren<QLineEdit*>()) {
                    QVERIFY2(!edit->accessibleName().isEmpty(), qPrintable(edit->objectName()));
                    auto* label = Panel.findChild<QLabel*>(edit->objectName() + "Label");
                    QVERIFY2(label && label->buddy() == edit, qPrintable(edit->objectName()));
                }
                QCOMPARE(Panel.SaveButton->text(), QString("Save"));
                QCOMPARE(Panel.CancelButton->text(), QString("Cancel"));
                QVERIFY(Panel.SaveButton->isDefault());
                Panel.reject();
            },
            byShortcut);
        QCOMPARE(FResult, int(QDialog::Rejected));
        QCOMPARE(WindowFields(), before);
        QVERIFY(Form1->Label2->isHidden());
        for (QLineEdit* field : {Form1->Host, Form1->Product, Form1->Server, Form1->Password,
                                 Form1->Group, Form1->Object})
            QVERIFY(field->isHidden());
        // The panel lives only while it is open.
        QVERIFY(!Form1->findChild<TSettingsPanel*>());
    }

    // Save: the file keeps every other line and becomes private; the window's
    // fields, and so the next query, take the new values.
    void saveWritesTheFileAndTheNextQueryUsesIt_data() {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("Save button") << false;
        QTest::newRow("Enter") << true;
    }
    void saveWritesTheFileAndTheNextQueryUsesIt() {
        QFETCH(bool, byEnter);
        QVERIFY(Start());
        const bool saved = Open([&](TSettingsPanel& Panel) {
            Type(Panel.Host, HostAddress);
            Type(Panel.Product, "PROD2");
            Type(Panel.Server, "  SRV 2");
            Type(Panel.Password, "\"pw\"");
            Type(Panel.Group, "T1G2");
            Type(Panel.Object, "History & Co");
            // Only the panel changes until Save.
            QCOMPARE(FileBytes(FFile), StartFile);
            QCOMPARE(Text(Form1->Host), std::string(FirstAddress));
            if (byEnter)
                QTest::keyClick(Panel.Object, Qt::Key_Return);
            else
                QTest::mouseClick(Panel.SaveButton, Qt::LeftButton);
            // No session bus here, so no keyring: the panel says so and
            // offers the file, and has saved nothing yet.
            QTRY_VERIFY(Panel.KeepInFileButton->isVisible());
            QVERIFY(Panel.Message->text().startsWith("No keyring answers"));
            QVERIFY(Panel.isVisible());
            QCOMPARE(FileBytes(FFile), StartFile);
            QTest::mouseClick(Panel.KeepInFileButton, Qt::LeftButton);
        });
        QVERIFY(saved);
        QCOMPARE(FileBytes(FFile), QByteArray("; Repair History settings\n"
                                              "[Query]\n"
                                              "Host=127.6.15.1\n"
                                              "; the test product\n"
                                              "Product=PROD2\n"
                                              "MaxReplyMB=32\n"
                                              "Server=\"  SRV 2\"\n"
                                              "Password=\"\"pw\"\"\n"
                                              "Group=T1G2\n"
                                              "Object=History & Co\n"
                                              "\n"
                                              "[Notes]\n"
                                              "Seen=yes\n"));
        QCOMPARE(Mode(FFile), mode_t(0600));
        QCOMPARE(QDir(FDir.filePath("settings")).entryList(QDir::Files),
                 QStringList{"repair-history.ini"});

        // The file reads back as saved.
        SettingsResult reread;
        ReadSettingsFile(FFile.toStdString(), reread);
        QVERIFY2(reread.Ok, reread.Error.c_str());
        // Only the warning the file gave before: the section the program
        // does not know.
        QCOMPARE(reread.Warnings.size(), std::size_t(1));
        QVERIFY(reread.Warnings[0].find("unknown section [Notes]") != std::string::npos);
        QCOMPARE(reread.Settings.Server, std::string("  SRV 2"));
        QCOMPARE(reread.Settings.Password, std::string("\"pw\""));
        QCOMPARE(reread.Settings.MaxReplyMB, 32);

        std::string sent;
        Query(*FHost, sent);
        QCOMPARE(sent, Request(HostAddress, "PROD2", "  SRV 2", "\"pw\"", "T1G2", "History & Co"));
    }

    // Cancel, Escape or Save without a change: the file, its rights and the
    // window's fields stay as they were, and the next query goes where it
    // went before.
    void cancelChangesNothing_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel button") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("closed") << 2;
    }
    void cancelChangesNothing() {
        QFETCH(int, how);
        QVERIFY(Start());
        const QStringList before = WindowFields();
        const bool saved = Open([&](TSettingsPanel& Panel) {
            for (QLineEdit* field : {Panel.Host, Panel.Product, Panel.Server, Panel.Password,
                                     Panel.Group, Panel.Object})
                Type(field, "changed");
            if (how == 0)
                QTest::mouseClick(Panel.CancelButton, Qt::LeftButton);
            else if (how == 1)
                QTest::keyClick(Panel.Product, Qt::Key_Escape);
            else
                Panel.close();
        });
        QVERIFY(!saved);
        QCOMPARE(FileBytes(FFile), StartFile);
        QCOMPARE(Mode(FFile), mode_t(0644));
        QCOMPARE(WindowFields(), before);
        std::string sent;
        Query(*FFirstHost, sent);
        QCOMPARE(sent,
                 Request(FirstAddress, "VQUNA97", "TEST1", "PLUME384", "T1G1", "MyServiceHistory"));
    }

    void saveWithoutChangeKeepsTheLines() {
        QVERIFY(Start());
        QVERIFY(Open([&](TSettingsPanel& Panel) { QTest::keyClick(Panel.Host, Qt::Key_Return); }));
        QCOMPARE(FileBytes(FFile), StartFile);
        QCOMPARE(Mode(FFile), mode_t(0600));
        // The file still holds no password: the panel says where it is.
        QVERIFY(!Open([&](TSettingsPanel& Panel) {
            QVERIFY2(Panel.PasswordKept->text().startsWith("The built-in default"),
                     qPrintable(Panel.PasswordKept->text()));
            Panel.reject();
        }));
    }

    // A host that is no host: its message in the panel, the cursor back in
    // Host, nothing saved; once mended, Save goes through.
    void badHostIsRefused_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("empty") << "";
        QTest::newRow("blank inside") << "bad host";
        QTest::newRow("address out of range") << "10.0.0.256";
        QTest::newRow("label with hyphen at its end") << "api-.example.com";
        QTest::newRow("malformed IPv6 address") << "fe80::1::2";
    }
    void badHostIsRefused() {
        QFETCH(QString, host);
        QVERIFY(Start());
        const bool saved = Open([&](TSettingsPanel& Panel) {
            Type(Panel.Host, host);
            Type(Panel.Product, "PROD2");
            QTest::mouseClick(Panel.SaveButton, Qt::LeftButton);
            QVERIFY(Panel.isVisible());
            QVERIFY(Panel.Message->isVisible());
            QCOMPARE(Panel.Message->text().toStdString(), HostRefusal(host.toStdString()));
            QVERIFY(!Panel.Message->text().isEmpty());
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Panel.Host));
            QCOMPARE(FileBytes(FFile), StartFile);
            QCOMPARE(Text(Form1->Host), std::string(FirstAddress));

            Type(Panel.Host, HostAddress);
            QTest::keyClick(Panel.Host, Qt::Key_Return);
        });
        QVERIFY(saved);
        QCOMPARE(Text(Form1->Host), std::string(HostAddress));
        QCOMPARE(Text(Form1->Product), std::string("PROD2"));
    }

    // Values given for this run are marked. Left as they are, Save keeps
    // the file's own values and the overrides stay; changed, they are saved
    // and no longer overrides.
    void commandLineValuesAreMarked() {
        CommandLine cli;
        cli.Host = HostAddress;
        cli.Group = "T1G2";
        QVERIFY(Start(cli, {{PasswordVariable, "from-env"}}));
        const std::map<std::string, QString> marked = {
            {"Host", "* --host overrides the file"},
            {"Group", "* --group overrides the file"},
            {"Password", "* REPAIR_HISTORY_PASSWORD overrides the file"}};
        QVERIFY(Open([&](TSettingsPanel& Panel) {
            for (const char* key : {"Host", "Product", "Server", "Password", "Group", "Object"}) {
                auto note = Panel.findChild<QLabel*>(QString(key) + "Note");
                QVERIFY(note);
                const auto it = marked.find(key);
                QCOMPARE(note->isVisible(), it != marked.end());
                if (it != marked.end())
                    QCOMPARE(note->text(), it->second);
            }
            QVERIFY(Panel.findChild<QLabel*>("OverrideNote")->isVisible());
            QCOMPARE(Panel.Host->text(), QString(HostAddress));
            QCOMPARE(Panel.Password->text(), QString("from-env"));
            Type(Panel.Product, "PROD2");
            Type(Panel.Group, "T1G3");
            QTest::keyClick(Panel.Group, Qt::Key_Return);
        }));
        // Host and the password stay out of the file; the changed group goes in.
        QCOMPARE(FileBytes(FFile), QByteArray("; Repair History settings\n"
                                              "[Query]\n"
                                              "Host = 127.6.15.2\n"
                                              "; the test product\n"
                                              "Product=PROD2\n"
                                              "MaxReplyMB=32\n"
                                              "Group=T1G3\n"
                                              "\n"
                                              "[Notes]\n"
                                              "Seen=yes\n"));
        std::string sent;
        Query(*FHost, sent);
        QCOMPARE(sent,
                 Request(HostAddress, "PROD2", "TEST1", "from-env", "T1G3", "MyServiceHistory"));

        QVERIFY(!Open([&](TSettingsPanel& Panel) {
            QVERIFY(Panel.findChild<QLabel*>("HostNote")->isVisible());
            QVERIFY(Panel.findChild<QLabel*>("PasswordNote")->isVisible());
            QVERIFY(Panel.findChild<QLabel*>("GroupNote")->isHidden());
            Panel.reject();
        }));
    }

    // No settings file and no folder for it yet: Save makes both, private
    // whatever the umask, with the changed values only.
    void saveCreatesTheFile() {
        const QString home = FDir.filePath("fresh-config");
        qputenv("XDG_CONFIG_HOME", home.toLocal8Bit());
        // Under the home folder the panel names the file as a user types it.
        const QByteArray realHome = qgetenv("HOME");
        qputenv("HOME", FDir.path().toLocal8Bit());
        const QString file = home + "/repair-history/repair-history.ini";
        const mode_t umask = ::umask(0);
        bool saved = false;
        if (Start({}, {}, false))
            saved = Open([&](TSettingsPanel& Panel) {
                QCOMPARE(
                    Panel.FileName->text(),
                    QString("Settings file: ~/fresh-config/repair-history/repair-history.ini"));
                Type(Panel.Host, HostAddress);
                QTest::keyClick(Panel.Host, Qt::Key_Return);
            });
        ::umask(umask);
        qputenv("XDG_CONFIG_HOME", FDir.filePath("config").toLocal8Bit());
        qputenv("HOME", realHome);
        QVERIFY(saved);
        QCOMPARE(FileBytes(file), QByteArray("[Query]\nHost=127.6.15.1\n"));
        QCOMPARE(Mode(file), mode_t(0600));
        QCOMPARE(Mode(home), mode_t(0700));
        QCOMPARE(Mode(home + "/repair-history"), mode_t(0700));
    }

    // Every setting of the file is in the panel, grouped; each limit with
    // its range and default; where the password is kept.
    void showsEverySetting() {
        const QString ca = FDir.filePath("settings/ca.pem");
        PutFileBytes(ca, "-----BEGIN CERTIFICATE-----\n");
        PutFileBytes(FFile, "[Query]\nHost=127.6.15.2\nTLS=yes\nCAFile=" + ca.toUtf8() +
                                "\nOfferKeyring=no\nMaxReplyMB=7\nMaxGridRows=100\n"
                                "MaxCommentLines=200\nMaxFieldLength=300\nRecentNumbers=5\n");
        QVERIFY(::chmod(FFile.toLocal8Bit().constData(), 0600) == 0);
        QVERIFY(Start());
        QVERIFY(!Open([&](TSettingsPanel& Panel) {
            QVERIFY(Panel.TLS->isChecked());
            QCOMPARE(Panel.CAFile->text(), ca);
            QVERIFY(!Panel.OfferKeyring->isChecked());
            const std::vector<std::tuple<QLineEdit*, QString, QString>> limits = {
                {Panel.MaxReplyMB, "7", "1 to 1024 MiB, default 64"},
                {Panel.MaxGridRows, "100", "1 to 10000000, default 50000"},
                {Panel.MaxCommentLines, "200", "1 to 10000000, default 100000"},
                {Panel.MaxFieldLength, "300", "1 to 10000000, default 32767"},
                {Panel.RecentNumbers, "5", "0 to 20 (0: off), default 20"}};
            for (const auto& [edit, value, range] : limits) {
                QCOMPARE(edit->text(), value);
                QCOMPARE(Panel.findChild<QLabel*>(edit->objectName() + "Range")->text(), range);
            }
            for (const char* group : {"HostGroup", "LoginGroup", "QueryGroup", "LimitsGroup"})
                QVERIFY(Panel.findChild<QWidget*>(group)->isVisible());
            QVERIFY(Panel.findChild<QWidget*>("HostGroup")->isAncestorOf(Panel.CAFile));
            QVERIFY(Panel.PasswordKept->text().startsWith("The built-in default"));
            for (QLabel* label : Panel.findChildren<QLabel*>())
                if (label->objectName().endsWith("Error"))
                    QVERIFY2(label->isHidden(), qPrintable(label->objectName()));
            Panel.reject();
        }));
    }

    // Each field is checked as it is typed, by the settings file's rules and
    // in the words a load of the file would use; Save is refused while one
    // is wrong, with the cursor in it; mended, Save writes it.
    void fieldsCheckedAsTheFileChecks_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("wrong");
        QTest::addColumn<QString>("right");
        QTest::newRow("reply bound 0") << "MaxReplyMB"
                                       << "0"
                                       << "2";
        QTest::newRow("reply bound too large") << "MaxReplyMB"
                                               << "1025"
                                               << "1024";
        QTest::newRow("grid rows not a number") << "MaxGridRows"
                                                << "many"
                                                << "10";
        QTest::newRow("comment lines 0") << "MaxCommentLines"
                                         << "0"
                                         << "1";
        QTest::newRow("field length empty") << "MaxFieldLength"
                                            << ""
                                            << "80";
        QTest::newRow("field length with blank") << "MaxFieldLength"
                                                 << "8 0"
                                                 << "80";
        QTest::newRow("recent numbers 21") << "RecentNumbers"
                                           << "21"
                                           << "0";
        QTest::newRow("control character in Group") << "Group"
                                                    << QString("T1\x01"
                                                               "G")
                                                    << "T1G2";
        QTest::newRow("DEL in Object") << "Object" << QString("O\x7f") << "O2";
        QTest::newRow("escape in the CA file") << "CAFile" << QString("/tmp/\x1b[2J") << "";
    }
    void fieldsCheckedAsTheFileChecks() {
        QFETCH(QString, key);
        QFETCH(QString, wrong);
        QFETCH(QString, right);
        // What a load says of the wrong value.
        const QString probe = FDir.filePath("settings/probe.ini");
        PutFileBytes(probe, "[Query]\n" + key.toUtf8() + "=" + wrong.toUtf8() + "\n");
        QVERIFY(::chmod(probe.toLocal8Bit().constData(), 0600) == 0);
        SettingsResult loaded;
        ReadSettingsFile(probe.toStdString(), loaded);
        QVERIFY(!loaded.Ok);

        QVERIFY(Start());
        const bool saved = Open([&](TSettingsPanel& Panel) {
            auto* edit = Panel.findChild<QLineEdit*>(key);
            auto* error = Panel.findChild<QLabel*>(key + "Error");
            QVERIFY(edit && error);
            edit->setFocus();
            edit->setText(wrong);
            QVERIFY(error->isVisible());
            QString words = error->text();
            QVERIFY(words.endsWith('.'));
            words.chop(1);
            QVERIFY2(QString::fromStdString(loaded.Error).contains(words),
                     qPrintable(error->text() + " | " + QString::fromStdString(loaded.Error)));
            QCOMPARE(edit->accessibleDescription(), error->text());

            QTest::mouseClick(Panel.SaveButton, Qt::LeftButton);
            QVERIFY(Panel.isVisible());
            QCOMPARE(Panel.Message->text(), error->text());
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(edit));
            QCOMPARE(FileBytes(FFile), StartFile);

            edit->setText(right);
            QVERIFY(error->isHidden());
            QTest::keyClick(edit, Qt::Key_Return);
        });
        QVERIFY(saved);
        SettingsResult reread;
        ReadSettingsFile(FFile.toStdString(), reread);
        QVERIFY2(reread.Ok, reread.Error.c_str());
        QCOMPARE(QString::fromStdString(FindSettingKey(key.toStdString())->Give(reread.Settings)),
                 right);
    }

    // The CA file is checked as the query checks it: only with TLS on. The
    // file dialog chooses it.
    void caFileChosenAndChecked() {
        QVERIFY(Start());
        const QString ca = FDir.filePath("settings/chosen.pem");
        PutFileBytes(ca, "-----BEGIN CERTIFICATE-----\n");
        const QString missing = FDir.filePath("settings/missing.pem");
        std::string offered;
        DialogSeam::SetOpenFileHandler(
            [&](const std::string&, const std::string& Suggested, const std::string&) {
                offered = Suggested;
                return ca.toStdString();
            });
        const bool saved = Open([&](TSettingsPanel& Panel) {
            auto* error = Panel.findChild<QLabel*>("CAFileError");
            Type(Panel.CAFile, missing);
            QVERIFY(error->isHidden());
            QTest::mouseClick(Panel.TLS, Qt::LeftButton);
            QVERIFY(Panel.TLS->isChecked());
            QVERIFY(error->isVisible());
            QVERIFY2(error->text().contains(
                         QString::fromStdString(TTlsContext::CAFileRefusal(missing.toStdString()))),
                     qPrintable(error->text()));
            QTest::mouseClick(Panel.SaveButton, Qt::LeftButton);
            QVERIFY(Panel.isVisible());
            QCOMPARE(FileBytes(FFile), StartFile);

            QTest::mouseClick(Panel.CAFileBrowse, Qt::LeftButton);
            QCOMPARE(offered, missing.toStdString());
            QCOMPARE(Panel.CAFile->text(), ca);
            QVERIFY(error->isHidden());
            QTest::mouseClick(Panel.SaveButton, Qt::LeftButton);
        });
        DialogSeam::SetOpenFileHandler({});
        QVERIFY(saved);
        SettingsResult reread;
        ReadSettingsFile(FFile.toStdString(), reread);
        QVERIFY2(reread.Ok, reread.Error.c_str());
        QVERIFY(reread.Settings.Tls);
        QCOMPARE(QString::fromStdString(reread.Settings.CAFile), ca);
    }

    // TLS and the CA file set in the panel: the next query speaks TLS to a
    // stand-in host whose certificate only that CA signed, and shows its
    // record; the limits saved there are the window's at once.
    void tlsSetInThePanelIsUsedByTheNextQuery() {
        TestCertificates certificates;
        QString error, cert, key;
        QVERIFY2(certificates.Make(error), qPrintable(error));
        QVERIFY2(
            certificates.MakeServer("panelhost", QString("IP:") + TlsAddress, cert, key, error),
            qPrintable(error));
        HostProcess host;
        QVERIFY2(host.Start(TlsAddress, {"--tls-cert", cert, "--tls-key", key}),
                 host.Log.constData());
        QVERIFY(Start());
        DialogSeam::SetOpenFileHandler(
            [&](const std::string&, const std::string&, const std::string&) {
                return certificates.CaCert.toStdString();
            });
        const bool saved = Open([&](TSettingsPanel& Panel) {
            Type(Panel.Host, TlsAddress);
            Panel.TLS->setFocus();
            QTest::keyClick(Panel.TLS, Qt::Key_Space);
            QTest::mouseClick(Panel.CAFileBrowse, Qt::LeftButton);
            Type(Panel.MaxGridRows, "2");
            QTest::keyClick(Panel.MaxGridRows, Qt::Key_Return);
        });
        DialogSeam::SetOpenFileHandler({});
        QVERIFY(saved);
        QVERIFY(FileBytes(FFile).contains("\nTLS=yes\n"));
        QVERIFY(FileBytes(FFile).contains("\nCAFile=" + certificates.CaCert.toUtf8() + "\n"));

        const std::size_t boxes = FBoxes.size();
        Form1->RONumber->setText("XF301274*9929");
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->QueryRunning(), 30000);
        QVERIFY2(Form1->SentOverTls(), host.Pump().constData());
        QCOMPARE(Form1->RepairNumber->text(), QString("301274"));
        // The saved limit of two grid rows cuts the record's three.
        QCOMPARE(FBoxes.size(), boxes + 1);
        QCOMPARE(FBoxes.back().Caption, std::string("Reply Shown In Part"));
    }

    // A file that cannot be written: the panel says why and stays open with
    // what the user typed; the window keeps its values.
    void failedSaveIsShown() {
        QVERIFY(Start());
        // Its folder is a file now.
        QVERIFY(QDir(FDir.filePath("settings")).removeRecursively());
        PutFileBytes(FDir.filePath("settings"), "not a folder");
        const QStringList before = WindowFields();
        const bool saved = Open([&](TSettingsPanel& Panel) {
            Type(Panel.Host, HostAddress);
            QTest::mouseClick(Panel.SaveButton, Qt::LeftButton);
            QVERIFY(Panel.isVisible());
            QVERIFY(Panel.Message->text().startsWith("Not saved: cannot save settings file " +
                                                     FFile + ": "));
            QCOMPARE(Panel.Host->text(), QString(HostAddress));
            Panel.reject();
        });
        QVERIFY(!saved);
        QCOMPARE(WindowFields(), before);
        QCOMPARE(FileBytes(FDir.filePath("settings")), QByteArray("not a folder"));
    }
};

QTEST_MAIN(TestSettingsPanel)
#include "tst_SettingsPanel.moc"
