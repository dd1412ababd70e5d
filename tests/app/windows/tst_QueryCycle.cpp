// The query cycle end to end through the real window (offscreen): "Query Data..."
// is pressed, the timer runs the cycle, its exchange runs on the window's
// worker, and the window is read back once the cycle has ended. The host is
// the real repair-history-host, or a scripted loopback server for odd replies,
// silences and pauses. The test program runs with a runtime folder of its own,
// so the exchange locks in it are this program's alone; started again as a
// child it checks or holds those locks from another process.

#include "app/AppWindows.h"
#include "app/config/Settings.h"
#include "app/exchange/QueryDocuments.h"
#include "app/windows/PopupMessage.h"
#include "app/windows/Unit1.h"
#include "app/windows/Unit2.h"
#include "net/TQuickMsg.h"
#include "tests/support/HostProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ReplyText.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TAdvStringGrid.h"
#include "toolkit/TFindBar.h"
#include "toolkit/TTimer.h"

#include "toolkit/TTextView.h"
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace ReplyText;

namespace {

// The window's port is 10224 for every host, so the tests choose between the real host, the
// scripted server and a refused connection by the loopback address alone. The three must stay
// different.
const char* const RealHostAddress = "127.6.1.1";
const char* const ScriptedAddress = "127.6.1.2";
const char* const NobodyAddress = "127.6.1.3"; // nothing listens here

// One message box as the handler set in initTestCase recorded it, in place of a window on the
// screen.
struct Box {
    std::string Text, Caption;
};

using Row = std::array<std::string, 6>;

// Child modes of this program, each given the lock folder.
constexpr const char* LocksFreeFlag = "--locks-free";
constexpr const char* HoldLocksFlag = "--hold-locks";

// QDir lists bare names, so each is joined to the folder again. A folder that does not exist gives
// an empty list, the same as one without locks.
QStringList LockFiles(const QString& Folder) {
    QStringList paths;
    for (const QString& name : QDir(Folder).entryList({"*.lock"}, QDir::Files))
        paths << QDir(Folder).filePath(name);
    return paths;
}

// Child: every lock in Folder can be taken at once, without waiting. Exit 0
// when so, 1 when one is held, 2 when there is none.
int LocksFreeChild(const QString& Folder) {
    const QStringList paths = LockFiles(Folder);
    // Without this case a wrong folder would pass for one whose locks are all free. LocksFree
    // accepts exit code 0 only, so 2 fails there just as 1 does.
    if (paths.isEmpty())
        return 2;
    for (const QString& path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        // LOCK_NB makes flock fail at once when another holder has the lock, where it would
        // otherwise wait. A file that cannot be opened counts as not taken. Closing the descriptor
        // below gives the lock back, so the child holds one lock at a time and only for a moment.
        const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!taken)
            return 1;
    }
    return 0;
}

// Child: holds every lock in Folder, says "held" and keeps them until its
// standard input closes.
int HoldLocksChild(const QString& Folder) {
    // The descriptors are kept because closing one would release its lock. Only files present when
    // the child starts are locked, as nothing is created here; the program must therefore have
    // made its lock files before a test relies on this child.
    std::vector<int> fds;
    for (const QString& path : LockFiles(Folder)) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        // Waits if someone else has the lock. On failure the child just exits, and the end of the
        // process releases the locks it has taken so far.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            return 1;
        fds.push_back(fd);
    }
    // Printed only after the last lock is taken, so the parent may rely on it. The flush is needed
    // because standard output is a pipe here and is buffered; without it the line would stay in
    // the child until the child ends, and the parent would wait in vain.
    std::puts("held");
    std::fflush(stdout);
    char c;
    // What is read is thrown away. The loop ends when read gives 0, which happens when the parent
    // closes the channel and also when the parent dies, so no child is left behind with the locks.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    for (const int fd : fds)
        ::close(fd);
    return 0;
}

// Counts the events of one type that reach an object.
class EventCounter : public QObject {
public:
    EventCounter(QObject* Watched, QEvent::Type Type) : FType(Type) {
        Watched->installEventFilter(this);
    }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == FType)
            ++Count;
        // False lets the event go on to the watched object, so counting changes nothing in how the
        // window behaves.
        return false;
    }

private:
    QEvent::Type FType;
};

} // namespace

// Drives the real window from outside and watches it through three hooks: the dialog handlers that
// record boxes and modal windows, a wrapped timer handler, and the CycleEnded signal. The runtime
// folder, the real host and the scripted server last for the whole run, while the windows and the
// recorded boxes are new for each test. A typical test sets a script, chooses the host, calls
// Query and then compares the fields, the grid, the comments and the viewer with the reply.
class TestQueryCycle : public QObject {
    Q_OBJECT

    QTemporaryDir FRuntime;
    HostProcess FHost;
    std::unique_ptr<LoopbackServer> FScripted;
    std::unique_ptr<AppWindows> FWindows;
    std::vector<Box> FBoxes;
    // These counts run on through the whole run and are not reset by init. A test saves the value
    // before it acts and compares with that, not with a fixed number.
    int FCycles = 0; // cycles ended
    int FStarts = 0; // cycles started by the timer
    int FModals = 0; // modal windows opened

    // Must be the folder the program itself uses below XDG_RUNTIME_DIR. The children get it as an
    // argument because they leave main before initTestCase could set that variable.
    QString LockFolder() const { return FRuntime.filePath("repair-history-locks"); }

    // This program again, as a child in Mode.
    void StartChild(QProcess& Child, const char* Mode) {
        // The child is this same executable; main looks at the flag and runs the matching child
        // function in place of the tests. Separate channels keep anything written to standard
        // error out of the "held" line a test reads.
        Child.setProgram(QCoreApplication::applicationFilePath());
        Child.setArguments({QString::fromLatin1(Mode), LockFolder()});
        Child.setProcessChannelMode(QProcess::SeparateChannels);
        Child.start();
        QVERIFY(Child.waitForStarted());
    }

    // Another process takes every exchange lock of this program at once.
    bool LocksFree() {
        QProcess child;
        StartChild(child, LocksFreeFlag);
        // Only a normal end with code 0 within 10 seconds counts as free. A lock that is held, a
        // folder without locks, a crash and a timeout all give false.
        return child.waitForFinished(10000) && child.exitStatus() == QProcess::NormalExit &&
               child.exitCode() == 0;
    }

    // Waits (bounded) for a child to end, also when it has ended already.
    static bool Ended(QProcess& Child) {
        // waitForFinished gives false for a process that is already over, so the state is asked
        // first.
        return Child.state() == QProcess::NotRunning || Child.waitForFinished(10000);
    }

