// Print and Save as PDF on a worker thread: a tall record is written while
// the event loop keeps turning, the PDF is the one the synchronous writer
// makes, a cancel leaves the target as it was, and in the window the popup
// tells the page, Escape cancels, a second print, save or query is refused
// and closing the window ends a save.

#include "app/AppWindows.h"
#include "app/record/RecordDocument.h"
#include "app/record/RecordJob.h"
#include "app/windows/PopupMessage.h"
#include "app/windows/Unit1.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ReplyText.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TTextView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

using namespace ReplyText;

namespace {

const char* const ScriptedAddress = "127.6.31.1";

// Text of Length characters in words, as a long description is.
std::string LongText(std::size_t Length, char Tag) {
    std::string text;
    for (int word = 0; text.size() < Length; ++word)
        text += Tag + std::to_string(word) + ' ';
    text.resize(Length);
    return text;
}

// The tall record: 20 descriptions of 32,000 characters.
QueryOutcome TallRecord() {
    QueryOutcome record;
    record.Number = "XF301274*9929";
    record.Host = "127.0.0.1";
    record.RepairNumber = "301274";
    record.Mileage = "52811";
    for (int i = 0; i < 20; ++i)
        record.Rows.push_back(
            {"S" + std::to_string(i), "T", "OP", LongText(32000, char('a' + i)), "1.00", "2.00"});
    record.Comments = {"Customer states noise"};
    return record;
}

QString QpdfProblems(const QString& Path) {
    QProcess run;
    run.start("qpdf", {"--check", Path});
    if (!run.waitForFinished(120000))
        return "qpdf did not finish";
    return run.exitCode() == 0
               ? QString()
               : QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
}

// The file's bytes without what differs from run to run: the time it was
// made.
QByteArray WithoutDate(QByteArray Pdf) {
    static const QRegularExpression date(R"(/CreationDate \(D:[^)]*\))");
    return QString::fromLatin1(Pdf).replace(date, "/CreationDate ()").toLatin1();
}

QStringList Entries(const QString& Folder) {
    return QDir(Folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

} // namespace

class TestRecordJob : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    std::unique_ptr<LoopbackServer> FScripted;
    int FFolders = 0;

    // A new empty folder for one case.
    QString Folder() {
        const QString folder = FDir.filePath(QString("case%1").arg(++FFolders));
        QDir().mkpath(folder);
        return folder;
    }

    bool Query(const std::string& Reply) {
        FScripted->SetScript(LoopbackServer::Script().ReadUntil(RequestEnd).Send(Reply).Close());
        Form1->Host->setText(ScriptedAddress);
        Form1->RONumber->setText("XF301274*9929");
        int cycles = 0;
        const QMetaObject::Connection c =
            QObject::connect(Form1, &TForm1::CycleEnded, [&] { ++cycles; });
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        const bool ended = QTest::qWaitFor([&] { return cycles == 1; }, 60000);
        QObject::disconnect(c);
        return ended;
    }

    // The window showing a tall record.
    bool ShowTallRecord() {
        Form1->show();
        Form1->activateWindow();
        if (!QTest::qWaitForWindowActive(Form1))
            return false;
        // Three times the tall record, so that the save lasts long enough
        // to be watched and cancelled.
        std::vector<std::string> descriptions;
        for (int i = 0; i < 60; ++i)
            descriptions.push_back(LongText(32000, char('a' + i % 26)));
        return Query(Record("<RONumber>301274</RONumber>" +
                            List("SAN", std::vector<std::string>(60, "412")) +
                            List("OpDescription", descriptions))) &&
               Form1->PdfButton->isEnabled();
    }

    void SaveTo(const QString& Path, int* Dialogs = nullptr) {
        DialogSeam::SetModalHandler([Path, Dialogs](QDialog& Dialog) {
            auto* files = qobject_cast<QFileDialog*>(&Dialog);
            if (!files)
                return int(QDialog::Rejected);
            if (Dialogs)
                ++*Dialogs;
            files->selectFile(Path);
            return int(QDialog::Accepted);
        });
    }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        InstallFontSubstitutions();
        FScripted = std::make_unique<LoopbackServer>(ScriptedAddress);
        QVERIFY2(FScripted->Listening(), FScripted->ListenError().c_str());
    }
    void cleanup() {
        DialogSeam::SetModalHandler({});
        DialogSeam::SetMessageBoxHandler({});
    }
    void cleanupTestCase() { FScripted.reset(); }

