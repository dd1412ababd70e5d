// A FIFO writer and a FIFO reader, each a process of its own, killed with
// SIGKILL at random moments over many rounds. No record that a write
// acknowledged is ever lost, none is handed out twice unless the read that
// first took it was cut short, no record comes out torn or out of order, and
// no record appears that no writer was writing.
//
// Acknowledgement: the writer logs a record's id once WriteFIFOData returned 0.
// Delivery: the reader logs it once ReadFIFOData returned 0. The reader reads
// straight into a shared mapped page, so after killing it the test sees what
// the cut read had copied out: that record may have been consumed without
// being logged, or may still be pending (and come out again).

#include "components/data/TFileFIFO.h"
#include "tests/support/ProgramRun.h"

#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <set>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int RecordSize = 64;
constexpr int Rounds = 20;
constexpr long long IdsPerRound = 1000000;

// Ten digits of the id, then a filler that depends on it: a torn or shifted
// record cannot pass for a whole one.
void MakeRecord(long long Id, char* Out) {
    std::snprintf(Out, RecordSize, "%010lld", Id);
    for (int i = 10; i < RecordSize; ++i)
        Out[i] = char('a' + (Id + i) % 26);
}

// The id of a whole record; -1 for anything else.
long long RecordId(const char* Record) {
    long long id = 0;
    for (int i = 0; i < 10; ++i) {
        if (Record[i] < '0' || Record[i] > '9')
            return -1;
        id = id * 10 + (Record[i] - '0');
    }
    char expected[RecordSize];
    MakeRecord(id, expected);
    return std::memcmp(expected, Record, RecordSize) == 0 ? id : -1;
}

void LogLine(int Fd, const char* Text) {
    const std::string line = std::string(Text) + "\n";
    if (::write(Fd, line.data(), line.size()) != ssize_t(line.size()))
        std::_Exit(3);
}

// Child: writes records with ids from First on, logging each acknowledged one.
int RunWriter(const QByteArray& Dir, long long First) {
    TFileFIFO fifo(nullptr);
    fifo.SetFilePath(Dir.toStdString() + "/");
    fifo.SetRecordSize(RecordSize);
    const int log = ::open((Dir + "/acked").constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log < 0)
        return 2;
    for (long long id = First; id < First + IdsPerRound; ++id) {
        char record[RecordSize];
        MakeRecord(id, record);
        const int code = fifo.WriteFIFOData(record, RecordSize);
        if (code != 0) {
            std::fprintf(stderr, "write of %lld failed: %d\n", id, code);
            return 1;
        }
        LogLine(log, std::to_string(id).c_str());
        if (id == First)
            LogLine(STDOUT_FILENO, "ready");
    }
    return 0;
}

// Child: reads into the shared page until the queue is empty, logging each
// record delivered.
int RunReader(const QByteArray& Dir) {
    TFileFIFO fifo(nullptr);
    fifo.SetFilePath(Dir.toStdString() + "/");
    fifo.SetRecordSize(RecordSize);
    const int log = ::open((Dir + "/delivered").constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int page = ::open((Dir + "/page").constData(), O_RDWR | O_CLOEXEC);
    if (log < 0 || page < 0)
        return 2;
    auto* slot = static_cast<char*>(
        ::mmap(nullptr, RecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, page, 0));
    if (slot == MAP_FAILED)
        return 2;
    LogLine(STDOUT_FILENO, "ready");
    for (;;) {
        const int code = fifo.ReadFIFOData(slot, RecordSize);
        if (code == TFileFIFO::fifoEmpty)
            return 0;
        if (code != 0) {
            std::fprintf(stderr, "read failed: %d\n", code);
            return 1;
        }
        const long long id = RecordId(slot);
        if (id < 0) {
            std::fprintf(stderr, "torn record: %.*s\n", RecordSize, slot);
            return 1;
        }
        LogLine(log, std::to_string(id).c_str());
    }
}

std::vector<long long> Ids(const QString& File) {
    QFile f(File);
    std::vector<long long> ids;
    if (!f.open(QIODevice::ReadOnly))
        return ids;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            ids.push_back(line.toLongLong());
    return ids;
}

} // namespace

