/*
 * Tests TIniFile against real files: each case prepares exact bytes on disk or a fixture, reads or
 * writes through one or more objects, then compares what the objects report and usually the whole
 * file byte for byte. Tests that write work in a temporary folder of their own, so they do not
 * depend on one another's files. Small helpers watch how a file was replaced (inode, rights,
 * renames) or change process-wide settings (file size limit, umask) and put them back in their
 * destructors. Writes are tested both one by one, where each replaces the file, and staged between
 * BeginUpdate and UpdateFile, where one replace carries them all.
 */
#include "tests/support/FileBytes.h"
#include "toolkit/Exception.h"
#include "toolkit/TIniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A rename over a path gives it the inode of the new file, so a changed number tells a replace
// from a write into the old file. If stat fails, the zeroed struct makes the result 0.
ino_t Inode(const QString& Path) {
    struct stat st {};
    ::stat(Path.toLocal8Bit().constData(), &st);
    return st.st_ino;
}

// Gives 0 for a path that cannot be read by stat. The mask drops the file type bits, so the result
// compares directly with a value such as 0644.
mode_t Mode(const QString& Path) {
    struct stat st {};
    if (::stat(Path.toLocal8Bit().constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Counts the files renamed into a folder (each replace of a file is one).
class RenameCounter {
public:
    // Only renames after this point count, so create it once the test's starting file is in place.
    // Non-blocking mode is what lets Renames() return when no event is waiting, instead of
    // hanging.
    explicit RenameCounter(const QString& Folder) : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (FFd >= 0)
            ::inotify_add_watch(FFd, Folder.toLocal8Bit().constData(), IN_MOVED_TO);
    }
    ~RenameCounter() {
        if (FFd >= 0)
            ::close(FFd);
    }
    // A copy would share the descriptor, and both destructors would close it.
    RenameCounter(const RenameCounter&) = delete;
    RenameCounter& operator=(const RenameCounter&) = delete;

    // Takes the waiting events off the queue and returns the total since construction, not since
    // the last call: after one update and one more write, successive calls give 0, 1 and 2.
    int Renames() {
        // The bytes are read as inotify_event structs below, so the buffer needs their alignment.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(FFd, buffer, sizeof buffer);
            // An empty queue makes the non-blocking read fail, which is the normal way out of the
            // loop.
            if (n <= 0)
                return FCount;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Adds 1 or 0. The kernel can also send events that were not asked for, such as a
                // queue overflow, and these do not count.
                FCount += (event->mask & IN_MOVED_TO) != 0;
                // Events vary in length: the file name follows the fixed part, and len includes
                // its padding. Stepping by the struct size alone would land inside a name.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int FFd;
    int FCount = 0;
};

// Files larger than Bytes cannot be written while it lives: a write past it
// fails with EFBIG (instead of the signal).
class FileSizeLimit {
public:
    // The limit holds for the whole process and for every regular file it writes, so keep the
    // scope of an object small. The signal is ignored first, because its default action would end
    // the test program at the first write past the limit.
    explicit FileSizeLimit(rlim_t Bytes) {
        FSignal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &FBefore);
        // Starting from the current values keeps the hard limit as it is. Only the soft limit
        // drops, and a process may raise that again without special rights, which the destructor
        // relies on.
        rlimit limit = FBefore;
        limit.rlim_cur = Bytes;
        FOk = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FBefore);
        // Comes after the limit is back, so no write can meet the low limit while the signal has
        // its old action.
        std::signal(SIGXFSZ, FSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Ok() const { return FOk; }

private:
    rlimit FBefore{};
    void (*FSignal)(int) = nullptr;
    bool FOk = false;
};

// Sets the umask while it lives.
class Umask {
public:
    // The call sets the new mask and returns the old one in a single step, which is all the
    // destructor needs. The umask belongs to the process, so files made by other threads are
    // affected too.
    explicit Umask(mode_t Mask) : FBefore(::umask(Mask)) {}
    ~Umask() { ::umask(FBefore); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t FBefore;
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is no test itself: it fills a
// table, and the slot without the ending runs once for each row, taking its columns by name with
// QFETCH. The names in addColumn and QFETCH must therefore match, and so must their types.
class TestTIniFile : public QObject {
    Q_OBJECT
private slots:
    void readsWindowsFile_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("quotes and blanks") << "General"
                                           << "Name"
                                           << "Quoted Value" << -99;
        QTest::newRow("letter case") << "GENERAL"
                                     << "count"
                                     << "42" << 42;
        QTest::newRow("blanks around =") << "general"
                                         << "HexCount"
                                         << "0x1F" << 31;
        QTest::newRow("upper 0X") << "General"
                                  << "UpperHex"
                                  << "0XfF" << 255;
        // Hex digits are taken as a 32-bit pattern, so all bits set reads as -1 and not as too
        // large.
        QTest::newRow("32-bit hex") << "General"
                                    << "AllOnes"
                                    << "0xFFFFFFFF" << -1;
        // The whole value must be a number: the leading 12 is not taken on its own.
        QTest::newRow("not an integer") << "General"
                                        << "Bad"
                                        << "12abc" << -99;
        // A key with nothing after the "=" exists: its text is empty and not the default, though
        // as an integer it still gives the default.
        QTest::newRow("empty value") << "General"
                                     << "Empty"
                                     << "" << -99;
        QTest::newRow("single quotes") << "General"
                                       << "Single"
                                       << "single" << -99;
        // Quotes come off only as a matching pair. Here the two ends differ, so both marks stay
        // part of the value.
        QTest::newRow("quotes that differ") << "General"
                                            << "Mismatch"
                                            << "\"half'" << -99;
        QTest::newRow("blank before line end") << "General"
                                               << "Spaced"
                                               << "17" << 17;
        QTest::newRow("section with blanks") << "other section"
                                             << "key"
                                             << "upper" << -99;
        QTest::newRow("tabs") << "Other Section"
                              << "Tabbed"
                              << "tab value" << -99;
        QTest::newRow("comment is no key") << "Other Section"
                                           << "Commented"
                                           << "<none>" << -99;
        QTest::newRow("missing key") << "General"
                                     << "Nothing"
                                     << "<none>" << -99;
        QTest::newRow("missing section") << "Elsewhere"
                                         << "Count"
                                         << "<none>" << -99;
    }
    void readsWindowsFile() {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(int, number);
        // The folder macro must expand to a string literal, since the compiler joins it with the
        // file name.
        const TIniFile ini(RH_FIXTURES_DIR "/ini_windows.ini");
        QCOMPARE(QString::fromStdString(
                     ini.ReadString(section.toStdString(), key.toStdString(), "<none>")),
                 text);
        QCOMPARE(ini.ReadInteger(section.toStdString(), key.toStdString(), -99), number);
    }

    // Covers the edges of the 32-bit range. Decimal values outside it give the default and are
    // neither clamped nor wrapped: 2147483647 is read, 2147483648 gives -99. Hex may use all 32
    // bits, so 0x80000000 is the smallest int, but the nine digits of 0x123456789 are too many.
    void integers_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << QByteArray("123") << 123;
        QTest::newRow("negative") << QByteArray("-7") << -7;
        QTest::newRow("plus") << QByteArray("+7") << 7;
        QTest::newRow("max") << QByteArray("2147483647") << 2147483647;
        // Written as a subtraction because 2147483648 does not fit an int, so the plain negative
        // literal would have a wider type.
        QTest::newRow("min") << QByteArray("-2147483648") << int(-2147483647 - 1);
        QTest::newRow("too large") << QByteArray("2147483648") << -99;
        QTest::newRow("hex lower") << QByteArray("0xff") << 255;
        QTest::newRow("hex 0X") << QByteArray("0X10") << 16;
        QTest::newRow("hex top bit") << QByteArray("0x80000000") << int(-2147483647 - 1);
        QTest::newRow("hex alone") << QByteArray("0x") << -99;
        QTest::newRow("hex too long") << QByteArray("0x123456789") << -99;
        QTest::newRow("hex bad digit") << QByteArray("0x1G") << -99;
        QTest::newRow("sign alone") << QByteArray("-") << -99;
        QTest::newRow("inner blank") << QByteArray("1 2") << -99;
        // The quotes are removed before the text is read as a number.
        QTest::newRow("quoted") << QByteArray("\"5\"") << 5;
    }
    void integers() {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("n.ini");
        PutFileBytes(path, "[S]\nV=" + value + "\n");
        QCOMPARE(TIniFile(path.toStdString()).ReadInteger("S", "V", -99), expected);
    }

    // Covers the three kinds of write: a new value for a key spelled in another letter case, a new
    // key in an existing section, and a new section. Comparing with a complete fixture also
    // catches a change to a line that was not written.
    void writeKeepsOtherLines() {
        QTemporaryDir dir;
        const QString path = dir.filePath("w.ini");
        QVERIFY(QFile::copy(RH_FIXTURES_DIR "/ini_windows.ini", path));
        const auto before = Inode(path);
        TIniFile ini(path.toStdString());
        ini.WriteInteger("general", "COUNT", 7);
        ini.WriteInteger("other section", "Added", 0x10);
        ini.WriteString("New Section", "Fresh", "new text");
        QCOMPARE(FileBytes(path), FileBytes(RH_FIXTURES_DIR "/ini_windows_after_write.ini"));
        QCOMPARE(ini.ReadInteger("General", "Count", 0), 7);
        QCOMPARE(ini.ReadString("new section", "fresh", ""), std::string("new text"));
        // Replaced by a rename, leaving no temporary file behind.
        QVERIFY(Inode(path) != before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"w.ini"});
    }

    // A byte order mark at the start is no part of the first line's name, and
    // stays in the file when it is written.
    void byteOrderMarkSkipped() {
        QTemporaryDir dir;
        const QString path = dir.filePath("bom.ini");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The first three bytes are the UTF-8 byte order mark. A hex escape runs on for as long as
        // hex digits follow, so the last one ends properly only because "[" is not such a digit.
        f.write("\xEF\xBB\xBF[Query]\r\nHost=10.0.0.5\r\n");
        f.close();
        TIniFile ini(path.toStdString());
        QCOMPARE(ini.ReadString("Query", "Host", ""), std::string("10.0.0.5"));
        std::vector<std::string> sections;
        ini.ReadSections(sections);
        // If the mark were read as part of the line, the header would not be recognised and Host
        // would stand outside any section. The section list and the ignored lines would both show
        // it.
        QCOMPARE(sections, std::vector<std::string>{"Query"});
        QVERIFY(ini.IgnoredLines().empty());
        ini.WriteString("Query", "Group", "G");
        // The added line ends in CR LF like the lines already there, and the mark is still at the
        // start exactly once.
        QCOMPARE(FileBytes(path),
                 QByteArray("\xEF\xBB\xBF[Query]\r\nHost=10.0.0.5\r\nGroup=G\r\n"));
    }

    // Read from a descriptor the caller opened (and checked): what the path
    // names by then plays no part.
    void readsFromTheGivenDescriptor() {
        QTemporaryDir dir;
        const QString checked = dir.filePath("checked.ini");
        const QString other = dir.filePath("other.ini");
        for (const auto& [path, host] : {std::pair{checked, "10.0.0.1"}, {other, "10.6.6.6"}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("[Query]\nHost=") + host + "\n");
        }
        const int fd = ::open(QFile::encodeName(checked).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // Removes only the name. The file itself lives on while the descriptor is open.
        QVERIFY(QFile::remove(checked));
        // The same path now leads to other.ini, so an object that opened the path again would read
        // 10.6.6.6.
        QVERIFY(QFile::link(other, checked));
        const TIniFile ini(checked.toStdString(), fd);
        QCOMPARE(ini.ReadString("Query", "Host", ""), std::string("10.0.0.1"));
        ::close(fd);
    }

    void writeCreatesFileAndEndsLastLine() {
        QTemporaryDir dir;
        const QString fresh = dir.filePath("fresh.ini");
        TIniFile(fresh.toStdString()).WriteString("S", "K", "v");
        // A new file has no line end to copy, and LF is used.
        QCOMPARE(FileBytes(fresh), QByteArray("[S]\nK=v\n"));

        const QString open = dir.filePath("open.ini");
        PutFileBytes(open, "[S]\nK=v");
        TIniFile(open.toStdString()).WriteString("S", "L", "w");
        // The last line had no line end, so one is added before the new key. Without it the result
        // would be the single line "K=vL=w".
        QCOMPARE(FileBytes(open), QByteArray("[S]\nK=v\nL=w\n"));
        TIniFile(open.toStdString()).WriteString("T", "M", "x");
        // A new section goes at the end of the file, with no blank line before it.
        QCOMPARE(FileBytes(open), QByteArray("[S]\nK=v\nL=w\n[T]\nM=x\n"));
    }

    // DeleteKey takes out the key's line and every line that gives it again
    // in a section of that name, whatever the letter case, at once or within
    // an update; comments, other keys and sections, and line ends stay.
    void deleteKeyRemovesEveryCopy_data() {
        QTest::addColumn<bool>("inUpdate");
        QTest::newRow("at once") << false;
        QTest::newRow("in an update") << true;
    }
    void deleteKeyRemovesEveryCopy() {
        QFETCH(bool, inUpdate);
        QTemporaryDir dir;
        const QString path = dir.filePath("d.ini");
        // Three lines must go: one in the first [Query], one under [QUERY], and the last line,
        // which has no line end. The comment and the key in [Other] look alike but must stay.
        PutFileBytes(path, "; Password=comment stays\r\n"
                           "[Query]\r\n"
                           "Host=h\r\n"
                           "password = one\r\n"
                           "[Other]\r\n"
                           "Password=other section\r\n"
                           "[QUERY]\r\n"
                           "Password=repeated section\r\n"
                           "[Query]\r\n"
                           "Group=g\r\n"
                           "PASSWORD=two");
        TIniFile ini(path.toStdString());
        if (inUpdate) {
            ini.BeginUpdate();
            ini.DeleteKey("query", "Password");
            ini.WriteString("Query", "Object", "o");
            // A staged deletion already counts for reads through this object, before the file
            // changes.
            QVERIFY(!ini.ValueExists("Query", "Password"));
            ini.UpdateFile();
        } else {
            ini.DeleteKey("query", "Password");
            ini.WriteString("Query", "Object", "o");
        }
        QVERIFY(!ini.ValueExists("Query", "Password"));
        // Object lands after Host, the last line left in the first section of that name, and not
        // in a later [Query]. The [QUERY] header stays although its only key is gone.
        QCOMPARE(FileBytes(path), QByteArray("; Password=comment stays\r\n"
                                             "[Query]\r\n"
                                             "Host=h\r\n"
                                             "Object=o\r\n"
                                             "[Other]\r\n"
                                             "Password=other section\r\n"
                                             "[QUERY]\r\n"
                                             "[Query]\r\n"
                                             "Group=g\r\n"));
        // Nothing to delete: the file stays as it is.
        const QByteArray before = FileBytes(path);
        // A new object reads the file afresh, so the check does not lean on what the first one
        // remembers.
        TIniFile(path.toStdString()).DeleteKey("Query", "Password");
        QCOMPARE(FileBytes(path), before);
    }

    // A file cut between the CR and the LF of its last line: the CR is a line
    // end, not part of the value, before and after writes. A CR before it
    // (a value ending in CR) stays the value's.
    void lastLineEndingInCr_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("kept"); // S/K before and after; "none" for none
        // The cut line end is completed from CR to CR LF before the new line follows. The key's
        // value reads as "v" both before and after.
        QTest::newRow("key added to its section")
            << QByteArray("[S]\r\nK=v\r") << "S"
            << "L" << QByteArray("[S]\r\nK=v\r\nL=w\r\n") << QByteArray("v");
        QTest::newRow("section added")
            << QByteArray("[S]\r\nK=v\r") << "T"
            << "M" << QByteArray("[S]\r\nK=v\r\n[T]\r\nM=w\r\n") << QByteArray("v");
        // Nothing is added after the cut line, so it keeps its lone CR. Only the line of the
        // written key changes.
        QTest::newRow("write elsewhere keeps the CR")
            << QByteArray("[T]\nA=1\n[S]\nK=v\r") << "T"
            << "A" << QByteArray("[T]\nA=w\n[S]\nK=v\r") << QByteArray("v");
        // The CR counts as one empty line, and the file gives no CR LF to follow, so that line and
        // the new ones end in LF.
        QTest::newRow("lone CR file") << QByteArray("\r") << "S"
                                      << "K" << QByteArray("\n[S]\nK=w\n") << QByteArray("none");
        // Of the two CRs the last is the cut line end and the first belongs to the value. Adding
        // LF gives "v", CR, CR LF, which still reads as "v" and CR. The new lines end in LF, as
        // the first line of the file does.
        QTest::newRow("value ending in CR, section added")
            << QByteArray("[S]\nK=v\r\r") << "T"
            << "M" << QByteArray("[S]\nK=v\r\r\n[T]\nM=w\n") << QByteArray("v\r");
        QTest::newRow("value ending in CR, key added to its section")
            << QByteArray("[S]\nK=v\r\r") << "S"
            << "L" << QByteArray("[S]\nK=v\r\r\nL=w\n") << QByteArray("v\r");
    }
    void lastLineEndingInCr() {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, kept);
        QTemporaryDir dir;
        const QString path = dir.filePath("cut.ini");
        PutFileBytes(path, file);
        QCOMPARE(TIniFile(path.toStdString()).ReadString("S", "K", "none"), kept.toStdString());
        TIniFile(path.toStdString()).WriteString(section.toStdString(), key.toStdString(), "w");
        QCOMPARE(FileBytes(path), expected);
        // The lone CR row writes S/K itself, so its value is no longer the kept one. The other
        // rows write a different key and must leave this one alone.
        if (section != "S" || key != "K")
            QCOMPARE(TIniFile(path.toStdString()).ReadString("S", "K", "none"), kept.toStdString());
    }

    void writeKeepsChangesMadeMeanwhile() {
        QTemporaryDir dir;
        const std::string path = dir.filePath("shared.ini").toStdString();
        // Reads while there is no file, so it knows nothing of the key the next line adds. Its own
        // write must start from the file as it is by then; writing out what it read at
        // construction would lose Other.
        TIniFile first(path);
        TIniFile(path).WriteInteger("S", "Other", 1);
        first.WriteInteger("S", "Mine", 2);
        const TIniFile check(path);
        QCOMPARE(check.ReadInteger("S", "Other", 0), 1);
        QCOMPARE(check.ReadInteger("S", "Mine", 0), 2);
    }

    // A held object keeps the file locked from its reading to its end, also
    // across its own writes (each replaces the file): a writer elsewhere
    // waits, and no change is lost on either side.
    void heldFileWaitsOtherWriters() {
        QTemporaryDir dir;
        const QString path = dir.filePath("held.ini");
        PutFileBytes(path, "[S]\r\nA=0\r\n");
        // Held by pointer so that the test can choose when the lock ends.
        auto held = std::make_unique<TIniFile>(path.toStdString(), TIniFile::Held);
        // Reading, adding and writing all happen under one lock, so no other writer can slip in
        // between. A goes from 0 to 1.
        held->WriteInteger("S", "A", held->ReadInteger("S", "A", -1) + 1);
        // Atomic because one thread sets it while the other reads it.
        std::atomic<bool> written{false};
        std::thread other([&] {
            TIniFile(path.toStdString()).WriteInteger("S", "B", 2);
            written = true;
        });
        // Time enough for a writer that is not blocked to finish, so the check below would notice
        // a missing lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QVERIFY(!written);
        // The earlier write already put a new file under the name. This one shows that the lock
        // carries over to the replacing file and that the object can still write while the other
        // thread waits.
        held->WriteInteger("S", "C", 3);
        QVERIFY(!written);
        // Must come before join: the other thread waits for this lock, so joining first would
        // never return.
        held.reset();
        other.join();
        // B stands after C, so the waiting writer read the file only after the lock ended and
        // added its key to the latest content.
        QCOMPARE(FileBytes(path), QByteArray("[S]\r\nA=1\r\nC=3\r\nB=2\r\n"));
    }

    // Held on a file that is not there yet, or cannot be read: as unheld.
    void heldWithoutFile() {
        QTemporaryDir dir;
        const std::string path = dir.filePath("new.ini").toStdString();
        {
            TIniFile held(path, TIniFile::Held);
            QCOMPARE(held.ReadInteger("S", "K", 7), 7);
            // Runs in the same thread while the held object lives, so it would hang if that object
            // blocked writers without having a file to lock. The next write must then keep this
            // key.
            TIniFile(path).WriteInteger("S", "Other", 1);
            held.WriteInteger("S", "K", 8);
        }
        const TIniFile check(path);
        QCOMPARE(check.ReadInteger("S", "Other", 0), 1);
        QCOMPARE(check.ReadInteger("S", "K", 0), 8);
        // A folder under the file's name exists but cannot be read as a file. That raises, while a
        // missing file counts as empty.
        QVERIFY(QDir(dir.path()).mkdir("folder.ini"));
        QVERIFY_THROWS_EXCEPTION(
            Exception, TIniFile(dir.filePath("folder.ini").toStdString(), TIniFile::Held));
    }

    void failedWriteRaises() {
        QTemporaryDir dir;
        const std::string path = dir.filePath("no/such/folder/x.ini").toStdString();
        // A path whose folders are missing is no error yet: the object starts empty and reads give
        // their defaults. Only the write raises.
        TIniFile ini(path);
        QCOMPARE(ini.ReadString("S", "K", "d"), std::string("d"));
        try {
            ini.WriteString("S", "K", "v");
            QFAIL("no exception");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), "Unable to write to " + path);
        }
        // The refused value must not linger in the object. It still answers as the file does,
        // which here means with the default.
        QCOMPARE(ini.ReadString("S", "K", "d"), std::string("d"));
    }

    void lineBreakInWriteRefused() {
        QTemporaryDir dir;
        const QString path = dir.filePath("x.ini");
        PutFileBytes(path, "[S]\nK=v\n");
        TIniFile ini(path.toStdString());
        // Written as it stands, this value would end its line and add a section [Evil] with a key
        // X of its own.
        QVERIFY_THROWS_EXCEPTION(Exception, ini.WriteString("S", "K", "a\n[Evil]\nX=1"));
        // Section names are held to the same rule, since a line break in one would start a second
        // header.
        QVERIFY_THROWS_EXCEPTION(Exception, ini.WriteString("S\r\n[T]", "K", "a"));
        QCOMPARE(FileBytes(path), QByteArray("[S]\nK=v\n"));
    }

    void unreadableFileRaises() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("folder.ini"));
        // Creating the object is enough to raise, so a file that cannot be read is never mistaken
        // for an empty one.
        QVERIFY_THROWS_EXCEPTION(Exception, TIniFile(dir.filePath("folder.ini").toStdString()));
    }

    // What a reader of the file needs to tell its user about it: the
    // sections and keys as spelled, their lines, and the lines that give
    // nothing.
    void listsSectionsKeysAndIgnoredLines() {
        QTemporaryDir dir;
        const QString path = dir.filePath("l.ini");
        PutFileBytes(path, "Stray=1\r\n"         // 1: before any section
                           "; comment\r\n"       // 2
                           "[Query]\r\n"         // 3
                           "Host = 10.0.0.5\r\n" // 4
                           "junk line\r\n"       // 5: no "="
                           "host=again\r\n"      // 6: repeated key
                           "=no key\r\n"         // 7: nothing before "="
                           "\r\n"                // 8
                           "[ Other ]\r\n"       // 9
                           "Key=v\r\n"           // 10
                           "[QUERY]\r\n"         // 11: repeated section
                           "Late=1\r\n"          // 12: in the repeated section
                           "Late=2\r\n");        // 13
        const TIniFile ini(path.toStdString());
        std::vector<std::string> names;
        ini.ReadSections(names);
        // Each name appears once, spelled as in its first header, with the blanks inside the
        // brackets removed.
        QCOMPARE(names, (std::vector<std::string>{"Query", "Other"}));
        ini.ReadSection("query", names);
        // The list is replaced, not added to, so the section names read above are gone. The
        // repeated host is left out, and so is Late, because only the first section of a name is
        // read.
        QCOMPARE(names, std::vector<std::string>{"Host"});
        ini.ReadSection("OTHER", names);
        QCOMPARE(names, std::vector<std::string>{"Key"});
        // A missing section empties the list, which still held Key from the call before.
        ini.ReadSection("none", names);
        QVERIFY(names.empty());

        QCOMPARE(ini.LineNumber("QUERY"), std::size_t(3));
        QCOMPARE(ini.LineNumber("query", "HOST"), std::size_t(4));
        QCOMPARE(ini.LineNumber("Other", "Key"), std::size_t(10));
        // Lines count from 1, so 0 is free to mean not found. Late is in the file, but only under
        // the repeated header, and so has no line here.
        QCOMPARE(ini.LineNumber("Query", "Late"), std::size_t(0));
        QCOMPARE(ini.LineNumber("None"), std::size_t(0));
        QCOMPARE(ini.ReadString("Query", "Host", ""), std::string("10.0.0.5"));
        QCOMPARE(ini.ReadString("Query", "Late", "none"), std::string("none"));

        // Each entry becomes one string of line, kind, name and section, so the whole list, its
        // order included, is checked by one comparison.
        QStringList ignored;
        for (const auto& line : ini.IgnoredLines())
            ignored << QString("%1 %2 %3 %4")
                           .arg(line.Line)
                           .arg(int(line.Kind))
                           .arg(QString::fromStdString(line.Name))
                           .arg(QString::fromStdString(line.Section));
        QCOMPARE(ignored,
                 (QStringList{QString("1 %1 Stray ").arg(int(TIniFile::ikOutsideSection)),
                              QString("5 %1  Query").arg(int(TIniFile::ikNotKeyValue)),
                              QString("6 %1 host Query").arg(int(TIniFile::ikRepeatedKey)),
                              QString("7 %1  Query").arg(int(TIniFile::ikNotKeyValue)),
                              QString("11 %1 QUERY QUERY").arg(int(TIniFile::ikRepeatedSection))}));
    }

    // A write adds or changes one line; the listing follows it.
    void listingFollowsWrites() {
        QTemporaryDir dir;
        const QString path = dir.filePath("w.ini");
        PutFileBytes(path, "junk\n[S]\nA=1\n");
        TIniFile ini(path.toStdString());
        ini.WriteString("S", "B", "2");
        ini.WriteString("T", "C", "3");
        std::vector<std::string> names;
        ini.ReadSection("S", names);
        QCOMPARE(names, (std::vector<std::string>{"A", "B"}));
        ini.ReadSections(names);
        QCOMPARE(names, (std::vector<std::string>{"S", "T"}));
        QCOMPARE(ini.LineNumber("T", "C"), std::size_t(6));
        QCOMPARE(ini.IgnoredLines().size(), std::size_t(1));
        QCOMPARE(ini.IgnoredLines()[0].Line, std::size_t(1));
    }

    // Several writes staged and then put in place by one replace of the
    // file, which keeps its other lines and comments.
    void updateWritesOnce() {
        QTemporaryDir dir;
        const QString path = dir.filePath("w.ini");
        QVERIFY(QFile::copy(RH_FIXTURES_DIR "/ini_windows.ini", path));
        // Created after the copy, so that putting the starting file in place cannot count.
        RenameCounter renames(dir.path());
        TIniFile ini(path.toStdString());
        ini.BeginUpdate();
        QVERIFY(ini.Updating());
        // The same three writes as in writeKeepsOtherLines, so staged and single writes must end
        // in the same fixture.
        ini.WriteInteger("general", "COUNT", 7);
        ini.WriteInteger("other section", "Added", 0x10);
        ini.WriteString("New Section", "Fresh", "new text");
        // Staged: the object reads them, the file is as it was.
        QCOMPARE(ini.ReadInteger("General", "Count", 0), 7);
        QCOMPARE(ini.ReadString("new section", "fresh", ""), std::string("new text"));
        QCOMPARE(FileBytes(path), FileBytes(RH_FIXTURES_DIR "/ini_windows.ini"));
        QCOMPARE(renames.Renames(), 0);

        ini.UpdateFile();
        QVERIFY(!ini.Updating());
        QCOMPARE(FileBytes(path), FileBytes(RH_FIXTURES_DIR "/ini_windows_after_write.ini"));
        // One rename for three writes. Written one by one, they would have made three.
        QCOMPARE(renames.Renames(), 1);
        QCOMPARE(ini.ReadInteger("General", "Count", 0), 7);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"w.ini"});

        // Writes after the update go to the file one by one again.
        ini.WriteString("S", "K", "v");
        // The counter runs on: one rename from the update and one from this write.
        QCOMPARE(renames.Renames(), 2);
        QCOMPARE(TIniFile(path.toStdString()).ReadString("S", "K", ""), std::string("v"));
    }

    // A section goes with every line up to the next one (its comments too),
    // every section of that name; the other lines stay as they were.
    void eraseSection_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // The comment and the blank line before [B] belong to the erased section and go with it.
        // The comment at the top is outside it and stays.
        QTest::newRow("middle") << QByteArray("; top\r\n[A]\r\nx=1\r\n[Gone]\r\n; note\r\n"
                                              "y=2\r\n\r\n[B]\r\nz=3\r\n")
                                << QByteArray("; top\r\n[A]\r\nx=1\r\n[B]\r\nz=3\r\n");
        QTest::newRow("last, no line end")
            << QByteArray("[A]\nx=1\n[gone]\ny=2") << QByteArray("[A]\nx=1\n");
        QTest::newRow("repeated") << QByteArray("[Gone]\na=1\n[A]\nx=1\n[ GONE ]\nb=2\n")
                                  << QByteArray("[A]\nx=1\n");
        // Erasing everything leaves an empty file, not a missing one.
        QTest::newRow("the only one") << QByteArray("[Gone]\na=1\n") << QByteArray("");
    }
    void eraseSection() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("e.ini");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
        {
            TIniFile ini(path.toStdString());
            ini.EraseSection("gone");
            // The rows use different keys: y is in the first two, a in the last two, so each row
            // has a key that must be gone.
            QVERIFY(!ini.ValueExists("Gone", "y") && !ini.ValueExists("Gone", "a"));
            QCOMPARE(FileBytes(path), after);
        }
        // Staged in an update, with a write after it in the same replace.
        QFile::remove(path);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(before);
        }
        // Created after the file is written back, so only the update's own replace counts.
        RenameCounter renames(dir.path());
        TIniFile ini(path.toStdString());
        ini.BeginUpdate();
        ini.EraseSection("Gone");
        // Staged changes keep their order: the section is erased and then made anew with only this
        // key. In the other order the key would be lost.
        ini.WriteString("Gone", "n", "1");
        QCOMPARE(FileBytes(path), before);
        ini.UpdateFile();
        QCOMPARE(renames.Renames(), 1);
        QCOMPARE(TIniFile(path.toStdString()).ReadString("Gone", "n", ""), std::string("1"));
        QVERIFY(!TIniFile(path.toStdString()).ValueExists("Gone", "y"));

        // A missing section: nothing to write.
        ini.EraseSection("None");
        // Still 1: erasing a section that is not there does not replace the file.
        QCOMPARE(renames.Renames(), 1);
    }

    void updateKeepsChangesMadeMeanwhile() {
        QTemporaryDir dir;
        const std::string path = dir.filePath("shared.ini").toStdString();
        TIniFile mine(path);
        mine.BeginUpdate();
        mine.WriteInteger("S", "Mine", 2);
        // Creates the file while the other object has an update open. An update on an object that
        // is not held does not keep other writers out, so UpdateFile has to apply the staged
        // changes to the file as it finds it.
        TIniFile(path).WriteInteger("S", "Other", 1);
        mine.UpdateFile();
        const TIniFile check(path);
        QCOMPARE(check.ReadInteger("S", "Other", 0), 1);
        QCOMPARE(check.ReadInteger("S", "Mine", 0), 2);
        // After the update the object also reads what it merged with, so it now knows a key it
        // never wrote.
        QCOMPARE(mine.ReadInteger("S", "Other", 0), 1);
    }

    void cancelledUpdateWritesNothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath("c.ini");
        PutFileBytes(path, "[S]\nK=v\n");
        {
            TIniFile ini(path.toStdString());
            ini.BeginUpdate();
            ini.WriteString("S", "K", "w");
            ini.WriteString("T", "L", "x");
            // Drops both staged writes at once: K reads as in the file again, and the new section
            // T is gone from reads and from the line numbers.
            ini.CancelUpdate();
            QVERIFY(!ini.Updating());
            QCOMPARE(ini.ReadString("S", "K", ""), std::string("v"));
            QVERIFY(!ini.ValueExists("T", "L"));
            QCOMPARE(ini.LineNumber("T"), std::size_t(0));
            ini.BeginUpdate();
            // Left open on purpose: the destructor must drop a staged write, not save it.
            ini.WriteString("S", "K", "y");
            // Ended without UpdateFile.
        }
        QCOMPARE(FileBytes(path), QByteArray("[S]\nK=v\n"));
    }

    // The file cannot take the new content (the file size limit cuts the
    // write): the old file stays byte for byte, no temporary file is left,
    // and the object reads the file as it is.
    void failedUpdateLeavesTheFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath("f.ini");
        const QByteArray before = "; keep\n[S]\nK=v\n";
        PutFileBytes(path, before);
        TIniFile ini(path.toStdString());
        ini.BeginUpdate();
        // 4096 bytes for this value alone, well past the limit of 1024 set below, so the new
        // content cannot be written in full.
        ini.WriteString("S", "K", std::string(4096, 'w'));
        ini.WriteString("S", "L", "x");
        try {
            // Lives only inside the try block, so the limit is lifted again before the catch block
            // and the later checks run.
            const FileSizeLimit limit(1024);
            QVERIFY(limit.Ok());
            ini.UpdateFile();
            QFAIL("no exception");
        } catch (const Exception& e) {
            QCOMPARE(e.Message(), "Unable to write to " + path.toStdString());
        }
        // A failed UpdateFile ends the update too. The staged changes are dropped, and a caller
        // who wants to try again must begin and write once more.
        QVERIFY(!ini.Updating());
        QCOMPARE(FileBytes(path), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"f.ini"});
        QCOMPARE(ini.ReadString("S", "K", ""), std::string("v"));
        QVERIFY(!ini.ValueExists("S", "L"));
    }

    // A value the file cannot hold is refused when it is written, staged or
    // not, and the rest of the update still goes in.
    void lineBreakRefusedInUpdate() {
        QTemporaryDir dir;
        const QString path = dir.filePath("x.ini");
        PutFileBytes(path, "[S]\nK=v\n");
        TIniFile ini(path.toStdString());
        ini.BeginUpdate();
        ini.WriteString("S", "A", "1");
        // Refused at once and not at UpdateFile, so the caller learns which value was wrong. The
        // update stays open, and A remains staged.
        QVERIFY_THROWS_EXCEPTION(Exception, ini.WriteString("S", "K", "a\n[Evil]\nX=1"));
        QCOMPARE(ini.ReadString("S", "K", ""), std::string("v"));
        ini.UpdateFile();
        // K keeps its old value, and only A is added.
        QCOMPARE(FileBytes(path), QByteArray("[S]\nK=v\nA=1\n"));
    }

    // The rights of the file after a write: those of the file it replaces,
    // those set with SetFileMode whatever the umask, or for a new file
    // without them 0666 less the umask.
    void fileModes_data() {
        QTest::addColumn<int>("existing"); // 0: no file yet
        QTest::addColumn<int>("set");      // -1: SetFileMode not called
        QTest::addColumn<int>("umask");
        QTest::addColumn<bool>("update");
        QTest::addColumn<int>("expected");
        QTest::newRow("kept 0644") << 0644 << -1 << 022 << false << 0644;
        // With umask 0 a new file would get 0666, so 0600 can only come from the file that was
        // replaced.
        QTest::newRow("kept 0600 under umask 0") << 0600 << -1 << 0 << false << 0600;
        QTest::newRow("kept 0640, update") << 0640 << -1 << 022 << true << 0640;
        // 0666 less 022 is 0644; in the next row, 0666 less 077 is 0600.
        QTest::newRow("new, umask 022") << 0 << -1 << 022 << false << 0644;
        QTest::newRow("new, umask 077") << 0 << -1 << 077 << true << 0600;
        QTest::newRow("set 0600 over 0644") << 0644 << 0600 << 022 << false << 0600;
        QTest::newRow("set 0600 over 0666, update") << 0666 << 0600 << 0 << true << 0600;
        QTest::newRow("set 0600, new, umask 0") << 0 << 0600 << 0 << true << 0600;
        // If the umask applied here, 077 would cut this to 0600. The set rights must come through
        // whole.
        QTest::newRow("set 0640, new, umask 077") << 0 << 0640 << 077 << false << 0640;
    }
    void fileModes() {
        QFETCH(int, existing);
        QFETCH(int, set);
        QFETCH(int, umask);
        QFETCH(bool, update);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("m.ini");
        if (existing) {
            PutFileBytes(path, "[S]\nK=v\n");
            // The umask cuts the rights a file is created with but not those given by chmod, so
            // the starting rights are exact.
            QVERIFY(::chmod(path.toLocal8Bit().constData(), mode_t(existing)) == 0);
        }
        {
            // In force only while the object works: the starting file is made before it and the
            // results are checked after it ends.
            const Umask mask{mode_t(umask)};
            TIniFile ini(path.toStdString());
            if (set >= 0)
                ini.SetFileMode(unsigned(set));
            if (update)
                ini.BeginUpdate();
            ini.WriteString("S", "K", "w");
            if (update)
                ini.UpdateFile();
        }
        QCOMPARE(Mode(path), mode_t(expected));
        QCOMPARE(TIniFile(path.toStdString()).ReadString("S", "K", ""), std::string("w"));
    }

    void bareNameLivesInConfigFolder() {
        QTemporaryDir dir;
        // Must be set before the object is created, because a name without a folder is turned into
        // a full path there, as the FileName check right after shows.
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        TIniFile ini("bare.ini");
        QCOMPARE(QString::fromStdString(ini.FileName()), dir.path() + "/repair-history/bare.ini");
        // The temporary folder starts empty, so the folder for the file has to be created along
        // the way as well.
        ini.WriteInteger("S", "K", 3);
        QVERIFY(QFile::exists(dir.path() + "/repair-history/bare.ini"));
        qunsetenv("XDG_CONFIG_HOME");
    }
};

// Supplies main with an application object that needs no display. The moc file included after it
// is required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTIniFile)
#include "tst_TIniFile.moc"
