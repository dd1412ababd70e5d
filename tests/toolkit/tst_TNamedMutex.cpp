#include "tests/support/ProgramRun.h"
#include "toolkit/SocketPoll.h"
#include "toolkit/TAbortSignal.h"
#include "toolkit/TNamedMutex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Child mode: take the lock named in the environment (asking whether it was
// abandoned unless RH_MUTEX_CHILD_QUIET is set), say so, then hold it until
// killed.
int RunChild(const char* name) {
    TNamedMutex mutex(name);
    const bool tell = std::getenv("RH_MUTEX_CHILD_QUIET") == nullptr;
    if (!mutex.Valid() || mutex.Wait(nullptr, tell) == TNamedMutex::TWaitResult::Failed)
        return 1;
    write(STDOUT_FILENO, "held\n", 5);
    pause();
    return 0;
}

std::string UniqueName(const char* tag) {
    return std::string(tag) + "-" + std::to_string(getpid());
}

} // namespace

class TestTNamedMutex : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Keep the lock files away from the user's real runtime folder.
        QVERIFY(home.isValid());
        qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
        QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void lockFolderIsPrivate() {
        const QString folder = QString::fromStdString(TNamedMutex::LockFolder());
        QVERIFY(folder.startsWith(home.path()));
        QCOMPARE(QFileInfo(folder).permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    void badNamesGiveNoMutex_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("path") << "../x";
        QTest::newRow("dot") << ".";
    }
    void badNamesGiveNoMutex() {
        QFETCH(QString, name);
        TNamedMutex mutex(name.toStdString());
        QVERIFY(!mutex.Valid());
        QCOMPARE(mutex.Wait(), TNamedMutex::TWaitResult::Failed);
    }

    void sameNameIsOneLock() {
        const auto name = UniqueName("one");
        TNamedMutex first(name);
        TNamedMutex second(name);
        QCOMPARE(first.Wait(), TNamedMutex::TWaitResult::Acquired);

        std::atomic<bool> got{false};
        std::thread waiter([&] {
            if (second.Wait() != TNamedMutex::TWaitResult::Failed)
                got = true;
        });
        QTest::qWait(100);
        QVERIFY(!got);
        first.Release();
        waiter.join();
        QVERIFY(got);
        second.Release();

        // Released cleanly, so the next holder is not told it was abandoned.
        QCOMPARE(first.Wait(), TNamedMutex::TWaitResult::Acquired);
        first.Release();
    }

    void otherNamesDoNotBlock() {
        TNamedMutex a(UniqueName("a"));
        TNamedMutex b(UniqueName("b"));
        QCOMPARE(a.Wait(), TNamedMutex::TWaitResult::Acquired);
        QCOMPARE(b.Wait(), TNamedMutex::TWaitResult::Acquired);
    }

    // Any process of the user may shrink or grow the lock file (older builds
    // truncated it on release); the lock goes on working.
    void lockFileChangedByOthers() {
        const auto name = UniqueName("changed");
        TNamedMutex mutex(name);
        QCOMPARE(mutex.Wait(), TNamedMutex::TWaitResult::Acquired);
        mutex.Release();
        const QString path =
            QString::fromStdString(TNamedMutex::LockFolder() + "/" + name + ".lock");
        QVERIFY(QFile::resize(path, 0));
        QCOMPARE(mutex.Wait(), TNamedMutex::TWaitResult::Acquired);
        QVERIFY(QFile::resize(path, 0));
        mutex.Release();
        QVERIFY(QFile::resize(path, 4096));
        QCOMPARE(mutex.Wait(), TNamedMutex::TWaitResult::Acquired);
        mutex.Release();
    }

    // The held mark is in the file itself for every other program to read:
    // set while the lock is held, cleared once it is given back, also when the
    // file was cut short or grown meanwhile.
    void heldMarkReadFromTheFile() {
        const auto name = UniqueName("mark");
        TNamedMutex mutex(name);
        const QString path =
            QString::fromStdString(TNamedMutex::LockFolder() + "/" + name + ".lock");
        const auto firstByte = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.read(1) : QByteArray("?");
        };
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(mutex.Wait(nullptr, false), TNamedMutex::TWaitResult::Acquired);
            QCOMPARE(firstByte(), QByteArray("H"));
            if (round == 1)
                QVERIFY(QFile::resize(path, 0));
            mutex.Release();
            QCOMPARE(firstByte(), QByteArray(1, '\0'));
            if (round == 1)
                QVERIFY(QFile::resize(path, 0));
        }
        QVERIFY(QFile::resize(path, 4096));
        QCOMPARE(mutex.Wait(), TNamedMutex::TWaitResult::Acquired);
        QCOMPARE(firstByte(), QByteArray("H"));
        mutex.Release();
        QCOMPARE(firstByte(), QByteArray(1, '\0'));
    }

    // Something other than a regular file at the lock's path (a symbolic link
    // is not followed) is refused with its reason, not taken as no lock.
    void lockPathRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("symbolic link") << "symlink"
                                       << "is a symbolic link, which is not followed";
        QTest::newRow("directory") << "directory"
                                   << "is a directory";
        QTest::newRow("FIFO") << "fifo"
                              << "is not a regular file";
    }
    void lockPathRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const auto name = UniqueName("refused");
        const std::string path = TNamedMutex::LockFolder() + "/" + name + ".lock";
        const QString qpath = QString::fromStdString(path);
        QTemporaryDir elsewhere;
        if (kind == "symlink")
            QVERIFY(QFile::link(elsewhere.filePath("target.lock"), qpath));
        else if (kind == "directory")
            QVERIFY(QDir().mkdir(qpath));
        else
            QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        TNamedMutex mutex(name);
        QVERIFY(!mutex.Valid());
        QCOMPARE(QString::fromStdString(mutex.Refusal()), "the lock file " + qpath + " " + reason);
        QCOMPARE(mutex.Wait(), TNamedMutex::TWaitResult::Failed);
        // The link's target is not made.
        QVERIFY(!QFile::exists(elsewhere.filePath("target.lock")));
        if (kind == "directory")
            QDir().rmdir(qpath);
        else
            QFile::remove(qpath);
        QVERIFY(TNamedMutex(name).Refusal().empty());
        QFile::remove(qpath);
    }

    // A wait that watches an abort signal ends without the lock when the
    // signal is raised, and takes the lock when it is released.
    void abortableWait() {
        const auto name = UniqueName("abortable");
        TNamedMutex first(name);
        TNamedMutex second(name);
        TAbortSignal abort;
        QCOMPARE(first.Wait(), TNamedMutex::TWaitResult::Acquired);

        std::atomic<int> result{-1};
        std::thread waiter([&] { result = int(second.Wait(&abort)); });
        QTest::qWait(100);
        QCOMPARE(result.load(), -1);
        const std::int64_t start = SteadyMs();
        abort.Raise();
        waiter.join();
        QVERIFY(SteadyMs() - start < 1000);
        QCOMPARE(result.load(), int(TNamedMutex::TWaitResult::Aborted));

        // Still raised: no wait takes the lock, free or not.
        first.Release();
        QCOMPARE(second.Wait(&abort), TNamedMutex::TWaitResult::Aborted);
        QVERIFY(abort.Clear());

        // Handed over when the holder lets go, and released cleanly.
        QCOMPARE(first.Wait(), TNamedMutex::TWaitResult::Acquired);
        result = -1;
        std::thread taker([&] { result = int(second.Wait(&abort)); });
        QTest::qWait(100);
        QCOMPARE(result.load(), -1);
        first.Release();
        taker.join();
        QCOMPARE(result.load(), int(TNamedMutex::TWaitResult::Acquired));
        second.Release();
        QCOMPARE(first.Wait(&abort), TNamedMutex::TWaitResult::Acquired);
        first.Release();
    }

    // Waiting with an abort signal costs next to no processor time.
    void abortableWaitRests() {
        const auto name = UniqueName("rests");
        TNamedMutex first(name);
        TNamedMutex second(name);
        TAbortSignal abort;
        QCOMPARE(first.Wait(), TNamedMutex::TWaitResult::Acquired);
        const auto cpu = [] {
            timespec ts{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
            return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
        };
        const std::int64_t cpuStart = cpu();
        std::thread waiter([&] { second.Wait(&abort); });
        QTest::qWait(1000);
        abort.Raise();
        waiter.join();
        const std::int64_t used = cpu() - cpuStart;
        QVERIFY2(used < 200, qPrintable(QString("%1 ms of processor time").arg(used)));
        first.Release();
    }

    // A holder marks the lock whether or not it asked about the last one; only
    // a waiter that asks is told.
    void holderKilledLeavesItAbandoned_data() {
        QTest::addColumn<bool>("holderAsks");
        QTest::addColumn<bool>("waiterAsks");
        QTest::addColumn<int>("expected");
        const int abandoned = int(TNamedMutex::TWaitResult::Abandoned);
        const int acquired = int(TNamedMutex::TWaitResult::Acquired);
        QTest::newRow("both ask") << true << true << abandoned;
        QTest::newRow("holder does not ask") << false << true << abandoned;
        QTest::newRow("waiter does not ask") << true << false << acquired;
    }
    void holderKilledLeavesItAbandoned() {
        QFETCH(bool, holderAsks);
        QFETCH(bool, waiterAsks);
        QFETCH(int, expected);
        const auto name = UniqueName("killed") + QTest::currentDataTag()[0];
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("RH_MUTEX_CHILD", QString::fromStdString(name));
        if (!holderAsks)
            env.insert("RH_MUTEX_CHILD_QUIET", "1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readAllStandardOutput(), QByteArray("held\n"));

        TNamedMutex mutex(name);
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = int(mutex.Wait(nullptr, waiterAsks)); });
        QTest::qWait(100);
        QCOMPARE(result.load(), -1); // still held by the child

        QVERIFY(SignalProgram(child, SIGKILL));
        child.waitForFinished();
        waiter.join();
        QCOMPARE(result.load(), expected);
        mutex.Release();
        QCOMPARE(mutex.Wait(), TNamedMutex::TWaitResult::Acquired);
    }

private:
    QTemporaryDir home;
};

int main(int argc, char** argv) {
    if (const char* name = std::getenv("RH_MUTEX_CHILD"))
        return RunChild(name);
    QCoreApplication app(argc, argv);
    TestTNamedMutex test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TNamedMutex.moc"
