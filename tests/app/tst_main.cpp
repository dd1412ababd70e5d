// The program itself, run as a process: its command line, its exit codes and
// the single running copy. Started again with --window-child HOST, this test
// program runs the program's window mode against HOST, presses "Query Data..."
// at once and closes the query window when its standard input says "close".
// Started with --place-child, it runs the window mode and changes the window
// as its standard input says, printing the window's place each time.

#include "app/AppWindows.h"
#include "app/config/Settings.h"
#include "app/windows/Unit1.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ReplyText.h"
#include "toolkit/TzShowApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr const char* WindowChildFlag = "--window-child";
const char* const SilentHostAddress = "127.6.4.1";

int WindowChild(const char* Program, const char* Host) {
    SettingsResult settings;
    settings.Settings.Host = Host;
    QSocketNotifier* input = nullptr;
    return RunWindowMode(Program, settings, [&] {
        Form1->Button1->click();
        input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, Form1);
        QObject::connect(input, &QSocketNotifier::activated, Form1, [] {
            char line[16] = {};
            if (::read(STDIN_FILENO, line, sizeof line - 1) <= 0 ||
                std::strncmp(line, "close", 5) == 0)
                Form1->close();
        });
    });
}

constexpr const char* PlaceChildFlag = "--place-child";

// Prints "place LEFT TOP WIDTH HEIGHT MAXIMISED" once the window is shown and
// after each line of standard input: "grow L T W H" or "max"; "close" (or the
// end of the input) closes the window.
int PlaceChild(const char* Program) {
    SettingsResult settings;
    settings.Settings.Host = SilentHostAddress;
    return RunWindowMode(Program, settings, [] {
        const auto report = [] {
            // The platform settles the window's state first.
            QTimer::singleShot(300, Form1, [] {
                const QRect g = Form1->isMaximized() ? Form1->normalGeometry() : Form1->geometry();
                std::printf("place %d %d %d %d %d\n", g.x(), g.y(), g.width(), g.height(),
                            Form1->isMaximized() ? 1 : 0);
                std::fflush(stdout);
            });
        };
        report();
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, Form1);
        QObject::connect(input, &QSocketNotifier::activated, Form1, [report] {
            char line[64] = {};
            int l = 0, t = 0, w = 0, h = 0;
            if (::read(STDIN_FILENO, line, sizeof line - 1) <= 0 ||
                std::strncmp(line, "close", 5) == 0)
                Form1->close();
            else if (std::sscanf(line, "grow %d %d %d %d", &l, &t, &w, &h) == 4)
                Form1->setGeometry(l, t, w, h);
            else if (std::strncmp(line, "max", 3) == 0)
                Form1->showMaximized();
            report();
        });
    });
}

// Every exchange lock in Folder was given back as a holder gives it back:
// free, and not marked as held (which the next holder would take for a
// holder that died with it).
bool LocksReleased(const QString& Folder) {
    const QStringList names = QDir(Folder).entryList({"*.lock"}, QDir::Files);
    if (names.isEmpty())
        return false;
    for (const QString& name : names) {
        const int fd =
            ::open(QFile::encodeName(QDir(Folder).filePath(name)).constData(), O_RDWR | O_CLOEXEC);
        char mark = 0;
        const bool released = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                              (::pread(fd, &mark, 1, 0) != 1 || mark != 'H');
        if (fd >= 0)
            ::close(fd);
        if (!released)
            return false;
    }
    return true;
}

} // namespace

class TestMain : public QObject {
    Q_OBJECT

    QString FProgram = QStringLiteral(RH_BIN_DIR "/repair-history");

