/*
 * Checks a disk queue against its two files: an index of three 32-bit integers (ReadIndex,
 * RecordCount, RecordLength) and a data file of fixed-length records. Most tests use one queue in
 * a temporary folder, fill it through its own calls or by planting raw bytes, and compare the
 * returned codes, the caller's buffer and both files. The last test starts this same executable
 * again as writer and reader processes, which share just a folder and a mutex name. Their output
 * comes back to the parent, which checks that the records are complete and in order.
 */
#include "components/data/TFileFIFO.h"
#include "tests/support/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Packs the fields low byte first on any host: 1024 becomes 00 04 00 00. The cast to unsigned
// makes a negative value shift as a plain bit pattern, so -1 becomes FF FF FF FF.
QByteArray Index(qint32 ReadIndex, qint32 RecordCount, qint32 RecordLength) {
    QByteArray raw;
    for (qint32 v : {ReadIndex, RecordCount, RecordLength})
        for (int i = 0; i < 4; ++i)
            raw += char((quint32(v) >> (8 * i)) & 0xFF);
    return raw;
}

// Pads Text with zero bytes to the length of a stored record. Text must not be longer than Length,
// because nothing is cut here.
QByteArray Record(const QByteArray& Text, int Length) {
    return Text + QByteArray(Length - Text.size(), '\0');
}

// A queue in its own folder.
struct TQueue {
    // Declared before Fifo so that it is destroyed after it: the component is gone before its
    // folder is removed.
    QTemporaryDir Dir;
    TFileFIFO Fifo{nullptr};
    // The closing slash is needed, since the component joins path and file name as plain strings.
    TQueue() { Fifo.SetFilePath(Dir.path().toStdString() + "/"); }
    QString Idx() const { return Dir.filePath("FIFO.idx"); }
    QString Dat() const { return Dir.filePath("FIFO.dat"); }
    int Write(const QByteArray& Text) { return Fifo.WriteFIFOData(Text.constData(), Text.size()); }
    QByteArray Read(int Size, int* Code) {
        // The 'S' filler shows what a read did to each byte: copied data, a cleared zero, or left
        // alone.
        QByteArray buffer(Size, 'S');
        *Code = Fifo.ReadFIFOData(buffer.data(), Size);
        return buffer;
    }
};

// Child processes of the cross-process test. Each makes its component first,
// so that all of them draw the same mutex name.
constexpr int ChildRecords = 1000;
constexpr int ChildRecordSize = 16;

int RunChild(const QByteArray& Role) {
    TFileFIFO fifo(nullptr);
    const QByteArray dir = qgetenv("RH_FIFO_DIR");
    fifo.SetFilePath(dir.toStdString() + "/");
    fifo.SetRecordSize(ChildRecordSize);
    std::printf("mutex %s\n", fifo.MutexName().c_str());
    if (Role == "reader") {
        for (;;) {
            // One zeroed byte more than a record, so that printing with %s stops even if a record
            // fills all 16 bytes.
            char record[ChildRecordSize + 1] = {};
            const int code = fifo.ReadFIFOData(record, ChildRecordSize);
            // Empty is the normal end of a reader. Its component would go on answering empty after
            // this, so the parent starts a new process instead.
            if (code == TFileFIFO::fifoEmpty)
                return 0;
            if (code != 0) {
                std::fprintf(stderr, "read failed: %d\n", code);
                return 1;
            }
            std::printf("%s\n", record);
        }
    }
    const QByteArray go = dir + "/go";
    // Holds both writers back until the parent has seen them start, so that their writes overlap
    // instead of one finishing before the other is up.
    while (!QFile::exists(QString::fromLocal8Bit(go)))
        ::usleep(1000);
    for (int i = 0; i < ChildRecords; ++i) {
        // The number counts up per writer ("A 0", "A 1", ...), which lets the parent spot a lost,
        // repeated or misplaced record.
        const QByteArray text = Role + " " + QByteArray::number(i);
        const int code = fifo.WriteFIFOData(text.constData(), text.size());
        if (code != 0) {
            std::fprintf(stderr, "write failed: %d\n", code);
            return 1;
        }
        // Paces the writers so that readers come and go while they write.
        ::usleep(1000);
    }
    return 0;
}

} // namespace

