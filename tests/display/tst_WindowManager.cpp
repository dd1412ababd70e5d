// The program on a real X server with a window manager (Xvfb with openbox,
// and with metacity and xfwm4, which honour window types) and under weston:
// what the offscreen tests cannot see. Closing through the window manager,
// windows destroyed from outside, the focus as the window manager gives it,
// boxes that come up before the window would.

#include "app/AppWindows.h"
#include "app/windows/Unit1.h"
#include "tests/support/HostProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <map>
#include <memory>

// Addresses 127.20.x.y belong to this file.
namespace {

using Script = LoopbackServer::Script;

const QString MainTitle = QString::fromUtf8(ApplicationTitle) + "...";
const std::string RequestEnd = "</quorv:Request>";
const QString SampleNumber = "XF301274*9929";

QString Program() {
    return QStringLiteral(RH_BIN_DIR "/repair-history");
}

} // namespace

class TestWindowManager : public QObject {
    Q_OBJECT

    XSession FSession;
    // Displays whose window managers honour window types, each started by
    // the first test that needs it.
    std::map<QString, std::unique_ptr<XSession>> FTyped;
    QTemporaryDir FHome;

    // The session of a test row's window manager.
    XSession* Session(const QString& WindowManager) {
        if (WindowManager == QLatin1String("openbox"))
            return &FSession;
        std::unique_ptr<XSession>& typed = FTyped[WindowManager];
        if (!typed) {
            typed = std::make_unique<XSession>();
            QString error;
            if (!typed->Start(error, WindowManager)) {
                qWarning("%s", qPrintable(error));
                typed.reset();
                return nullptr;
            }
        }
        return typed.get();
    }

    // The program's environment: this session's display, a home of its own
    // (no settings file, no lock or running copy of anyone else's).
    QProcessEnvironment Environment() const { return Environment(FSession); }
    QProcessEnvironment Environment(const XSession& On) const {
        return On.Environment(IsolatedEnvironment(FHome.path()));
    }

    // Starts a window copy against Host and waits until its window is there.
    bool StartWindow(QProcess& Copy, const QString& Host, qulonglong* Window = nullptr) {
        return StartWindow(FSession, Copy, Host, Window);
    }
    bool StartWindow(XSession& On, QProcess& Copy, const QString& Host,
                     qulonglong* Window = nullptr) {
        Copy.setProcessEnvironment(Environment(On));
        Copy.start(Program(), {"--host", Host});
        if (!Copy.waitForStarted(10000))
            return false;
        const qulonglong id = On.WaitForWindow(MainTitle);
        if (Window)
            *Window = id;
        return id != 0;
    }

    static bool EndsWithin(QProcess& Copy, int Ms, int* Took = nullptr) {
        QElapsedTimer took;
        took.start();
        const bool ended =
            QTest::qWaitFor([&] { return Copy.state() == QProcess::NotRunning; }, Ms);
        if (Took)
            *Took = int(took.elapsed());
        return ended;
    }

    // Whether an exchange lock file of this home is marked held.
    bool LockHeld() const {
        const QDir locks(FHome.path() + "/runtime/repair-history-locks");
        for (const QString& name : locks.entryList(QDir::Files)) {
            QFile lock(locks.filePath(name));
            if (lock.open(QIODevice::ReadOnly) && lock.read(1) == "H")
                return true;
        }
        return false;
    }