class TestTFileFIFOFault : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QTemporaryDir FLocks;

    QProcess* Start(const QString& Role, long long First = 0) {
        auto* p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("RH_FIFO_FAULT_ROLE", Role);
        env.insert("RH_FIFO_FAULT_DIR", FDir.path());
        env.insert("RH_FIFO_FAULT_FIRST", QString::number(First));
        // Private locks: no other test's components share these names.
        env.insert("XDG_RUNTIME_DIR", FLocks.path());
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(), {});
        return p;
    }

    // Waits for a child to say that it is under way.
    static bool Ready(QProcess* P) {
        return P->waitForReadyRead(60000) && P->readLine().trimmed() == "ready";
    }

    // Kills a child if it still runs and says whether it ended well: killed,
    // or done with exit code 0.
    static bool Stop(QProcess* P) {
        SignalProgram(*P, SIGKILL);
        if (P->state() != QProcess::NotRunning && !P->waitForFinished(60000))
            return false;
        return P->exitStatus() == QProcess::CrashExit || P->exitCode() == 0;
    }

    // The whole record in the shared page, or -1.
    long long PageId() const {
        QFile page(FDir.filePath("page"));
        if (!page.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray bytes = page.read(RecordSize);
        return bytes.size() == RecordSize ? RecordId(bytes.constData()) : -1;
    }

private slots:
    void killedWriterAndReaderLoseNothing() {
        QVERIFY(FDir.isValid() && FLocks.isValid());
        for (const char* name : {"acked", "delivered"}) {
            QFile f(FDir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        {
            QFile page(FDir.filePath("page"));
            QVERIFY(page.open(QIODevice::WriteOnly));
            QVERIFY(page.resize(RecordSize));
        }

        const auto seed = std::random_device{}();
        qInfo("seed %u", seed);
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> lifetime(0, 30);

        // Ids a killed reader had copied out but not logged: consumed, or
        // still pending.
        std::set<long long> cut;
        int kills = 0;
        for (int round = 0; round < Rounds; ++round) {
            QProcess* writer = Start("writer", (round + 1) * IdsPerRound);
            QVERIFY(Ready(writer));
            QElapsedTimer clock;
            clock.start();
            const int writerLife = lifetime(random);
            bool writerRunning = true;
            const auto killWriterWhenDue = [&] {
                if (writerRunning && clock.elapsed() >= writerLife) {
                    writerRunning = false;
                    ++kills;
                    return Stop(writer);
                }
                return true;
            };
            // Readers follow one another, each ending when it finds the queue
            // empty, until one is killed at a random moment of its life.
            for (;;) {
                QProcess* reader = Start("reader");
                QVERIFY(Ready(reader));
                QElapsedTimer life;
                life.start();
                const int readerLife = lifetime(random);
                while (reader->state() != QProcess::NotRunning && life.elapsed() < readerLife) {
                    reader->waitForFinished(1);
                    QVERIFY(killWriterWhenDue());
                }
                const bool killed = reader->state() != QProcess::NotRunning;
                QVERIFY(Stop(reader));
                delete reader;
                if (killed) {
                    ++kills;
                    const std::vector<long long> delivered = Ids(FDir.filePath("delivered"));
                    const long long inPage = PageId();
                    if (inPage >= 0 && (delivered.empty() || delivered.back() != inPage))
                        cut.insert(inPage);
                    break;
                }
                if (!writerRunning)
                    break;
                QVERIFY(killWriterWhenDue());
            }
            while (writerRunning) {
                writer->waitForFinished(1);
                QVERIFY(killWriterWhenDue());
            }
            delete writer;
        }

        // Drain what is left, undisturbed.
        QProcess* last = Start("reader");
        QVERIFY(last->waitForFinished(60000));
        QCOMPARE(last->exitStatus(), QProcess::NormalExit);
        QCOMPARE(last->exitCode(), 0);
        delete last;

        const std::vector<long long> acked = Ids(FDir.filePath("acked"));
        const std::vector<long long> delivered = Ids(FDir.filePath("delivered"));
        qInfo("%d rounds, %d kills, %zu acknowledged, %zu delivered, %zu cut reads", Rounds, kills,
              acked.size(), delivered.size(), cut.size());
        QVERIFY(!acked.empty());

        // In write order, each at most once.
        for (std::size_t i = 1; i < delivered.size(); ++i)
            QVERIFY2(delivered[i - 1] < delivered[i],
                     qPrintable(
                         QString("%1 delivered after %2").arg(delivered[i]).arg(delivered[i - 1])));

        const std::set<long long> ackedSet(acked.begin(), acked.end());
        std::set<long long> out(delivered.begin(), delivered.end());
        out.insert(cut.begin(), cut.end());
        for (const long long id : acked)
            QVERIFY2(out.count(id), qPrintable(QString("acknowledged %1 was lost").arg(id)));

        // Beyond the acknowledged ones, only the record each killed writer
        // was writing may come out: the one after its last acknowledged id.
        std::map<long long, long long> lastAcked; // round -> id
        for (const long long id : acked)
            lastAcked[id / IdsPerRound] = std::max(lastAcked[id / IdsPerRound], id);
        std::map<long long, int> extra;
        for (const long long id : out) {
            if (ackedSet.count(id))
                continue;
            const long long round = id / IdsPerRound;
            const long long expected =
                lastAcked.count(round) ? lastAcked[round] + 1 : round * IdsPerRound;
            QVERIFY2(id == expected, qPrintable(QString("%1 was never written").arg(id)));
            QVERIFY(++extra[round] == 1);
        }

        // Drained: the index says empty.
        QFile index(FDir.filePath("FIFO.idx"));
        QVERIFY(index.open(QIODevice::ReadOnly));
        const QByteArray raw = index.readAll();
        QCOMPARE(raw.size(), 12);
        QCOMPARE(raw.left(8), QByteArray(8, '\0'));
    }
};

int main(int argc, char** argv) {
    const QByteArray role = qgetenv("RH_FIFO_FAULT_ROLE");
    const QByteArray dir = qgetenv("RH_FIFO_FAULT_DIR");
    if (role == "writer")
        return RunWriter(dir, qgetenv("RH_FIFO_FAULT_FIRST").toLongLong());
    if (role == "reader")
        return RunReader(dir);
    QCoreApplication app(argc, argv);
    TestTFileFIFOFault test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TFileFIFOFault.moc"
