// The X selections and Find on a real X server (Xvfb with openbox), driven
// by xdotool and read by a second X client (xclip): the grid's copy of a
// hostile reply, taken from the clipboard and imported by LibreOffice Calc,
// plants no formula; in Comments and in the packet viewer a triple click
// makes the line the primary selection and a middle click pastes it, Ctrl+Z
// and Ctrl+Shift+Z undo and redo a typed word, and Ctrl+F finds a word typed
// in another letter case, which Ctrl+C then copies; in the query window
// Ctrl+F finds a grid cell and Ctrl+C copies its row.

#include "app/AppWindows.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ReplyText.h"
#include "tests/support/SpreadsheetImport.h"
#include "tests/support/XSession.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace ReplyText;

// Addresses 127.6.32.x belong to this file.
namespace {

const QString MainTitle = QString::fromUtf8(ApplicationTitle) + "...";
const QString ViewerTitle = QStringLiteral("XML Packet View...");

// Places in the windows at their design size (the window opens at it on a
// home of its own): the grid's first row, the first and second lines of
// Comments, the viewer's first line, "View XML Packets...".
const QPoint GridFirstRow(60, 266);
const QPoint CommentsLine1(40, 417);
const QPoint CommentsLine2(40, 433);
const QPoint CommentsBelowText(400, 500);
const QPoint ViewerLine1(40, 10);
const QPoint ViewerButton(752, 212);

QString Program() {
    return QStringLiteral(RH_BIN_DIR "/repair-history");
}

} // namespace

class TestSelections : public QObject {
    Q_OBJECT

    XSession FSession;
    QTemporaryDir FHome;
    QTemporaryDir FDir;

    // Selection (clipboard, primary) in Target as a second X client reads
    // it, byte for byte.
    QByteArray Selection(const QString& Name, const QString& Target = "UTF8_STRING") const {
        QProcess xclip;
        xclip.setProcessEnvironment(FSession.Environment(QProcessEnvironment::systemEnvironment()));
        xclip.start("xclip", {"-o", "-selection", Name, "-t", Target});
        if (!xclip.waitForFinished(5000)) {
            xclip.kill();
            xclip.waitForFinished(2000);
            return "<xclip did not end>";
        }
        return xclip.exitCode() == 0 ? xclip.readAllStandardOutput() : QByteArray("<none>");
    }

    // Takes the clipboard from the program (another client owns it for one
    // read, then nobody does), so that a later read tells what the program
    // put there since: "<cleared>" or "<none>" until then.
    void ClearClipboard() const {
        QProcess xclip;
        xclip.setProcessEnvironment(FSession.Environment(QProcessEnvironment::systemEnvironment()));
        // In the foreground (-quiet), so that it stays a child of ours.
        xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-i", "-loops", "1"});
        xclip.waitForStarted(5000);
        xclip.write("<cleared>");
        xclip.closeWriteChannel();
        // xclip stays to serve one request: the read below ends it.
        QTest::qWait(200);
        Selection("clipboard");
        xclip.waitForFinished(2000);
        if (xclip.state() != QProcess::NotRunning)
            xclip.kill();
        xclip.waitForFinished(2000);
    }

    bool Click(qulonglong Window, QPoint At, int Button = 1, int Times = 1) const {
        bool ok = false;
        FSession.Run("xdotool",
                     {"mousemove", "--window", QString::number(Window), QString::number(At.x()),
                      QString::number(At.y()), "click", "--repeat", QString::number(Times),
                      "--delay", "60", QString::number(Button)},
                     &ok);
        return ok;
    }

    // Starts the program against Address, queries a number and waits until
    // the record is shown (the popup has come and gone).
    bool StartAndQuery(QProcess& Copy, const QString& Address, qulonglong& Window) {
        Copy.setProcessEnvironment(FSession.Environment(IsolatedEnvironment(FHome.path())));
        Copy.start(Program(), {"--host", Address});
        if (!Copy.waitForStarted(10000))
            return false;
        Window = FSession.WaitForWindow(MainTitle);
        if (!Window || !QTest::qWaitFor([&] { return FSession.ActiveWindow() == Window; }, 10000))
            return false;
        if (!FSession.Keys({"ctrl+a"}) || !FSession.Type("XF301274*9929") ||
            !FSession.Keys({"Return"}))
            return false;
        // The popup may come and go faster than it is seen.
        (void)FSession.WaitForWindow("One Moment...", 2000);
        return QTest::qWaitFor(
            [&] {
                return FSession.Windows("One Moment...").isEmpty() &&
                       FSession.ActiveWindow() == Window;
            },
            20000);
    }

