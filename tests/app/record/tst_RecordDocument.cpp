// The printed record: PDF files read back as text with pdftotext (Debian's
// poppler-utils) and checked with qpdf, from the document code, from the
// window's "Print..." and "Save as PDF..." (their dialogs taken over by the
// dialog seam) and from query mode's --pdf; written only to regular files
// or new paths, on a real tmpfs filled up in a mount namespace of the test's
// own.

#include "app/AppWindows.h"
#include "app/QueryMode.h"
#include "app/exchange/QueryDocuments.h"
#include "app/record/RecordDocument.h"
#include "app/record/RecordJob.h"
#include "app/windows/Unit1.h"
#include "tests/support/FileBytes.h"
#include "tests/support/HostProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PrivateTmpfs.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ReplyText.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"

#include "toolkit/TTextView.h"
#include <QDateTime>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocalServer>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace ReplyText;

namespace {

QString KeyboardState(QWidget* Window) {
    const QWindow* focus = QGuiApplication::focusWindow();
    const QWidget* active = QApplication::activeWindow();
    return QStringLiteral("focus window %1, active window %2 (%3), print button %4")
        .arg(focus ? focus->title() : QStringLiteral("none"),
             active ? active->objectName() : QStringLiteral("none"),
             active == Window ? QStringLiteral("this one") : QStringLiteral("another"),
             Window->findChild<QPushButton*>(QStringLiteral("PrintButton"))->isEnabled()
                 ? QStringLiteral("enabled")
                 : QStringLiteral("disabled"));
}

// Gives Window the keyboard once every activation already on its way has
// been delivered, so that a late one cannot take it away again.
bool HoldsKeyboard(QWidget* Window) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        QCoreApplication::processEvents();
        if (QGuiApplication::focusWindow() == Window->windowHandle()) {
            QTest::qWait(50);
            if (QGuiApplication::focusWindow() == Window->windowHandle())
                return true;
        }
        Window->activateWindow();
        (void)QTest::qWaitForWindowActive(Window, 500);
    }
    qWarning("%s", qPrintable(KeyboardState(Window)));
    return false;
}

// Made before main: a user namespace wants a process of one thread.
PrivateTmpfs Tmpfs(8 * 1024 * 1024);

const char* const ScriptedAddress = "127.6.22.1";
const char* const RealHostAddress = "127.6.22.2";

// The text of a PDF file (one page, or all when Page is 0) in the order it was
// drawn, every run of white space as one blank.
QString PdfText(const QString& Path, int Page = 0) {
    QStringList args{"-raw", "-enc", "UTF-8"};
    if (Page > 0)
        args << "-f" << QString::number(Page) << "-l" << QString::number(Page);
    args << Path << "-";
    QProcess run;
    run.start("pdftotext", args);
    if (!run.waitForFinished(60000) || run.exitCode() != 0)
        return QStringLiteral("pdftotext failed: ") + run.readAllStandardError();
    return QString::fromUtf8(run.readAllStandardOutput()).simplified();
}