    // The tall record is written on the worker: the event loop turns all
    // along, the pages are told as they come, qpdf finds the file sound, and
    // it is byte for byte what the synchronous writer makes.
    void tallRecordOffTheUiThread() {
        const QString folder = Folder();
        const QString path = folder + "/tall.pdf";
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<TRecordJob> job = TRecordJob::SavePdf(TallRecord(), path.toStdString());
        qint64 firstProgress = -1, firstPage = -1;
        int lastPage = 0, pages = 0, progressCalls = 0;
        job->OnProgress = [&](int Page, int Pages) {
            if (firstProgress < 0)
                firstProgress = clock.elapsed();
            if (Page > 0 && firstPage < 0)
                firstPage = clock.elapsed();
            ++progressCalls;
            QVERIFY(Page >= lastPage);
            lastPage = Page;
            pages = Pages;
        };
        int finished = 0;
        job->OnFinished = [&] { ++finished; };
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        QVERIFY(job->Running());
        QVERIFY(job->Wait(300000));
        timer.stop();
        const qint64 took = clock.elapsed();
        QCOMPARE(finished, 1);
        QVERIFY(!job->Running());
        QVERIFY(!job->Cancelled());
        QVERIFY2(job->Error().empty(), job->Error().c_str());
        qInfo("tall record: first progress after %lld ms, first page after %lld ms, %d progress "
              "calls, %d pages, %lld ms in all, %d timer ticks",
              firstProgress, firstPage, progressCalls, pages, took, ticks);
        QVERIFY(pages > 100);
        QVERIFY(progressCalls > 2);
        QVERIFY2(ticks > 2, qPrintable(QString::number(ticks)));
        QCOMPARE(QpdfProblems(path), QString());

        const QString synchronous = folder + "/synchronous.pdf";
        std::string error;
        QVERIFY2(WriteRecordPdf(TallRecord(), synchronous.toStdString(), error), error.c_str());
        QCOMPARE(WithoutDate(FileBytes(path)), WithoutDate(FileBytes(synchronous)));
        QCOMPARE(Entries(folder), (QStringList{"synchronous.pdf", "tall.pdf"}));
    }

    // A cancel, while the pages are counted or while they are painted,
    // leaves an old file byte for byte (or no file), no temporary file, and
    // no box; it is seen within a page.
    void cancelLeavesTheTarget_data() {
        QTest::addColumn<bool>("old");
        QTest::addColumn<int>("atPage"); // 0: while counting
        QTest::newRow("over an old file, while counting") << true << 0;
        QTest::newRow("over an old file, on page 3") << true << 3;
        QTest::newRow("new path, on page 3") << false << 3;
    }
    void cancelLeavesTheTarget() {
        QFETCH(bool, old);
        QFETCH(int, atPage);
        const QString folder = Folder();
        const QString path = folder + "/record.pdf";
        const QByteArray oldBytes("%PDF-1.4 the old file\n");
        if (old)
            PutFileBytes(path, oldBytes);
        int boxes = 0;
        DialogSeam::SetMessageBoxHandler([&](const std::string&, const std::string&) { ++boxes; });
        std::unique_ptr<TRecordJob> job = TRecordJob::SavePdf(TallRecord(), path.toStdString());
        QElapsedTimer sinceCancel;
        job->OnProgress = [&](int Page, int) {
            if (Page >= atPage && !sinceCancel.isValid()) {
                job->Cancel();
                sinceCancel.start();
            }
        };
        qint64 latency = -1;
        job->OnFinished = [&] { latency = sinceCancel.isValid() ? sinceCancel.elapsed() : -1; };
        QVERIFY(job->Wait(300000));
        qInfo("cancel at page %d: ended %lld ms after the cancel", atPage, latency);
        QVERIFY(latency >= 0);
        QVERIFY(job->Cancelled());
        QVERIFY(job->Error().empty());
        QCOMPARE(boxes, 0);
        QCOMPARE(FileBytes(path), old ? oldBytes : QByteArray("<missing>"));
        QCOMPARE(Entries(folder), old ? QStringList{"record.pdf"} : QStringList{});
    }

    // A save that fails shows its box once it has ended, with the cause;
    // the window's hooks have run first.
    void failureBox() {
        const QString folder = Folder();
        std::vector<std::string> boxes;
        DialogSeam::SetMessageBoxHandler([&](const std::string& Text, const std::string& Caption) {
            boxes.push_back(Caption + ": " + Text);
        });
        std::unique_ptr<TRecordJob> job = TRecordJob::SavePdf(TallRecord(), folder.toStdString());
        bool finishedFirst = false;
        job->OnFinished = [&] { finishedFirst = boxes.empty(); };
        QVERIFY(job->Wait(60000));
        QVERIFY(finishedFirst);
        QCOMPARE(boxes.size(), std::size_t(1));
        QVERIFY2(
            boxes[0].rfind(std::string(PdfErrorCaption) + ": Cannot write " + folder.toStdString(),
                           0) == 0,
            boxes[0].c_str());
        QVERIFY(!job->Cancelled());
        QVERIFY(!job->Error().empty());
        QCOMPARE(Entries(folder), QStringList{});
    }

