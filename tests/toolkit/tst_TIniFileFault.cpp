// A process writing an INI file, killed with SIGKILL at random moments over
// many rounds: the file is always the old one or the new one, byte for byte,
// never a mix, and always reads back. A process writing a private file,
// stopped at random moments: no file in the folder that holds any of its
// data is open to others, not even for a moment.

#include "tests/support/ProgramRun.h"
#include "toolkit/TIniFile.h"

#include <QDir>
#include <QtTest>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough that a write takes a while, so kills land inside writes.
constexpr int PayloadSize = 256 * 1024;

// Head has to end right before the Data line, because the parent looks for the serial at
// Head.size() + 5. The section is spelled [Big] here while the writer asks for "big" and "data",
// so the byte comparison also demands that names match ignoring case and keep their spelling in
// the file.
const QByteArray Head = "; counts of the line\r\n"
                        "[Reject Counts]\r\n"
                        "Reject01 = 5\r\n"
                        "\r\n"
                        "[Big]\r\n";
const QByteArray Tail = "[Reject Descriptions]\r\n"
                        "Reject01=\"Scratch\"\r\n";

// The serial decides both the prefix and the filler letter, so bytes of two neighbouring writes
// can't pass for one value: 25 gives "25:" and a run of z, 26 gives "26:" and a run of a.
std::string Value(long long Serial) {
    std::string v = std::to_string(Serial) + ":";
    v.append(PayloadSize, char('a' + Serial % 26));
    return v;
}

QByteArray FileWith(long long Serial) {
    return Head + "Data=" + QByteArray::fromStdString(Value(Serial)) + "\r\n" + Tail;
}

// Child: rewrites the value again and again with growing serials.
int RunWriter(const QByteArray& Path, long long First) {
    for (long long serial = First;; ++serial) {
        TIniFile ini(Path.toStdString());
        ini.WriteString("big", "data", Value(serial));
        // The byte goes out after WriteString has returned, so the parent takes the first one as
        // proof that the write of serial First is complete.
        if (::write(STDOUT_FILENO, "w", 1) != 1)
            return 1;
    }
}

// Child: rewrites a private file again and again, under a umask that would
// let others read what it creates.
int RunPrivateWriter(const QByteArray& Path) {
    ::umask(022);
    for (long long serial = 0;; ++serial) {
        TIniFile ini(Path.toStdString());
        // The mode is set before any value is written: under umask 022 a file created with 0666
        // ends up as 0644, which others can read.
        ini.SetFileMode(0600);
        ini.BeginUpdate();
        ini.WriteString("Query", "Password", Value(serial));
        ini.WriteString("Query", "Host", "10.0.0.5");
        ini.UpdateFile();
        if (::write(STDOUT_FILENO, "w", 1) != 1)
            return 1;
    }
}

} // namespace

