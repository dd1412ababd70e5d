// The program itself, run as a process: its command line, its exit codes and
// the single running copy.

#include "toolkit/TzShowApp.h"
#include "tests/support/ProgramRun.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
};

QTEST_GUILESS_MAIN(TestMain)
#include "tst_main.moc"