    // Types Number into the focused window (the number field, as the focus
    // habits promise) and sends it with Enter.
    bool Query(const QString& Number) { return Query(FSession, Number); }
    static bool Query(XSession& On, const QString& Number) {
        return On.Keys({"ctrl+a"}) && On.Type(Number) && On.Keys({"Return"});
    }

private slots:
    void initTestCase() {
        QVERIFY(FHome.isValid());
        QVERIFY(QDir(FHome.path()).mkpath("runtime"));
        QFile::setPermissions(FHome.path() + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QString error;
        QVERIFY2(FSession.Start(error), qPrintable(error));
    }

    void cleanup() {
        if (!QTest::currentTestFailed())
            return;
        FSession.Screenshot(QDir::tempPath() + "/display-" + QTest::currentTestFunction() + ".png");
        for (const auto& [name, typed] : FTyped)
            if (typed)
                typed->Screenshot(QDir::tempPath() + "/display-" + QTest::currentTestFunction() +
                                  "-" + name + ".png");
    }

    void windowManagers_data() {
        QTest::addColumn<QString>("windowManager");
        QTest::newRow("openbox") << "openbox";
        QTest::newRow("metacity") << "metacity";
        QTest::newRow("xfwm4") << "xfwm4";
    }

    // The popup is the dialog of the running query: it takes the focus as it
    // shows, so Alt+F4 closes it, which cancels the query; the program stays
    // and takes the next number. Where the window manager honours window
    // types it offers no minimise or maximise on it.
    void altF4OnThePopupCancels_data() { windowManagers_data(); }
    void altF4OnThePopupCancels() {
        QFETCH(QString, windowManager);
        XSession* on = Session(windowManager);
        QVERIFY(on);
        const QString address = windowManager == "openbox"    ? "127.20.8.1"
                                : windowManager == "metacity" ? "127.20.8.2"
                                                              : "127.20.8.3";
        LoopbackServer host(address.toStdString(), LoopbackServer::DefaultPort,
                            Script().ReadUntil(RequestEnd).HoldOpen());
        QVERIFY2(host.Listening(), host.ListenError().c_str());
        QProcess copy;
        qulonglong window = 0;
        QVERIFY(StartWindow(*on, copy, address, &window));
        QTRY_COMPARE(on->ActiveWindow(), window);
        QVERIFY(Query(*on, "RO800"));
        const qulonglong popup = on->WaitForWindow("One Moment...");
        QVERIFY(popup);
        QTRY_COMPARE(on->ActiveWindow(), popup);
        QVERIFY(on->Property(popup, "WM_TRANSIENT_FOR").contains(QByteArray::number(window, 16)));
        if (windowManager != "openbox") {
            const QByteArray actions = on->Property(popup, "_NET_WM_ALLOWED_ACTIONS");
            QVERIFY2(!actions.contains("_NET_WM_ACTION_MINIMIZE") &&
                         !actions.contains("_NET_WM_ACTION_MAXIMIZE"),
                     actions.constData());
            // Both offer to roll up every window with a title bar (shade is
            // no Motif function a window could turn off); the popup comes
            // back whole from that (popupComesBackWhole).
        }
        QTRY_VERIFY(host.Connections() == 1);

        QVERIFY(on->Keys({"alt+F4"}));
        QTRY_VERIFY_WITH_TIMEOUT(host.Connection(0).Finished, 2000);
        QVERIFY(on->WaitForWindow(QString::fromUtf8(QueryCancelledCaption)));
        QCOMPARE(copy.state(), QProcess::Running);
        QVERIFY(on->Keys({"Return"}));
        QTRY_VERIFY(on->Windows(QString::fromUtf8(QueryCancelledCaption)).isEmpty());
        QTRY_COMPARE(on->ActiveWindow(), window);
        QVERIFY(Query(*on, "RO801"));
        QTRY_VERIFY_WITH_TIMEOUT(host.Connections() == 2, 10000);
        QCOMPARE(copy.state(), QProcess::Running);
        StopProgram(copy);
    }

    // Whatever was done to the popup during one query (minimised, rolled
    // up), the next query shows it whole and gives it the focus.
    void popupComesBackWhole_data() {
        QTest::addColumn<QString>("windowManager");
        QTest::addColumn<QString>("done");
        QTest::addColumn<QString>("address");
        QTest::newRow("openbox, minimised") << "openbox"
                                            << "minimised"
                                            << "127.20.9.1";
        QTest::newRow("openbox, rolled up") << "openbox"
                                            << "rolled up"
                                            << "127.20.9.2";
        QTest::newRow("metacity, minimised") << "metacity"
                                             << "minimised"
                                             << "127.20.9.3";
        QTest::newRow("metacity, rolled up") << "metacity"
                                             << "rolled up"
                                             << "127.20.9.4";
        QTest::newRow("xfwm4, minimised") << "xfwm4"
                                          << "minimised"
                                          << "127.20.9.5";
        QTest::newRow("xfwm4, rolled up") << "xfwm4"
                                          << "rolled up"
                                          << "127.20.9.6";
    }
    void popupComesBackWhole() {
        QFETCH(QString, windowManager);
        QFETCH(QString, done);
        QFETCH(QString, address);
        XSession* on = Session(windowManager);
        QVERIFY(on);
        LoopbackServer host(address.toStdString(), LoopbackServer::DefaultPort,
                            Script().ReadUntil(RequestEnd).HoldOpen());
        QVERIFY2(host.Listening(), host.ListenError().c_str());
        QProcess copy;
        qulonglong window = 0;
        QVERIFY(StartWindow(*on, copy, address, &window));
        QTRY_COMPARE(on->ActiveWindow(), window);
        QVERIFY(Query(*on, "RO900"));
        const qulonglong popup = on->WaitForWindow("One Moment...");
        QVERIFY(popup);
        QTRY_COMPARE(on->ActiveWindow(), popup);
        bool ok = false;
        if (done == "minimised")
            on->Run("xdotool", {"windowminimize", QString::number(popup)}, &ok);
        else
            on->Run("wmctrl", {"-i", "-r", QString::number(popup), "-b", "add,shaded"}, &ok);
        QVERIFY(ok);
        // A minimise may be refused where the popup offers none (metacity,
        // xfwm4); the next query must show the popup whole either way.
        const bool taken =
            QTest::qWaitFor([&] { return on->Iconic(popup) || on->Shaded(popup); }, 2000);
        // Every window manager here rolls the popup up when asked: what
        // comes next is tested for real.
        if (done == "rolled up")
            QVERIFY(taken);

        // The query window back to the front, Escape cancels the query.
        on->Run("xdotool", {"windowactivate", "--sync", QString::number(window)}, &ok);
        QTRY_COMPARE(on->ActiveWindow(), window);
        QVERIFY(on->Keys({"Escape"}));
        QVERIFY(on->WaitForWindow(QString::fromUtf8(QueryCancelledCaption)));
        QVERIFY(on->Keys({"Return"}));
        QTRY_VERIFY(on->Windows(QString::fromUtf8(QueryCancelledCaption)).isEmpty());

        QTRY_COMPARE(on->ActiveWindow(), window);
        QVERIFY(Query(*on, "RO901"));
        QTRY_VERIFY_WITH_TIMEOUT(host.Connections() == 2, 10000);
        QVERIFY(on->WaitForWindow("One Moment..."));
        const qulonglong again = on->WaitForWindow("One Moment...");
        QVERIFY(!on->Iconic(again));
        QVERIFY(!on->Shaded(again));
        QTRY_COMPARE(on->ActiveWindow(), again);
        QVERIFY(on->Keys({"Escape"}));
        QVERIFY(on->WaitForWindow(QString::fromUtf8(QueryCancelledCaption)));
        StopProgram(copy);
    }

    // The popup closed with its title-bar button (through the window
    // manager) during a silent query cancels it: the host sees the
    // connection closed at once, and the window then takes the next number.
    void closingThePopupCancels() {
        LoopbackServer host("127.20.1.1", LoopbackServer::DefaultPort,
                            Script().ReadUntil(RequestEnd).HoldOpen());
        QVERIFY2(host.Listening(), host.ListenError().c_str());
        QProcess copy;
        QVERIFY(StartWindow(copy, "127.20.1.1"));
        QVERIFY(Query("RO100"));
        const qulonglong popup = FSession.WaitForWindow("One Moment...");
        QVERIFY(popup);
        QTRY_VERIFY(host.Connections() == 1);

        QElapsedTimer took;
        took.start();
        QVERIFY(FSession.CloseThroughWindowManager(popup));
        QTRY_VERIFY_WITH_TIMEOUT(host.Connection(0).Finished, 1000);
        QVERIFY2(took.elapsed() < 1000, qPrintable(QString::number(took.elapsed())));
        QVERIFY(FSession.WaitForWindow(QString::fromUtf8(QueryCancelledCaption)));
        QVERIFY(FSession.Keys({"Return"}));
        QTRY_VERIFY(FSession.Windows(QString::fromUtf8(QueryCancelledCaption)).isEmpty());

        // The focus is back in the number field: a new number and Enter.
        QVERIFY(Query("RO200"));
        QTRY_VERIFY_WITH_TIMEOUT(host.Connections() == 2, 10000);
        QTRY_VERIFY(host.Received(1).find("RO200") != std::string::npos);
        StopProgram(copy);
    }

    // The query window closed through the window manager during a query:
    // the program ends with 0 at once, and a new copy queries at once.
    void closingTheWindowDuringAQueryEndsTheProgram() {
        LoopbackServer silent("127.20.2.1", LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).HoldOpen());
        QVERIFY2(silent.Listening(), silent.ListenError().c_str());
        QProcess copy;
        qulonglong window = 0;
        QVERIFY(StartWindow(copy, "127.20.2.1", &window));
        QVERIFY(Query("RO300"));
        QVERIFY(FSession.WaitForWindow("One Moment..."));
        QTRY_VERIFY(silent.Connections() == 1);

        QVERIFY(FSession.CloseThroughWindowManager(window));
        int took = 0;
        QVERIFY2(EndsWithin(copy, 1000, &took), qPrintable(QString::number(took)));
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy.exitCode(), 0);
        QTRY_VERIFY(silent.Connection(0).Finished);

