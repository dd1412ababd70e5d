// Honest writes: only to a regular file or a new path, the old file kept
// whole when anything fails, here on a real tmpfs filled up (in a mount
// namespace of the test's own) and on real FIFOs, devices, sockets and
// folders.

#include "tests/support/FileBytes.h"
#include "tests/support/PrivateTmpfs.h"
#include "toolkit/TSafeFile.h"

#include <QDir>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Made before main: a user namespace wants a process of one thread.
PrivateTmpfs Tmpfs(4 * 1024 * 1024);

QByteArray Payload(qsizetype Size) {
    QByteArray bytes(Size, 'x');
    for (qsizetype i = 0; i < Size; i += 97)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// The type bits of Path (not following a link), or 0 when it is missing.
mode_t TypeOf(const QString& Path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

mode_t ModeOf(const QString& Path) {
    struct stat st {};
    return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The names in Folder besides the ones a test made on purpose.
QStringList LeftIn(const QString& Folder, const QStringList& Made) {
    QStringList left = QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                              QDir::NoDotAndDotDot);
    for (const QString& name : Made)
        left.removeAll(name);
    return left;
}

bool WriteWhole(const QString& Path, const QByteArray& Bytes, std::string& Error) {
    TSafeFile file(Path.toStdString());
    // In pieces, as Qt's writers hand them over.
    bool ok = file.Open();
    for (qsizetype at = 0; ok && at < Bytes.size(); at += 1000)
        ok = file.Write(std::string_view(
            Bytes.constData() + at, std::size_t(std::min<qsizetype>(1000, Bytes.size() - at))));
    ok = ok && file.Commit();
    Error = file.Error();
    return ok;
}

} // namespace

class TestTSafeFile : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;

private slots:
    void initTestCase() { QVERIFY(FDir.isValid()); }

    // A new file, over an older one (longer and shorter), and through a link
    // (the link stays, the file it names is replaced): the whole new bytes,
    // the old file's rights, nothing else left in the folder.
    void writesWhole_data() {
        QTest::addColumn<QString>("setup"); // "", "old", "link"
        QTest::addColumn<int>("size");
        QTest::newRow("new file") << "" << 5000;
        QTest::newRow("empty file") << "" << 0;
        QTest::newRow("over a longer file") << "old" << 10;
        QTest::newRow("over a shorter file, past the buffer") << "old" << 3 * 1024 * 1024;
        QTest::newRow("through a link") << "link" << 5000;
    }
    void writesWhole() {
        QFETCH(QString, setup);
        QFETCH(int, size);
        QTemporaryDir dir;
        const QString target = dir.filePath("out.bin");
        QStringList made{"out.bin"};
        if (setup == "old") {
            PutFileBytes(target, Payload(100000));
            QVERIFY(QFile::setPermissions(target,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        }
        QString written = target;
        if (setup == "link") {
            written = dir.filePath("real.bin");
            PutFileBytes(written, "old");
            QVERIFY(QFile::link("real.bin", target));
            made << "real.bin";
        }
        std::string error;
        QVERIFY2(WriteWhole(target, Payload(size), error), error.c_str());
        QCOMPARE(FileBytes(written), Payload(size));
        QCOMPARE(LeftIn(dir.path(), made), QStringList());
        if (setup == "link")
            QCOMPARE(TypeOf(target), mode_t(S_IFLNK));
        if (setup == "old")
            QCOMPARE(ModeOf(target), mode_t(0640));
    }

    // What is not a regular file is refused before anything is written, and
    // is as it was: nothing blocks on a FIFO, nothing goes to a device.
    void refusesWhatIsNotAFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("cause");
        QTest::newRow("folder") << "folder"
                                << "it is a folder";
        QTest::newRow("FIFO") << "fifo"
                              << "it is a FIFO (named pipe)";
        QTest::newRow("/dev/null") << "/dev/null"
                                   << "it is a device";
        QTest::newRow("/dev/full") << "/dev/full"
                                   << "it is a device";
        QTest::newRow("socket") << "socket"
                                << "it is a socket";
        QTest::newRow("link to a FIFO") << "fifo-link"
                                        << "it is a FIFO (named pipe)";
        QTest::newRow("link to nothing") << "dangling"
                                         << "it is a link to a file that does not exist";
        QTest::newRow("in no folder") << "missing/out.bin"
                                      << "No such file or directory";
        QTest::newRow("no name") << ""
                                 << "no file name was given";
    }
    void refusesWhatIsNotAFile() {
        QFETCH(QString, kind);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        QString target = kind.startsWith('/') || kind.isEmpty() ? kind : dir.filePath(kind);
        QLocalServer server;
        if (kind == "folder")
            QVERIFY(QDir(dir.path()).mkdir(kind));
        if (kind.startsWith("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
        if (kind == "fifo-link")
            QVERIFY(QFile::link("fifo", target));
        if (kind == "dangling")
            QVERIFY(QFile::link("nowhere", target));
        if (kind == "socket")
            QVERIFY2(server.listen(target), qPrintable(server.errorString()));
        const QStringList before = LeftIn(dir.path(), {});
        const mode_t type = TypeOf(target);

        std::string checked;
        QVERIFY(!TSafeFile::CheckTarget(target.toStdString(), checked));
        TSafeFile file(target.toStdString());
        QVERIFY(!file.Open());
        QCOMPARE(QString::fromStdString(file.Error()), "Cannot write " + target + ": " + cause);
        QCOMPARE(file.Error(), checked);
        QVERIFY(!file.Write("bytes"));
        QVERIFY(!file.Commit());
        QCOMPARE(QString::fromStdString(file.Error()), "Cannot write " + target + ": " + cause);
        QCOMPARE(TypeOf(target), type);
        QCOMPARE(LeftIn(dir.path(), {}), before);
    }

    // Something else put at the path while the file is written is not
    // replaced.
    void targetChangedWhileWritten() {
        QTemporaryDir dir;
        const QString target = dir.filePath("out.bin");
        PutFileBytes(target, "old");
        TSafeFile file(target.toStdString());
        QVERIFY(file.Open());
        QVERIFY(file.Write("new"));
        QVERIFY(QFile::remove(target));
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        QVERIFY(!file.Commit());
        QCOMPARE(QString::fromStdString(file.Error()),
                 "Cannot write " + target + ": it is a FIFO (named pipe)");
        QCOMPARE(TypeOf(target), mode_t(S_IFIFO));
        QCOMPARE(LeftIn(dir.path(), {"out.bin"}), QStringList());
    }

    // Dropped, or never committed: the old file stays, no temporary file.
    void discarded() {
        QTemporaryDir dir;
        const QString target = dir.filePath("out.bin");
        PutFileBytes(target, "old");
        {
            TSafeFile file(target.toStdString());
            QVERIFY(file.Open());
            QVERIFY(file.Write(Payload(600000).toStdString()));
            QCOMPARE(LeftIn(dir.path(), {"out.bin"}).size(), 1);
        }
        QCOMPARE(FileBytes(target), QByteArray("old"));
        QCOMPARE(LeftIn(dir.path(), {"out.bin"}), QStringList());
        TSafeFile file(target.toStdString());
        QVERIFY(file.Open());
        QVERIFY(file.Write("new"));
        file.Discard();
        QVERIFY(!file.Commit());
        QCOMPARE(FileBytes(target), QByteArray("old"));
        QCOMPARE(LeftIn(dir.path(), {"out.bin"}), QStringList());
    }

    // A full file system at every moment of the write (before the first
    // byte, inside the buffer's flush, in a write larger than the buffer):
    // an error naming the cause, the old file or none as before, no
    // temporary file; with room enough, the file whole.
    void fullFileSystem_data() {
        QTest::addColumn<int>("free");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("old");
        QTest::addColumn<bool>("fits");
        QTest::newRow("none free, new") << 0 << 5000 << false << false;
        QTest::newRow("none free, over an old file") << 0 << 5000 << true << false;
        QTest::newRow("some free, new") << 64 * 1024 << 1024 * 1024 << false << false;
        QTest::newRow("some free, over an old file") << 64 * 1024 << 1024 * 1024 << true << false;
        QTest::newRow("past the buffer") << 512 * 1024 << 2 * 1024 * 1024 << true << false;
        QTest::newRow("room enough") << 1024 * 1024 << 512 * 1024 << true << true;
    }
    void fullFileSystem() {
        if (!Tmpfs.Mounted())
            QSKIP(("no private tmpfs: " + Tmpfs.Why()).c_str());
        QFETCH(int, free);
        QFETCH(int, size);
        QFETCH(bool, old);
        QFETCH(bool, fits);
        const QString folder = QString::fromStdString(Tmpfs.Folder());
        const QString target = folder + "/out.bin";
        QFile::remove(target);
        std::string error;
        QVERIFY2(Tmpfs.LeaveFree(0, error), error.c_str());
        if (old) {
            QVERIFY2(Tmpfs.LeaveFree(std::size_t(size) + 8 * 4096, error), error.c_str());
            PutFileBytes(target, Payload(size / 2 + 3));
        }
        QVERIFY2(Tmpfs.LeaveFree(std::size_t(free), error), error.c_str());
        const bool written = WriteWhole(target, Payload(size), error);
        QCOMPARE(written, fits);
        if (fits) {
            QCOMPARE(FileBytes(target), Payload(size));
        } else {
            QCOMPARE(QString::fromStdString(error),
                     "Cannot write " + target + ": No space left on device");
            QCOMPARE(FileBytes(target), old ? Payload(size / 2 + 3) : QByteArray("<missing>"));
        }
        QCOMPARE(LeftIn(folder, {"out.bin", ".filler"}), QStringList());
        QVERIFY2(Tmpfs.LeaveFree(0, error), error.c_str());
        QFile::remove(target);
    }

    // As a QIODevice: a failed write is -1 with the error, and stays failed.
    void asADevice() {
        if (!Tmpfs.Mounted())
            QSKIP(("no private tmpfs: " + Tmpfs.Why()).c_str());
        const QString target = QString::fromStdString(Tmpfs.Folder()) + "/device.bin";
        std::string error;
        QVERIFY2(Tmpfs.LeaveFree(0, error), error.c_str());
        TSafeFile file(target.toStdString());
        QVERIFY(file.Open());
        QVERIFY(file.isWritable());
        const QByteArray big = Payload(1024 * 1024);
        QCOMPARE(file.write(big), qint64(-1));
        QCOMPARE(file.errorString(), "Cannot write " + target + ": No space left on device");
        QVERIFY2(Tmpfs.LeaveFree(2 * 1024 * 1024, error), error.c_str());
        QCOMPARE(file.write("x", 1), qint64(-1));
        QVERIFY(!file.Commit());
        QVERIFY(!QFile::exists(target));
        QVERIFY2(Tmpfs.LeaveFree(0, error), error.c_str());
    }
};

QTEST_MAIN(TestTSafeFile)
#include "tst_TSafeFile.moc"