class TestTFileFIFO : public QObject {
    Q_OBJECT
private slots:
    void defaultsAndSetters() {
        TFileFIFO fifo(nullptr);
        QCOMPARE(fifo.Active(), false);
        QCOMPARE(fifo.Error(), 0);
        QCOMPARE(fifo.ErrorMsg(), std::string());
        QCOMPARE(fifo.RecordSize(), 1024);
        QCOMPARE(QString::fromStdString(fifo.FIFOAppPath()), QDir::currentPath() + "/");
        QCOMPARE(fifo.FIFOFileName(), std::string("FIFO"));
        QVERIFY(!fifo.MutexName().empty());

        fifo.SetActive(true);
        QCOMPARE(fifo.Active(), false);
        // Sizes of 0 and below are ignored and leave 1024 in place; 1 is accepted.
        fifo.SetRecordSize(0);
        fifo.SetRecordSize(-5);
        QCOMPARE(fifo.RecordSize(), 1024);
        fifo.SetRecordSize(1);
        QCOMPARE(fifo.RecordSize(), 1);
        // Nothing else was set before, so this shows that empty strings end in the defaults,
        // whether these are kept or restored.
        fifo.SetFilePath("");
        fifo.SetFileName("");
        QCOMPARE(QString::fromStdString(fifo.FIFOAppPath()), QDir::currentPath() + "/");
        QCOMPARE(fifo.FIFOFileName(), std::string("FIFO"));
        QCOMPARE(fifo.StoreConfiguration("a", "b"), 0);
        QCOMPARE(fifo.RecallConfiguration("a", "b"), 0);
    }

    void componentsDrawDifferentNames() {
        TFileFIFO a(nullptr), b(nullptr);
        QVERIFY(a.MutexName() != b.MutexName());
        // std::stoi throws if the name does not begin with a number, so the form of the name is
        // checked along with its range.
        QVERIFY(std::stoi(a.MutexName()) < 1000000);
    }

    void readWithoutQueueCreatesNothing() {
        TQueue q;
        int code = 0;
        // A read that finds no queue clears the caller's buffer: the 'S' filler is gone.
        QCOMPARE(q.Read(8, &code), QByteArray(8, '\0'));
        QCOMPARE(code, 38);
        QCOMPARE(QDir(q.Dir.path()).entryList(QDir::Files), QStringList());
    }

    void firstWriteOnDisk() {
        TQueue q;
        QCOMPARE(q.Write("0123456789"), 0);
        // Compared with stored files rather than with Index and Record, so a mistake in those
        // helpers cannot hide a change of the disk layout.
        QCOMPARE(FileBytes(q.Idx()), FileBytes(RH_FIXTURES_DIR "/fifo_first_write.idx"));
        QCOMPARE(FileBytes(q.Dat()), FileBytes(RH_FIXTURES_DIR "/fifo_first_write.dat"));
    }