int PdfPages(const QString& Path) {
    QProcess run;
    run.start("pdfinfo", {Path});
    if (!run.waitForFinished(60000))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression("^Pages:\\s+(\\d+)", QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(run.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// qpdf's verdict on the file's structure: empty when sound.
QString QpdfProblems(const QString& Path) {
    QProcess run;
    run.start("qpdf", {"--check", Path});
    if (!run.waitForFinished(60000))
        return "qpdf did not finish";
    return run.exitCode() == 0
               ? QString()
               : QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
}

// Every word of the file whose box leaves the page's printable area (the
// PDF's margins), as "page: word"; pdftotext -bbox gives the boxes.
QStringList WordsOutsideTheArea(const QString& Path, double MarginPt) {
    QProcess run;
    run.start("pdftotext", {"-bbox", Path, "-"});
    if (!run.waitForFinished(120000))
        return {"pdftotext did not finish"};
    const QString html = QString::fromUtf8(run.readAllStandardOutput());
    static const QRegularExpression page(R"re(<page width="([\d.]+)" height="([\d.]+)">)re");
    static const QRegularExpression word(
        R"re(<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">([^<]*)</word>)re");
    QStringList outside;
    int at = 0, number = 0;
    double width = 0, height = 0;
    for (;;) {
        const QRegularExpressionMatch p = page.match(html, at);
        const QRegularExpressionMatch w = word.match(html, at);
        if (p.hasMatch() && (!w.hasMatch() || p.capturedStart() < w.capturedStart())) {
            ++number;
            width = p.captured(1).toDouble();
            height = p.captured(2).toDouble();
            at = int(p.capturedEnd());
            continue;
        }
        if (!w.hasMatch())
            break;
        // A glyph's box may reach a little past the line it sits on.
        const double slack = 2;
        if (w.captured(1).toDouble() < MarginPt - slack ||
            w.captured(2).toDouble() < MarginPt - slack ||
            w.captured(3).toDouble() > width - MarginPt + slack ||
            w.captured(4).toDouble() > height - MarginPt + slack)
            outside << QString("%1: %2").arg(number).arg(w.captured(5));
        at = int(w.capturedEnd());
    }
    return outside;
}

// The type bits of Path, or 0 when it is missing.
mode_t TypeOf(const QString& Path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

QString HeaderRow() {
    QStringList headers;
    for (const char* header : DetailGridHeaders)
        headers << header;
    return headers.join(' ');
}

// A record of Rows grid rows; every fifth has a description long enough to
// wrap over several lines, ending in "end<row>".
QueryOutcome LongRecord(int Rows) {
    QueryOutcome record;
    record.Number = "XF301274*9929";
    record.Host = "127.0.0.1";
    record.QueryTime = QDateTime(QDate(2026, 12, 15), QTime(14, 30, 5)).toMSecsSinceEpoch();
    record.RepairNumber = "301274";
    record.DateOpened = "06-10-2005";
    record.DateClosed = "06-13-2005";
    record.Mileage = "52811";
    for (int i = 0; i < Rows; ++i) {
        const std::string n = QString::asprintf("%03d", i).toStdString();
        std::string description = "Work" + n;
        if (i % 5 == 0)
            for (int w = 0; w < 40; ++w)
                description += " word" + std::to_string(w);
        description += " end" + n;
        record.Rows.push_back({"S" + n, "T" + n, "OP" + n, description, n + ".95", n + ".50"});
    }
    record.Rows.push_back({"", "", "", "", "", ""}); // the grid's empty bottom row
    record.Comments = {"Customer states noise", "Second comment line"};
    return record;
}

} // namespace

class TestRecordDocument : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QTemporaryDir FHome;
    std::unique_ptr<LoopbackServer> FScripted;
    HostProcess FHost;

    QString Path(const QString& Name) const { return FDir.filePath(Name); }

    // The real host, started once for the tests that run the program.
    bool HostUp() {
        return FHost.Process.state() == QProcess::Running || FHost.Start(RealHostAddress);
    }

    // The window after one query against the scripted host answering Reply.
    bool Query(const std::string& Reply, const QString& Number = "XF301274*9929") {
        FScripted->SetScript(LoopbackServer::Script().ReadUntil(RequestEnd).Send(Reply).Close());
        Form1->Host->setText(ScriptedAddress);
        Form1->RONumber->setText(Number);
        int cycles = 0;
        const QMetaObject::Connection c =
            QObject::connect(Form1, &TForm1::CycleEnded, [&] { ++cycles; });
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        const bool ended = QTest::qWaitFor([&] { return cycles == 1; }, 30000);
        QObject::disconnect(c);
        return ended;
    }

private slots:
    void initTestCase() {
        QVERIFY(FDir.isValid());
        QVERIFY(FHome.isValid());
        QVERIFY(MakeIsolatedHome(FHome.path()));
        InstallFontSubstitutions();
        DialogSeam::SetMessageBoxHandler([](const std::string& Text, const std::string& Caption) {
            qWarning("box %s: %s", Caption.c_str(), Text.c_str());
        });
        FScripted = std::make_unique<LoopbackServer>(ScriptedAddress);
        QVERIFY2(FScripted->Listening(), FScripted->ListenError().c_str());
    }
    void cleanupTestCase() {
        DialogSeam::SetMessageBoxHandler({});
        DialogSeam::SetModalHandler({});
        FScripted.reset();
        FHost.Stop();
    }

    // Every row on the page it starts on, whole; the header row and "Page n
    // of m" on every page; the title, the query and the values on the first.
    void severalPages() {
        const QueryOutcome record = LongRecord(150);
        const QString file = Path("several.pdf");
        std::string error;
        QVERIFY2(WriteRecordPdf(record, file.toStdString(), error), error.c_str());
        const int pages = PdfPages(file);
        QVERIFY2(pages >= 4, qPrintable(QString::number(pages)));

        const QString first = PdfText(file, 1);
        QVERIFY2(first.startsWith("Repair History Repair History ID Number: XF301274*9929 Host: "
                                  "127.0.0.1 Queried: 2026-12-15 14:30:05"),
                 qPrintable(first.left(300)));
        QVERIFY(first.contains("Repair Order Number: 301274 Date Opened: 06-10-2005 Date Closed: "
                               "06-13-2005 Mileage: 52811"));

        std::vector<int> pageOfRow(150, 0);
        for (int page = 1; page <= pages; ++page) {
            const QString text = PdfText(file, page);
            QVERIFY2(text.contains(QString("Page %1 of %2").arg(page).arg(pages)),
                     qPrintable(text.right(100)));
            for (int i = 0; i < 150; ++i) {
                const QString n = QString::asprintf("%03d", i);
                const QString start = "S" + n + " T" + n + " OP" + n + " Work" + n;
                if (!text.contains(start))
                    continue;
                QVERIFY2(pageOfRow[i] == 0, qPrintable("row " + n + " twice"));
                pageOfRow[i] = page;
                // The whole row on this page: its wrapped description's end and
                // the amounts drawn after it.
                QVERIFY2(text.contains(" end" + n + " " + n + ".95 " + n + ".50"),
                         qPrintable("row " + n + " cut on page " + QString::number(page)));
            }
            if (page < pages || pageOfRow.back() == page)
                QVERIFY2(text.contains(HeaderRow()), qPrintable(QString::number(page)));
        }
        for (int i = 0; i < 150; ++i)
            QVERIFY2(pageOfRow[i] > 0, qPrintable(QString::number(i)));
        QVERIFY(std::is_sorted(pageOfRow.begin(), pageOfRow.end()));
        const QString last = PdfText(file, pages);
        QVERIFY(last.contains("Comments: Customer states noise Second comment line"));
    }

    // A cell taller than a page is the one thing cut: in whole lines, over
    // as many pages as it takes, the header row above each part.
    void cellTallerThanAPage() {
        QueryOutcome record = LongRecord(2);
        std::string tall;
        for (int line = 0; line < 150; ++line)
            tall += "Line" + std::to_string(line) + "\n";
        record.Rows.SetCell(1, 3, tall + "end001");
        const QString file = Path("tall.pdf");
        std::string error;
        QVERIFY2(WriteRecordPdf(record, file.toStdString(), error), error.c_str());
        const int pages = PdfPages(file);
        QVERIFY(pages >= 3);
        const QString all = PdfText(file);
        for (int line = 0; line < 150; ++line)
            QVERIFY2(all.contains(QString(" Line%1 ").arg(line)),
                     qPrintable(QString::number(line)));
        for (int page = 2; page <= pages; ++page)
            QVERIFY(PdfText(file, page).contains(HeaderRow()));
    }

    // Greek, CJK and emoji come out as the same text (fonts-dejavu-core,
    // fonts-wqy-microhei and fonts-symbola give their glyphs). Emoji above
    // the Basic Multilingual Plane are drawn from Symbola, but Qt's PDF writer
    // gives them no text: they read back as nothing.
    void nonLatinText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("readBack");
        QTest::addColumn<QString>("font");
        QTest::newRow("Greek") << "Αλλαγή λαδιών και φίλτρου"
                               << "Αλλαγή λαδιών και φίλτρου"
                               << "DejaVuSans";
        QTest::newRow("CJK") << "更换机油和滤清器 オイル交換"
                             << "更换机油和滤清器 オイル交換"
                             << "WenQuanYiMicroHei";
        QTest::newRow("BMP symbols") << "☺ ✂ ⚠ №"
                                     << "☺ ✂ ⚠ №"
                                     << "DejaVuSans";
        QTest::newRow("emoji") << "x🔧🚗y"
                               << "x y"
                               << "Symbola";
        QTest::newRow("mixed") << "Ölwechsel – Ελληνικά 漢字 🔧 fine"
                               << "Ölwechsel – Ελληνικά 漢字 fine"
                               << "Symbola";
    }
    void nonLatinText() {
        QFETCH(QString, text);
        QFETCH(QString, readBack);
        QFETCH(QString, font);
        QueryOutcome record = LongRecord(1);
        record.Rows.SetCell(0, 3, text.toStdString());
        record.Comments = {text.toStdString()};
        record.Mileage = text.toStdString();
        const QString file = Path("non-latin.pdf");
        std::string error;
        QVERIFY2(WriteRecordPdf(record, file.toStdString(), error), error.c_str());
        const QString read = PdfText(file);
        QVERIFY2(read.contains("Mileage: " + readBack), qPrintable(read));
        QVERIFY2(read.contains("OP000 " + readBack + " 000.95"), qPrintable(read));
        QVERIFY2(read.contains("Comments: " + readBack), qPrintable(read));
        QProcess fonts;
        fonts.start("pdffonts", {file});
        QVERIFY(fonts.waitForFinished(60000));
        QVERIFY2(fonts.readAllStandardOutput().contains(font.toLatin1()), qPrintable(font));
    }

    // The file is replaced in one step; one that cannot be written is an
    // error, and what was there stays.
    void fileWrittenWhole() {
        const QString file = Path("kept.pdf");
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        std::string error;
        QVERIFY(!WriteRecordPdf(LongRecord(1), Path("missing/folder/x.pdf").toStdString(), error));
        QVERIFY(error.find("missing/folder/x.pdf") != std::string::npos);
        QVERIFY2(WriteRecordPdf(LongRecord(1), file.toStdString(), error), error.c_str());
        QVERIFY(PdfText(file).contains("S000"));
        const QStringList left = QDir(FDir.path()).entryList({"kept.pdf*"}, QDir::Files);
        QCOMPARE(left, QStringList{"kept.pdf"});
    }

    // The paper is the one LC_PAPER names (C and POSIX: A4).
    void paperFromTheLocale() {
        const QString file = Path("paper.pdf");
        std::string error;
        QVERIFY2(WriteRecordPdf(LongRecord(1), file.toStdString(), error), error.c_str());
        QProcess run;
        run.start("pdfinfo", {file});
        QVERIFY(run.waitForFinished(60000));
        const QString info = QString::fromUtf8(run.readAllStandardOutput());
        const QSizeF points = LocalePageSize().size(QPageSize::Point);
        QVERIFY2(
            info.contains(QRegularExpression(QString("Page size: +%1(\\.\\d+)? x %2(\\.\\d+)? pts")
                                                 .arg(int(points.width()))
                                                 .arg(int(points.height())))),
            qPrintable(info));
        if (qEnvironmentVariable("LC_ALL") == "C" || qEnvironmentVariable("LC_PAPER") == "C")
            QCOMPARE(LocalePageSize().id(), QPageSize::A4);
    }

    // The buttons: in place without moving anything, in the tab order after
    // "View XML Packets...", enabled only while a record is shown; "Print..."
    // (Ctrl+P) and "Save as PDF..." (Ctrl+S) through their dialogs.
    void windowButtons() {
        AppWindows windows;
        QCOMPARE(Form1->PrintButton->geometry(), QRect(440, 200, 121, 25));
        QCOMPARE(Form1->PdfButton->geometry(), QRect(566, 200, 121, 25));
        QCOMPARE(Form1->PrintButton->text(), QString("Print..."));
        QCOMPARE(Form1->PdfButton->text(), QString("Save as PDF..."));
        for (QWidget* child : Form1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            for (QPushButton* button : {Form1->PrintButton, Form1->PdfButton})
                if (child != button)
                    QVERIFY2(!child->geometry().intersects(button->geometry()),
                             qPrintable(child->objectName()));
        QVERIFY(!Form1->PrintButton->isEnabled());
        QVERIFY(!Form1->PdfButton->isEnabled());

        Form1->show();
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        const std::string reply = Record(
            "<RONumber>301274</RONumber><Mileage>52811</Mileage>" + List("SAN", {"412", "413"}) +
            List("OpDescription", {"Oil change", "Brakes"}) + List("Comments", {"Noted"}));
        QVERIFY(Query(reply));
        QVERIFY(Form1->PrintButton->isEnabled());
        QVERIFY(Form1->PdfButton->isEnabled());

        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        Form1->Comments->setFocus();
        QStringList seen;
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget());
            seen << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(seen, (QStringList{"Button2", "PrintButton", "PdfButton", "SettingsButton",
                                    "RONumber"}));

        // Save as PDF: the file dialog offers a name from the number.
        const QString saved = Path("saved.pdf");
        QString offered;
        DialogSeam::SetModalHandler([&](QDialog& Dialog) {
            auto* files = qobject_cast<QFileDialog*>(&Dialog);
            if (!files)
                return int(QDialog::Rejected);
            files->show();
            offered = files->selectedFiles().value(0);
            files->hide();
            files->selectFile(saved);
            return int(QDialog::Accepted);
        });
        // What the user typed after the query is not what was queried.
        Form1->RONumber->setText("OTHER");
        // A button's shortcut shows it pressed for a moment, then clicks.
        QTest::keySequence(Form1, QKeySequence(QStringLiteral("Ctrl+S")));
        QTRY_VERIFY(!offered.isEmpty());
        QTRY_VERIFY(!Form1->OutputRunning());
        QVERIFY2(offered.endsWith("/repair-history-XF301274_9929.pdf"), qPrintable(offered));
        QString text = PdfText(saved);
        QVERIFY2(text.contains("Repair History ID Number: XF301274*9929 Host: 127.6.22.1"),
                 qPrintable(text));
        QVERIFY(text.contains("412 Oil change 413 Brakes Comments: Noted Page 1 of 1"));

        // Print: the print dialog's printer, set to a PDF file.
        const QString printed = Path("printed.pdf");
        int dialogs = 0;
        DialogSeam::SetModalHandler([&](QDialog& Dialog) {
            auto* print = qobject_cast<QPrintDialog*>(&Dialog);
            if (!print)
                return int(QDialog::Rejected);
            ++dialogs;
            print->printer()->setOutputFormat(QPrinter::PdfFormat);
            print->printer()->setOutputFileName(printed);
            return int(QDialog::Accepted);
        });
        // The file dialog and the popup shown a moment ago may still have
        // their activation on the way, and the window's shortcuts need it.
        QVERIFY(HoldsKeyboard(Form1));
        QTest::keyClick(Form1, Qt::Key_P, Qt::ControlModifier);
        // The first print loads the print module and CUPS: slow on a cold disk.
        QTRY_VERIFY2_WITH_TIMEOUT(dialogs == 1, qPrintable(KeyboardState(Form1)), 30000);
        QTRY_VERIFY(!Form1->OutputRunning());
        text = PdfText(printed);
        QVERIFY2(text.contains("Repair History ID Number: XF301274*9929"), qPrintable(text));
        QVERIFY(text.contains("Repair Order Number: 301274"));
        QVERIFY(text.contains("Page 1 of 1"));

        // A cancelled dialog prints nothing.
        QFile::remove(printed);
        DialogSeam::SetModalHandler([&](QDialog&) { return int(QDialog::Rejected); });
        QTest::mouseClick(Form1->PrintButton, Qt::LeftButton);
        QVERIFY(!QFile::exists(printed));

        // A query that shows no record leaves both off.
        QVERIFY(Query(Http(Reply("Connection", "0", "") + Reply("T1G1", "0", ""))));
        QVERIFY(!Form1->PrintButton->isEnabled());
        QVERIFY(!Form1->PdfButton->isEnabled());
        int unexpected = 0;
        DialogSeam::SetModalHandler([&](QDialog&) {
            ++unexpected;
            return int(QDialog::Rejected);
        });
        QTest::keyClick(Form1, Qt::Key_P, Qt::ControlModifier);
        QTest::keySequence(Form1, QKeySequence(QStringLiteral("Ctrl+S")));
        QTest::qWait(300);
        QCOMPARE(unexpected, 0);
        DialogSeam::SetModalHandler({});
    }

    // A cell many pages tall is drawn page by page: every line once, at its
    // place, nothing outside the printable area; a comment line of 345,000
    // characters without a break is broken anywhere, every character kept.
    void tallCellsDrawnPageByPage_data() {
        QTest::addColumn<QString>("shape");
        QTest::newRow("one line without breaks, in the comments") << "comment";
        QTest::newRow("a description of many lines") << "lines";
        QTest::newRow("a description of words") << "words";
    }
    void tallCellsDrawnPageByPage() {
        QFETCH(QString, shape);
        QueryOutcome record = LongRecord(2);
        std::string expected;
        if (shape == "comment") {
            // Numbered pieces, so that a lost or repeated piece shows.
            for (int i = 0; expected.size() < 345000; ++i)
                expected += "n" + std::to_string(i) + "|";
            record.Comments = {"First", expected};
        } else {
            for (int i = 0; expected.size() < 32767; ++i)
                expected += shape == "lines" ? "Line" + std::to_string(i) + "\n"
                                             : "word" + std::to_string(i) + " ";
            record.Rows.SetCell(1, 3, expected);
        }
        const QString file = Path("tall-" + shape + ".pdf");
        std::string error;
        QVERIFY2(WriteRecordPdf(record, file.toStdString(), error), error.c_str());
        QCOMPARE(QpdfProblems(file), QString());
        QCOMPARE(WordsOutsideTheArea(file, 15 * 72 / 25.4), QStringList());

        QString all = PdfText(file);
        QString want = QString::fromStdString(expected).simplified();
        if (shape == "comment") {
            // Broken anywhere: the pieces join again without the breaks.
            const qsizetype from = all.indexOf("First ") + 6;
            all = all.mid(from);
            all.remove(QRegularExpression("Page \\d+ of \\d+"));
            all.remove(' ');
            QCOMPARE(all.size(), want.size());
            QVERIFY(all == want);
        } else {
            // The row's other cells (drawn with its first lines), the foot
            // and the header row sit between the parts of the tall cell.
            all.remove(" 001.95 001.50");
            all.remove(QRegularExpression(" Page \\d+ of \\d+ " +
                                          QRegularExpression::escape(HeaderRow())));
            QVERIFY2(all.contains("OP001 " + want + " Comments:"), qPrintable(all.left(3000)));
        }
    }

    // Only a regular file or a new path is written: a FIFO, a device, a
    // socket or a folder is refused before anything is written, and is left
    // as it was; --pdf then ends with exit 1 and the cause.
    void refusesWhatIsNotAFile_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("cause");
        QTest::newRow("FIFO") << "fifo"
                              << "it is a FIFO (named pipe)";
        QTest::newRow("/dev/null") << "/dev/null"
                                   << "it is a device";
        QTest::newRow("/dev/full") << "/dev/full"
                                   << "it is a device";
        QTest::newRow("socket") << "socket"
                                << "it is a socket";
        QTest::newRow("folder") << "folder"
                                << "it is a folder";
    }
    void refusesWhatIsNotAFile() {
        QFETCH(QString, target);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        const QString path = target.startsWith('/') ? target : dir.filePath(target);
        QLocalServer server;
        if (target == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        if (target == "socket")
            QVERIFY(server.listen(path));
        if (target == "folder")
            QVERIFY(QDir(dir.path()).mkdir(target));
        const mode_t type = TypeOf(path);
        std::string error;
        QVERIFY(!WriteRecordPdf(LongRecord(3), path.toStdString(), error));
        QCOMPARE(QString::fromStdString(error), "Cannot write " + path + ": " + cause);
        QCOMPARE(TypeOf(path), type);

        QVERIFY2(HostUp(), FHost.Log.constData());
        const ProgramRun run =
            RunProgram(QStringLiteral(RH_BIN_DIR "/repair-history"),
                       {"--host", RealHostAddress, "--query", "XF301274*9929", "--pdf", path},
                       IsolatedEnvironment(FHome.path()));
        QCOMPARE(run.ExitCode, 1);
        QVERIFY2(WithoutWarnings(run.Err).contains(
                     ("repair-history: Cannot write " + path + ": " + cause).toUtf8()),
                 run.Err.constData());
        QCOMPARE(TypeOf(path), type);
        QCOMPARE(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .size(),
            target.startsWith('/') ? 0 : 1);
    }

    // A full file system, for Save as PDF, "Print to File" and --pdf: an
    // error naming the cause (exit 1; "Print Error!" in the window), the old
    // file byte for byte, no new or temporary file; with room, a sound PDF.
    void fullFileSystem_data() {
        QTest::addColumn<QString>("way"); // write, print, query
        QTest::addColumn<int>("free");
        QTest::addColumn<bool>("old");
        for (const char* way : {"write", "print", "query"}) {
            QTest::addRow("%s, none free", way) << way << 0 << false;
            QTest::addRow("%s, 16 KiB free, over an old file", way) << way << 16 * 1024 << true;
            QTest::addRow("%s, room enough", way) << way << 4 * 1024 * 1024 << true;
        }
    }
    void fullFileSystem() {
        if (!Tmpfs.Mounted())
            QSKIP(("no private tmpfs: " + Tmpfs.Why()).c_str());
        QFETCH(QString, way);
        QFETCH(int, free);
        QFETCH(bool, old);
        const QString folder = QString::fromStdString(Tmpfs.Folder());
        const QString file = folder + "/record.pdf";
        QFile::remove(file);
        std::string error;
        QVERIFY2(Tmpfs.LeaveFree(0, error), error.c_str());
        const QByteArray oldBytes(100000, 'o');
        if (old) {
            QVERIFY2(Tmpfs.LeaveFree(std::size_t(oldBytes.size()) + 65536, error), error.c_str());
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(oldBytes) == oldBytes.size());
        }
        QVERIFY2(Tmpfs.LeaveFree(std::size_t(free), error), error.c_str());
        const bool room = free >= 1024 * 1024;
        const QueryOutcome record = LongRecord(400);
        bool written = false;
        if (way == "write") {
            written = WriteRecordPdf(record, file.toStdString(), error);
        } else if (way == "print") {
            std::vector<std::string> boxes;
            DialogSeam::SetMessageBoxHandler(
                [&](const std::string& Text, const std::string& Caption) {
                    boxes.push_back(Caption + ": " + Text);
                });
            DialogSeam::SetModalHandler([&](QDialog& Dialog) {
                auto* print = qobject_cast<QPrintDialog*>(&Dialog);
                if (!print)
                    return int(QDialog::Rejected);
                print->printer()->setOutputFormat(QPrinter::PdfFormat);
                print->printer()->setOutputFileName(file);
                return int(QDialog::Accepted);
            });
            const std::unique_ptr<TRecordJob> job = PrintRecordWithDialog(record, nullptr);
            QVERIFY(job && job->Wait(60000));
            DialogSeam::SetModalHandler({});
            DialogSeam::SetMessageBoxHandler({});
            written = boxes.empty();
            error = boxes.empty() ? std::string() : boxes.front();
            if (!written)
                QVERIFY2(boxes.front().rfind(std::string(PrintErrorCaption) + ": ", 0) == 0,
                         boxes.front().c_str());
        } else {
            QVERIFY2(HostUp(), FHost.Log.constData());
            const ProgramRun run =
                RunProgram(QStringLiteral(RH_BIN_DIR "/repair-history"),
                           {"--host", RealHostAddress, "--query", "XF301274*9929", "--pdf", file},
                           IsolatedEnvironment(FHome.path()));
            written = run.ExitCode == 0;
            error = WithoutWarnings(run.Err).toStdString();
            if (!written)
                QCOMPARE(run.ExitCode, 1);
        }
        QCOMPARE(written, room);
        if (room) {
            QCOMPARE(QpdfProblems(file), QString());
        } else {
            QVERIFY2(error.find("Cannot write " + file.toStdString() +
                                ": No space left on device") != std::string::npos,
                     error.c_str());
            QCOMPARE(FileBytes(file), old ? oldBytes : QByteArray("<missing>"));
        }
        QStringList left =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.removeAll(".filler");
        QCOMPARE(left, old || room ? QStringList{"record.pdf"} : QStringList{});
        QVERIFY2(Tmpfs.LeaveFree(0, error), error.c_str());
        QFile::remove(file);
    }

    // --pdf writes the same document without a display; no record, no file.
    void queryModePdf() {
        QVERIFY2(HostUp(), FHost.Log.constData());
        const QString file = Path("query.pdf");
        const ProgramRun run =
            RunProgram(QStringLiteral(RH_BIN_DIR "/repair-history"),
                       {"--host", RealHostAddress, "--query", "XF301274*9929", "--pdf", file},
                       IsolatedEnvironment(FHome.path()));
        QVERIFY2(run.ExitCode == 0, run.Err.constData());
        const QString text = PdfText(file);
        QVERIFY2(text.startsWith("Repair History Repair History ID Number: XF301274*9929 Host: " +
                                 QString(RealHostAddress)),
                 qPrintable(text));
        QVERIFY(text.contains("Repair Order Number: 301274"));
        QVERIFY(text.contains("412 2207 01LOFZ Lube, oil & filter change 24.95 19.50"));

        const QString none = Path("none.pdf");
        const ProgramRun missing =
            RunProgram(QStringLiteral(RH_BIN_DIR "/repair-history"),
                       {"--host", RealHostAddress, "--query", "NOSUCH", "--pdf", none},
                       IsolatedEnvironment(FHome.path()));
        QCOMPARE(missing.ExitCode, 7);
        QVERIFY(!QFile::exists(none));

        const ProgramRun unwritable = RunProgram(
            QStringLiteral(RH_BIN_DIR "/repair-history"),
            {"--host", RealHostAddress, "--query", "XF301274*9929", "--pdf", Path("no/such/x.pdf")},
            IsolatedEnvironment(FHome.path()));
        QCOMPARE(unwritable.ExitCode, 1);
        QVERIFY2(WithoutWarnings(unwritable.Err).startsWith("repair-history: Cannot write "),
                 unwritable.Err.constData());
    }
};

QTEST_MAIN(TestRecordDocument)
#include "tst_RecordDocument.moc"