    // Waits until the scripted host has the request of connection Index.
    bool RequestArrived(int Index) {
        // Waiting this way keeps the event loop running, which the cycle needs to get as far as
        // its request. Connections are numbered from 0, so the count of settled connections taken
        // before a query is the index of that query's connection.
        return QTest::qWaitFor(
            [&] { return FScripted->Received(Index).find(RequestEnd) != std::string::npos; },
            10000);
    }

    void UseHost(const char* Address) { Form1->Host->setText(QString::fromLatin1(Address)); }

    void Script(const std::string& Reply) {
        // The server waits for the whole request before it answers, then closes. The script stays
        // in force until the next one is set, so it has to be set before the query it is meant
        // for.
        FScripted->SetScript(LoopbackServer::Script().ReadUntil(RequestEnd).Send(Reply).Close());
    }

    // Presses "Query Data..." and waits until the cycle has ended.
    void Query(const QString& Number = QStringLiteral("XF301274*9929")) {
        Form1->RONumber->setText(Number);
        // Taken before the press, so that a cycle that ends quickly is still seen as one more. The
        // wait below runs the event loop, on which the timer and the end of the exchange depend.
        const int before = FCycles;
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(FCycles, before + 1, 30000);
        QCoreApplication::processEvents(); // the grid's view catches up
    }

    static std::string Field(const QLineEdit* Edit) { return Edit->text().toStdString(); }

    static std::vector<Row> GridRows() {
        std::vector<Row> rows;
        // Starts at 1 because row 0 is the header, so a RowCount of 5 gives four rows. The last of
        // them is normally the empty row the grid keeps below the record.
        for (int r = 1; r < Form1->DetailGrid->RowCount(); ++r) {
            Row& row = rows.emplace_back();
            for (int c = 0; c < 6; ++c)
                row[std::size_t(c)] = Form1->DetailGrid->Cells(c, r);
        }
        return rows;
    }

    static QStringList CommentLines() {
        const QString text = Form1->Comments->PlainText();
        // Splitting an empty text gives a list with one empty string. The line count tells a memo
        // without lines from a memo holding one empty line.
        return Form1->Comments->LineCount() == 0 ? QStringList() : text.split('\n');
    }

    static QString Viewer() { return XMLViewDlg->Text(); }

    // Packets end their lines with CR LF, while the viewer's text has LF alone. Expected text goes
    // through here before it is compared with the viewer.
    static QString Lines(std::string Text) {
        QString s = QString::fromStdString(Text);
        s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        return s;
    }

    // What the cycle sends for the window's current settings and Number.
    static std::string PacketFor(const std::string& Number) {
        // Reads the window's fields at the time of the call, so call it while they still hold what
        // the query was sent with. The number is passed in separately and need not be the one in
        // the field.
        const std::string body = BuildRequestDocument({Field(Form1->Product), Field(Form1->Server),
                                                       Field(Form1->Password), Field(Form1->Object),
                                                       Field(Form1->Group), Number});
        return THTTPControl().BuildPostPacket(Field(Form1->Host), 10224, 0, body);
    }