    // A private home, config and runtime directory per test, so that no
    // real user's settings or running copy are ever met.
    struct Home {
        QTemporaryDir Dir;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Home() {
            const QString runtime = Dir.filePath("runtime");
            QDir().mkpath(runtime);
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            Env.insert("HOME", Dir.path());
            Env.insert("XDG_CONFIG_HOME", Dir.filePath("config"));
            Env.insert("XDG_RUNTIME_DIR", runtime);
            Env.insert("XDG_STATE_HOME", Dir.filePath("state"));
            Env.insert("QT_QPA_PLATFORM", "offscreen");
            Env.remove("REPAIR_HISTORY_PASSWORD");
        }
        QString SocketPath(const QString& Program) const {
            const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
            qputenv("XDG_RUNTIME_DIR", Env.value("XDG_RUNTIME_DIR").toLocal8Bit());
            const QString path = TzShowApp::InstanceSocketPath(Program);
            qputenv("XDG_RUNTIME_DIR", saved);
            return path;
        }
    };

    using Run = ProgramRun;

    Run RunToEnd(const Home& H, const QStringList& Args, QProcessEnvironment Env = {}) {
        return RunProgram(FProgram, Args, Env.isEmpty() ? H.Env : Env);
    }

    static bool Listening(const QString& SocketPath) {
        QLocalSocket probe;
        probe.connectToServer(SocketPath);
        return probe.waitForConnected(1000);
    }

    static void Stop(QProcess& P) {
        if (P.state() == QProcess::NotRunning)
            return;
        P.kill();
        P.waitForFinished();
    }

private slots:
    void initTestCase() { QVERIFY2(QFileInfo(FProgram).isExecutable(), qPrintable(FProgram)); }

    void help() {
        Home h;
        // No display at all: --help must not need one.
        QProcessEnvironment env = h.Env;
        env.insert("QT_QPA_PLATFORM", "no-such-platform");
        const Run r = RunToEnd(h, {"--help"}, env);
        QCOMPARE(r.ExitCode, 0);
        for (const char* o : {"--config", "--host", "--product", "--server", "--group", "--object",
                              "--help", "--version", "REPAIR_HISTORY_PASSWORD"})
            QVERIFY2(r.Out.contains(o), o);
        QVERIFY(r.Err.isEmpty());
    }

    void version() {
        Home h;
        // Like --help: no display, and no settings file read (a refused one
        // does not stand in the way of asking which build runs).
        QProcessEnvironment env = h.Env;
        env.insert("QT_QPA_PLATFORM", "no-such-platform");
        for (const QStringList& args :
             {QStringList{"--version"},
              QStringList{"--config", "/nonexistent/rh.ini", "--version"}}) {
            const Run r = RunToEnd(h, args, env);
            QCOMPARE(r.ExitCode, 0);
            QVERIFY2(QRegularExpression("^repair-history [0-9]+\\.[0-9]+(\\.[0-9]+)*\n$")
                         .match(QString::fromUtf8(r.Out))
                         .hasMatch(),
                     r.Out.constData());
            QVERIFY(r.Err.isEmpty());
        }
    }

    // What a start does not load, each opened when first used (the keyring's,
    // the printer's and the TLS module): the dynamic loader lists what the
    // program itself needs.
    void startNeedsNoLaterLibrary_data() {
        QTest::addColumn<QByteArray>("library");
        for (const char* library : {"libssl.so", "libcrypto.so", "libQt6Network.so",
                                    "libQt6PrintSupport.so", "libqt6keychain.so", "libcups.so"})
            QTest::newRow(library) << QByteArray(library);
    }
    void startNeedsNoLaterLibrary() {
        QFETCH(QByteArray, library);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_TRACE_LOADED_OBJECTS", "1");
        const ProgramRun run = RunProgram(FProgram, {}, env, 30000);
        QCOMPARE(run.ExitCode, 0);
        QVERIFY2(run.Out.contains("libQt6Widgets.so"), run.Out.constData());
        QVERIFY2(!run.Out.contains(library), run.Out.constData());
    }

