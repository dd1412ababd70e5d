// The program itself, run as a process: its command line, its exit codes and
// the single running copy. Started again with --window-child HOST, this test
// program runs the program's window mode against HOST, presses "Query Data..."
// at once and closes the query window when its standard input says "close".

#include "app/AppWindows.h"
#include "app/Settings.h"
#include "app/Unit1.h"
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
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtTest>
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
                              "--help", "REPAIR_HISTORY_PASSWORD"})
            QVERIFY2(r.Out.contains(o), o);
        QVERIFY(r.Err.isEmpty());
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
};

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], WindowChildFlag) == 0)
        return WindowChild(argv[0], argv[2]);
    QCoreApplication application(argc, argv);
    TestMain test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_main.moc"