    void writeReadSequence() {
        TQueue q;
        // Another queue's data file in the same folder survives the drain.
        PutFileBytes(q.Dir.filePath("FIFOData.dat"), "another queue");
        for (const QByteArray text : {"first", "second", "third"})
            QCOMPARE(q.Write(text), 0);
        QCOMPARE(FileBytes(q.Idx()), Index(0, 3, 1024));
        // Each record takes its full 1024 bytes, though the texts are only 5 or 6 bytes long.
        QCOMPARE(QFileInfo(q.Dat()).size(), 3 * 1024);
        int code = -100;
        for (const QByteArray text : {"first", "second", "third"}) {
            QCOMPARE(q.Read(1024, &code), Record(text, 1024));
            QCOMPARE(code, 0);
        }
        // Taking the last record also empties the data file; the space of single records is not
        // given back before that.
        QCOMPARE(QFileInfo(q.Dat()).size(), 0);
        QCOMPARE(FileBytes(q.Idx()), FileBytes(RH_FIXTURES_DIR "/fifo_drained.idx"));
        QCOMPARE(FileBytes(q.Dir.filePath("FIFOData.dat")), QByteArray("another queue"));

        // Fourth read: empty, and this component now knows it.
        q.Read(16, &code);
        QCOMPARE(code, 38);
        TFileFIFO other(nullptr);
        other.SetFilePath(q.Fifo.FIFOAppPath());
        QCOMPARE(other.WriteFIFOData("theirs", 6), 0);
        // The remembered empty state answers without touching the buffer, so 'S' stays, although
        // another component has just added a record. The first empty read of a component clears
        // the buffer instead.
        QCOMPARE(q.Read(16, &code), QByteArray(16, 'S'));
        QCOMPARE(code, 38);
        // Its own write clears that.
        QCOMPARE(q.Write("mine"), 0);
        // Order follows the files, not the component: the record written by the other one is older
        // and comes out first.
        QCOMPARE(q.Read(6, &code), QByteArray("theirs"));
        QCOMPARE(code, 0);
        QCOMPARE(q.Read(4, &code), QByteArray("mine"));
        QCOMPARE(code, 0);
        QCOMPARE(q.Fifo.Error(), 0);
    }

    void states_data() {
        QTest::addColumn<QByteArray>("index"); // "-" for no file
        QTest::addColumn<QByteArray>("data");  // "-" for no file
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("no queue: no index")
            << QByteArray("-") << Record("x", 4) << 38 << QByteArray();
        QTest::newRow("no queue: no data")
            << Index(0, 1, 4) << QByteArray("-") << 38 << QByteArray();
        // RecordCount decides, not the size of the data file: leftover bytes do not make a record.
        QTest::newRow("empty, data file still holds bytes")
            << Index(0, 0, 4) << Record("old", 4) << 38 << QByteArray();
        // An index file without any bytes counts as an empty queue, not as an impossible index.
        QTest::newRow("empty, index file of length 0")
            << QByteArray() << QByteArray() << 38 << QByteArray();
        // ReadIndex 1 times RecordLength 4 gives offset 4, where "bbbb" begins.
        QTest::newRow("pending") << Index(1, 3, 4) << QByteArray("aaaabbbbcccc") << 0
                                 << QByteArray("bbbb");
        // Offset 4 has a single byte left. The read still succeeds and fills the other three with
        // zeros.
        QTest::newRow("pending, data file short")
            << Index(1, 2, 4) << QByteArray("aaaab") << 0 << QByteArray("b\0\0\0", 4);
    }
    void states() {
        QFETCH(QByteArray, index);
        QFETCH(QByteArray, data);
        QFETCH(int, code);
        QFETCH(QByteArray, record);
        TQueue q;
        if (index != "-")
            PutFileBytes(q.Idx(), index);
        if (data != "-")
            PutFileBytes(q.Dat(), data);
        int result = -100;
        const QByteArray got = q.Read(4, &result);
        QCOMPARE(result, code);
        // With code 38 the whole buffer comes back cleared, so the record column is not looked at
        // in those rows.
        QCOMPARE(got, code == 0 ? record : QByteArray(4, '\0'));
        // A read neither creates nor removes files. That holds for the short data row too, where
        // the last record is taken.
        QCOMPARE(QFile::exists(q.Idx()), index != "-");
        QCOMPARE(QFile::exists(q.Dat()), data != "-");
    }

    // A read for fewer bytes than the record holds still consumes all of it: 3 of 8 bytes are
    // copied, and "defgh" is dropped with the record.
    void shortReadLeavesTheRestOfTheBuffer() {
        TQueue q;
        q.Fifo.SetRecordSize(8);
        QCOMPARE(q.Write("abcdefgh"), 0);
        QByteArray buffer(8, 'S');
        QCOMPARE(q.Fifo.ReadFIFOData(buffer.data(), 3), 0);
        QCOMPARE(buffer, QByteArray("abcSSSSS"));
        QCOMPARE(QFileInfo(q.Dat()).size(), 0);
    }

