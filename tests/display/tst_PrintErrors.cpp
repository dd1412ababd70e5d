// Printing against a real CUPS server with a PDF queue (cups-pdf), started by
// this test on a socket and configuration of its own: a job that goes
// through comes out as a PDF file; a queue that rejects jobs, a stopped
// printer and a server that has gone each show "Print Error!" with the cause.

#include "app/exchange/QueryDocuments.h"
#include "app/record/QueryOutcome.h"
#include "app/record/RecordDocument.h"
#include "app/record/RecordJob.h"
#include "toolkit/Dialogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <functional>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString Queue = "rh-pdf";
const QString CupsPdfPpd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";

bool WriteText(const QString& Path, const QString& Text) {
    QFile f(Path);
    return f.open(QIODevice::WriteOnly) && f.write(Text.toUtf8()) == Text.toUtf8().size();
}

// A program of CUPS's against our server; false (with its output in Log)
// when it fails or does not end within 30 s.
bool Cups(const QString& Program, const QStringList& Args, QByteArray& Log) {
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(Program, Args);
    const bool ended = run.waitForFinished(30000);
    Log = run.readAll();
    if (!ended) {
        run.kill();
        run.waitForFinished(5000);
    }
    return ended && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

QueryOutcome Record() {
    QueryOutcome record;
    record.Number = "XF301274*9929";
    record.Host = "127.0.0.1";
    record.RepairNumber = "301274";
    record.Mileage = "52811";
    record.Rows.push_back({"412", "2207", "01LOFZ", "Lube, oil & filter change", "24.95", "19.50"});
    return record;
}

} // namespace

class TestPrintErrors : public QObject {
    Q_OBJECT

    QTemporaryDir FRoot;
    QString FSocket;
    QProcess FCupsd;
    QString FOutFolder;
    QString FTitle;
    bool FOutFolderMade = false;

    bool StartCupsd(QByteArray& Log) {
        FCupsd.setProcessChannelMode(QProcess::MergedChannels);
        // The server ends with the test, also when the test dies.
        FCupsd.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        FCupsd.start("/usr/sbin/cupsd", {"-f", "-c", FRoot.filePath("cupsd.conf"), "-s",
                                         FRoot.filePath("cups-files.conf")});
        if (!FCupsd.waitForStarted(10000))
            return false;
        // Up once it answers on its socket.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            if (Cups("lpstat", {"-h", FSocket, "-r"}, Log) && Log.contains("is running"))
                return true;
            if (FCupsd.state() != QProcess::Running)
                break;
            QTest::qWait(100);
        }
        Log += FCupsd.readAll();
        return false;
    }

    void StopCupsd() {
        if (FCupsd.state() == QProcess::NotRunning)
            return;
        FCupsd.terminate();
        if (!FCupsd.waitForFinished(10000)) {
            FCupsd.kill();
            FCupsd.waitForFinished(5000);
        }
    }

    // "Print..." with the dialog taken over: the printer is the queue, the
    // job titled for this test; WhileOpen runs before the dialog is
    // accepted. The boxes shown, as "Caption: Text".
    std::vector<std::string> PrintThroughTheDialog(const std::function<void()>& WhileOpen = {}) {
        std::vector<std::string> boxes;
        DialogSeam::SetMessageBoxHandler([&](const std::string& Text, const std::string& Caption) {
            boxes.push_back(Caption + ": " + Text);
        });
        DialogSeam::SetModalHandler([&](QDialog& Dialog) {
            auto* print = qobject_cast<QPrintDialog*>(&Dialog);
            if (!print)
                return int(QDialog::Rejected);
            print->printer()->setOutputFormat(QPrinter::NativeFormat);
            print->printer()->setPrinterName(Queue);
            print->printer()->setDocName(FTitle);
            if (WhileOpen)
                WhileOpen();
            return int(QDialog::Accepted);
        });
        const std::unique_ptr<TRecordJob> job = PrintRecordWithDialog(Record(), nullptr);
        if (job && !job->Wait(60000))
            boxes.push_back("the print job did not end within a minute");
        DialogSeam::SetModalHandler({});
        DialogSeam::SetMessageBoxHandler({});
        return boxes;
    }