    void badStartEndsWithCode2_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("defaultFile"); // "", "directory", "writable"
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("unknown option")
            << QStringList{"--verbose"} << "" << QByteArray("--verbose");
        QTest::newRow("password on the command line")
            << QStringList{"--password", "PLUME384"} << "" << QByteArray("REPAIR_HISTORY_PASSWORD");
        QTest::newRow("option without value")
            << QStringList{"--host"} << "" << QByteArray("--host");
        QTest::newRow("stray argument") << QStringList{"extra"} << "" << QByteArray("extra");
        QTest::newRow("--config missing") << QStringList{"--config", "/nonexistent/rh.ini"} << ""
                                          << QByteArray("/nonexistent/rh.ini");
        QTest::newRow("--config directory")
            << QStringList{"--config", "/"} << "" << QByteArray("directory");
        QTest::newRow("default file unreadable")
            << QStringList{} << "directory" << QByteArray("repair-history.ini");
        QTest::newRow("default file others can write")
            << QStringList{} << "writable" << QByteArray("chmod 600");
    }
    void badStartEndsWithCode2() {
        QFETCH(QStringList, args);
        QFETCH(QString, defaultFile);
        QFETCH(QByteArray, error);
        Home h;
        const QString ini = h.Dir.filePath("config/repair-history/repair-history.ini");
        if (defaultFile == "directory") {
            QVERIFY(QDir().mkpath(ini));
        } else if (defaultFile == "writable") {
            QDir().mkpath(QFileInfo(ini).path());
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Query]\nHost=1.2.3.4\n");
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                     QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
        }
        // A start that got as far as a window would fail on this platform
        // with another code.
        QProcessEnvironment env = h.Env;
        env.insert("QT_QPA_PLATFORM", "no-such-platform");
        const Run r = RunToEnd(h, args, env);
        QCOMPARE(r.ExitCode, 2);
        QVERIFY(r.Out.isEmpty());
        QVERIFY2(r.Err.startsWith("repair-history: "), r.Err.constData());
        QVERIFY2(r.Err.contains(error), r.Err.constData());
        QCOMPARE(r.Err.count('\n'), 1);
        QVERIFY(r.Err.endsWith('\n'));
    }

    void goodSettingsFileStartsTheWindow() {
        Home h;
        const QString ini = h.Dir.filePath("given.ini");
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Query]\nHost=127.0.0.2\n");
        f.close();
        // Whatever the umask: a file others may change is refused.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QProcess first;
        first.setProcessEnvironment(h.Env);
        first.start(FProgram, {"--config", ini, "--group", "G2"});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY(QFileInfo::exists(h.SocketPath(FProgram)));
        QCOMPARE(first.state(), QProcess::Running);
        Stop(first);
    }

    void secondCopyEndsAndTheFirstComesToFront() {
        Home h;
        h.Env.insert("QT_LOGGING_RULES", "rh.showapp.info=true");
        QProcess first;
        first.setProcessEnvironment(h.Env);
        first.start(FProgram, {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY(QFileInfo::exists(h.SocketPath(FProgram)));

        const Run second = RunToEnd(h, {"--host", "127.0.0.3"});
        QCOMPARE(second.ExitCode, 0);
        QCOMPARE(first.state(), QProcess::Running);
        QByteArray firstErr;
        QTRY_VERIFY((firstErr += first.readAllStandardError()).contains("come to the front"));

        // A copy killed outright leaves its socket behind; the next start
        // must still run, and be the one later starts find.
        first.kill();
        QVERIFY(first.waitForFinished());
        QVERIFY(QFileInfo::exists(h.SocketPath(FProgram)));
        QProcess third;
        third.setProcessEnvironment(h.Env);
        third.start(FProgram, {});
        QVERIFY(third.waitForStarted());
        QTRY_VERIFY(Listening(h.SocketPath(FProgram)) || third.state() != QProcess::Running);
        QCOMPARE(third.state(), QProcess::Running);
        QCOMPARE(RunToEnd(h, {}).ExitCode, 0);
        QByteArray thirdErr;
        QTRY_VERIFY((thirdErr += third.readAllStandardError()).contains("come to the front"));
        QCOMPARE(third.state(), QProcess::Running);
        Stop(third);
    }

    void copiesWithOtherRuntimeDirsDoNotMeet() {
        Home a, b;
        QProcess first;
        first.setProcessEnvironment(a.Env);
        first.start(FProgram, {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY(QFileInfo::exists(a.SocketPath(FProgram)));
        QProcess other;
        other.setProcessEnvironment(b.Env);
        other.start(FProgram, {});
        QVERIFY(other.waitForStarted());
        QTRY_VERIFY(QFileInfo::exists(b.SocketPath(FProgram)));
        QCOMPARE(other.state(), QProcess::Running);
        QCOMPARE(first.state(), QProcess::Running);
        Stop(other);
        Stop(first);
    }

    // The query window closed while its exchange waits for a silent host:
    // the program ends at once with code 0, the connection closed and the
    // exchange lock given back.
    void closingDuringAQueryEndsTheProgram() {
        Home h;
        LoopbackServer host(SilentHostAddress, LoopbackServer::DefaultPort,
                            LoopbackServer::Script().ReadUntil(ReplyText::RequestEnd).HoldOpen());
        QVERIFY2(host.Listening(), host.ListenError().c_str());
        QProcess child;
        child.setProcessEnvironment(h.Env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {WindowChildFlag, SilentHostAddress});
        QVERIFY(child.waitForStarted());
        QVERIFY(QTest::qWaitFor(
            [&] { return host.Received(0).find(ReplyText::RequestEnd) != std::string::npos; },
            20000));

        QElapsedTimer closing;
        closing.start();
        child.write("close\n");
        QVERIFY(child.waitForFinished(10000));
        const qint64 took = closing.elapsed();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
        QTRY_VERIFY(host.Connection(0).Finished);
        QVERIFY(LocksReleased(h.Dir.filePath("runtime/repair-history-locks")));
    }

    // The window's size, place and maximised state come back at the next
    // start, from the state file (private to the user).
    void windowPlaceAcrossRuns() {
        Home h;
        // A screen with room for the places below: a kept place is fitted
        // into the screen it lands on.
        QFile screens(h.Dir.filePath("screens.json"));
        QVERIFY(screens.open(QIODevice::WriteOnly));
        screens.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1600,
                          "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        screens.close();
        h.Env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName());
        const auto start = [&](QProcess& P) {
            P.setProcessEnvironment(h.Env);
            P.start(QCoreApplication::applicationFilePath(), {PlaceChildFlag});
        };
        const auto place = [](QProcess& P) {
            QElapsedTimer t;
            t.start();
            while (!P.canReadLine() && t.elapsed() < 30000)
                P.waitForReadyRead(500);
            return QString::fromUtf8(P.readLine()).trimmed();
        };
        const auto close = [&](QProcess& P) {
            P.write("close\n");
            const bool ended = P.waitForFinished(30000);
            Stop(P);
            return ended && P.exitCode() == 0;
        };

        QProcess first;
        start(first);
        const QStringList designed = place(first).split(' ');
        QCOMPARE(designed.size(), 6);
        QCOMPARE(designed[3] + " " + designed[4] + " " + designed[5], QString("828 548 0"));
        first.write("grow 40 50 1000 700\n");
        QCOMPARE(place(first), QString("place 40 50 1000 700 0"));
        QVERIFY(close(first));
        const QString state = h.Dir.filePath("state/repair-history/state.ini");
        QCOMPARE(QFile::permissions(state),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

        QProcess second;
        start(second);
        QCOMPARE(place(second), QString("place 40 50 1000 700 0"));
        second.write("max\n");
        QCOMPARE(place(second), QString("place 40 50 1000 700 1"));
        QVERIFY(close(second));

        QProcess third;
        start(third);
        QCOMPARE(place(third), QString("place 40 50 1000 700 1"));
        QVERIFY(close(third));
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], WindowChildFlag) == 0)
        return WindowChild(argv[0], argv[2]);
    if (argc == 2 && std::strcmp(argv[1], PlaceChildFlag) == 0)
        return PlaceChild(argv[0]);
    QCoreApplication application(argc, argv);
    TestMain test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_main.moc"