    // The sizes lie one step outside the range 0 to 8 on either side.
    void sizeOutsideTheRecordIsRefused_data() {
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("size");
        QTest::newRow("write below 0") << true << -1;
        QTest::newRow("write above RecordSize") << true << 9;
        QTest::newRow("read below 0") << false << -1;
        QTest::newRow("read above RecordLength") << false << 9;
    }
    void sizeOutsideTheRecordIsRefused() {
        QFETCH(bool, write);
        QFETCH(int, size);
        TQueue q;
        q.Fifo.SetRecordSize(8);
        QCOMPARE(q.Write("pending"), 0);
        // The stored RecordLength counts for a read, not RecordSize.
        if (!write)
            q.Fifo.SetRecordSize(64);
        const QByteArray idx = FileBytes(q.Idx());
        const QByteArray dat = FileBytes(q.Dat());
        // Larger than the biggest size tried, so a 9 byte request stays inside the buffer even if
        // it were carried out.
        QByteArray buffer(16, 'S');
        const int code = write ? q.Fifo.WriteFIFOData(buffer.constData(), size)
                               : q.Fifo.ReadFIFOData(buffer.data(), size);
        QCOMPARE(code, int(TFileFIFO::fifoBadSize));
        QCOMPARE(FileBytes(q.Idx()), idx);
        QCOMPARE(FileBytes(q.Dat()), dat);
        // Nothing beyond the caller's Size was touched.
        QCOMPARE(buffer.mid(qMax(size, 0)), QByteArray(16 - qMax(size, 0), 'S'));
        // A refusal is only returned. Error is kept for system errors, as systemErrorsAreKept
        // shows.
        QCOMPARE(q.Fifo.Error(), 0);
        q.Fifo.SetRecordSize(8);
        int again = -100;
        QCOMPARE(q.Read(8, &again), Record("pending", 8));
        QCOMPARE(again, 0);
    }

    // The rows break one rule each: ReadIndex lies from 0 to below RecordCount, or both are 0;
    // RecordLength is above 0; and the data ends no later than 2^31.
    void impossibleIndexIsNeverUsed_data() {
        QTest::addColumn<QByteArray>("index");
        QTest::newRow("negative ReadIndex") << Index(-1, 2, 8);
        QTest::newRow("negative RecordCount") << Index(0, -1, 8);
        QTest::newRow("ReadIndex beyond RecordCount") << Index(3, 2, 8);
        QTest::newRow("ReadIndex at RecordCount") << Index(2, 2, 8);
        QTest::newRow("ReadIndex with no records") << Index(1, 0, 8);
        QTest::newRow("RecordLength 0") << Index(0, 2, 0);
        QTest::newRow("RecordLength negative") << Index(0, 2, -8);
        // 3 * 0x40000000 is 3221225472, beyond 2^31 = 2147483648, although each field alone fits
        // in 32 bits.
        QTest::newRow("position past 2^31") << Index(0, 3, 0x40000000);
        // ReadIndex is below RecordCount here, but 2147483646 * 8 is far beyond 32 bits, so a
        // product taken in 32 bits would wrap.
        QTest::newRow("huge ReadIndex") << Index(0x7FFFFFFE, 0x7FFFFFFF, 8);
    }
    void impossibleIndexIsNeverUsed() {
        QFETCH(QByteArray, index);
        TQueue q;
        q.Fifo.SetRecordSize(8);
        PutFileBytes(q.Idx(), index);
        // Sixteen bytes are two full records of 8, so a row with RecordCount 2 is refused for its
        // index and not for missing data.
        PutFileBytes(q.Dat(), "0123456789abcdef");
        int code = -100;
        QCOMPARE(q.Read(8, &code), QByteArray(8, '\0'));
        QCOMPARE(code, int(TFileFIFO::fifoBadIndex));
        QCOMPARE(q.Write("new"), int(TFileFIFO::fifoBadIndex));
        // Neither call repairs or resets the files; a bad index stays as it was found.
        QCOMPARE(FileBytes(q.Idx()), index);
        QCOMPARE(FileBytes(q.Dat()), QByteArray("0123456789abcdef"));
        QCOMPARE(q.Fifo.Error(), 0);
    }