    void VerifyNothingShown() {
        QCOMPARE(Field(Form1->RepairNumber), std::string());
        QCOMPARE(Field(Form1->DateOpened), std::string());
        QCOMPARE(Field(Form1->DateClosed), std::string());
        QCOMPARE(Field(Form1->Mileage), std::string());
        // A cleared grid keeps two rows, the header and one empty row, which is why one empty Row
        // is expected below and not an empty list.
        QCOMPARE(Form1->DetailGrid->RowCount(), 2);
        QCOMPARE(GridRows(), std::vector<Row>{Row{}});
        QCOMPARE(CommentLines(), QStringList());
    }

private slots:
    void initTestCase() {
        QVERIFY(FRuntime.isValid());
        // A runtime folder is meant to be open to its owner alone. The mode and the variable are
        // set before the first window is made, so no lock can end up in the user's real runtime
        // folder.
        QFile::setPermissions(FRuntime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntime.path()));
        InstallFontSubstitutions();
        // Stands in for the real message boxes, which would wait for a user. A box that comes up
        // while the popup is still visible fails the check and is not recorded either, so the test
        // also finds its box missing.
        DialogSeam::SetMessageBoxHandler(
            [this](const std::string& Text, const std::string& Caption) {
                // Every box comes up after the popup has gone.
                QVERIFY(PopupMessageDlg->isHidden());
                FBoxes.push_back({Text, Caption});
            });
        // Counts the dialog and answers "accepted" at once without showing it, so no test stops in
        // a modal loop.
        DialogSeam::SetModalHandler([this](QDialog&) {
            ++FModals;
            return int(QDialog::Accepted);
        });
        QVERIFY2(FHost.Start(RealHostAddress), FHost.Log.constData());
        FScripted = std::make_unique<LoopbackServer>(ScriptedAddress);
        QVERIFY2(FScripted->Listening(), FScripted->ListenError().c_str());
    }
    void cleanupTestCase() {
        FScripted.reset();
        FHost.Stop();
        // The handlers hold a pointer to this object and are installed for the whole process, so
        // they are taken out before the test object goes.
        DialogSeam::SetMessageBoxHandler({});
        DialogSeam::SetModalHandler({});
    }

    void init() {
        FBoxes.clear();
        FWindows = std::make_unique<AppWindows>();
        UseHost(RealHostAddress);
        // The window's own handler is copied first and called from inside the new one, so each
        // tick is counted and still runs the cycle. Calling OnTimer from the wrapper would make it
        // call itself.
        auto cycle = Form1->QueryTimer->OnTimer;
        Form1->QueryTimer->OnTimer = [this, cycle](TObject* Sender) {
            ++FStarts;
            cycle(Sender);
        };
        connect(Form1, &TForm1::CycleEnded, this, [this] { ++FCycles; });
        Form1->show();
        Form1->activateWindow();
        // The tests send keys and look at the focus, and both depend on the window being active.
        // The wait also ends the setup only once the window is really up.
        QVERIFY(QTest::qWaitForWindowActive(Form1));
    }
    void cleanup() { FWindows.reset(); }

    void designSettingsOfTheMessagingComponent() {
        // Looks at the component as a new window leaves it. Other tests change its timeouts, which
        // does not reach this one because init builds new windows each time.
        TQuickMsg* q = Form1->QuickMsg;
        QVERIFY(q);
        QCOMPARE(q->parent(), static_cast<QObject*>(Form1));
        QVERIFY(q->Active());
        QVERIFY(q->BypassPing());
        QCOMPARE(q->SocketPort(), 10224);
        QCOMPARE(q->Port(), 10224);
        QCOMPARE(q->ClientType(), ctNonBlocking);
        QCOMPARE(q->TimeoutTime(), 120000);
    }

    void sampleRecordFromTheRealHost() {
        // A text that is not a number, so that the check of the timing further down fails if the
        // cycle leaves the field alone.
        Form1->Timing->setText("stale");
        Query();
        // The message tests for an empty list again because it may be evaluated even when the
        // check holds, and FBoxes[0] must not be read then.
        QVERIFY2(FBoxes.empty(), FBoxes.empty() ? "" : FBoxes[0].Text.c_str());
        QCOMPARE(Field(Form1->RepairNumber), std::string("301274"));
        QCOMPARE(Field(Form1->DateOpened), std::string("06-10-2005"));
        QCOMPARE(Field(Form1->DateClosed), std::string("06-13-2005"));
        QCOMPARE(Field(Form1->Mileage), std::string("52811"));

        // Three repair lines give five rows: header, three lines, one empty.
        QCOMPARE(Form1->DetailGrid->RowCount(), 5);
        // The model leaves out the header row, so it has one row fewer than RowCount says.
        QCOMPARE(Form1->DetailGrid->model()->rowCount(), 4);
        const std::vector<Row> rows = GridRows();
        QCOMPARE(rows[0],
                 (Row{"412", "2207", "01LOFZ", "Lube, oil & filter change", "24.95", "19.50"}));
        QCOMPARE(rows[1][3], std::string("Replace front brake pads, resurface rotors"));
        QCOMPARE(rows[2],
                 (Row{"415", "2207", "02ROTB", "Rotate and balance four tires", "0.00", "39.95"}));
        QCOMPARE(rows[3], Row{});
        // The same cell as Cells(3, 1): the model takes the row first and starts counting below
        // the header, while the grid takes the column first and counts the header as row 0.
        QCOMPARE(Form1->DetailGrid->model()->index(0, 3).data().toString(),
                 QString("Lube, oil & filter change"));

        QCOMPARE(CommentLines(),
                 QStringList({"Customer reports squeal from front brakes when stopping.",
                              "Rear pads at 6 mm; recommend replacement at next service."}));

        // The time differs from run to run, so only its form is checked: toUInt sets the flag to
        // false for an empty text or one that is not a whole number.
        bool number = false;
        Form1->Timing->text().toUInt(&number);
        QVERIFY2(number, qPrintable(Form1->Timing->text()));
        QVERIFY(Form1->Button2->isVisible());
        QVERIFY(PopupMessageDlg->isHidden());
        QVERIFY(!Form1->QueryTimer->Enabled());

        // The viewer: the packet with the password masked, then the reply
        // before its entities were decoded; the reply kept decoded.
        const QString viewer = Viewer();
        QVERIFY(viewer.startsWith(
            "Transport: plain TCP (no TLS)\n\nXML POST Packet...\n\nPOST / HTTP/1.1\n"));
        QVERIFY(viewer.contains("      <Password>********</Password>\n"));
        QVERIFY(!viewer.contains("PLUME384"));
        for (const char* shown :
             {"<Product>VQUNA97</Product>", "<Server>TEST1</Server>",
              "<Object>MyServiceHistory</Object>", "<Group>T1G1</Group>",
              "<Selection>WITH ID EQ 'XF301274*9929'</Selection>", "host: 127.6.1.1: 10224"})
            QVERIFY2(viewer.contains(shown), shown);
        // The packet's own last line break, then two empty lines.
        QVERIFY(viewer.contains("</quorv:Request>\n\n\n\nXML REPLY Packet...\n\nHTTP/1.1 200 OK"));
        QVERIFY(viewer.contains("Lube, oil &amp; filter change"));
        QVERIFY(viewer.endsWith("</quorv:reply>"));
        // One copy of the reply is kept, as received (the viewer shows it);
        // the grid shows its values with "&amp;" decoded.
        QVERIFY(Form1->Reply() &&
                Form1->Reply()->find("Lube, oil &amp; filter change") != std::string::npos);
        bool decodedShown = false;
        for (int row = 1; row < Form1->DetailGrid->RowCount(); ++row)
            decodedShown =
                decodedShown || Form1->DetailGrid->CellText(3, row) == "Lube, oil & filter change";
        QVERIFY(decodedShown);
    }

    void viewerHoldsBothPacketsExactly() {
        const std::string reply =
            Record("<RONumber>7</RONumber>" + List("SAN", {"1"}) + List("Comments", {"a&amp;b"}));
        Script(reply);
        UseHost(ScriptedAddress);
        Form1->Password->setText("a much longer secret");
        // Serves twice: as the count the query must raise by exactly one, and as the index under
        // which the server keeps this query's request.
        const int before = FScripted->SettledConnections();
        Query();
        QVERIFY(FBoxes.empty());
        QCOMPARE(FScripted->SettledConnections(), before + 1);

        // The packet goes out unchanged; only the viewer's copy is masked.
        const std::string sent = PacketFor("XF301274*9929");
        QCOMPARE(FScripted->Received(before), sent);
        // The whole text is compared, so a stray blank line or a missing heading fails as well.
        // The packet is masked and the reply is broken into lines by the program's own functions;
        // this test is about how the parts are put together.
        QCOMPARE(Viewer(), "Transport: plain TCP (no TLS)\n\nXML POST Packet...\n\n" +
                               Lines(MaskPassword(sent)) + "\n\n\nXML REPLY Packet...\n\n" +
                               Lines(THTTPControl().FormatPacketLines(reply)));
        QCOMPARE(CommentLines(), QStringList({"a&b"}));
    }

    void typedNumberIsEscapedInTheRequest() {
        Script(Record("<RONumber>7</RONumber>"));
        UseHost(ScriptedAddress);
        const int before = FScripted->SettledConnections();
        // The ampersand and both angle brackets must go out as entities, and é as its two UTF-8
        // bytes C3 A9. The search text includes the closing tag and the line break, so nothing may
        // follow the number inside the element.
        Query(QStringLiteral("A&B<C>é"));
        QVERIFY(FBoxes.empty());
        const std::string received = FScripted->Received(before);
        QVERIFY(received.find("<Selection>WITH ID EQ 'A&amp;B&lt;C&gt;\xC3\xA9'</Selection>\r\n") !=
                std::string::npos);
    }

    void failures_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("caption");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("replyShown");

        const QString scripted = ScriptedAddress;
        auto bytes = [](const std::string& s) { return QByteArray::fromStdString(s); };
        // In this table replyShown is false where the exchange itself failed and true where a
        // whole reply came, even one that reports an error. The 32 bytes named in the row after
        // this one are 19 for the status line with its empty line and 13 for the opening tag.
        QTest::newRow("host unreachable")
            << QString(NobodyAddress) << QByteArray() << QByteArray("HTTP POST Error!")
            << bytes("Connection refused by " + std::string(NobodyAddress) + ":10224.\n\n" +
                     TQuickMsg::ErrorMessage(3))
            << false;
        // The host closes after its part: the end at once, the cause first.
        QTest::newRow("end tag never comes")
            << scripted << bytes("HTTP/1.1 200 OK\r\n\r\n<quorv:reply>")
            << QByteArray("HTTP POST Error!")
            << bytes("The host closed the connection after 32 bytes, before the end of the "
                     "reply.\n\n" +
                     TQuickMsg::ErrorMessage(105))
            << false;
        QTest::newRow("connection error")
            << scripted
            << bytes(Http(Reply("Connection", "101", "Invalid log-in") + Reply("T1G1", "0", "")))
            << QByteArray("Connection Error!")
            << QByteArray("ErrorCode   : 101\n\nErrorMessage: Invalid log-in") << true;
        // With both codes set only the connection's error is reported. The test asks for exactly
        // one box, so the group's error may not follow in a second one.
        QTest::newRow("connection error hides group error")
            << scripted
            << bytes(Http(Reply("Connection", "101", "Invalid log-in") +
                          Reply("T1G1", "201", "Unknown group")))
            << QByteArray("Connection Error!")
            << QByteArray("ErrorCode   : 101\n\nErrorMessage: Invalid log-in") << true;
        QTest::newRow("&amp; in an error message is shown undecoded")
            << scripted << bytes(Http(Reply("Connection", "7", "Sales &amp; Service closed")))
            << QByteArray("Connection Error!")
            << QByteArray("ErrorCode   : 7\n\nErrorMessage: Sales &amp; Service closed") << true;
        // Success is the text "0" and not the value zero. A check that turned the code into a
        // number would take "00" for success and miss this error.
        QTest::newRow("code of two zeros is an error")
            << scripted << bytes(Http(Reply("Connection", "00", "")))
            << QByteArray("Connection Error!") << QByteArray("ErrorCode   : 00\n\nErrorMessage: ")
            << true;
        QTest::newRow("group error")
            << scripted
            << bytes(Http(Reply("Connection", "0", "") + Reply("T1G1", "201", "Unknown group")))
            << QByteArray("Query Error!")
            << QByteArray("ErrorCode   : 201\n\nErrorMessage: Unknown group") << true;
        // Both codes report success here and yet no record follows, which gets a notice of its own
        // and not an error box. A record element with nothing in it is treated the same way in the
        // next row.
        QTest::newRow("no record")
            << scripted << bytes(Http(Reply("Connection", "0", "") + Reply("T1G1", "0", "")))
            << QByteArray("Attention...") << QByteArray("No Records Found!") << true;
        QTest::newRow("empty record") << scripted << bytes(Record("")) << QByteArray("Attention...")
                                      << QByteArray("No Records Found!") << true;
    }
    void failures() {
        QFETCH(QString, host);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, caption);
        QFETCH(QByteArray, text);
        QFETCH(bool, replyShown);

        // Set for the unreachable host too, where nothing connects and the script is simply not
        // used.
        Script(reply.toStdString());
        Form1->QuickMsg->SetTimeoutTime(300); // the end tag that never comes
        UseHost(host.toLatin1().constData());
        Query();

        QCOMPARE(FBoxes.size(), std::size_t(1));
        QCOMPARE(FBoxes[0].Caption, caption.toStdString());
        QCOMPARE(FBoxes[0].Text, text.toStdString());
        VerifyNothingShown();
        QVERIFY(Form1->Button2->isVisible());
        QVERIFY(PopupMessageDlg->isHidden());
        bool number = false;
        Form1->Timing->text().toUInt(&number);
        QVERIFY(number);

        QVERIFY(Viewer().startsWith(
            "Transport: plain TCP (no TLS)\n\nXML POST Packet...\n\nPOST / HTTP/1.1\n"));
        QCOMPARE(Viewer().contains("XML REPLY Packet..."), replyShown);
        // Without a reply the viewer stops after the packet: its own last line break, then two
        // empty lines, and no heading for a reply.
        if (!replyShown)
            QVERIFY(Viewer().endsWith("</quorv:Request>\n\n\n"));
    }

    void realHostRefusals_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QByteArray>("caption");
        QTest::newRow("wrong password") << "WRONG"
                                        << "T1G1"
                                        << "XF301274*9929" << QByteArray("Connection Error!");
        QTest::newRow("unknown group") << "PLUME384"
                                       << "NOPE"
                                       << "XF301274*9929" << QByteArray("Query Error!");
        QTest::newRow("unknown number") << "PLUME384"
                                        << "T1G1"
                                        << "NO-SUCH-ORDER" << QByteArray("Attention...");
    }
    void realHostRefusals() {
        QFETCH(QString, password);
        QFETCH(QString, group);
        QFETCH(QString, number);
        QFETCH(QByteArray, caption);
        // Changes the fields of this test's window only; the next row starts from the default
        // settings again. The other values stay as they are, so each row has a single cause for
        // its refusal.
        Form1->Password->setText(password);
        Form1->Group->setText(group);
        Query(number);
        QCOMPARE(FBoxes.size(), std::size_t(1));
        QCOMPARE(FBoxes[0].Caption, caption.toStdString());
        // The notice for an unknown number carries no code, so only the two error boxes are
        // checked for one. rfind from position 0 asks whether the text starts with the label.
        if (caption != "Attention...")
            QVERIFY(FBoxes[0].Text.rfind("ErrorCode   : ", 0) == 0);
        // Whatever the host answers, the default password must not turn up in the text shown to
        // the user.
        QVERIFY(FBoxes[0].Text.find("PLUME384") == std::string::npos);
        VerifyNothingShown();
    }

    void refusedNumberSendsNothing_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("text");
        // The request puts the number between apostrophes in its selection, so an apostrophe
        // inside the number would end the value early and turn the rest into part of the
        // condition.
        const QString apostrophe = "The Repair History ID Number cannot contain the character '.";
        const QString control = "The Repair History ID Number cannot contain a control character.";
        QTest::newRow("apostrophe") << "XF30' OR '1" << apostrophe;
        QTest::newRow("ESC") << "XF30\x1b[2J1" << control;
        // The NUL is added as a QChar because a string literal would be taken to end there. The
        // last row uses 0x85, from the second range of control characters at 0x80 to 0x9F, which a
        // test for values below 0x20 alone would let through.
        QTest::newRow("NUL") << QString("XF30") + QChar(0) + "1" << control;
        QTest::newRow("tab") << "XF30\t1" << control;
        QTest::newRow("C1") << QString("XF30") + QChar(0x85) << control;
    }
    void refusedNumberSendsNothing() {
        QFETCH(QString, number);
        QFETCH(QString, text);
        Script(Record("<RONumber>7</RONumber>"));
        UseHost(ScriptedAddress);
        // A known value that must still be there afterwards: a refused number starts no exchange,
        // so there is no time to show.
        Form1->Timing->setText("77");
        const int before = FScripted->SettledConnections();
        // Query returns only when CycleEnded has come, so a refusal must end its cycle like any
        // other query. If it did not, the wait would run out and fail here.
        Query(number);
        QCOMPARE(FBoxes.size(), std::size_t(1));
        QCOMPARE(FBoxes[0].Caption, std::string("Invalid Number"));
        QCOMPARE(QString::fromStdString(FBoxes[0].Text), text);
        QCOMPARE(FScripted->SettledConnections(), before);
        QCOMPARE(Viewer(), QString());
        QCOMPARE(Form1->Timing->text(), QString("77"));
        QVERIFY(Form1->Button2->isVisible());
        QVERIFY(PopupMessageDlg->isHidden());
        VerifyNothingShown();
    }

    void gridShapes_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<QStringList>("cells"); // "col,row=value" for every filled cell

        // The SAN list sets the height: three values, the header and one empty row make 5.
        QTest::newRow("three SAN values")
            << QByteArray::fromStdString(List("SAN", {"1", "2", "3"}) +
                                         List("OpCode", {"A", "B", "C"}))
            << 5 << QStringList{"0,1=1", "0,2=2", "0,3=3", "2,1=A", "2,2=B", "2,3=C"};
        // Two SAN values give 4 rows, numbered 0 to 3. The third technician number falls into the
        // spare row 3 and is shown; t4 and t5 would need rows 4 and 5 and are left out.
        QTest::newRow("TechNumber one longer, values beyond not shown")
            << QByteArray::fromStdString(List("SAN", {"1", "2"}) +
                                         List("TechNumber", {"t1", "t2", "t3", "t4", "t5"}))
            << 4 << QStringList{"0,1=1", "0,2=2", "1,1=t1", "1,2=t2", "1,3=t3"};
        // With no SAN list the grid keeps its header and one row, so only the first value of each
        // other list has a place.
        QTest::newRow("no SAN list keeps two rows")
            << QByteArray::fromStdString(List("TechNumber", {"t1", "t2"}) +
                                         List("LaborAmount", {"9.00", "8.00"}))
            << 2 << QStringList{"1,1=t1", "5,1=9.00"};
        // An empty value still takes up its row. The two SAN values give 4 rows, row 1 stays blank
        // in that column and the 7 lands in row 2; the attribute does not keep the value from
        // being read.
        QTest::newRow("empty and attributed values")
            << QByteArray(
                   "<SAN><V></V><V id=\"2\">7</V></SAN><PartsAmount><V>1.00</V></PartsAmount>")
            << 4 << QStringList{"0,2=7", "4,1=1.00"};
    }
    void gridShapes() {
        QFETCH(QByteArray, record);
        QFETCH(int, rowCount);
        QFETCH(QStringList, cells);
        Script(Record(record.toStdString()));
        UseHost(ScriptedAddress);
        Query();
        QVERIFY(FBoxes.empty());
        QCOMPARE(Form1->DetailGrid->RowCount(), rowCount);
        QCOMPARE(Form1->DetailGrid->model()->rowCount(), rowCount - 1);
        QStringList filled;
        // Goes two rows past the end on purpose, so that a value stored beyond the visible rows
        // shows up as an extra entry and fails the comparison.
        for (int r = 0; r < Form1->DetailGrid->RowCount() + 2; ++r)
            for (int c = 0; c < 6; ++c)
                if (r > 0 && !Form1->DetailGrid->Cells(c, r).empty())
                    filled << QString("%1,%2=%3")
                                  .arg(c)
                                  .arg(r)
                                  .arg(QString::fromStdString(Form1->DetailGrid->Cells(c, r)));
        // The scan goes row by row and the table lists its cells column by column, so both lists
        // are sorted to make the order irrelevant.
        std::sort(filled.begin(), filled.end());
        std::sort(cells.begin(), cells.end());
        QCOMPARE(filled, cells);
    }

    void singleValuesAndComments() {
        // Each element has its own treatment. The doubly escaped ampersand ends as a plain one,
        // the date loses its time and becomes month, day, year, and the mileage keeps its spaces.
        // In the comments the entities for the angle brackets stay as they came, so decoding
        // covers the ampersand only.
        Script(Record("<RONumber>R &amp;amp; 1</RONumber><DateOpened>2005-06-10T08:00</DateOpened>"
                      "<Mileage> 12 </Mileage>" +
                      List("Comments", {"first &lt;line&gt;", "second"})));
        UseHost(ScriptedAddress);
        Query();
        QVERIFY(FBoxes.empty());
        QCOMPARE(Field(Form1->RepairNumber), std::string("R & 1"));
        QCOMPARE(Field(Form1->DateOpened), std::string("06-10-2005"));
        QCOMPARE(Field(Form1->DateClosed), std::string("-")); // no DateClosed element
        QCOMPARE(Field(Form1->Mileage), std::string(" 12 "));
        QCOMPARE(CommentLines(), QStringList({"first &lt;line&gt;", "second"}));
        QCOMPARE(int(Form1->Comments->LineCount()), 2);
    }

    void secondQueryStartsAfresh() {
        Query();
        QCOMPARE(Form1->DetailGrid->RowCount(), 5);
        // This record leaves out the order number and has one line where the first had three, so
        // anything left from the first query would be seen in the field, the grid or the comments.
        Script(Record(List("SAN", {"9"}) + List("Comments", {"only"})));
        UseHost(ScriptedAddress);
        Query();
        QVERIFY(FBoxes.empty());
        QCOMPARE(Field(Form1->RepairNumber), std::string());
        QCOMPARE(GridRows(), (std::vector<Row>{Row{"9"}, Row{}}));
        QCOMPARE(CommentLines(), QStringList({"only"}));
        // One heading means that the viewer's text was replaced and not added to.
        QCOMPARE(Viewer().count("XML POST Packet..."), 1);
    }

    // The find bar stays open across queries: it counts what the new record
    // holds, and Find Next goes to the new record's first match.
    void findFollowsTheNewRecord() {
        Script(Record("<RONumber>7</RONumber>"));
        UseHost(ScriptedAddress);
        Query();
        auto* bar = Form1->findChild<TFindBar*>("FindBar");
        QTest::keyClick(Form1->RONumber, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(bar->isVisible());
        QTest::keyClicks(bar->Edit(), "oil");
        QTRY_COMPARE(bar->Status(), QString("No matches"));

        // "Oil change" in the second grid line and "oil checked" in the comments make the two
        // matches, so the count spans both places and ignores case. F3 must then select grid row
        // 2, as the grid comes before the comments.
        Script(Record("<RONumber>8</RONumber>" + List("SAN", {"1", "2"}) +
                      List("OpDescription", {"Brakes", "Oil change"}) +
                      List("Comments", {"oil checked"})));
        Query();
        QTRY_COMPARE(bar->Status(), QString("2 matches"));
        QTest::keyClick(Form1->RONumber, Qt::Key_F3);
        QCOMPARE(Form1->DetailGrid->SelectedRows(), std::vector<int>{2});
        QTRY_COMPARE(bar->Status(), QString("1 of 2"));

        Script(Record("<RONumber>9</RONumber>" + List("Comments", {"no match"})));
        Query();
        QTRY_COMPARE(bar->Status(), QString("No matches"));
        // The search text is changed while the same record is shown, and "no match" contains the
        // new word once.
        bar->Edit()->setText(QStringLiteral("match"));
        QTRY_COMPARE(bar->Status(), QString("1 of 1"));
    }

    void largeReplyFillsEveryRow() {
        // With 20000 lines RowCount is 20002 and the model has 20001 rows. Values count from 0 and
        // grid rows from 1, so row 20000 holds value 19999.
        const int lines = 20000;
        std::vector<std::string> san, desc, comments;
        for (int i = 0; i < lines; ++i) {
            san.push_back(std::to_string(i));
            desc.push_back("line " + std::to_string(i) + " &amp; more");
            comments.push_back("comment " + std::to_string(i));
        }
        Script(Record(List("SAN", san) + List("OpDescription", desc) + List("Comments", comments)));
        UseHost(ScriptedAddress);
        Query();
        QVERIFY(FBoxes.empty());
        QCOMPARE(Form1->DetailGrid->RowCount(), lines + 2);
        QCOMPARE(Form1->DetailGrid->model()->rowCount(), lines + 1);
        QCOMPARE(Form1->DetailGrid->Cells(0, lines), std::to_string(lines - 1));
        QCOMPARE(Form1->DetailGrid->Cells(3, lines),
                 "line " + std::to_string(lines - 1) + " & more");
        QCOMPARE(int(Form1->Comments->LineCount()), lines);
        QCOMPARE(Form1->Comments->LineText(Form1->Comments->LineCount() - 1),
                 QString("comment %1").arg(lines - 1));
    }

    // The host answers after a pause. Meanwhile the event loop runs: a timer
    // fires, the window paints, the popup counts the seconds; and a press, an
    // Enter, typed keys, the window's other buttons and a timer tick change
    // nothing and start nothing.
    void windowStaysAliveDuringTheExchange() {
        const std::string reply = Record("<RONumber>77</RONumber>" + List("SAN", {"1", "2"}) +
                                         List("Comments", {"slow"}));
        // The pause is long enough for the popup to reach its first second and for all the
        // attempts below to fall inside the exchange, and it gives the timing a lower bound to be
        // checked against.
        FScripted->SetScript(
            LoopbackServer::Script().ReadUntil(RequestEnd).Pause(2300).Send(reply).Close());
        UseHost(ScriptedAddress);
        Form1->RONumber->setText("XF301274*9929");
        const int before = FScripted->SettledConnections();
        const int cycles = FCycles;
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        // Only from here on is the exchange certain to be under way on the worker; earlier
        // attempts might come before it started.
        QVERIFY(RequestArrived(before));
        QVERIFY(Form1->QueryRunning());

        // Ten ticks at 10 ms and one paint can only come about if the event loop is free. A wait
        // on the window's thread would hold them all back.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(10);
        EventCounter paints(Form1, QEvent::Paint);
        Form1->update();
        QTRY_VERIFY(ticks >= 10);
        QTRY_VERIFY(paints.Count >= 1);

        const int modals = FModals;
        // Each way to start something is tried while the query runs: the button, Enter, typing,
        // the other two buttons, the settings shortcut and the timer itself. Their effect is
        // checked together below by the unchanged number, the count of modal windows and the count
        // of cycles.
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTest::keyClick(Form1->RONumber, Qt::Key_Return);
        QTest::keyClicks(Form1->RONumber, "typed");
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QTest::mouseClick(Form1->SettingsButton, Qt::LeftButton);
        QTest::keyClick(Form1->RONumber, Qt::Key_Comma, Qt::ControlModifier);
        Form1->QueryTimer->SetEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(PopupMessageDlg->Message->toPlainText(),
                                  QString("Querying Repair History Data From Host (1 s)"), 3000);
        QCOMPARE(PopupMessageDlg->windowTitle(), QString("One Moment..."));
        QCOMPARE(Form1->RONumber->text(), QString("XF301274*9929"));
        QCOMPARE(FModals, modals);
        // Still the old count, which proves that the attempts above were made before the cycle
        // ended.
        QCOMPARE(FCycles, cycles);

        QTRY_COMPARE_WITH_TIMEOUT(FCycles, cycles + 1, 10000);
        QCoreApplication::processEvents();
        QVERIFY(FBoxes.empty());
        QCOMPARE(FScripted->SettledConnections(), before + 1);
        QCOMPARE(Field(Form1->RepairNumber), std::string("77"));
        QCOMPARE(GridRows(), (std::vector<Row>{Row{"1"}, Row{"2"}, Row{}}));
        QCOMPARE(CommentLines(), QStringList({"slow"}));
        // The field is in milliseconds. The host's pause alone is 2300, and the bound of 2000
        // leaves some room.
        QVERIFY(Form1->Timing->text().toUInt() >= 2000);
        QVERIFY(PopupMessageDlg->isHidden());
        QVERIFY(!Form1->QueryTimer->Enabled());
        QVERIFY(Viewer().endsWith("</quorv:reply>"));
    }

    void cancel_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel in the popup") << "button";
        QTest::newRow("Escape in the query window") << "window";
        QTest::newRow("Escape in the popup") << "popup";
        QTest::newRow("Tab to the popup's Cancel, Space") << "keyboard";
    }
    // Against a silent host: the cycle ends at once with the cancel box, the
    // connection is closed, the lock is free for another process at once, and
    // nothing of the query is shown.
    void cancel() {
        QFETCH(QString, how);
        // This host takes the request and then neither answers nor closes, so nothing but the
        // cancel can end the cycle within the time allowed.
        FScripted->SetScript(LoopbackServer::Script().ReadUntil(RequestEnd).HoldOpen());
        UseHost(ScriptedAddress);
        const int before = FScripted->SettledConnections();
        const int cycles = FCycles;
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QVERIFY(RequestArrived(before));
        QVERIFY(Form1->QueryRunning());
        QVERIFY(PopupMessageDlg->isVisible());
        QVERIFY(PopupMessageDlg->CancelBtn->isVisible());

        if (how == "button")
            QTest::mouseClick(PopupMessageDlg->CancelBtn, Qt::LeftButton);
        else if (how == "window")
            QTest::keyClick(Form1->RONumber, Qt::Key_Escape);
        else if (how == "keyboard") {
            QTest::keyClick(Form1->RONumber, Qt::Key_Tab);
            // The focus moves to another window, which may take a moment, so it is waited for;
            // Space sent too early would not reach the button.
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(),
                                      static_cast<QWidget*>(PopupMessageDlg->CancelBtn), 2000);
            QTest::keyClick(PopupMessageDlg->CancelBtn, Qt::Key_Space);
        } else
            QTest::keyClick(PopupMessageDlg, Qt::Key_Escape);
        // Two seconds are far below the component's own timeout, so a cycle that merely ran into
        // that timeout does not pass for a cancelled one.
        QTRY_COMPARE_WITH_TIMEOUT(FCycles, cycles + 1, 2000);
        // Asked straight after the cycle has ended and without running the window's events in
        // between, so the lock must already be released when CycleEnded comes.
        QVERIFY(LocksFree());
        // The server notices the closed connection on its own side a little later, so this is
        // waited for and not checked once.
        QTRY_VERIFY_WITH_TIMEOUT(FScripted->Connection(before).Finished, 2000);

        QCOMPARE(FBoxes.size(), std::size_t(1));
        QCOMPARE(FBoxes[0].Caption, std::string(QueryCancelledCaption));
        QCOMPARE(FBoxes[0].Text, std::string(QueryCancelledText));
        VerifyNothingShown();
        QVERIFY(PopupMessageDlg->isHidden());
        QVERIFY(!Form1->QueryRunning());
        QVERIFY(Viewer().endsWith("</quorv:Request>\n\n\n"));
        QVERIFY(!Viewer().contains("XML REPLY Packet..."));
        bool number = false;
        Form1->Timing->text().toUInt(&number);
        QVERIFY(number);
        QCOMPARE(FScripted->SettledConnections(), before + 1);
        QCOMPARE(Form1->focusWidget(), static_cast<QWidget*>(Form1->RONumber));
    }

    // A press cancelled before its timer has fired sends nothing.
    void cancelBeforeTheExchange() {
        // A usable reply is ready, so a request sent by mistake would be answered and would show
        // up in the fields and in the connection count.
        Script(Record("<RONumber>7</RONumber>"));
        UseHost(ScriptedAddress);
        Form1->Timing->setText("55");
        const int before = FScripted->SettledConnections();
        const int cycles = FCycles;
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        // Follows directly on the press, with no wait in between, so that the cancel gets in
        // before the timer does.
        QTest::keyClick(Form1->RONumber, Qt::Key_Escape);
        QTRY_COMPARE(FCycles, cycles + 1);
        QCOMPARE(FBoxes.size(), std::size_t(1));
        QCOMPARE(FBoxes[0].Caption, std::string(QueryCancelledCaption));
        QCOMPARE(FScripted->SettledConnections(), before);
        QCOMPARE(Viewer(), QString());
        // No exchange took place, so the old time stays and the viewer is empty. The cycle still
        // ends with the cancel box.
        QCOMPARE(Form1->Timing->text(), QString("55"));
        VerifyNothingShown();
    }

    // The reply is complete on the worker before the cancel comes: it still
    // reaches nothing, and the abort left over ends no later query.
    void replyThatMeetsTheCancelIsNotShown() {
        Script(Record("<RONumber>9</RONumber>" + List("SAN", {"1"}) + List("Comments", {"late"})));
        UseHost(ScriptedAddress);
        const int before = FScripted->SettledConnections();
        const int cycles = FCycles;
        // The two handlers are called directly, in the order a press and its timer would run them,
        // so that the exchange starts without the event loop having to turn.
        Form1->Button1Click(Form1->Button1);
        Form1->QueryTimerTimer(Form1->QueryTimer);
        // No events are handled here while the exchange ends on the worker.
        for (int waited = 0; !FScripted->Connection(before).Finished && waited < 10000;
             waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QVERIFY(FScripted->Connection(before).Finished);
        // The server is done, but the window has not yet handled the worker's result, so the query
        // still counts as running. This is the gap in which the cancel has to win.
        QVERIFY(Form1->QueryRunning());
        Form1->CancelQuery();
        QTRY_COMPARE(FCycles, cycles + 1);
        QCOMPARE(FBoxes.size(), std::size_t(1));
        QCOMPARE(FBoxes[0].Caption, std::string(QueryCancelledCaption));
        VerifyNothingShown();
        QVERIFY(!Viewer().contains("XML REPLY Packet..."));
        QVERIFY(Form1->PacketText.empty());

        // A second, ordinary query shows that no abort is left waiting. The box count stays at 1,
        // the box of the cancelled query.
        Script(Record("<RONumber>10</RONumber>"));
        Query();
        QCOMPARE(FBoxes.size(), std::size_t(1));
        QCOMPARE(Field(Form1->RepairNumber), std::string("10"));
    }

    // Another process holds the user's exchange lock: the popup says so, and
    // the query goes on once the lock is free.
    void popupTellsOfTheLockWait() {
        Script(Record("<RONumber>5</RONumber>"));
        UseHost(ScriptedAddress);
        const int before = FScripted->SettledConnections();
        QProcess holder;
        StartChild(holder, HoldLocksFlag);
        // The press must wait for this line; before it the child may not have the lock yet and the
        // query could slip through.
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        const int cycles = FCycles;
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(PopupMessageDlg->Message->toPlainText(), QString(LockWaitText),
                                  5000);
        QCOMPARE(PopupMessageDlg->windowTitle(), QString("One Moment..."));
        // The lock comes before the connection: while the popup tells of the wait, the host has
        // not been contacted.
        QCOMPARE(FScripted->SettledConnections(), before);

        // Ends the child's reading loop, upon which it closes its descriptors and the lock becomes
        // free for the waiting query.
        holder.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(FCycles, cycles + 1, 10000);
        QVERIFY(Ended(holder));
        QVERIFY(FBoxes.empty());
        QCOMPARE(Field(Form1->RepairNumber), std::string("5"));
        QCOMPARE(FScripted->SettledConnections(), before + 1);
    }

    // Cancel ends the wait for a lock another process holds.
    void cancelWhileWaitingForTheLock() {
        Script(Record("<RONumber>5</RONumber>"));
        UseHost(ScriptedAddress);
        const int before = FScripted->SettledConnections();
        QProcess holder;
        StartChild(holder, HoldLocksFlag);
        QVERIFY(holder.waitForReadyRead(10000));
        const int cycles = FCycles;
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(PopupMessageDlg->Message->toPlainText(), QString(LockWaitText),
                                  5000);
        // The child still holds the lock at this point and lets go only after the checks, so the
        // cycle can end here through the cancel alone.
        QTest::mouseClick(PopupMessageDlg->CancelBtn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(FCycles, cycles + 1, 2000);
        QCOMPARE(FBoxes.size(), std::size_t(1));
        QCOMPARE(FBoxes[0].Caption, std::string(QueryCancelledCaption));
        QCOMPARE(FScripted->SettledConnections(), before);
        holder.closeWriteChannel();
        QVERIFY(Ended(holder));
    }

    // A click leaves the focus on the button; the end of the cycle gives it
    // back to the number, selected, so that the next number is typed straight
    // in and sent with Enter. The same after a message box. (The window's own
    // focus widget: which window the platform makes active is its affair.)
    void enterQueriesAndTheNumberFieldTakesTheNext() {
        Script(Record("<RONumber>1</RONumber>"));
        UseHost(ScriptedAddress);
        const int before = FScripted->SettledConnections();
        Form1->RONumber->setText("FIRST");
        int cycles = FCycles;
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_COMPARE(FCycles, cycles + 1);
        QCOMPARE(Form1->focusWidget(), static_cast<QWidget*>(Form1->RONumber));
        QCOMPARE(Form1->RONumber->selectedText(), QString("FIRST"));

        Script(Record("<RONumber>2</RONumber>"));
        cycles = FCycles;
        // Typed without clearing the field first: since the old number is selected, the first key
        // replaces it. If the selection were lost, the request would not hold 'SECOND' alone
        // between its apostrophes.
        QTest::keyClicks(Form1->focusWidget(), "SECOND");
        QTest::keyClick(Form1->focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(FCycles, cycles + 1);
        QVERIFY(FBoxes.empty());
        QCOMPARE(Field(Form1->RepairNumber), std::string("2"));
        QCOMPARE(FScripted->SettledConnections(), before + 2);
        QVERIFY(FScripted->Received(before + 1).find("WITH ID EQ 'SECOND'") != std::string::npos);
        QCOMPARE(Form1->RONumber->selectedText(), QString("SECOND"));

        UseHost(NobodyAddress);
        cycles = FCycles;
        // Key_Enter is the key on the number pad, Key_Return above the one on the main keyboard;
        // both must send the query. The host that refuses makes this round end with a message box.
        QTest::keyClick(Form1->focusWidget(), Qt::Key_Enter);
        QTRY_COMPARE(FCycles, cycles + 1);
        QCOMPARE(FBoxes.size(), std::size_t(1));
        QCOMPARE(Form1->focusWidget(), static_cast<QWidget*>(Form1->RONumber));
        QCOMPARE(Form1->RONumber->selectedText(), QString("SECOND"));
    }

    // Every connection failure leads with the cause the socket layer knows, as
    // a sentence, and shows the component's text below it.
    void connectionFailureCauses_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("fullQueue");
        QTest::addColumn<int>("connectTimeout");
        QTest::addColumn<QString>("cause");
        QTest::newRow("refused") << QString(NobodyAddress) << false << 20000
                                 << QString("Connection refused by %1:10224.").arg(NobodyAddress);
        // Names ending in ".invalid" are reserved and never resolve, so the result does not depend
        // on the network the test runs in.
        QTest::newRow("unknown host name") << "no-such-host.invalid" << false << 20000
                                           << "Host name 'no-such-host.invalid' not found.";
        QTest::newRow("no answer")
            << "127.6.1.4" << true << 1000 << "No answer to the connection request within 1 s.";
    }
    void connectionFailureCauses() {
        QFETCH(QString, host);
        QFETCH(bool, fullQueue);
        QFETCH(int, connectTimeout);
        QFETCH(QString, cause);
        // Declared outside the condition so that the listener lives until the query is over. With
        // its queue full the connection request gets no answer, neither accepted nor refused, and
        // the connect timeout of 1000 ms becomes the "1 s" in the text.
        std::unique_ptr<FullListener> full;
        if (fullQueue) {
            full = std::make_unique<FullListener>(host.toStdString());
            QVERIFY(full->Ready());
        }
        Form1->QuickMsg->SetConnectTimeout(connectTimeout);
        UseHost(host.toLatin1().constData());
        Query();
        QCOMPARE(FBoxes.size(), std::size_t(1));
        QCOMPARE(FBoxes[0].Caption, std::string("HTTP POST Error!"));
        // The component's text is the same for all three rows; only the sentence above it tells
        // the causes apart. That is why the cause is also checked by itself and the component's
        // own message stays without it.
        QCOMPARE(QString::fromStdString(FBoxes[0].Text),
                 cause + "\n\n" + QString::fromStdString(TQuickMsg::ErrorMessage(3)));
        QCOMPARE(QString::fromStdString(Form1->Cause()), cause);
        QCOMPARE(Form1->QuickMsg->ErrorMsg(), TQuickMsg::ErrorMessage(3));
        VerifyNothingShown();
        QVERIFY(Viewer().endsWith("</quorv:Request>\n\n\n"));
    }
};

int main(int argc, char** argv) {
    // The child modes are settled before anything else is built, so a child starts no application,
    // no runtime folder and no host. Three arguments are the program, the flag and the lock
    // folder; anything else goes on to the tests.
    if (argc == 3 && std::strcmp(argv[1], LocksFreeFlag) == 0)
        return LocksFreeChild(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], HoldLocksFlag) == 0)
        return HoldLocksChild(QString::fromLocal8Bit(argv[2]));
    QApplication application(argc, argv);
    // QTEST_MAIN would set this too; it is done by hand because the child modes need a main of
    // their own. A fixed resolution keeps the layout the same on every screen.
    application.setAttribute(Qt::AA_Use96Dpi, true);
    TestQueryCycle test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_QueryCycle.moc"
