// Query mode: the program run as a process with --query, no display, against a
// real host on loopback. What it prints must be what the real window shows for
// the same reply, and its exit code must name the message box.

#include "app/AppWindows.h"
#include "app/QueryMode.h"
#include "app/config/Settings.h"
#include "app/exchange/QueryDocuments.h"
#include "app/windows/Unit1.h"
#include "app/windows/Unit2.h"
#include "bench/ChildPeak.h"
#include "net/TQuickMsg.h"
#include "tests/app/WindowJson.h"
#include "tests/support/HostProcess.h"
#include "tests/support/Listen.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ReplyText.h"
#include "tests/support/TestCertificates.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TAdvStringGrid.h"
#include "toolkit/TTimer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>

using namespace ReplyText;

namespace {

const char* const RealHostAddress = "127.6.2.1";
const char* const ScriptedAddress = "127.6.2.2";
// No test here listens on this address, so connecting to it is refused at once. The tests that
// expect exit code 4 and "Connection refused by" depend on that; do not start a server here.
const char* const NobodyAddress = "127.6.2.3";
const char* const SlowHostAddress = "127.6.2.4";
const char* const SilentHostAddress = "127.6.2.5";
const char* const TlsHostAddress = "127.6.2.6";
const char* const ShapeHostAddress = "127.6.2.7";

// The reply bound of the shape tests, and what a query may then use at most:
// four times the bound and a constant for the program itself.
constexpr int ShapeBoundMB = 4;
// With the bound of 4 MiB this is 4 * 4 + 64 = 80 MiB, shifted by 20 to 83,886,080 bytes. The LL
// suffix makes the whole sum long long, the type of the measured peak.
constexpr long long PeakLimitBytes = (4LL * ShapeBoundMB + 64) << 20;

// Appends whole copies of Piece while another one still fits, so the text never exceeds Bytes and
// may fall short by up to one byte less than a piece. Cutting a piece would leave a broken tag or
// entity at the end. Piece must not be empty: the loop would never end.
std::string Repeated(const std::string& Piece, std::size_t Bytes) {
    std::string text;
    text.reserve(Bytes);
    while (text.size() + Piece.size() <= Bytes)
        text += Piece;
    return text;
}
const char* const CauseTlsAddress = "127.6.2.9";

using Run = ProgramRun;

} // namespace

// QtTest runs the private slots in the order they are declared and calls a slot once for each row
// of its _data partner. FHost, FScripted and FHome are shared by all tests, so a test that uses
// FScripted sets its script first, and lock files left in FHome by one test are still there for
// the next.
class TestQueryMode : public QObject {
    Q_OBJECT

    HostProcess FHost;
    // Held by pointer because the server is made in initTestCase, where a failure to listen can be
    // reported as a test failure, and released in cleanupTestCase.
    std::unique_ptr<LoopbackServer> FScripted;
    QTemporaryDir FHome;

    // No display, no settings file, no password from the caller's environment.
    QProcessEnvironment Environment() const { return IsolatedEnvironment(FHome.path()); }

    // An empty Env stands for the isolated environment, so a test cannot ask for a truly empty one
    // here. To add a variable, start from Environment() and insert into the copy, as
    // passwordFromTheEnvironment does.
    Run Program(const QStringList& Args, QProcessEnvironment Env = {}) {
        return RunProgram(QStringLiteral(RH_BIN_DIR "/repair-history"), Args,
                          Env.isEmpty() ? Environment() : Env);
    }

    // The real window, in this process, after one press of "Query Data...":
    // read from its widgets into the shape query mode prints.
    QJsonObject Window(const QString& Host, const QString& Number) {
        // Pairs of caption and text, in that order, although the handler receives the text first.
        // WindowJson takes them in this form.
        std::vector<std::pair<std::string, std::string>> boxes;
        DialogSeam::SetMessageBoxHandler([&](const std::string& Text, const std::string& Caption) {
            boxes.emplace_back(Caption, Text);
        });
        AppWindows windows;
        Form1->Host->setText(Host);
        Form1->RONumber->setText(Number);
        int cycles = 0;
        QObject::connect(Form1, &TForm1::CycleEnded, [&] { ++cycles; });
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        // qWaitFor keeps the event loop turning, which the window needs to run its exchange in
        // this thread. The test is for exactly one ended cycle; after 30 s without it the caller
        // gets an empty object, which sameAsTheWindow checks before it compares anything.
        if (!QTest::qWaitFor([&] { return cycles == 1; }, 30000))
            return {};
        DialogSeam::SetMessageBoxHandler({});

        QJsonObject o = WindowJson(boxes);
        // The printed object has no such key. It is added so that the caller can check how many
        // boxes came up, and sameAsTheWindow takes it out again before comparing.
        o["BoxCount"] = int(boxes.size());
        return o;
    }