    void writeGoesWhereTheIndexSaysTheTailIs() {
        TQueue q;
        q.Fifo.SetRecordSize(4);
        QCOMPARE(q.Write("one"), 0);
        // Bytes of a write whose index update never happened.
        QFile dat(q.Dat());
        // The file now has 4 + 3 = 7 bytes, while the index still puts the tail at 1 * 4. The next
        // record lands at offset 4 and covers "xyz", giving 8 bytes.
        QVERIFY(dat.open(QIODevice::Append));
        dat.write("xyz");
        dat.close();
        QCOMPARE(q.Write("two"), 0);
        QCOMPARE(FileBytes(q.Dat()), Record("one", 4) + Record("two", 4));
        int code = -100;
        QCOMPARE(q.Read(4, &code), Record("one", 4));
        QCOMPARE(q.Read(4, &code), Record("two", 4));
        QCOMPARE(code, 0);

        // An index lost beside an old data file starts again at offset 0.
        PutFileBytes(q.Dat(), "oldoldold");
        QVERIFY(QFile::remove(q.Idx()));
        QCOMPARE(q.Write("new"), 0);
        // The new record covers the first 4 of 9 old bytes. The write does not shorten the file,
        // so "ldold" remains, outside what the index counts.
        QCOMPARE(FileBytes(q.Dat()), Record("new", 4) + "ldold");
        QCOMPARE(q.Read(4, &code), Record("new", 4));
        QCOMPARE(code, 0);
    }

    void writeThatWouldGarbleOrOverflowIsRefused() {
        TQueue q;
        q.Fifo.SetRecordSize(8);
        QCOMPARE(q.Write("eight"), 0);
        // Records are found by index times one common length, so a different size cannot be mixed
        // in while a record of 8 is pending.
        q.Fifo.SetRecordSize(16);
        QCOMPARE(q.Write("sixteen"), int(TFileFIFO::fifoSizeMismatch));
        QCOMPARE(FileBytes(q.Idx()), Index(0, 1, 8));
        int code = -100;
        QCOMPARE(q.Read(8, &code), Record("eight", 8));
        // Once drained, the new size is fine.
        QCOMPARE(q.Write("sixteen"), 0);
        QCOMPARE(FileBytes(q.Idx()), Index(0, 1, 16));

        // 0x200000 * 1024 is 2^21 * 2^10 = 2^31. An index that reaches this is not called
        // impossible, but it has no room for another record. The empty data file shows that the
        // index alone decides.
        PutFileBytes(q.Idx(), Index(0, 0x200000, 1024)); // the data would reach exactly 2^31
        PutFileBytes(q.Dat(), "");
        q.Fifo.SetRecordSize(1024);
        QCOMPARE(q.Write("more"), int(TFileFIFO::fifoFull));
        QCOMPARE(FileBytes(q.Idx()), Index(0, 0x200000, 1024));
        QCOMPARE(QFileInfo(q.Dat()).size(), 0);
    }

    // No separator is added: a path ending in "/q" and the name "Jobs" give qJobs.idx and
    // qJobs.dat.
    void fileNamesAreConcatenated() {
        QTemporaryDir dir;
        TFileFIFO fifo(nullptr);
        fifo.SetFilePath(dir.path().toStdString() + "/q");
        fifo.SetFileName("Jobs");
        QCOMPARE(fifo.WriteFIFOData("x", 1), 0);
        QVERIFY(QFile::exists(dir.filePath("qJobs.idx")));
        QVERIFY(QFile::exists(dir.filePath("qJobs.dat")));
    }

    void systemErrorsAreKept() {
        QTemporaryDir dir;
        TFileFIFO fifo(nullptr);
        fifo.SetFilePath(dir.path().toStdString() + "/missing/");
        QCOMPARE(fifo.WriteFIFOData("x", 1), ENOENT);
        QCOMPARE(fifo.Error(), ENOENT);
        char buffer[4];
        // For a read, the missing folder is just a missing queue, so the answer is 38 and not
        // ENOENT.
        QCOMPARE(fifo.ReadFIFOData(buffer, 4), 38);
        fifo.SetFilePath(dir.path().toStdString() + "/");
        QCOMPARE(fifo.WriteFIFOData("x", 1), 0);
        QCOMPARE(fifo.ReadFIFOData(buffer, 4), 0);
        // Later calls that succeed do not reset Error.
        QCOMPARE(fifo.Error(), ENOENT);
    }

