#include "toolkit/TzShowApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <cstdio>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The child copy: exits 0 when it found a running copy and signalled it,
// StartedExitCode when it would have run as the first copy, SilentExitCode
// (printing the copy's process id) when the running copy did not take it.
constexpr int StartedExitCode = 3;
constexpr int SilentExitCode = 4;
const char* const ChildVariable = "TST_TZSHOWAPP_CHILD";

int RunChild(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    TzShowApp info(&window);
    const QByteArray mode = qgetenv(ChildVariable);
    info.SetOnlyOneInstance(mode.startsWith("only-one"));
    // "only-one-options": a start given options, with its desktop's token.
    if (mode == "only-one-options")
        info.SetHandOff(true, qgetenv("TST_TZSHOWAPP_TOKEN"));
    if (info.Loaded())
        return StartedExitCode;
    if (info.SilentCopy() == 0)
        return 0;
    std::printf("%lld\n", static_cast<long long>(info.SilentCopy()));
    return SilentExitCode;
}

} // namespace

class TestTzShowApp : public QObject {
    Q_OBJECT

    QTemporaryDir FRuntime;

    // Runs a second copy while this one's event loop runs (so that a copy
    // made here answers it); Out gets what it printed.
    int StartSecondCopy(const QByteArray& Mode = "only-one", QByteArray* Out = nullptr) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(ChildVariable, QString::fromLatin1(Mode));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 30000)) {
            child.kill();
            child.waitForFinished();
            return -1;
        }
        if (Out)
            *Out = child.readAllStandardOutput();
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
    }

    QString OwnSocketPath() const {
        return TzShowApp::InstanceSocketPath(QCoreApplication::applicationFilePath());
    }

    // A socket bound at this program's single-copy path, not listening; -1
    // when it cannot be made.
    int BoundSocket() const {
        const QByteArray path = QFile::encodeName(OwnSocketPath());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, path.constData(), sizeof addr.sun_path);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

private slots:
    void initTestCase() {
        // A runtime directory of our own, so no real copy of anything is
        // reached and parallel runs do not meet.
        QVERIFY(FRuntime.isValid());
        QFile::setPermissions(FRuntime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", FRuntime.path().toLocal8Bit());
    }

    void socketPathIsPrivatePerProgram() {
        const QString a = TzShowApp::InstanceSocketPath("/opt/a/repair-history");
        const QString b = TzShowApp::InstanceSocketPath("/opt/b/repair-history");
        QVERIFY(a.startsWith(FRuntime.path() + "/"));
        QVERIFY(a != b);
        QVERIFY(a.contains(QString::number(getuid())));
        QCOMPARE(TzShowApp::InstanceSocketPath("/opt/a/repair-history"), a);
    }

    void secondStartBringsFirstToFront() {
        QWidget first;
        first.setWindowTitle("first");
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        first.showMinimized();
        QWidget other;
        other.setWindowTitle("other");
        other.show();
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);

        TzShowApp info(&first);
        info.SetOnlyOneInstance(true);
        QVERIFY(info.Loaded());
        const QFileInfo socket(OwnSocketPath());
        QVERIFY(socket.exists());
        QVERIFY(!(socket.permissions() & (QFile::ReadOther | QFile::WriteOther)));

        QCOMPARE(StartSecondCopy(), 0);
        QTRY_COMPARE(info.ActivationRequests(), 1);
        QVERIFY(!first.isMinimized());
        QTRY_COMPARE(QApplication::activeWindow(), &first);

        QCOMPARE(StartSecondCopy(), 0);
        QTRY_COMPARE(info.ActivationRequests(), 2);
    }

    // A later start given options says so with its request; the running
    // copy comes to the front either way and tells its owner.
    void optionsOfALaterStartAreReported() {
        QWidget first;
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        TzShowApp info(&first);
        info.SetOnlyOneInstance(true);
        int notApplied = 0;
        info.OnOptionsNotApplied = [&] { ++notApplied; };
        QVERIFY(info.Loaded());

        QCOMPARE(StartSecondCopy("only-one"), 0);
        QTRY_COMPARE(info.ActivationRequests(), 1);
        QCOMPARE(notApplied, 0);
        for (const char* token : {"startup_TIME1234", "", "two words", "x\x01y"}) {
            qputenv("TST_TZSHOWAPP_TOKEN", token);
            QCOMPARE(StartSecondCopy("only-one-options"), 0);
        }
        qunsetenv("TST_TZSHOWAPP_TOKEN");
        QTRY_COMPARE(info.ActivationRequests(), 5);
        QTRY_COMPARE(notApplied, 4);
    }

    void firstCopyGoneFreesTheName() {
        {
            QWidget window;
            TzShowApp info(&window);
            info.SetOnlyOneInstance(true);
            QVERIFY(info.Loaded());
        }
        QCOMPARE(StartSecondCopy(), StartedExitCode);
    }

    void staleSocketIsReplaced() {
        // What a copy killed outright leaves: a socket file nobody listens on.
        const int fd = BoundSocket();
        QVERIFY(fd >= 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(OwnSocketPath()));

        QWidget window;
        TzShowApp info(&window);
        info.SetOnlyOneInstance(true);
        QVERIFY(info.Loaded());
        QCOMPARE(StartSecondCopy(), 0);
        QTRY_COMPARE(info.ActivationRequests(), 1);
    }

    // A copy that holds the name but never reads (hung, or its window gone
    // without it ending): a later start gives up after the hand-off wait and
    // names it, instead of ending as if it had been answered.
    void copyThatDoesNotAnswerIsNamed() {
        const int fd = BoundSocket();
        QVERIFY(fd >= 0);
        QCOMPARE(::listen(fd, 4), 0);

        QElapsedTimer took;
        took.start();
        QByteArray out;
        QCOMPARE(StartSecondCopy("only-one", &out), SilentExitCode);
        QCOMPARE(out.trimmed().toLongLong(), QCoreApplication::applicationPid());
        QVERIFY2(took.elapsed() >= TzShowApp::HandOffWaitMs - 100,
                 qPrintable(QString::number(took.elapsed())));
        QVERIFY2(took.elapsed() < 20000, qPrintable(QString::number(took.elapsed())));
        ::close(fd);
        ::unlink(QFile::encodeName(OwnSocketPath()).constData());
    }

    void withoutOnlyOneInstanceEveryStartRuns() {
        QWidget window;
        TzShowApp info(&window);
        QVERIFY(!info.OnlyOneInstance());
        QVERIFY(info.Loaded());
        QVERIFY(!QFileInfo::exists(OwnSocketPath()));
        QCOMPARE(StartSecondCopy("any"), StartedExitCode);
    }

    void strayConnectionIsIgnored() {
        QWidget window;
        TzShowApp info(&window);
        info.SetOnlyOneInstance(true);
        QVERIFY(info.Loaded());
        QLocalSocket stray;
        stray.connectToServer(OwnSocketPath());
        QVERIFY(stray.waitForConnected(5000));
        stray.write(QByteArray(4096, 'x'));
        stray.flush();
        QTRY_COMPARE(stray.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(info.ActivationRequests(), 0);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(ChildVariable))
        return RunChild(argc, argv);
    QApplication app(argc, argv);
    TestTzShowApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TzShowApp.moc"