        HostProcess host;
        QVERIFY2(host.Start("127.20.2.2"), host.Log.constData());
        QElapsedTimer queried;
        queried.start();
        const ProgramRun run = RunProgram(
            Program(), {"--host", "127.20.2.2", "--query", SampleNumber}, Environment(), 20000);
        QCOMPARE(run.ExitCode, 0);
        QVERIFY2(queried.elapsed() < 5000, qPrintable(QString::number(queried.elapsed())));
    }

    // The query window's X window destroyed from outside: the program ends
    // (it would otherwise answer every later start and show nothing), and a
    // new copy shows its own window.
    void windowDestroyedFromOutsideEndsTheProgram() {
        QProcess copy;
        qulonglong window = 0;
        QVERIFY(StartWindow(copy, "127.20.3.1", &window));
        bool ok = false;
        FSession.Run("xdotool", {"windowclose", QString::number(window)}, &ok);
        QVERIFY(ok);
        QVERIFY(EndsWithin(copy, 5000));
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);

        QProcess next;
        QVERIFY(StartWindow(next, "127.20.3.1"));
        QCOMPARE(next.state(), QProcess::Running);
        StopProgram(next);
    }

    // A running copy that does not take the hand-off (stopped here) is
    // named in a box, and the new start ends with its own code.
    void copyThatDoesNotAnswerIsNamed() {
        QProcess copy;
        QVERIFY(StartWindow(copy, "127.20.4.1"));
        QVERIFY(SignalProgram(copy, SIGSTOP));
        QProcess next;
        next.setProcessEnvironment(Environment());
        next.start(Program(), {"--host", "127.20.4.1"});
        const qulonglong box = FSession.WaitForWindow(StartRefusalCaption);
        QVERIFY(box);
        QCOMPARE(FSession.ActiveWindow(), box);
        QVERIFY(FSession.Keys({"Return"}));
        QVERIFY(EndsWithin(next, 5000));
        QCOMPARE(next.exitCode(), ExitCopyNotAnswering);
        QCOMPARE(QString::fromUtf8(next.readAllStandardError()).trimmed(),
                 QString("repair-history: Repair History is already running as process %1 but "
                         "does not answer.")
                     .arg(copy.processId()));
        SignalProgram(copy, SIGCONT);
        StopProgram(copy);
    }

    // A settings file refused at start comes up in a box (it has the focus,
    // Enter closes it) before the program ends with 2.
    void refusalAtStartIsShown() {
        QTemporaryDir dir;
        const QString settings = dir.path() + "/open.ini";
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Query]\nHost=127.20.5.1\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther |
                                    QFile::WriteOther));
        QProcess copy;
        copy.setProcessEnvironment(Environment());
        copy.start(Program(), {"--config", settings});
        const qulonglong box = FSession.WaitForWindow(StartRefusalCaption);
        QVERIFY(box);
        QCOMPARE(copy.state(), QProcess::Running);
        QCOMPARE(FSession.ActiveWindow(), box);
        QVERIFY(FSession.Keys({"Return"}));
        QVERIFY(EndsWithin(copy, 5000));
        QCOMPARE(copy.exitCode(), 2);
        QVERIFY(copy.readAllStandardError().contains(settings.toUtf8()));
        // No window was ever shown.
        QVERIFY(FSession.Windows(MainTitle).isEmpty());
    }

    // The focus habits as the window manager gives the focus: the new window
    // takes typing at once; after a query's box, Enter closes the box and the
    // next number goes straight into the number field.
    void focusAsTheWindowManagerGivesIt() {
        LoopbackServer host("127.20.6.1", LoopbackServer::DefaultPort,
                            Script().ReadUntil(RequestEnd).Close());
        QVERIFY2(host.Listening(), host.ListenError().c_str());
        QProcess copy;
        qulonglong window = 0;
        QVERIFY(StartWindow(copy, "127.20.6.1", &window));
        QTRY_COMPARE(FSession.ActiveWindow(), window);
        QVERIFY(Query("RO400"));
        // The host closes without a reply: the box at once, not after 120 s.
        const qulonglong box = FSession.WaitForWindow("HTTP POST Error!", 10000);
        QVERIFY(box);
        QTRY_COMPARE(FSession.ActiveWindow(), box);
        QVERIFY(FSession.Keys({"Return"}));
        QTRY_COMPARE(FSession.ActiveWindow(), window);
        // The old number is selected: typing replaces it.
        QVERIFY(FSession.Type("RO500") && FSession.Keys({"Return"}));
        QTRY_VERIFY_WITH_TIMEOUT(host.Connections() == 2, 10000);
        QVERIFY2(host.Received(0).find("'RO400'") != std::string::npos, host.Received(0).c_str());
        QVERIFY2(host.Received(1).find("'RO500'") != std::string::npos, host.Received(1).c_str());
        QVERIFY(FSession.WaitForWindow("HTTP POST Error!", 10000));
        QVERIFY(FSession.Keys({"Return"}));
        StopProgram(copy);
    }

    // A place kept partly off the screen (on a screen that was wider) opens
    // whole on this one, title bar and all.
    void keptPlaceOffTheScreenOpensOnIt() {
        const QString folder = FHome.path() + "/state/repair-history";
        QVERIFY(QDir().mkpath(folder));
        QFile state(folder + "/state.ini");
        QVERIFY(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
        state.write("[Window]\nLeft=1000\nTop=700\nWidth=900\nHeight=600\nMaximized=0\n");
        state.close();
        QProcess copy;
        qulonglong window = 0;
        QVERIFY(StartWindow(copy, "127.20.10.1", &window));
        const auto inside = [&] {
            const QByteArray info = FSession.Run("xwininfo", {"-id", QString::number(window)});
            const auto number = [&](const char* Name) {
                const int at = info.indexOf(Name);
                return at < 0 ? -1
                              : info.mid(at + int(qstrlen(Name))).split('\n')[0].trimmed().toInt();
            };
            const QList<QByteArray> extents =
                FSession.Property(window, "_NET_FRAME_EXTENTS").split('=').value(1).split(',');
            const int titleBar = extents.size() == 4 ? extents[2].trimmed().toInt() : 0;
            const int left = number("Absolute upper-left X:");
            const int top = number("Absolute upper-left Y:");
            return left >= 0 && top - titleBar >= 0 && left + number("Width:") <= 1280 &&
                   top + number("Height:") <= 1024 && number("Width:") == 900;
        };
        QTRY_VERIFY_WITH_TIMEOUT(inside(), 5000);
        StopProgram(copy);
        QVERIFY(QFile::remove(folder + "/state.ini"));
    }

    // SIGTERM during a query ends the window run within a second as a close
    // does: the host sees the connection closed, no socket and no held lock
    // are left.
    void terminatedDuringAQuery() {
        LoopbackServer silent("127.20.11.1", LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).HoldOpen());
        QVERIFY2(silent.Listening(), silent.ListenError().c_str());
        QProcess copy;
        QVERIFY(StartWindow(copy, "127.20.11.1"));
        QVERIFY(Query("RO1100"));
        QTRY_VERIFY(silent.Connections() == 1);
        QTRY_VERIFY(LockHeld());
        copy.terminate();
        int took = 0;
        QVERIFY2(EndsWithin(copy, 1000, &took), qPrintable(QString::number(took)));
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy.exitCode(), 128 + SIGTERM);
        QTRY_VERIFY(silent.Connection(0).Finished);
        QVERIFY(QDir(FHome.path() + "/runtime").entryList({"zShowApp-*"}, QDir::System).isEmpty());
        QVERIFY(!LockHeld());
    }

    // A second start brings the running window back from minimised and gives
    // it the focus; one with options says on standard error that they were
    // not applied.
    void secondStartBringsTheWindowForward() {
        QProcess copy;
        qulonglong window = 0;
        QVERIFY(StartWindow(copy, "127.20.12.1", &window));
        QTRY_COMPARE(FSession.ActiveWindow(), window);
        bool ok = false;
        FSession.Run("xdotool", {"windowminimize", QString::number(window)}, &ok);
        QVERIFY(ok);
        QTRY_VERIFY(FSession.Iconic(window));

        const ProgramRun plain = RunProgram(Program(), {}, Environment(), 10000);
        QCOMPARE(plain.ExitCode, 0);
        QVERIFY(WithoutWarnings(plain.Err).isEmpty());
        QTRY_VERIFY(!FSession.Iconic(window));
        QTRY_COMPARE(FSession.ActiveWindow(), window);

        const ProgramRun options =
            RunProgram(Program(), {"--host", "127.20.12.2", "--group=X"}, Environment(), 10000);
        QCOMPARE(options.ExitCode, 0);
        QVERIFY2(options.Err.contains("were not applied") &&
                     options.Err.contains("--host, --group"),
                 options.Err.constData());
        QCOMPARE(copy.state(), QProcess::Running);
        StopProgram(copy);
    }

    // Under a real Wayland compositor (weston, headless): the window runs on
    // Qt's Wayland plugin, a second start finds it, and when the compositor
    // goes the program ends within a second and leaves no socket.
    void waylandCompositorGone() {
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcess weston;
        QProcessEnvironment westonEnv = QProcessEnvironment::systemEnvironment();
        westonEnv.insert("XDG_RUNTIME_DIR", runtime.path());
        westonEnv.remove("DISPLAY");
        weston.setProcessEnvironment(westonEnv);
        weston.start("weston", {"--backend=headless-backend.so", "--socket=wayland-rh",
                                "--idle-time=0", "--shell=desktop-shell.so"});
        QVERIFY2(weston.waitForStarted(10000), "weston (scripts/install-deps display)");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime.filePath("wayland-rh")), 10000);

        QProcessEnvironment env = IsolatedEnvironment(FHome.path());
        env.insert("WAYLAND_DISPLAY", "wayland-rh");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        QProcess copy;
        copy.setProcessEnvironment(env);
        copy.start(Program(), {"--host", "127.20.13.1"});
        QVERIFY(copy.waitForStarted(10000));
        const QStringList sockets = {"zShowApp-*"};
        QTRY_VERIFY_WITH_TIMEOUT(QDir(runtime.path()).entryList(sockets, QDir::System).size() == 1,
                                 10000);
        const ProgramRun second = RunProgram(Program(), {}, env, 10000);
        QCOMPARE(second.ExitCode, 0);
        QCOMPARE(copy.state(), QProcess::Running);

        weston.kill();
        weston.waitForFinished(5000);
        int took = 0;
        QVERIFY2(EndsWithin(copy, 1000, &took), qPrintable(QString::number(took)));
        QVERIFY(QDir(runtime.path()).entryList(sockets, QDir::System).isEmpty());
    }

    // The connection to the display lost during a query (the X server gone):
    // the program ends as a close would, the host sees the connection closed,
    // and no single-copy socket is left behind. Last: it ends the session.
    void lostDisplayEndsTheProgram() {
        LoopbackServer silent("127.20.7.1", LoopbackServer::DefaultPort,
                              Script().ReadUntil(RequestEnd).HoldOpen());
        QVERIFY2(silent.Listening(), silent.ListenError().c_str());
        QProcess copy;
        QVERIFY(StartWindow(copy, "127.20.7.1"));
        QVERIFY(Query("RO700"));
        QTRY_VERIFY(silent.Connections() == 1);
        const QStringList sockets = {"zShowApp-*"};
        QCOMPARE(QDir(FHome.path() + "/runtime").entryList(sockets, QDir::System).size(), 1);

        QVERIFY(LockHeld());

        FSession.KillServer();
        int took = 0;
        QVERIFY2(EndsWithin(copy, 1000, &took), qPrintable(QString::number(took)));
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QTRY_VERIFY(silent.Connection(0).Finished);
        QVERIFY(QDir(FHome.path() + "/runtime").entryList(sockets, QDir::System).isEmpty());
        // The lock was given back: the next query does not take it for one
        // whose holder died.
        QVERIFY(!LockHeld());
    }
};

QTEST_GUILESS_MAIN(TestWindowManager)
#include "tst_WindowManager.moc"