    void twoWritersAndAReaderInOtherProcesses() {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RH_FIFO_DIR", dir.path());
        const QString self = QCoreApplication::applicationFilePath();
        auto start = [&](const QString& role) {
            // Owned by the test object, so a process is still cleaned up when a failed check
            // leaves the function early.
            auto* p = new QProcess(this);
            QProcessEnvironment e = env;
            e.insert("RH_FIFO_ROLE", role);
            p->setProcessEnvironment(e);
            p->start(self, {});
            return p;
        };
        QProcess* writerA = start("A");
        QProcess* writerB = start("B");
        QVERIFY(writerA->waitForStarted() && writerB->waitForStarted());
        PutFileBytes(dir.filePath("go"), "");

        QSet<QByteArray> mutexNames;
        QList<QByteArray> delivered;
        // A component that found the queue empty keeps saying so: each empty
        // answer ends one reader, and a new reader process takes over.
        bool writersDone = false;
        int readerCount = 0;
        int deliveringReaders = 0;
        for (; readerCount < 100000; ++readerCount) {
            // Taken before the reader starts. A reader that began while a writer was running may
            // find the queue empty just before the last write, so only one started after both
            // ended is sure to drain it.
            const bool lastRound = writersDone;
            QProcess* reader = start("reader");
            QVERIFY(reader->waitForFinished(60000));
            QCOMPARE(reader->exitCode(), 0);
            const QList<QByteArray> lines = reader->readAllStandardOutput().split('\n');
            delete reader;
            // A reader without records prints its mutex line alone, which splits into two parts,
            // the second empty. A third part means at least one record.
            deliveringReaders += lines.size() > 2;
            for (const QByteArray& line : lines) {
                if (line.startsWith("mutex "))
                    mutexNames.insert(line);
                else if (!line.isEmpty())
                    delivered.append(line);
            }
            if (lastRound)
                break;
            // No event loop runs here, so Qt gets its chance to notice here that a writer has
            // exited and to update state().
            QCoreApplication::processEvents();
            writersDone = writerA->state() == QProcess::NotRunning &&
                          writerB->state() == QProcess::NotRunning;
        }
        for (QProcess* w : {writerA, writerB}) {
            QVERIFY(w->state() == QProcess::NotRunning || w->waitForFinished(60000));
            QCOMPARE(w->exitCode(), 0);
            // Writers print nothing but the mutex line; trimming removes the line end so that it
            // equals the lines split from the readers' output.
            mutexNames.insert(w->readAllStandardOutput().trimmed());
        }
        // One entry means that all processes drew the same name and so lock the same mutex.
        QCOMPARE(mutexNames.size(), 1);
        QVERIFY(*mutexNames.begin() != "mutex ");

        QCOMPARE(delivered.size(), 2 * ChildRecords);
        int next[2] = {0, 0};
        // The order between the writers is free, the order within each is not: "A 0", "B 0", "A 1"
        // passes, while "A 0", "A 2" fails.
        for (const QByteArray& record : delivered) {
            const int writer = record.startsWith("A ") ? 0 : 1;
            QCOMPARE(record, QByteArray(writer ? "B " : "A ") + QByteArray::number(next[writer]));
            ++next[writer];
        }
        QCOMPARE(next[0], ChildRecords);
        QCOMPARE(next[1], ChildRecords);
        // The loop is left by break before its increment, so the last reader is added here.
        qInfo("%d reader processes, %d of them with records", readerCount + 1,
              int(deliveringReaders));
    }
};

int main(int argc, char** argv) {
    // Checked before anything else, so that a child plays its role and returns instead of running
    // the tests again and starting children of its own.
    const QByteArray role = qgetenv("RH_FIFO_ROLE");
    if (!role.isEmpty())
        return RunChild(role);
    QCoreApplication app(argc, argv);
    TestTFileFIFO test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TFileFIFO.moc"