    // A job destroyed while it runs stops within a page and keeps nothing.
    void destroyedWhileRunning() {
        const QString folder = Folder();
        const QString path = folder + "/record.pdf";
        std::unique_ptr<TRecordJob> job = TRecordJob::SavePdf(TallRecord(), path.toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder).exists() && !Entries(folder).isEmpty(), 60000);
        QElapsedTimer took;
        took.start();
        job.reset();
        qInfo("destroyed while writing: %lld ms", took.elapsed());
        QCOMPARE(Entries(folder), QStringList{});
    }

    // In the window: the popup shows the page and takes the keyboard; the
    // buttons are off, and a second save, a print or a query is refused;
    // Escape cancels (the old file stays); the next save completes.
    void windowSave() {
        AppWindows windows;
        QVERIFY(ShowTallRecord());
        const QString folder = Folder();
        const QString path = folder + "/record.pdf";
        const QByteArray oldBytes("%PDF-1.4 the old file\n");
        PutFileBytes(path, oldBytes);
        int dialogs = 0;
        SaveTo(path, &dialogs);
        QTest::keySequence(Form1, QKeySequence(QStringLiteral("Ctrl+S")));
        QTRY_VERIFY(Form1->OutputRunning());
        QCOMPARE(dialogs, 1);
        QVERIFY(PopupMessageDlg->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(PopupMessageDlg->Message->toPlainText().contains(
                                     QRegularExpression("^Saving as PDF: page \\d+ of \\d+$")),
                                 60000);
        QVERIFY(!Form1->PdfButton->isEnabled());
        QVERIFY(!Form1->PrintButton->isEnabled());
        Form1->PdfButtonClick(Form1->PdfButton);
        Form1->PrintButtonClick(Form1->PrintButton);
        QCOMPARE(dialogs, 1);
        Form1->Button1Click(Form1->Button1);
        QVERIFY(!Form1->QueryRunning());

        QTest::keyClick(PopupMessageDlg, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->OutputRunning(), 30000);
        QVERIFY(!PopupMessageDlg->isVisible());
        QVERIFY(Form1->PdfButton->isEnabled());
        QCOMPARE(FileBytes(path), oldBytes);
        QCOMPARE(Entries(folder), QStringList{"record.pdf"});

        // Escape in the window itself cancels as well.
        Form1->PdfButtonClick(Form1->PdfButton);
        QVERIFY(Form1->OutputRunning());
        Form1->activateWindow();
        QTest::keyClick(Form1->Comments, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->OutputRunning(), 30000);
        QCOMPARE(FileBytes(path), oldBytes);

        Form1->PdfButtonClick(Form1->PdfButton);
        QTRY_VERIFY_WITH_TIMEOUT(!Form1->OutputRunning(), 300000);
        QCOMPARE(QpdfProblems(path), QString());
        QCOMPARE(Entries(folder), QStringList{"record.pdf"});
    }

    // Closing the window during a save cancels it at once: the old file
    // stays and nothing is left beside it.
    void closeDuringSave() {
        AppWindows windows;
        QVERIFY(ShowTallRecord());
        const QString folder = Folder();
        const QString path = folder + "/record.pdf";
        const QByteArray oldBytes("%PDF-1.4 the old file\n");
        PutFileBytes(path, oldBytes);
        SaveTo(path);
        Form1->PdfButtonClick(Form1->PdfButton);
        QVERIFY(Form1->OutputRunning());
        QTRY_VERIFY_WITH_TIMEOUT(Entries(folder).size() == 2, 60000);
        QElapsedTimer took;
        took.start();
        QVERIFY(Form1->close());
        qInfo("window closed during a save: %lld ms", took.elapsed());
        QVERIFY(!Form1->OutputRunning());
        QVERIFY(!PopupMessageDlg->isVisible());
        QCOMPARE(FileBytes(path), oldBytes);
        QCOMPARE(Entries(folder), QStringList{"record.pdf"});
    }
};

QTEST_MAIN(TestRecordJob)
#include "tst_RecordJob.moc"
