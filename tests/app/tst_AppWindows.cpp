// The window start's check for a display platform it can use, made before Qt
// is asked (which would end the process with its own abort): each missing
// piece named, with what to install.

#include "app/AppWindows.h"
#include "tests/support/ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

class TestAppWindows : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    // Declared after FDir, so it is destroyed first and the socket closes before its folder is
    // removed.
    QLocalServer FCompositor;

    // Makes a plugin folder for one combination of the flags: true and false give "plugins-10".
    // Rows with the same flags share the folder, which does no harm because its content depends on
    // the flags alone.
    QString Plugins(bool Wayland, bool X11) const {
        const QString folder = FDir.filePath(QStringLiteral("plugins-%1%2").arg(Wayland).arg(X11));
        QDir().mkpath(folder);
        // Opening for writing creates the file, and the temporary QFile closes it at the end of
        // the statement. The file stays empty, so the rows that expect "wayland" hold only while
        // the check goes by the file's presence and does not load it.
        if (Wayland)
            QFile(folder + "/libqwayland-generic.so").open(QIODevice::WriteOnly);
        if (X11)
            QFile(folder + "/libqxcb.so").open(QIODevice::WriteOnly);
        return folder;
    }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        // A socket that answers where a compositor's would.
        QVERIFY(FCompositor.listen(FDir.filePath("wayland-test")));
    }

    void usableDisplayPlatform_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("waylandPlugin");
        // An empty "chosen" means that no platform is usable. "error" is then a part of the
        // message to look for, and it is empty exactly in the rows that succeed.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("error");
        QTest::newRow("offscreen is Qt's") << "offscreen"
                                           << ""
                                           << "" << false << "offscreen"
                                           << "";
        QTest::newRow("no display at all") << ""
                                           << ""
                                           << "" << true << ""
                                           << "neither WAYLAND_DISPLAY nor DISPLAY is set";
        QTest::newRow("Wayland without the plugin")
            << ""
            << "wayland-test"
            << "" << false << ""
            << "Qt's Wayland platform plugin is not installed (install qt6-wayland)";
        // The bare name is found through XDG_RUNTIME_DIR, which is FDir, and so leads to the
        // socket opened in initTestCase. The next row gives the same socket by its full path.
        QTest::newRow("Wayland") << ""
                                 << "wayland-test"
                                 << "" << true << "wayland"
                                 << "";
        QTest::newRow("Wayland socket as a path")
            << "" << FDir.filePath("wayland-test") << "" << true << "wayland"
            << "";
        QTest::newRow("compositor gone") << ""
                                         << "wayland-gone"
                                         << "" << true << ""
                                         << "no Wayland compositor answers on wayland-gone";
        QTest::newRow("X server gone") << ""
                                       << ""
                                       << ":9999" << true << ""
                                       << "no X server answers on display :9999";
        // A dead DISPLAY must not spoil a Wayland display that answers.
        QTest::newRow("Wayland where the X server is gone") << ""
                                                            << "wayland-test"
                                                            << ":9999" << true << "wayland"
                                                            << "";
        // A platform asked for by name is not swapped for another that would work: the socket
        // answers here, yet the result is a refusal.
        QTest::newRow("xcb asked for on Wayland alone")
            << "xcb"
            << "wayland-test"
            << "" << true << ""
            << "QT_QPA_PLATFORM=xcb names a display that is not there";
        QTest::newRow("plugin missing, X server gone") << ""
                                                       << "wayland-test"
                                                       << ":9999" << false << ""
                                                       << "install qt6-wayland";
    }
    void usableDisplayPlatform() {
        QFETCH(QString, platform);
        QFETCH(QString, wayland);
        QFETCH(QString, display);
        QFETCH(bool, waylandPlugin);
        QFETCH(QString, chosen);
        QFETCH(QString, error);
        const std::map<std::string, std::string> env = {
            {"QT_QPA_PLATFORM", platform.toStdString()},
            {"WAYLAND_DISPLAY", wayland.toStdString()},
            {"DISPLAY", display.toStdString()},
            {"XDG_RUNTIME_DIR", FDir.path().toStdString()}};
        // Stands in for getenv, so the rows do not depend on the desktop the test runs on. An
        // empty column is reported as null, that is, as unset. The pointers returned point into
        // env, which must outlive the call below.
        const auto getEnv = [&](const char* Name) -> const char* {
            const auto found = env.find(Name);
            return found == env.end() || found->second.empty() ? nullptr : found->second.c_str();
        };
        std::string why;
        const std::string used =
            UsableDisplayPlatform(getEnv, {Plugins(waylandPlugin, true).toStdString()}, why);
        QCOMPARE(QString::fromStdString(used), chosen);
        if (error.isEmpty()) {
            QVERIFY(why.empty());
        } else {
            // Looks for a part only, since the text around it may name further causes.
            QVERIFY2(why.find(error.toStdString()) != std::string::npos, why.c_str());
            QVERIFY(why.rfind("No display to show the window on: ", 0) == 0);
        }
    }

    // The program itself: a clear line and exit 2, not Qt's abort.
    void noDisplayEndsWithTwo() {
        QTemporaryDir home;
        QVERIFY(MakeIsolatedHome(home.path()));
        QProcessEnvironment env = IsolatedEnvironment(home.path());
        env.insert("WAYLAND_DISPLAY", "wayland-gone");
        const ProgramRun run =
            RunProgram(QStringLiteral(RH_BIN_DIR "/repair-history"), {}, env, 20000);
        QCOMPARE(run.ExitCode, ExitNoDisplay);
        QVERIFY2(WithoutWarnings(run.Err).startsWith("repair-history: No display to show the "
                                                     "window on: "),
                 run.Err.constData());
    }
};

// Without a GUI application the test itself needs no display, so it also runs on a machine that
// has none.
QTEST_GUILESS_MAIN(TestAppWindows)
#include "tst_AppWindows.moc"