class TestTIniFileFault : public QObject {
    Q_OBJECT
private slots:
    void killedWriterLeavesOldOrNewFile() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("RejectsSystem.ini");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(FileWith(0));
        }

        // The seed is logged so that a failing run's series of delays can be produced again,
        // though where in a write the kill lands still depends on timing.
        const auto seed = std::random_device{}();
        qInfo("seed %u", seed);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> lifetime(0, 120);
        // The serial last found in the file. It starts at 0 to match the FileWith(0) written
        // above, and each child begins one higher, so a completed write shows as a larger number.
        long long serial = 0;
        int changed = 0;
        for (int round = 0; round < 25; ++round) {
            QProcess writer;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("RH_INI_FAULT_PATH", path);
            env.insert("RH_INI_FAULT_FIRST", QString::number(serial + 1));
            writer.setProcessEnvironment(env);
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start(QCoreApplication::applicationFilePath(), {});
            // The kill lands at a random moment after the first write is done.
            QVERIFY(writer.waitForReadyRead(60000));
            ::usleep(useconds_t(lifetime(random)) * 1000);
            QVERIFY(SignalProgram(writer, SIGKILL));
            QVERIFY(writer.waitForFinished(60000));
            // A child that gave up by itself would return 1 and count as a normal exit, so this
            // makes sure that the kill ended it.
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray now = f.readAll();
            const int start = Head.size() + 5; // after "Data="
            // The digits between "Data=" and the colon: "Data=12:mmm" gives 12. Text that is no
            // number gives 0, which is not above serial, so a damaged start fails the next check.
            const long long found = now.mid(start, now.indexOf(':', start) - start).toLongLong();
            QVERIFY2(found > serial, "the file lost a completed write");
            // The serial read from the file is enough to rebuild all its bytes, so one comparison
            // covers the header, the value, the tail and the length.
            QVERIFY2(now == FileWith(found),
                     qPrintable(
                         QString("round %1: a mixed file of %2 bytes").arg(round).arg(now.size())));
            // Adds 1 when more than one write was completed before the kill: with serial 7,
            // finding 8 adds nothing and finding 10 adds 1.
            changed += found != serial + 1;
            serial = found;

            const TIniFile ini(path.toStdString());
            // The defaults differ from the expected values, so a key that can't be read fails here
            // instead of passing as its default.
            QCOMPARE(ini.ReadString("Big", "Data", ""), Value(serial));
            QCOMPARE(ini.ReadInteger("Reject Counts", "Reject01", 0), 5);
            QCOMPARE(ini.ReadString("Reject Descriptions", "Reject01", ""), std::string("Scratch"));
        }
        // A kill can leave a temporary file behind. These are counted for the log and are no
        // failure.
        const QStringList leftovers =
            QDir(dir.path()).entryList({"RejectsSystem.ini.tmp*"}, QDir::Files);
        qInfo("%lld writes completed, %d rounds were cut after more than one write, %lld temporary "
              "files left",
              serial, changed, static_cast<long long>(leftovers.size()));
    }

    void privateFileNeverOpenToOthers() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("repair-history.ini");
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RH_INI_PRIVATE_PATH", path);
        writer.setProcessEnvironment(env);
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(writer.waitForReadyRead(60000));
        const pid_t pid = pid_t(writer.processId());
        // A pid of 0 would make kill() signal the test's own process group and stop the test
        // itself.
        QVERIFY(pid > 0);

        const auto seed = std::random_device{}();
        qInfo("seed %u", seed);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> pause(0, 3000);
        int caughtWithData = 0;
        for (int sample = 0; sample < 400; ++sample) {
            ::usleep(useconds_t(pause(random)));
            QVERIFY(::kill(pid, SIGSTOP) == 0);
            // Stopped for sure before the folder is looked at.
            for (;;) {
                QFile status(QString("/proc/%1/stat").arg(pid));
                QVERIFY(status.open(QIODevice::ReadOnly));
                const QByteArray line = status.readAll();
                // The state letter follows the program name, which stands in parentheses and may
                // hold a ')' itself, hence the search from the end: "41 (a) b) T 1" gives T. The
                // loop is needed because kill() can return before the child has stopped.
                if (line.mid(line.lastIndexOf(')') + 2, 1) == "T")
                    break;
                ::usleep(100);
            }
            for (const QFileInfo& file : QDir(dir.path()).entryInfoList(QDir::Files)) {
                struct stat st {};
                if (::stat(file.filePath().toLocal8Bit().constData(), &st) != 0)
                    continue;
                caughtWithData += st.st_size > 0 && file.fileName() != "repair-history.ini";
                // 077 covers all rights of group and others: 0600 leaves 0 and passes, 0644 leaves
                // 044 and fails. An empty file may have any mode, as it gives nothing away.
                QVERIFY2(st.st_size == 0 || (st.st_mode & 077) == 0,
                         qPrintable(QString("%1 holds %2 bytes with mode %3")
                                        .arg(file.fileName())
                                        .arg(st.st_size)
                                        .arg(st.st_mode & 07777, 4, 8, QChar('0'))));
            }
            QVERIFY(::kill(pid, SIGCONT) == 0);
        }
        writer.kill();
        writer.waitForFinished(60000);
        qInfo("a temporary file with data was caught %d times", caughtWithData);
        // Without a temporary file caught holding data, the mode check above would have passed
        // without looking at the case it is meant for.
        QVERIFY(caughtWithData > 0);
    }
};

int main(int argc, char** argv) {
    // The tests start this same program as their child, and the variable they set picks the mode.
    // It is read before the application object is made, since a child runs its loop and has no use
    // for Qt Test.
    const QByteArray path = qgetenv("RH_INI_FAULT_PATH");
    if (!path.isEmpty())
        return RunWriter(path, qgetenv("RH_INI_FAULT_FIRST").toLongLong());
    const QByteArray privatePath = qgetenv("RH_INI_PRIVATE_PATH");
    if (!privatePath.isEmpty())
        return RunPrivateWriter(privatePath);
    QCoreApplication app(argc, argv);
    TestTIniFileFault test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TIniFileFault.moc"