    // The real window, in this process, with Settings, after one press of
    // "Query Data..." for the sample number; Viewer gets the viewer's text,
    // BoxCount how many boxes came up. Empty when the cycle did not end.
    QJsonObject WindowWith(const QuerySettings& Settings, QString* Viewer, int* BoxCount) {
        std::vector<std::pair<std::string, std::string>> boxes;
        DialogSeam::SetMessageBoxHandler([&](const std::string& Text, const std::string& Caption) {
            boxes.emplace_back(Caption, Text);
        });
        QJsonObject window;
        {
            AppWindows windows;
            Form1->ApplySettings(Settings);
            Form1->RONumber->setText("XF301274*9929");
            int cycles = 0;
            QObject::connect(Form1, &TForm1::CycleEnded, [&] { ++cycles; });
            QTest::mouseClick(Form1->Button1, Qt::LeftButton);
            if (QTest::qWaitFor([&] { return cycles == 1; }, 30000)) {
                // Both the window and the viewer are read inside this block, while the AppWindows
                // object still exists. When the wait runs out, window stays empty and Viewer is
                // left as it was.
                window = WindowJson(boxes);
                if (Viewer)
                    *Viewer = XMLViewDlg->Text();
            }
        }
        // Reached after a timeout too. The handler refers to the local boxes, so it must be gone
        // before this function returns and boxes with it.
        DialogSeam::SetMessageBoxHandler({});
        if (BoxCount)
            *BoxCount = int(boxes.size());
        return window;
    }

private slots:
    void initTestCase() {
        QVERIFY(FHome.isValid());
        // The program keeps its exchange locks below this directory, in repair-history-locks,
        // where signalEndsTheQuery and unusableCaFile look for them.
        QDir().mkpath(FHome.filePath("runtime"));
        // Access for the owner alone (0700), which is what a user's runtime directory is expected
        // to have.
        QFile::setPermissions(FHome.filePath("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        InstallFontSubstitutions();
        QVERIFY2(FHost.Start(RealHostAddress), FHost.Log.constData());
        FScripted = std::make_unique<LoopbackServer>(ScriptedAddress);
        QVERIFY2(FScripted->Listening(), FScripted->ListenError().c_str());
    }
    void cleanupTestCase() {
        FScripted.reset();
        FHost.Stop();
    }

    // The rows cover exit code 0 and each of 3 to 7. Rows with an empty reply go to the real host
    // or to the address where nobody listens; only those with the scripted address use the reply
    // column.
    void sameAsTheWindow_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("exitCode");

        auto bytes = [](const std::string& s) { return QByteArray::fromStdString(s); };
        const QString scripted = ScriptedAddress;
        QTest::newRow("sample record")
            << QString(RealHostAddress) << QByteArray() << "XF301274*9929" << 0;
        QTest::newRow("unknown number")
            << QString(RealHostAddress) << QByteArray() << "NO-SUCH" << 7;
        QTest::newRow("apostrophe") << QString(RealHostAddress) << QByteArray() << "X'1" << 3;
        QTest::newRow("host unreachable")
            << QString(NobodyAddress) << QByteArray() << "XF301274*9929" << 4;
        // The reply carries two errors, one for the connection and one for the group. Exit code 5
        // and a single box show that the connection's error is the one reported, and that the
        // group's is not added to it.
        QTest::newRow("connection error")
            << scripted
            << bytes(Http(Reply("Connection", "101", "Bad \"log-in\" &amp; more") +
                          Reply("T1G1", "201", "Unknown group")))
            << "XF301274*9929" << 5;
        // Error number 0 on the connection counts as success, so the same group error that was
        // passed over in the row above is now the one reported, with exit code 6.
        QTest::newRow("group error")
            << scripted
            << bytes(Http(Reply("Connection", "0", "") + Reply("T1G1", "201", "Unknown group")))
            << "XF301274*9929" << 6;
        // Values that could come out differently on the two paths: a tab and a backslash that JSON
        // must escape, a date in ISO order, three SAN values against five technicians, a character
        // of two UTF-8 bytes, quotes, and an empty last comment.
        QTest::newRow("odd values")
            << scripted
            << bytes(Record("<RONumber>a\tb \\ c</RONumber><DateOpened>2005-06-10</DateOpened>" +
                            List("SAN", {"1", "2", "3"}) +
                            List("TechNumber", {"t1", "t2", "t3", "t4", "t5"}) +
                            List("Comments", {"caf\xC3\xA9 &amp; \"quotes\"", ""})))
            << "XF301274*9929" << 0;
    }
    void sameAsTheWindow() {
        QFETCH(QString, host);
        QFETCH(QByteArray, reply);
        QFETCH(QString, number);
        QFETCH(int, exitCode);
        // Two connections follow, first the window's and then the program's, and each is served
        // this script from its start. For rows that go to another address it is set but not used.
        FScripted->SetScript(
            LoopbackServer::Script().ReadUntil(RequestEnd).Send(reply.toStdString()).Close());

        const QJsonObject window = Window(host, number);
        QVERIFY(!window.isEmpty());
        // The printed object has room for one message only, so a second box in the window could
        // not be matched by query mode.
        QVERIFY(window["BoxCount"].toInt() <= 1);

        const Run run = Program({"--host", host, "--query", number, "--json"});
        QVERIFY2(run.ExitCode == exitCode, run.Out + run.Err);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(run.Out, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QVERIFY(doc.isObject());
        QCOMPARE(run.Out.count('\n'), 1); // one object on one line
        QJsonObject printed = doc.object();
        // Counted while Timing is still in the object: with it the keys are the ten that
        // jsonKeysInOrder lists. A key added to or dropped from the output fails here.
        QCOMPARE(printed.keys().size(), 10);
        QVERIFY(printed["Timing"].isDouble());
        QVERIFY(printed["Timing"].toDouble() >= 0);
        // The time differs from run to run and the object read from the window has no such key, so
        // it is checked by itself above and left out of the comparison.
        printed.remove("Timing");
        QJsonObject expected = window;
        expected.remove("BoxCount");
        QCOMPARE(printed, expected);
    }

    // The order is looked for in the raw bytes, since a QJsonObject sorts its keys and so loses
    // the order in which they were printed.
    void jsonKeysInOrder() {
        const Run run = Program({"--host", RealHostAddress, "--query", "XF301274*9929", "--json"});
        QCOMPARE(run.ExitCode, 0);
        // The last three entries include their values, and the closing brace in the last one pins
        // Cause as the end of the object. The space after the colon is part of what is checked.
        const QList<QByteArray> keys = {
            "\"RepairNumber\":", "\"DateOpened\":", "\"DateClosed\":", "\"Mileage\":",
            "\"Rows\":",         "\"Comments\":",   "\"Timing\":",     "\"TLS\": false",
            "\"Message\": null", "\"Cause\": null}"};
        qsizetype at = 0;
        for (const QByteArray& key : keys) {
            // Each search starts where the previous key was found. A key that is missing, or
            // stands only before the previous one, gives -1, which is less than at and fails the
            // check below.
            const qsizetype next = run.Out.indexOf(key, at);
            QVERIFY2(next >= at, key.constData());
            at = next;
        }
        const QJsonObject o = QJsonDocument::fromJson(run.Out).object();
        QCOMPARE(o["Rows"].toArray().size(), 4);
        for (const QJsonValue row : o["Rows"].toArray())
            QCOMPARE(row.toArray().size(), 6);
        QCOMPARE(o["Rows"].toArray()[0].toArray()[3].toString(),
                 QString("Lube, oil & filter change"));
        QCOMPARE(o["Comments"].toArray().size(), 2);
    }

    void textOutput() {
        const Run ok = Program({"--host", RealHostAddress, "--query", "XF301274*9929"});
        QCOMPARE(ok.ExitCode, 0);
        const QList<QByteArray> lines = ok.Out.split('\n');
        QCOMPARE(lines.value(0), QByteArray("Repair Order Number: 301274"));
        QCOMPARE(lines.value(1), QByteArray("Date Opened: 06-10-2005"));
        QCOMPARE(lines.value(2), QByteArray("Date Closed: 06-13-2005"));
        QCOMPARE(lines.value(3), QByteArray("Mileage: 52811"));
        QCOMPARE(lines.value(4), QByteArray("Repair History Detail: 4 rows"));
        QCOMPARE(lines.value(5),
                 QByteArray("412\t2207\t01LOFZ\tLube, oil & filter change\t24.95\t19.50"));
        // The empty bottom row is printed as six empty cells, which leaves just the five tabs
        // between them.
        QCOMPARE(lines.value(8), QByteArray("\t\t\t\t\t"));
        QCOMPARE(lines.value(9), QByteArray("Comments: 2 lines"));
        QVERIFY(lines.value(12).startsWith("Execution Time (ms): "));
        QVERIFY(!ok.Out.contains("Message:"));

        // Nobody listens at this address, so the request is never sent and the number can be
        // anything that passes the check of the arguments.
        const Run refused = Program({"--host", NobodyAddress, "--query", "X"});
        QCOMPARE(refused.ExitCode, 4);
        // The cause, as the window's box gives it, is the text's first paragraph.
        QVERIFY2(
            refused.Out.endsWith(QByteArray("Message: HTTP POST Error!\nConnection refused by ") +
                                 NobodyAddress + ":10224.\n\n" +
                                 QByteArray::fromStdString(TQuickMsg::ErrorMessage(3)) + "\n"),
            refused.Out.constData());
        const Run json = Program({"--host", NobodyAddress, "--query", "X", "--json"});
        QCOMPARE(json.ExitCode, 4);
        QCOMPARE(QJsonDocument::fromJson(json.Out)["Message"]["Text"].toString(),
                 QString("Connection refused by ") + NobodyAddress + ":10224.\n\n" +
                     QString::fromStdString(TQuickMsg::ErrorMessage(3)));
    }

    // Every failure box that carries a cause leads with it as a sentence; the
    // component's text follows. The window's box, the text output and --json
    // (its Text, and Cause alone) say the same.
    void causeFirst_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("serve"); // what listens there
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("cause");
        const QString scripted = ScriptedAddress;
        const QString tls = CauseTlsAddress;
        QTest::newRow("refused") << QString(NobodyAddress) << "" << QStringList{} << 3
                                 << QString("Connection refused by %1:10224.").arg(NobodyAddress);
        // The top-level name .invalid is reserved and never resolves, so the lookup fails on any
        // machine, with or without a network.
        QTest::newRow("unknown name")
            << "no-such-host.invalid"
            << "" << QStringList{} << 3 << "Host name 'no-such-host.invalid' not found.";
        // The count includes the header: 15 bytes of status line, 4 for the two line ends and 13
        // for the opening tag make 32. Changing the text sent in causeFirst changes this number.
        QTest::newRow("early close")
            << scripted << "early close" << QStringList{} << 105
            << "The host closed the connection after 32 bytes, before the end of the reply.";
        // The script sends 2 MiB against a limit of 1 MiB and then leaves the connection open, so
        // only the limit can end the query, not a close by the host.
        QTest::newRow("reply bound")
            << scripted << "endless" << QStringList{"--max-reply-mb", "1"}
            << TQuickMsg::ErrReplyTooLarge << "The reply exceeded the limit of 1 MiB.";
        QTest::newRow("TLS name mismatch")
            << tls << "other names" << QStringList{"--tls"} << TQuickMsg::ErrTls
            << QString("The certificate of %1 is for other.example and 127.6.2.8, not for %1.")
                   .arg(tls);
        QTest::newRow("TLS expired")
            << tls << "expired" << QStringList{"--tls"} << TQuickMsg::ErrTls
            << QString("The certificate of %1 expired on 2020-02-01 "
                       "00:00:00 UTC.")
                   .arg(tls);
    }
    void causeFirst() {
        QFETCH(QString, host);
        QFETCH(QString, serve);
        QFETCH(QStringList, options);
        QFETCH(int, code);
        QFETCH(QString, cause);

        if (serve == "early close")
            FScripted->SetScript(LoopbackServer::Script()
                                     .ReadUntil(RequestEnd)
                                     .Send("HTTP/1.1 200 OK\r\n\r\n<quorv:reply>")
                                     .Close());
        else if (serve == "endless")
            FScripted->SetScript(LoopbackServer::Script()
                                     .ReadUntil(RequestEnd)
                                     .Send(std::string(std::size_t(2) << 20, 'x'))
                                     .HoldOpen());
        // Declared outside the branch that fills them, so that the certificates and the TLS host
        // last through the window's run and both runs of the program.
        TestCertificates certificates;
        HostProcess tlsHost;
        QuerySettings settings;
        settings.Host = host.toStdString();
        if (serve == "other names" || serve == "expired") {
            QString error, cert, key;
            QVERIFY2(certificates.Make(error), qPrintable(error));
            const QString names = "DNS:other.example,IP:127.6.2.8";
            // Each certificate has one thing wrong. The expired one is made out to the right
            // address, and the other one carries names that do not include it, so the cause
            // expected for a row cannot be hidden by a second one.
            QVERIFY2(serve == "expired" ? certificates.MakeExpired("expired", QString("IP:") + host,
                                                                   cert, key, error)
                                        : certificates.MakeServer("other", names, cert, key, error),
                     qPrintable(error));
            QVERIFY2(tlsHost.Start(host, {"--tls-cert", cert, "--tls-key", key}),
                     tlsHost.Log.constData());
            // The test's CA is trusted in both TLS rows; without it the failure would be that of
            // an untrusted certificate, which overTls covers.
            options += {"--ca-file", certificates.CaCert};
            settings.Tls = true;
            settings.CAFile = certificates.CaCert.toStdString();
        }
        // The window does not read the command line, so an option given to the program needs the
        // same setting here. A new row with another option needs its own line like this one.
        if (options.contains("--max-reply-mb"))
            settings.MaxReplyMB = 1;
        const QString text = cause + "\n\n" + QString::fromStdString(TQuickMsg::ErrorMessage(code));

        int boxCount = 0;
        const QJsonObject window = WindowWith(settings, nullptr, &boxCount);
        QCOMPARE(boxCount, 1);
        QCOMPARE(window["Message"].toObject()["Caption"].toString(), QString("HTTP POST Error!"));
        QCOMPARE(window["Message"].toObject()["Text"].toString(), text);
        QCOMPARE(window["Cause"].toString(), cause);

        const QStringList args = QStringList{"--host", host, "--query", "XF301274*9929"} + options;
        QElapsedTimer took;
        took.start();
        const Run printed = Program(args);
        // Ended by the failure, not by the 120 s limit.
        QVERIFY2(took.elapsed() < 20000, qPrintable(QString::number(took.elapsed())));
        QVERIFY2(printed.ExitCode == 4, printed.Out + printed.Err);
        QVERIFY2(printed.Out.endsWith("Message: HTTP POST Error!\n" + text.toUtf8() + "\n"),
                 printed.Out.constData());
        const Run json = Program(args + QStringList{"--json"});
        QVERIFY2(json.ExitCode == 4, json.Out + json.Err);
        const QJsonObject o = QJsonDocument::fromJson(json.Out).object();
        QCOMPARE(o["Message"].toObject()["Text"].toString(), text);
        QCOMPARE(o["Cause"].toString(), cause);
    }

    void passwordFromTheEnvironment() {
        QProcessEnvironment env = Environment();
        env.insert("REPAIR_HISTORY_PASSWORD", "WRONG");
        // The same query without the variable exits with 0, so exit code 5 shows that the password
        // from the environment was used and refused by the host. The password must not turn up in
        // what is printed.
        const Run run = Program({"--host", RealHostAddress, "--query", "XF301274*9929"}, env);
        QCOMPARE(run.ExitCode, 5);
        QVERIFY(!run.Out.contains("WRONG"));
    }

    // Copies of the program started together share the exchange lock: the
    // host, slow to answer, never sees two of their connections at once.
    void copiesTakeTurnsWithTheHost() {
        const std::string reply = Record(List("SAN", {"1"}));
        // The pause of 500 ms keeps each exchange open long enough for the other copies to run
        // into it if they did not wait. HoldOpen leaves it to the program to end the connection.
        LoopbackServer host(
            SlowHostAddress, LoopbackServer::DefaultPort,
            LoopbackServer::Script().ReadUntil(RequestEnd).Pause(500).Send(reply).HoldOpen());
        QVERIFY2(host.Listening(), host.ListenError().c_str());

        constexpr int Copies = 3;
        std::vector<std::unique_ptr<QProcess>> copies;
        // All copies are started before any is waited for; waiting inside this loop would run them
        // one after another and prove nothing about the lock.
        for (int i = 0; i < Copies; ++i) {
            copies.push_back(std::make_unique<QProcess>());
            copies.back()->setProcessEnvironment(Environment());
            copies.back()->start(QStringLiteral(RH_BIN_DIR "/repair-history"),
                                 {"--host", SlowHostAddress, "--query", "XF301274*9929"});
        }
        for (auto& copy : copies) {
            if (!copy->waitForFinished(60000))
                copy->kill();
            // Collects a copy that was just killed, so that its exit status is known; it then
            // counts as a crash and fails the check. For a copy that has ended already this
            // returns at once.
            copy->waitForFinished();
            QVERIFY2(copy->exitStatus() == QProcess::NormalExit && copy->exitCode() == 0,
                     copy->readAllStandardError().constData());
        }
        // All three must have reached the host, or the overlap of 0 below would mean nothing.
        QCOMPARE(host.Connections(), Copies);
        QCOMPARE(host.MaxOverlap(), 0);
    }

    void badUsage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--json alone") << QStringList{"--json"};
        QTest::newRow("--query without a number") << QStringList{"--query"};
        QTest::newRow("stray argument") << QStringList{"--query", "X", "Y"};
        // Refused before anything is sent (an apostrophe has exit code 3).
        QTest::newRow("ESC in the number") << QStringList{"--query", "XF\x1b[2J1"};
        QTest::newRow("tab in the number") << QStringList{"--query", "XF\t1"};
        QTest::newRow("line break in the number") << QStringList{"--query", "XF1\nX"};
    }
    // Usage errors leave standard output empty and put a single line on standard error. In the row
    // with a line break, a message that repeated the number as it came would take two lines and
    // fail the count.
    void badUsage() {
        QFETCH(QStringList, args);
        const Run run = Program(args);
        QCOMPARE(run.ExitCode, 2);
        QVERIFY(run.Out.isEmpty());
        QVERIFY(run.Err.startsWith("repair-history: "));
        QCOMPARE(run.Err.count('\n'), 1);
    }