    // What a text view holds now, through the clipboard: Ctrl+A, Ctrl+C,
    // then Ctrl+End so that typing goes on at its end.
    QByteArray ViewText() {
        ClearClipboard();
        FSession.Keys({"ctrl+a", "ctrl+c"});
        QByteArray text;
        const bool copied = QTest::qWaitFor(
            [&] {
                text = Selection("clipboard");
                return text != "<cleared>" && text != "<none>";
            },
            5000);
        FSession.Keys({"ctrl+End"});
        return copied ? text : QByteArray("<nothing was copied>");
    }

private slots:
    void initTestCase() {
        QVERIFY(FHome.isValid());
        QVERIFY(FDir.isValid());
        QVERIFY(QDir(FHome.path()).mkpath("runtime"));
        QFile::setPermissions(FHome.path() + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (QStandardPaths::findExecutable("xclip").isEmpty())
            QSKIP("xclip is not installed: scripts/install-deps display");
        QString error;
        QVERIFY2(FSession.Start(error), qPrintable(error));
    }

    void cleanup() {
        if (QTest::currentTestFailed())
            FSession.Screenshot(QDir::tempPath() + "/display-selections-" +
                                QTest::currentTestFunction() + ".png");
    }

    // A hostile reply copied from the grid (Ctrl+A, Ctrl+C), read from the
    // real clipboard by another client as text/plain and text/html and
    // imported by LibreOffice Calc: not one formula, "-12.50" stays text.
    void clipboardPlantsNoFormula() {
        if (SofficeProgram().isEmpty())
            QSKIP("soffice (LibreOffice Calc) is not installed: scripts/install-deps test");
        const std::vector<std::string> hostile = {
            "=HYPERLINK(&quot;http://example.invalid&quot;;&quot;x&quot;)",
            "=WEBSERVICE(&quot;http://example.invalid&quot;)",
            "=cmd|' /C calc'!A0",
            "+1+2",
            "-12.50",
            "@SUM(1;2)",
            "   =1+1",
            "\xe2\x80\xae=1+1",
            "&#9;=1+1",
            "a\n=1+1",
            "Brake pads"};
        const std::size_t n = hostile.size();
        LoopbackServer host(
            "127.6.32.1", LoopbackServer::DefaultPort,
            LoopbackServer::Script()
                .ReadUntil(RequestEnd)
                .Send(Record("<RONumber>301274</RONumber>" +
                             List("SAN", std::vector<std::string>(n, "-1")) +
                             List("TechNumber", std::vector<std::string>(n, "+2207")) +
                             List("OpCode", std::vector<std::string>(n, "@01LOFZ")) +
                             List("OpDescription", hostile) +
                             List("PartsAmount", std::vector<std::string>(n, "-12.50")) +
                             List("LaborAmount", std::vector<std::string>(n, "19.50"))))
                .Close());
        QVERIFY2(host.Listening(), host.ListenError().c_str());
        QProcess copy;
        qulonglong window = 0;
        QVERIFY(StartAndQuery(copy, "127.6.32.1", window));

        ClearClipboard();
        QVERIFY(Click(window, GridFirstRow));
        QVERIFY(FSession.Keys({"ctrl+a", "ctrl+c"}));
        QByteArray text, html;
        QTRY_VERIFY_WITH_TIMEOUT((text = Selection("clipboard", "text/plain")) != "<cleared>" &&
                                     text != "<none>",
                                 10000);
        html = Selection("clipboard", "text/html");
        QVERIFY2(html.contains("<table"), html.constData());
        StopProgram(copy);

        const QString folder = FDir.filePath("sheets");
        QVERIFY(QDir().mkpath(folder));
        const auto put = [&](const QString& Name, const QByteArray& Bytes) {
            QFile file(folder + "/" + Name);
            return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size();
        };
        QVERIFY(put("clipboard.xls", html));
        QVERIFY(put("clipboard.csv", text));
        QString why;
        QVERIFY2(ConvertToFlatSheets(folder, {"clipboard.xls"}, why), qPrintable(why));
        // The text as a spreadsheet's paste takes it: tab-separated UTF-8.
        QVERIFY2(ConvertToFlatSheets(folder, {"clipboard.csv"}, why,
                                     "Text - txt - csv (StarCalc):9,34,76,1"),
                 qPrintable(why));
        for (const QString& name : {QString("clipboard.xls"), QString("clipboard.csv")}) {
            Sheet sheet;
            QVERIFY2(
                ReadFlatSheet(folder + "/out/" + name.section('.', 0, 0) + ".fods", sheet, why),
                qPrintable(why));
            QVERIFY2(sheet.size() >= n, qPrintable(name));
            int minus = 0;
            for (std::size_t r = 0; r < sheet.size(); ++r)
                for (std::size_t c = 0; c < sheet[r].size(); ++c) {
                    const SheetCell& cell = sheet[r][c];
                    QVERIFY2(cell.Formula.isEmpty(),
                             qPrintable(QString("%1 row %2 column %3: %4 (%5)")
                                            .arg(name)
                                            .arg(r)
                                            .arg(c)
                                            .arg(cell.Formula, cell.Text)));
                    if (cell.Text.endsWith("-12.50")) {
                        ++minus;
                        QCOMPARE(cell.Type, QString("string"));
                    }
                }
            // Each row's parts amount and the hostile description.
            QVERIFY2(minus >= int(n) + 1, qPrintable(name + ": " + QString::number(minus)));
        }
    }

    // Comments: a triple click selects a line and makes it the primary
    // selection, a middle click pastes it; Ctrl+Z undoes a typed word and
    // Ctrl+Shift+Z brings it back; Ctrl+F finds a word typed in another
    // letter case, Escape leaves it selected and Ctrl+C copies that word.
    // Ctrl+F then finds a grid cell and Ctrl+C copies its row. In the packet
    // viewer the same with its text.
    void textViews() {
        LoopbackServer host(
            "127.6.32.2", LoopbackServer::DefaultPort,
            LoopbackServer::Script()
                .ReadUntil(RequestEnd)
                .Send(Record("<RONumber>301274</RONumber>" + List("SAN", {"412", "413"}) +
                             List("TechNumber", {"2207", "2208"}) +
                             List("OpCode", {"01LOFZ", "02BRK"}) +
                             List("OpDescription", {"Oil change", "Quiet brakes fitted"}) +
                             List("PartsAmount", {"24.95", "80.00"}) +
                             List("LaborAmount", {"19.50", "40.00"}) +
                             List("Comments", {"alpha bravo charlie", "Delta HELLO echo"})))
                .Close());
        QVERIFY2(host.Listening(), host.ListenError().c_str());
        QProcess copy;
        qulonglong window = 0;
        QVERIFY(StartAndQuery(copy, "127.6.32.2", window));

        // Comments: the second line to the primary selection, pasted below.
        QVERIFY(Click(window, CommentsLine2, 1, 3));
        QTRY_COMPARE_WITH_TIMEOUT(Selection("primary"), QByteArray("Delta HELLO echo"), 5000);
        QVERIFY(FSession.Keys({"ctrl+End", "Return"}));
        QVERIFY(Click(window, CommentsBelowText, 2));
        QTRY_COMPARE_WITH_TIMEOUT(ViewText(),
                                  QByteArray("alpha bravo charlie\nDelta HELLO echo\n"
                                             "Delta HELLO echo"),
                                  5000);

        // A typed word undone (the blank before it is a step of its own),
        // then redone.
        const QByteArray pasted("alpha bravo charlie\nDelta HELLO echo\nDelta HELLO echo");
        QVERIFY(FSession.Type(" zulu"));
        QCOMPARE(ViewText(), pasted + " zulu");
        QVERIFY(FSession.Keys({"ctrl+z"}));
        const QByteArray undone = ViewText();
        QVERIFY2(undone == pasted || undone == pasted + " ", undone.constData());
        QVERIFY(FSession.Keys({"ctrl+shift+z"}));
        QCOMPARE(ViewText(), pasted + " zulu");

        // Find in another letter case; Escape leaves the match selected.
        QVERIFY(FSession.Keys({"ctrl+Home", "ctrl+f"}));
        QVERIFY(FSession.Type("hello"));
        QTest::qWait(300);
        QVERIFY(FSession.Keys({"Escape"}));
        ClearClipboard();
        QVERIFY(FSession.Keys({"ctrl+c"}));
        QTRY_COMPARE_WITH_TIMEOUT(Selection("clipboard"), QByteArray("HELLO"), 5000);

        // Find a grid cell: its row is selected, Ctrl+C copies the row.
        QVERIFY(FSession.Keys({"ctrl+f", "ctrl+a"}));
        QVERIFY(FSession.Type("QUIET"));
        QTest::qWait(300);
        QVERIFY(FSession.Keys({"Escape"}));
        ClearClipboard();
        QVERIFY(FSession.Keys({"ctrl+c"}));
        QTRY_COMPARE_WITH_TIMEOUT(
            Selection("clipboard"),
            QByteArray("413\t2208\t02BRK\tQuiet brakes fitted\t80.00\t40.00\n"), 5000);

        // The packet viewer.
        QVERIFY(Click(window, ViewerButton));
        const qulonglong viewer = FSession.WaitForWindow(ViewerTitle);
        QVERIFY(viewer);
        QTRY_COMPARE(FSession.ActiveWindow(), viewer);
        QVERIFY(Click(viewer, ViewerLine1, 1, 3));
        QTRY_COMPARE_WITH_TIMEOUT(Selection("primary"), QByteArray("Transport: plain TCP (no TLS)"),
                                  5000);
        QVERIFY(FSession.Keys({"ctrl+Home", "Return", "Up"}));
        QVERIFY(Click(viewer, ViewerLine1, 2));
        QTRY_VERIFY_WITH_TIMEOUT(
            ViewText().startsWith("Transport: plain TCP (no TLS)\nTransport: plain TCP"), 5000);
        QVERIFY(FSession.Keys({"ctrl+Home"}));
        QVERIFY(FSession.Type("yankee "));
        QVERIFY(ViewText().startsWith("yankee Transport: plain TCP (no TLS)\n"));
        QVERIFY(FSession.Keys({"ctrl+z"}));
        QVERIFY(ViewText().startsWith("Transport: plain TCP (no TLS)\nTransport"));
        QVERIFY(FSession.Keys({"ctrl+shift+z"}));
        QVERIFY(ViewText().startsWith("yankee Transport: plain TCP (no TLS)\n"));

        // A primary selection that another client owns is pasted as well.
        QProcess owner;
        owner.setProcessEnvironment(FSession.Environment(QProcessEnvironment::systemEnvironment()));
        owner.start("xclip", {"-quiet", "-selection", "primary", "-i"});
        QVERIFY(owner.waitForStarted(5000));
        owner.write("from another client");
        owner.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(Selection("primary"), QByteArray("from another client"), 5000);
        QVERIFY(Click(viewer, QPoint(400, 300), 2));
        QTRY_VERIFY_WITH_TIMEOUT(ViewText().contains("from another client"), 5000);
        owner.kill();
        owner.waitForFinished(5000);

        QVERIFY(FSession.Keys({"ctrl+Home", "ctrl+f"}));
        QVERIFY(FSession.Type("RONUMBER"));
        QTest::qWait(300);
        QVERIFY(FSession.Keys({"Escape"}));
        ClearClipboard();
        QVERIFY(FSession.Keys({"ctrl+c"}));
        QTRY_COMPARE_WITH_TIMEOUT(Selection("clipboard"), QByteArray("RONumber"), 5000);
        // Escape once more closes the viewer, as before.
        QVERIFY(FSession.Keys({"Escape"}));
        QTRY_VERIFY(FSession.Windows(ViewerTitle).isEmpty());
        StopProgram(copy);
    }
};

QTEST_MAIN(TestSelections)
#include "tst_Selections.moc"