private slots:
    void initTestCase() {
        if (!QFile::exists("/usr/sbin/cupsd") || !QFile::exists(CupsPdfPpd) ||
            !QFile::exists("/usr/lib/cups/backend/cups-pdf"))
            QSKIP("needs cups-daemon, cups-client and printer-driver-cups-pdf "
                  "(scripts/install-deps display)");
        // cups-pdf runs as root and writes into its user's home.
        if (::geteuid() != 0)
            QSKIP("cupsd with the cups-pdf backend needs root");
        QVERIFY(FRoot.isValid());
        const QString root = FRoot.path();
        for (const char* sub : {"spool", "spool/tmp", "cache", "state", "ppd", "log"})
            QVERIFY(QDir(root).mkpath(sub));
        FSocket = root + "/cups.sock";
        QVERIFY(WriteText(root + "/cupsd.conf",
                          "Listen " + FSocket +
                              "\n"
                              "Browsing No\nWebInterface No\nLogLevel info\n"
                              "DefaultAuthType None\nErrorPolicy stop-printer\n"
                              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                              "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                              "  </Limit>\n</Policy>\n"));
        QVERIFY(WriteText(root + "/cups-files.conf",
                          "ServerRoot " + root + "\nRequestRoot " + root + "/spool\nTempDir " +
                              root + "/spool/tmp\nCacheDir " + root + "/cache\nStateDir " + root +
                              "/state\nErrorLog " + root + "/log/error_log\nAccessLog " + root +
                              "/log/access_log\nPageLog " + root +
                              "/log/page_log\nServerBin /usr/lib/cups\n"
                              "DataDir /usr/share/cups\nUser lp\nGroup lp\n"
                              "SystemGroup root\nSandboxing Relaxed\n"));
        QByteArray log;
        QVERIFY2(StartCupsd(log), log.constData());
        QVERIFY2(Cups("lpadmin",
                      {"-h", FSocket, "-p", Queue, "-E", "-v", "cups-pdf:/", "-P", CupsPdfPpd},
                      log),
                 log.constData());
        // The program under test speaks to this server alone.
        qputenv("CUPS_SERVER", FSocket.toLocal8Bit());
        const passwd* user = ::getpwuid(::geteuid());
        FOutFolder = QString::fromLocal8Bit(user ? user->pw_dir : "/root") + "/PDF";
        FOutFolderMade = !QDir(FOutFolder).exists();
        FTitle = QString("rh-print-test-%1").arg(::getpid());
    }
    void cleanupTestCase() {
        StopCupsd();
        // What cups-pdf wrote for this test only.
        for (const QString& name : QDir(FOutFolder).entryList({FTitle + "*"}, QDir::Files))
            QFile::remove(FOutFolder + "/" + name);
        if (FOutFolderMade)
            QDir().rmdir(FOutFolder);
    }

    // A queue that takes the job: no box, and the PDF that cups-pdf made
    // from it holds the record.
    void jobPrinted() {
        const std::vector<std::string> boxes = PrintThroughTheDialog();
        QVERIFY2(boxes.empty(), boxes.empty() ? "" : boxes.front().c_str());
        // cups-pdf makes its PDF again through PostScript, which keeps the
        // pages but not the text: one page, once the file is complete.
        QString info;
        const auto printed = [&] {
            const QString made =
                QDir(FOutFolder).entryList({FTitle + "*.pdf"}, QDir::Files).value(0);
            if (made.isEmpty())
                return false;
            QProcess run;
            run.start("pdfinfo", {FOutFolder + "/" + made});
            if (!run.waitForFinished(30000))
                return false;
            info = QString::fromUtf8(run.readAllStandardOutput());
            return run.exitCode() == 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(printed(), 30000);
        QVERIFY2(info.contains(QRegularExpression("Pages: +1\\n")), qPrintable(info));
    }

    // A print cancelled while its pages are made sends nothing to the
    // server and shows no box.
    void cancelledBeforeSent() {
        QByteArray before;
        QVERIFY2(Cups("lpstat", {"-h", FSocket, "-W", "all", "-o", Queue}, before),
                 before.constData());
        std::vector<std::string> boxes;
        DialogSeam::SetMessageBoxHandler([&](const std::string& Text, const std::string& Caption) {
            boxes.push_back(Caption + ": " + Text);
        });
        DialogSeam::SetModalHandler([&](QDialog& Dialog) {
            auto* print = qobject_cast<QPrintDialog*>(&Dialog);
            if (!print)
                return int(QDialog::Rejected);
            print->printer()->setOutputFormat(QPrinter::NativeFormat);
            print->printer()->setPrinterName(Queue);
            print->printer()->setDocName(FTitle + "-cancelled");
            return int(QDialog::Accepted);
        });
        const std::unique_ptr<TRecordJob> job = PrintRecordWithDialog(Record(), nullptr);
        QVERIFY(job);
        job->Cancel();
        QVERIFY(job->Wait(30000));
        DialogSeam::SetModalHandler({});
        DialogSeam::SetMessageBoxHandler({});
        QVERIFY(job->Cancelled());
        QVERIFY2(boxes.empty(), boxes.empty() ? "" : boxes.front().c_str());
        QByteArray after;
        QVERIFY2(Cups("lpstat", {"-h", FSocket, "-W", "all", "-o", Queue}, after),
                 after.constData());
        QCOMPARE(after, before);
    }

    // A print cancelled after its job reached the server (held there, so
    // that it waits) is cancelled at the server: nothing comes out, no box.
    void cancelledAfterSent() {
        std::vector<std::string> boxes;
        DialogSeam::SetMessageBoxHandler([&](const std::string& Text, const std::string& Caption) {
            boxes.push_back(Caption + ": " + Text);
        });
        const QString title = FTitle + "-held";
        DialogSeam::SetModalHandler([&](QDialog& Dialog) {
            auto* print = qobject_cast<QPrintDialog*>(&Dialog);
            if (!print)
                return int(QDialog::Rejected);
            print->printer()->setOutputFormat(QPrinter::NativeFormat);
            print->printer()->setPrinterName(Queue);
            print->printer()->setDocName(title);
            // The CUPS options Qt's dialog hands over.
            print->printer()->printEngine()->setProperty(
                QPrintEngine::PrintEnginePropertyKey(0xfe00),
                QStringList{"job-hold-until", "indefinite"});
            return int(QDialog::Accepted);
        });
        const std::unique_ptr<TRecordJob> job = PrintRecordWithDialog(Record(), nullptr);
        QVERIFY(job);
        QByteArray held;
        QTRY_VERIFY_WITH_TIMEOUT(Cups("lpstat", {"-h", FSocket, "-o", Queue}, held) &&
                                     held.contains(Queue.toUtf8() + "-"),
                                 20000);
        QVERIFY(job->Running());
        job->Cancel();
        QElapsedTimer took;
        took.start();
        QVERIFY(job->Wait(10000));
        qInfo("cancelled at the server %lld ms after the cancel", took.elapsed());
        DialogSeam::SetModalHandler({});
        DialogSeam::SetMessageBoxHandler({});
        QVERIFY(job->Cancelled());
        QVERIFY2(boxes.empty(), boxes.empty() ? "" : boxes.front().c_str());
        QByteArray pending;
        QVERIFY2(Cups("lpstat", {"-h", FSocket, "-o", Queue}, pending), pending.constData());
        QCOMPARE(pending, QByteArray());
        QVERIFY(QDir(FOutFolder).entryList({title + "*"}, QDir::Files).isEmpty());
    }

    // Each refusal is a "Print Error!" box naming the cause; the last row
    // ends the server.
    void refused_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("cause");
        QTest::newRow("queue rejects jobs") << "reject"
                                            << "refuses jobs";
        QTest::newRow("printer stopped") << "disable"
                                         << "is stopped";
        QTest::newRow("server gone") << "stop server"
                                     << "cannot be";
    }
    void refused() {
        QFETCH(QString, how);
        QFETCH(QString, cause);
        QByteArray log;
        if (how == "reject")
            QVERIFY2(Cups("cupsreject", {"-h", FSocket, "-r", "Out of paper", Queue}, log),
                     log.constData());
        if (how == "disable") {
            QVERIFY2(Cups("cupsaccept", {"-h", FSocket, Queue}, log), log.constData());
            QVERIFY2(Cups("cupsdisable", {"-h", FSocket, "-r", "Jammed", Queue}, log),
                     log.constData());
        }
        QElapsedTimer took;
        took.start();
        // The server goes while the dialog is open.
        const std::vector<std::string> boxes = PrintThroughTheDialog([&] {
            if (how == "stop server")
                StopCupsd();
        });
        QCOMPARE(boxes.size(), std::size_t(1));
        QVERIFY2(boxes[0].rfind("Print Error!: ", 0) == 0, boxes[0].c_str());
        QVERIFY2(boxes[0].find(cause.toStdString()) != std::string::npos, boxes[0].c_str());
        if (how == "reject")
            QVERIFY2(boxes[0].find("Out of paper") != std::string::npos, boxes[0].c_str());
        if (how == "disable")
            QVERIFY2(boxes[0].find("Jammed") != std::string::npos, boxes[0].c_str());
        // A refusal is told at once, never after the server's time limits.
        QVERIFY2(took.elapsed() < 15000, qPrintable(QString::number(took.elapsed())));
    }
};

QTEST_MAIN(TestPrintErrors)
#include "tst_PrintErrors.moc"