    // An empty host is named as the cause before the exchange's own words.
    void emptyHostNamesTheCause() {
        // The empty argument is taken as given: the message says that no host is set, so no
        // default host steps in for it.
        const Run run = Program({"--host", "", "--query", "XF301274*9929", "--json"});
        QVERIFY2(run.ExitCode == 4, run.Out + run.Err);
        const QJsonObject printed = QJsonDocument::fromJson(run.Out).object();
        QCOMPARE(printed["Message"].toObject()["Text"].toString(),
                 QString("No host is set: there is no name or address to send the request to."
                         "\n\nA REMOTEADDRESS has not been assigned."));
        QCOMPARE(printed["Cause"].toString(),
                 QString("No host is set: there is no name or address to send the request to."));
    }

    void helpTellsQueryMode() {
        const Run run = Program({"--help"});
        QCOMPARE(run.ExitCode, 0);
        QVERIFY(run.Out.contains("--query NUMBER"));
        QVERIFY(run.Out.contains("--json"));
        QVERIFY(run.Out.contains("7 \"No Records Found!\""));
    }

    // A shell reports 128 plus the signal's number: 128 + 15 = 143 for SIGTERM and 128 + 2 = 130
    // for SIGINT.
    void signalEndsTheQuery_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
        QTest::newRow("SIGINT") << int(SIGINT) << 130;
    }
    // A signal while the exchange waits for a silent host ends the run at
    // once with the shell's status for that signal, prints nothing, closes
    // the connection and gives the exchange lock back as a holder does.
    void signalEndsTheQuery() {
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        LoopbackServer host(SilentHostAddress, LoopbackServer::DefaultPort,
                            LoopbackServer::Script().ReadUntil(RequestEnd).HoldOpen());
        QVERIFY2(host.Listening(), host.ListenError().c_str());
        QProcess copy;
        copy.setProcessEnvironment(Environment());
        copy.start(QStringLiteral(RH_BIN_DIR "/repair-history"),
                   {"--host", SilentHostAddress, "--query", "XF301274*9929"});
        QVERIFY(copy.waitForStarted());
        // Once the end of the request has arrived, the program can only be waiting for the reply,
        // which this host never sends. A signal sent earlier could hit the program while it is
        // still starting.
        QVERIFY(QTest::qWaitFor(
            [&] { return host.Received(0).find(RequestEnd) != std::string::npos; }, 20000));

        QElapsedTimer ending;
        ending.start();
        QVERIFY(SignalProgram(copy, signal));
        QVERIFY(copy.waitForFinished(10000));
        const qint64 took = ending.elapsed();
        // NormalExit means that the program handled the signal and left by itself with the status
        // below; a process killed by the signal would be a CrashExit.
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy.exitCode(), exitCode);
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
        QCOMPARE(copy.readAllStandardOutput(), QByteArray());
        // The host may notice the closed connection a little after the process has ended, so this
        // is polled rather than checked once.
        QTRY_VERIFY(host.Connection(0).Finished);

        const QDir locks(FHome.filePath("runtime/repair-history-locks"));
        const QStringList names = locks.entryList({"*.lock"}, QDir::Files);
        QVERIFY(!names.isEmpty());
        for (const QString& name : names) {
            QFile lock(locks.filePath(name));
            QVERIFY(lock.open(QIODevice::ReadWrite));
            // The kernel drops a flock when its holder ends, however it ends, so this shows only
            // that nobody holds the lock now. The first byte, checked next, tells whether the
            // program also gave it back itself. The lock taken here goes when the file closes at
            // the end of each turn.
            QVERIFY(::flock(lock.handle(), LOCK_EX | LOCK_NB) == 0);
            QVERIFY(lock.read(1) != "H"); // not left as held by a copy that died
        }
    }

    // Replies just under the bound shaped to make many pieces of little
    // bytes: the query's peak memory stays under four times the bound plus
    // 64 MiB, what is shown is cut at the limits (exit 8, the box says so),
    // and SIGTERM during the work on the reply ends the run at once.
    void replyShapes_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("exitCode");
        // 4,194,304 - 4,096 = 4,190,208 bytes for the content. The 4 KiB left over are for the
        // HTTP header and the tags around it, so that the reply stays under the bound and is not
        // refused for its size.
        const std::size_t room = (std::size_t(ShapeBoundMB) << 20) - 4096;
        const auto record = [&](const std::string& Content) {
            return QByteArray::fromStdString(Record(Content));
        };
        QTest::newRow("CRs in one value")
            << record(List("Comments", {std::string(room, '\r')})) << int(qxShownInPart);
        QTest::newRow("LFs in one value")
            << record(List("Comments", {std::string(room, '\n')})) << int(qxShownInPart);
        QTest::newRow("empty rows")
            << record("<SAN>" + Repeated("<V>></V>", room) + "</SAN>") << int(qxShownInPart);
        // A piece is 8 bytes, so this makes 4,190,208 / 8 = 523,776 values, each of which asks for
        // a grid row of its own.
        QTest::newRow("SAN-only rows")
            << record("<SAN>" + Repeated("<V>1</V>", room) + "</SAN>") << int(qxShownInPart);
        QTest::newRow("one-character comments")
            << record("<Comments>" + Repeated("<V>x</V>", room) + "</Comments>")
            << int(qxShownInPart);
        // The two lists share the room, half each. A grid value takes 16 bytes and decodes to
        // "&amp;", which must not be decoded again; the comment turns every 9 bytes into the two
        // characters "&<".
        QTest::newRow("entities everywhere")
            << record("<SAN>" + Repeated("<V>&amp;amp;</V>", room / 2) + "</SAN><Comments><V>" +
                      Repeated("&amp;&lt;", room / 2) + "</V></Comments>")
            << int(qxShownInPart);
        // Three bytes a tag give 1,396,736 elements open inside each other and never closed, which
        // would exhaust the stack of a reader that calls itself for each level. No value is cut,
        // so the exit code is that of a reply shown in full.
        QTest::newRow("deep nesting") << record(Repeated("<a>", room)) << int(qxShown);
    }
    void replyShapes() {
        QFETCH(QByteArray, reply);
        QFETCH(int, exitCode);
        // This host serves two connections: number 0 is the run whose memory is measured, number 1
        // the run that gets the signal.
        LoopbackServer host(
            ShapeHostAddress, LoopbackServer::DefaultPort,
            LoopbackServer::Script().ReadUntil(RequestEnd).Send(reply.toStdString()).HoldOpen());
        QVERIFY2(host.Listening(), host.ListenError().c_str());
        const QStringList args = {"--host",         ShapeHostAddress,
                                  "--max-reply-mb", QString::number(ShapeBoundMB),
                                  "--query",        "XF301274*9929"};

        std::vector<std::string> argv = {RH_BIN_DIR "/repair-history"};
        for (const QString& a : args)
            argv.push_back(a.toStdString());
        std::vector<std::string> envText;
        for (const QString& e : Environment().toStringList())
            envText.push_back(e.toStdString());
        // These pointers lead into the strings of envText, which must therefore stay unchanged
        // until ChildPeakRSS has returned. The null pointer added after the loop marks the end of
        // the list.
        std::vector<char*> env;
        for (std::string& e : envText)
            env.push_back(e.data());
        env.push_back(nullptr);
        int code = -1;
        const long long peak = ChildPeakRSS(argv, env.data(), code);
        QCOMPARE(code, exitCode);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Left out under the address and thread sanitizers, whose own memory would count towards
        // the peak. A peak of 0 or less is no measurement and fails too, rather than passing as a
        // small one.
        QVERIFY2(peak > 0 && peak <= PeakLimitBytes,
                 qPrintable(QString("peak %1 MiB").arg(double(peak) / (1 << 20))));
#else
        Q_UNUSED(peak);
#endif

        // SIGTERM once the reply is in, while the program works on it.
        QProcess copy;
        copy.setProcessEnvironment(Environment());
        copy.start(QStringLiteral(RH_BIN_DIR "/repair-history"), args);
        QVERIFY(copy.waitForStarted());
        // Two connections, since the measured run made the first. The script holds the connection
        // open after sending, so the second one finishes when the program closes it, which it does
        // with the reply read and the work on it still ahead.
        QVERIFY(QTest::qWaitFor(
            [&] { return host.Connections() == 2 && host.Connection(1).Finished; }, 30000));
        QElapsedTimer ending;
        ending.start();
        const bool signalled = SignalProgram(copy, SIGTERM);
        // waitForFinished returns false for a process already known to have ended, so it counts
        // only when the signal could be sent.
        QVERIFY(!signalled || copy.waitForFinished(10000));
        const qint64 took = ending.elapsed();
        // The signal may come before, while or after the output is written:
        // either it ended the run, or the run had ended with its output. On
        // the way out, once the program has given the signal's handling back,
        // the signal itself ends it (for a shell the same status, 143).
        const QByteArray output = copy.readAllStandardOutput();
        // There are three ways to pass: the signal itself ended the process, the program left with
        // 143, which needs no further check, or the run was complete, and then it must have its
        // usual exit code and the output down to the time line.
        if (copy.exitStatus() == QProcess::CrashExit) {
            QVERIFY(signalled);
            QCOMPARE(copy.exitCode(), int(SIGTERM)); // the signal's number
        } else if (copy.exitCode() != 143) {
            QCOMPARE(copy.exitCode(), exitCode);
            QVERIFY(output.contains("Execution Time (ms): "));
        }
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
    }

    // The limits are settings; what they leave out is named in the box,
    // which query mode prints beside the values it shows.
    void cutReplySaysSo() {
        const QString config = FHome.filePath("limits.ini");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The limits are small enough for a few values to pass all three. MaxGridRows counts the
        // empty bottom row, so with 2 only the first of the three records is shown.
        file.write("[Query]\nMaxGridRows=2\nMaxCommentLines=3\nMaxFieldLength=5\n");
        file.close();
        QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner);
        FScripted->SetScript(
            LoopbackServer::Script()
                .ReadUntil(RequestEnd)
                .Send(Record("<RONumber>1234567</RONumber>" + List("SAN", {"1", "2", "3"}) +
                             List("OpCode", {"A", "B", "C"}) +
                             List("Comments", {"one\r\ntwo", "three", "four"}))));
        const Run run = Program({"--config", config, "--host", ScriptedAddress, "--query", "N"});
        QCOMPARE(run.ExitCode, int(qxShownInPart));
        const QList<QByteArray> lines = run.Out.split('\n');
        // The seven characters of 1234567 are cut to the five that MaxFieldLength allows.
        QCOMPARE(lines.value(0), QByteArray("Repair Order Number: 12345"));
        // The bottom row stays empty: it shows nothing of the records cut.
        QVERIFY2(run.Out.contains("Repair History Detail: 2 rows\n1\t\tA\t\t\t\n\t\t\t\t\t\n"),
                 run.Out.constData());
        // The line break inside the first comment splits it, so "one" and "two" already take two
        // of the three lines and "four" is left out. "three" has exactly five characters and stays
        // whole.
        QVERIFY(run.Out.contains("Comments: 3 lines\none\ntwo\nthree\n"));
        QVERIFY2(run.Out.contains(
                     "Message: " + QByteArray(ReplyCutCaption) +
                     "\nThe reply holds more than is shown: only the first 2 grid rows (setting "
                     "MaxGridRows), the first 3 lines of the comments (setting MaxCommentLines) "
                     "and the first 5 characters of each field, cell and comment line (setting "
                     "MaxFieldLength) are shown.\n"),
                 run.Out.constData());
    }

    // Output that does not arrive is a failure, as for the coreutils: a full
    // disk, or standard output closed.
    void outputErrors_data() {
        QTest::addColumn<QString>("redirect");
        // Writing to /dev/full always fails with the error for a full disk, so no real disk has to
        // be filled.
        QTest::newRow("full disk") << ">/dev/full";
        QTest::newRow("closed output") << ">&-";
    }
    void outputErrors() {
        QFETCH(QString, redirect);
        QProcess copy;
        copy.setProcessEnvironment(Environment());
        // The argument after the script becomes $0 and the others "$@", so they reach the program
        // without being quoted again; only the redirection is shell text. exec puts the program in
        // the shell's place, and the exit status seen below is its own.
        copy.start("sh", {"-c", "exec \"$0\" \"$@\" " + redirect, RH_BIN_DIR "/repair-history",
                          "--host", RealHostAddress, "--query", "XF301274*9929"});
        QVERIFY(copy.waitForFinished(60000));
        QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(copy.exitCode(), int(qxOtherError));
        const QByteArray err = WithoutWarnings(copy.readAllStandardError());
        QVERIFY2(err.startsWith("repair-history: write error: ") && err.count('\n') == 1,
                 err.constData());
    }

    // A CA file that cannot serve ends the query at once with its reason,
    // before the exchange lock is waited for (another process holds it here).
    void unusableCaFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // Opening a FIFO for reading normally blocks until somebody writes to it, and reading
        // /dev/zero never comes to an end; either would hang a query that did not look at the kind
        // of file first.
        QTest::newRow("FIFO") << "fifo"
                              << "is not a regular file";
        QTest::newRow("device") << "/dev/zero"
                                << "is not a regular file";
        QTest::newRow("directory") << "directory"
                                   << "is a directory";
        QTest::newRow("larger than 10 MiB") << "large"
                                            << "is larger than 10 MiB";
    }
    void unusableCaFile() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // For the device row the kind is the path itself; the other rows replace it below with
        // something made in the temporary directory.
        QString path = kind;
        if (kind == "fifo") {
            path = dir.filePath("ca.pem");
            QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
        } else if (kind == "directory") {
            path = dir.filePath("ca");
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "large") {
            path = dir.filePath("ca.pem");
            QFile big(path);
            QVERIFY(big.open(QIODevice::WriteOnly));
            // One byte over the limit: 10,485,761. resize sets the length without writing the
            // content.
            QVERIFY(big.resize((qint64(10) << 20) + 1));
        }
        // Every exchange lock of the user held by this process.
        QVERIFY(Program({"--host", NobodyAddress, "--query", "1"}).ExitCode == qxPostError);
        const QDir locks(FHome.filePath("runtime/repair-history-locks"));
        std::vector<std::unique_ptr<QFile>> held;
        for (const QString& name : locks.entryList({"*.lock"}, QDir::Files)) {
            // The open files are kept in held because closing one would release its lock. They
            // stay locked until the test returns, throughout the program's run.
            auto& lock = held.emplace_back(std::make_unique<QFile>(locks.filePath(name)));
            QVERIFY(lock->open(QIODevice::ReadWrite));
            QVERIFY(::flock(lock->handle(), LOCK_EX | LOCK_NB) == 0);
        }
        // With no lock held, the run below would end quickly in any case and show nothing about
        // the order of the checks.
        QVERIFY(!held.empty());

        QElapsedTimer took;
        took.start();
        const Run run = Program(
            {"--host", RealHostAddress, "--tls", "--ca-file", path, "--query", "XF301274*9929"});
        QCOMPARE(run.ExitCode, int(qxPostError));
        QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
        QVERIFY2(
            run.Out.contains("The CA file '" + path.toLocal8Bit() + "' " + reason.toLocal8Bit()),
            run.Out.constData());
    }

    // Over TLS to the real host: the window and query mode show the same
    // record, the viewer and the JSON say TLS; a certificate the client does
    // not trust ends the query with its cause.
    void overTls_data() {
        QTest::addColumn<bool>("trustTheCa");
        QTest::newRow("private CA trusted") << true;
        // The test's private CA is not in the system's store, so without a CA file the same host
        // must be refused.
        QTest::newRow("system store only") << false;
    }
    void overTls() {
        QFETCH(bool, trustTheCa);
        TestCertificates certificates;
        QString error, cert, key;
        QVERIFY2(certificates.Make(error), qPrintable(error));
        QVERIFY2(
            certificates.MakeServer("tlshost", QString("IP:") + TlsHostAddress, cert, key, error),
            qPrintable(error));
        HostProcess host;
        QVERIFY2(host.Start(TlsHostAddress, {"--tls-cert", cert, "--tls-key", key}),
                 host.Log.constData());

        QuerySettings settings;
        settings.Host = TlsHostAddress;
        settings.Tls = true;
        if (trustTheCa)
            settings.CAFile = certificates.CaCert.toStdString();
        QString viewer;
        int boxCount = 0;
        const QJsonObject window = WindowWith(settings, &viewer, &boxCount);
        QVERIFY(!window.isEmpty());

        QStringList args = {"--host",  TlsHostAddress,  "--tls",
                            "--query", "XF301274*9929", "--json"};
        if (trustTheCa)
            args += {"--ca-file", certificates.CaCert};
        const Run run = Program(args);
        QJsonObject printed = QJsonDocument::fromJson(run.Out).object();
        printed.remove("Timing");
        // Compared before the two cases part, so the refused query must match the window in every
        // key as well, not only the successful one.
        QCOMPARE(printed, window);

        if (trustTheCa) {
            QVERIFY2(run.ExitCode == 0, run.Out + run.Err);
            QCOMPARE(boxCount, 0);
            QCOMPARE(window["TLS"], QJsonValue(true));
            QCOMPARE(window["RepairNumber"], QJsonValue("301274"));
            // The transport line must be the first thing in the viewer, and either TLS 1.2 or 1.3
            // is accepted, whichever the two sides agree on.
            QVERIFY2(QRegularExpression("^Transport: TLS \\(TLSv1\\.[23]\\)\n\nXML POST "
                                        "Packet...\n\nPOST / HTTP/1.1\n")
                         .match(viewer)
                         .hasMatch(),
                     qPrintable(viewer.left(80)));
        } else {
            QVERIFY2(run.ExitCode == 4, run.Out + run.Err);
            // TLS was asked for, but the key tells what was achieved: no secure connection was set
            // up, so it is false.
            QCOMPARE(window["TLS"], QJsonValue(false));
            QCOMPARE(window["Message"].toObject()["Caption"], QJsonValue("HTTP POST Error!"));
            QCOMPARE(
                window["Message"].toObject()["Text"],
                QJsonValue("Certificate not trusted.\n\n" +
                           QString::fromStdString(TQuickMsg::ErrorMessage(TQuickMsg::ErrTls))));
            QCOMPARE(window["Cause"], QJsonValue("Certificate not trusted."));
            QVERIFY(viewer.startsWith("Transport: TLS (no secure connection was set up)\n\n"));
        }
    }

    // The stand-in host on the IPv6 loopback address, plain and over TLS (a
    // certificate made out to the IP address ::1): the whole cycle in the
    // window and query mode show the sample record; the request's host line
    // and the host's log write the address in brackets. Query mode's port is
    // the program's own, so this file alone uses [::1]:10224.
    void overIPv6_data() {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("host");
        QTest::newRow("plain") << false << "::1";
        // The brackets are accepted in the host setting but not doubled: both spellings must give
        // the same host line, "[::1]".
        QTest::newRow("plain, in brackets") << false << "[::1]";
        QTest::newRow("TLS") << true << "::1";
    }
    void overIPv6() {
        QFETCH(bool, tls);
        QFETCH(QString, host);
        if (!HaveIPv6Loopback())
            QSKIP("This machine has no IPv6 loopback address (::1): the IPv6 query cannot run.");
        TestCertificates certificates;
        QStringList hostOptions;
        if (tls) {
            QString error, cert, key;
            QVERIFY2(certificates.Make(error), qPrintable(error));
            // The text is the prefix "IP:" followed by the address "::1", hence the three colons.
            QVERIFY2(certificates.MakeServer("ipv6host", "IP:::1", cert, key, error),
                     qPrintable(error));
            hostOptions = {"--tls-cert", cert, "--tls-key", key};
        }
        HostProcess hostProcess;
        QVERIFY2(hostProcess.Start("::1", hostOptions), hostProcess.Log.constData());

        QuerySettings settings;
        settings.Host = host.toStdString();
        settings.Tls = tls;
        if (tls)
            settings.CAFile = certificates.CaCert.toStdString();
        std::vector<std::pair<std::string, std::string>> boxes;
        DialogSeam::SetMessageBoxHandler([&](const std::string& Text, const std::string& Caption) {
            boxes.emplace_back(Caption, Text);
        });
        QJsonObject window;
        QString viewer;
        {
            AppWindows windows;
            Form1->ApplySettings(settings);
            Form1->RONumber->setText("XF301274*9929");
            int cycles = 0;
            QObject::connect(Form1, &TForm1::CycleEnded, [&] { ++cycles; });
            QTest::mouseClick(Form1->Button1, Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return cycles == 1; }, 30000));
            window = WindowJson(boxes);
            viewer = XMLViewDlg->Text();
        }
        DialogSeam::SetMessageBoxHandler({});
        // The first box is looked at only when there is one; its text then becomes the failure
        // message.
        QVERIFY2(boxes.empty(), boxes.empty() ? "" : boxes[0].second.c_str());
        QCOMPARE(window["RepairNumber"], QJsonValue("301274"));
        QCOMPARE(window["TLS"], QJsonValue(tls));
        QVERIFY2(viewer.contains("\nhost: [::1]: 10224\n"), qPrintable(viewer.left(300)));

        QStringList args = {"--host", host, "--query", "XF301274*9929", "--json"};
        if (tls)
            args += {"--tls", "--ca-file", certificates.CaCert};
        const Run run = Program(args);
        QVERIFY2(run.ExitCode == 0, run.Out + run.Err);
        QJsonObject printed = QJsonDocument::fromJson(run.Out).object();
        printed.remove("Timing");
        QCOMPARE(printed, window);

        // The host's log comes through a pipe and may lag behind the program's end, so Pump is
        // called again on each try until the line is there.
        QTRY_VERIFY2(
            QRegularExpression(QString("\\[::1\\]:\\d+ transport=%1 ").arg(tls ? "tls" : "plain"))
                .match(QString::fromUtf8(hostProcess.Pump()))
                .hasMatch(),
            hostProcess.Log.constData());
    }
};

int main(int argc, char** argv) {
    // Peak memory is measured from a small fresh process (see ChildPeak.h).
    if (IsPeakTrampoline(argc, argv))
        return RunPeakTrampoline(argv);
    // The widgets of the real window live in this process and need a QApplication before the first
    // of them is made. The memory trampoline above has to come before it, so that its process
    // stays small.
    QApplication application(argc, argv);
    TestQueryMode test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_QueryMode.moc"
