#include "app/windows/Unit2.h"
#include "net/THTTPControl.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Fonts.h"
#include "toolkit/TFindBar.h"
#include "toolkit/TTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFocusFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <string>
#include <sys/stat.h>

class TestTXMLViewDlg : public QObject {
    Q_OBJECT

    static void Open(TXMLViewDlg& Dlg) {
        // Modal as Button2 shows it, but without a nested loop of its own.
        Dlg.setWindowModality(Qt::ApplicationModal);
        Dlg.show();
        Dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&Dlg));
    }

private slots:
    void initTestCase() { InstallFontSubstitutions(); }

    void design() {
        TXMLViewDlg dlg;
        QCOMPARE(dlg.windowTitle(), QString("XML Packet View..."));
        QCOMPARE(dlg.size(), QSize(792, 741));
        // Resizable: the designed size is the default.
        QCOMPARE(dlg.minimumSize(), QSize(TXMLViewDlg::MinimumWidth, TXMLViewDlg::MinimumHeight));
        QVERIFY(dlg.maximumSize().width() > 792 && dlg.maximumSize().height() > 741);
        QVERIFY(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));

        auto memo = dlg.findChild<TTextView*>("Memo");
        QVERIFY(memo);
        QCOMPARE(memo->geometry(), QRect(1, 1, 790, 694));
        QCOMPARE(memo->font().family(), QString("Courier New"));
        QCOMPARE(memo->font().pixelSize(), 13);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(memo->Wrap());
        QVERIFY(!memo->ReadOnly());
        QCOMPARE(memo->PlainText(), QString("Memo"));

        auto ok = dlg.findChild<QPushButton*>("OKBtn");
        QVERIFY(ok);
        QCOMPARE(ok->geometry(), QRect(358, 706, 75, 25));
        QCOMPARE(ok->text(), QString("OK"));
        QVERIFY(ok->isDefault());

        auto save = dlg.findChild<QPushButton*>("SaveBtn");
        QVERIFY(save);
        QCOMPARE(save->text().remove('&'), QString("Save..."));
        QCOMPARE(save->geometry(), QRect(709, 706, 75, 25));
        QVERIFY(!save->autoDefault());
        QVERIFY(!save->accessibleName().isEmpty());
    }

    // The text takes the room; OK stays centred under it, Save at the right.
    void resized() {
        TXMLViewDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.resize(1000, 900);
        QTRY_COMPARE(dlg.size(), QSize(1000, 900));
        QCOMPARE(dlg.Memo->geometry(), QRect(1, 1, 998, 853));
        QCOMPARE(dlg.OKBtn->geometry(), QRect(462, 865, 75, 25));
        QCOMPARE(dlg.SaveBtn->geometry(), QRect(917, 865, 75, 25));
        dlg.resize(792, 741);
        QTRY_COMPARE(dlg.Memo->geometry(), QRect(1, 1, 790, 694));
        QCOMPARE(dlg.OKBtn->geometry(), QRect(358, 706, 75, 25));
        dlg.hide();
    }

    // Save writes the text as shown (the password masked as the viewer
    // shows it) to the file picked, all of it or nothing, and only to a
    // regular file or a new path.
    void saveWritesTheShownText_data() {
        QTest::addColumn<QString>("target"); // in a temporary folder; "" cancels
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("error"); // part of the box's text
        QTest::newRow("new file") << "packets.txt" << true << "";
        QTest::newRow("over an older file") << "old.txt" << true << "";
        QTest::newRow("cancelled") << "" << false << "";
        QTest::newRow("no such folder")
            << "missing/packets.txt" << false << "The packets could not be saved to ";
        QTest::newRow("a folder") << "folder" << false << "The packets could not be saved to ";
        QTest::newRow("a FIFO") << "fifo" << false << "The packets could not be saved to ";
        QTest::newRow("a device") << "/dev/full" << false << "The packets could not be saved to ";
    }
    void saveWritesTheShownText() {
        QFETCH(QString, target);
        QFETCH(bool, written);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QDir(dir.path()).mkdir("folder");
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
        {
            QFile old(dir.filePath("old.txt"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("older text, longer than the new one will be, by quite a lot of bytes....."
                      "..................................................................\n");
        }
        const QString path = target.isEmpty()         ? QString()
                             : target.startsWith('/') ? target
                                                      : dir.filePath(target);
        std::vector<std::string> asked, boxes;
        DialogSeam::SetSaveFileHandler(
            [&](const std::string& Caption, const std::string&, const std::string&) {
                asked.push_back(Caption);
                return path.toStdString();
            });
        DialogSeam::SetMessageBoxHandler(
            [&](const std::string& Text, const std::string&) { boxes.push_back(Text); });
        TXMLViewDlg dlg;
        dlg.ClearLines();
        dlg.AddLine("XML POST Packet...");
        dlg.AddLine("<Password>********</Password>\r\n\xce\xb1\xce\xb2");
        Open(dlg);
        QTest::keyClick(&dlg, Qt::Key_S, Qt::ControlModifier);
        DialogSeam::SetSaveFileHandler({});
        DialogSeam::SetMessageBoxHandler({});
        QCOMPARE(asked.size(), std::size_t(1));
        if (written) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("XML POST Packet...\n<Password>********</Password>\n"
                                             "\xce\xb1\xce\xb2\n"));
        }
        QCOMPARE(boxes.size(), std::size_t(error.isEmpty() ? 0 : 1));
        if (!error.isEmpty())
            QVERIFY2(QString::fromStdString(boxes[0]).startsWith(error + path), boxes[0].c_str());
        // Nothing half-written is left beside the target.
        QStringList left = QDir(dir.path()).entryList(QDir::Files);
        left.removeAll("old.txt");
        QCOMPARE(left, written && target != "old.txt" ? QStringList{target} : QStringList{});
        // What is not a regular file is as it was.
        struct stat fifo {};
        QVERIFY(::stat(QFile::encodeName(dir.filePath("fifo")).constData(), &fifo) == 0 &&
                S_ISFIFO(fifo.st_mode));
        struct stat full {};
        QVERIFY(::stat("/dev/full", &full) == 0 && S_ISCHR(full.st_mode));
        dlg.hide();
    }

    // A long text goes to the file whole, exactly as Text() reads it, also
    // with a line longer than the writing's buffer.
    void saveWritesALongText() {
        std::string reply = "<Reply>";
        for (int i = 0; reply.size() < 3 * 1024 * 1024; ++i)
            reply += "<V>" + std::to_string(i) + " \xce\xb1</V>";
        reply += "</Reply>";
        QTemporaryDir dir;
        const QString path = dir.filePath("long.txt");
        DialogSeam::SetSaveFileHandler([&](const std::string&, const std::string&,
                                           const std::string&) { return path.toStdString(); });
        TXMLViewDlg dlg;
        dlg.ClearLines();
        dlg.AddLine("XML REPLY Packet...");
        dlg.AddPacketLines(MakeSharedText(reply));
        dlg.AddLine(std::string(1536 * 1024, 'x'));
        dlg.AddLine("end");
        dlg.SaveBtnClick();
        DialogSeam::SetSaveFileHandler({});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), dlg.Text().toUtf8() + '\n');
    }

    void addLine_data() {
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<QStringList>("appends");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one text") << true << QStringList{"XML POST Packet..."}
                                  << "XML POST Packet...";
        QTest::newRow("empty texts are lines") << true << QStringList{"", "a", "", ""} << "\na\n\n";
        QTest::newRow("CR LF inside gives lines")
            << true << QStringList{"POST / HTTP/1.1\r\nHost: h\r\n\r\n<a/>"}
            << "POST / HTTP/1.1\nHost: h\n\n<a/>";
        QTest::newRow("ending with CR LF leaves an empty line")
            << true << QStringList{"x\r\n", "y"} << "x\n\ny";
        QTest::newRow("lone LF and CR") << true << QStringList{"a\nb\rc"} << "a\nb\nc";
        QTest::newRow("after the design line") << false << QStringList{"z"} << "Memo\nz";
        QTest::newRow("post section")
            << true << QStringList{"XML POST Packet...", "", "P\r\n", "", ""}
            << "XML POST Packet...\n\nP\n\n\n";
    }
    void addLine() {
        QFETCH(bool, cleared);
        QFETCH(QStringList, appends);
        QFETCH(QString, expected);
        TXMLViewDlg dlg;
        if (cleared)
            dlg.ClearLines();
        for (const QString& text : appends)
            dlg.AddLine(text.toStdString());
        QCOMPARE(dlg.Text(), expected);
        dlg.ClearLines();
        QCOMPARE(dlg.Text(), QString());
    }

    // Lines added while the viewer is hidden are in Memo once it opens, and
    // lines added while it is open show at once.
    void linesReachMemoWhenOpened() {
        TXMLViewDlg dlg;
        dlg.ClearLines();
        dlg.AddLine("XML POST Packet...");
        dlg.AddLine("");
        dlg.AddLine("a\r\nb");
        Open(dlg);
        QCOMPARE(dlg.Memo->PlainText(), QString("XML POST Packet...\n\na\nb"));
        QCOMPARE(dlg.Memo->LineCount(), std::size_t(4));
        dlg.AddLine("c");
        QCOMPARE(dlg.Memo->PlainText(), QString("XML POST Packet...\n\na\nb\nc"));
        dlg.hide();

        dlg.ClearLines();
        dlg.AddLine("d");
        QCOMPARE(dlg.Memo->PlainText(), QString());
        Open(dlg);
        QCOMPARE(dlg.Memo->PlainText(), QString("d"));
        dlg.hide();
    }

    void enterRightAfterOpenCloses() {
        TXMLViewDlg dlg;
        Open(dlg);
        QCOMPARE(QApplication::focusWidget(), dlg.OKBtn);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(dlg.isHidden());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));

        // Opening again puts the focus back on OK, wherever it was.
        Open(dlg);
        QCOMPARE(QApplication::focusWidget(), dlg.OKBtn);
        dlg.hide();
    }

    // Tab leaves the text area for Save, then OK, as it leaves Comments in the
    // query window; it is never typed into the text.
    void tabLeavesMemo() {
        TXMLViewDlg dlg;
        dlg.ClearLines();
        dlg.AddLine("text");
        Open(dlg);
        dlg.Memo->setFocus();
        QCOMPARE(QApplication::focusWidget(), dlg.Memo);
        QTest::keyClick(dlg.Memo, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dlg.SaveBtn);
        QTest::keyClick(dlg.SaveBtn, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dlg.OKBtn);
        QCOMPARE(dlg.Memo->PlainText(), QString("text"));
        dlg.hide();
    }

    // The style's focus frame follows the focus: on OK as the viewer opens,
    // around the text once it has the focus, on Save after Tab.
    void focusFrameShowsTheFocus() {
        TXMLViewDlg dlg;
        Open(dlg);
        auto* frame = dlg.findChild<QFocusFrame*>("FocusFrame");
        QVERIFY(frame);
        QTRY_COMPARE(frame->widget(), static_cast<QWidget*>(dlg.OKBtn));
        QVERIFY(frame->isVisible());
        dlg.Memo->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(frame->widget(), static_cast<QWidget*>(dlg.Memo));
        QTest::keyClick(dlg.Memo, Qt::Key_Tab);
        QTRY_COMPARE(frame->widget(), static_cast<QWidget*>(dlg.SaveBtn));
        dlg.hide();
    }

    void bigText_data() {
        QTest::addColumn<QByteArray>("around");
        QTest::addColumn<int>("at"); // where the first screen or a slice ends
        const int first = int(TXMLViewDlg::FirstScreenBytes);
        const int slice = int(TXMLViewDlg::SliceBytes);
        QTest::newRow("CR LF at the first screen's end") << QByteArray("\r\n") << first - 1;
        QTest::newRow("CR LF at a slice's end") << QByteArray("\r\n") << first + 3 * slice - 1;
        QTest::newRow("UTF-8 sequence at the first screen's end")
            << QByteArray("\xE2\x82\xAC") << first - 2;
        QTest::newRow("UTF-8 sequence at a slice's end")
            << QByteArray("\xF0\x9F\x94\xA7") << first + slice - 1;
        QTest::newRow("broken UTF-8 at a slice's end")
            << QByteArray("\xC3\xC3\xA9\xA9\xA9\xA9\xA9") << first + slice - 3;
        QTest::newRow("lone CR at a slice's end") << QByteArray("\rx") << first + slice - 1;
    }
    // A long text: the first screen is there as the viewer opens, the
    // rest follows from the event loop, and in the end Memo shows exactly
    // what it would have shown all at once, wherever the pieces were cut.
    void bigText() {
        QFETCH(QByteArray, around);
        QFETCH(int, at);
        const std::string head = "XML REPLY Packet...";
        std::string big;
        for (int i = 0; big.size() < 512 * 1024; ++i)
            big += "<V>line " + std::to_string(i) + "</V>\n";
        // Positions count in the waiting text: the head and its line break first.
        big.replace(std::size_t(at) - head.size() - 1, std::size_t(around.size()),
                    around.toStdString());
        const auto shown = [](const std::string& Text) {
            QString text = QString::fromStdString(Text);
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            return text;
        };

        TXMLViewDlg dlg;
        dlg.ClearLines();
        dlg.AddLine(head);
        dlg.AddLine(big);
        dlg.AddLine("end");
        // As it opens, before the event loop has turned.
        dlg.show();
        QVERIFY(dlg.LinesWaiting());
        QVERIFY(dlg.Memo->PlainText().startsWith("XML REPLY Packet...\n<V>line 0</V>\n"));
        dlg.hide();
        Open(dlg);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.LinesWaiting(), 60000);
        QCOMPARE(dlg.Memo->PlainText(), shown(head + "\n" + big + "\nend"));
        dlg.hide();

        // Text() gives everything at once, also while slices are still due.
        dlg.ClearLines();
        dlg.AddLine(head);
        dlg.AddLine(big);
        dlg.show();
        QVERIFY(dlg.LinesWaiting());
        QCOMPARE(dlg.Text(), shown(head + "\n" + big));
        QVERIFY(!dlg.LinesWaiting());
        dlg.hide();
    }

    // A reply's packets shown by reference read exactly as the one-tag-per-
    // line copy the viewer was given before, hidden or open, whole or in slices.
    void packetLines_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one tag") << QByteArray("<a/>");
        QTest::newRow("tags") << QByteArray("<?xml version=\"1.0\"?><r><c>x</c><c/></r>");
        QTest::newRow("breaks inside") << QByteArray("<r>\r\n<c>a\nb</c>\r</r>\r\n");
        QTest::newRow("ends with ><") << QByteArray("<r><");
        QByteArray big = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Reply>";
        for (int i = 0; big.size() < 300 * 1024; ++i)
            big += "<Row><C>" + QByteArray::number(i) + "</C><C>\xce\xb1\xe4\xb8\xad</C></Row>";
        big += "</Reply>";
        QTest::newRow("300 KiB") << big;
        QTest::newRow("one long line") << QByteArray(200 * 1024, 'x');
    }
    void packetLines() {
        QFETCH(QByteArray, reply);
        const std::string text = reply.toStdString();
        const QString expected = "XML REPLY Packet...\n" +
                                 QString::fromStdString(THTTPControl().FormatPacketLines(text))
                                     .replace(QLatin1String("\r\n"), QLatin1String("\n"))
                                     .replace(QLatin1Char('\r'), QLatin1Char('\n')) +
                                 "\nafter";
        const auto shared = MakeSharedText(text);
        TXMLViewDlg dlg;
        dlg.ClearLines();
        dlg.AddLine("XML REPLY Packet...");
        dlg.AddPacketLines(shared);
        dlg.AddLine("after");
        QCOMPARE(dlg.Text(), expected);

        dlg.ClearLines();
        dlg.AddLine("XML REPLY Packet...");
        dlg.AddPacketLines(shared);
        dlg.AddLine("after");
        Open(dlg);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.LinesWaiting(), 60000);
        QCOMPARE(dlg.Memo->PlainText(), expected);
        dlg.hide();
        QCOMPARE(*shared, text); // referred to, never written
    }

    void enterInsideMemoStartsANewLine() {
        TXMLViewDlg dlg;
        dlg.ClearLines();
        dlg.AddLine("first");
        Open(dlg);
        dlg.Memo->setFocus();
        dlg.Memo->SetCursorPosition(
            dlg.Memo->LineCount() - 1,
            std::size_t(dlg.Memo->LineText(dlg.Memo->LineCount() - 1).size()));
        QTest::keyClick(dlg.Memo, Qt::Key_Return);
        QTest::keyClicks(dlg.Memo, "typed");
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.Memo->PlainText(), QString("first\ntyped"));

        QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
        QVERIFY(dlg.isHidden());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Memo->PlainText(), QString("first\ntyped")); // closing keeps the text
    }

    // Ctrl+F opens the bar under the text; typing finds in any case, Enter
    // and F3 go on (wrapping with a note), Shift+F3 back; Escape closes the
    // bar with the match selected and the focus in the text, and Escape
    // then closes the viewer as before.
    void findBar() {
        TXMLViewDlg dlg;
        dlg.ClearLines();
        dlg.AddLine("<Reply><Code>ok</Code>");
        dlg.AddLine("<CODE>again</CODE></Reply>");
        Open(dlg);
        dlg.Memo->setFocus();
        auto* bar = dlg.findChild<TFindBar*>("FindBar");
        QVERIFY(bar && bar->isHidden());
        QTest::keyClick(dlg.Memo, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar->isVisible());
        QTRY_VERIFY(bar->Edit()->hasFocus());
        // The text gives the bar its room.
        QCOMPARE(dlg.Memo->geometry().bottom() + 1, bar->geometry().top());
        QTest::keyClicks(bar->Edit(), "<code");
        QCOMPARE(dlg.Memo->SelectedText(), QString("<Code"));
        QTRY_COMPARE(bar->Status(), QString("1 of 2"));
        QTest::keyClick(bar->Edit(), Qt::Key_Return);
        QCOMPARE(dlg.Memo->SelectedText(), QString("<CODE"));
        QTRY_COMPARE(bar->Status(), QString("2 of 2"));
        QTest::keyClick(bar->Edit(), Qt::Key_F3);
        QCOMPARE(dlg.Memo->SelectedText(), QString("<Code"));
        QTRY_VERIFY2(bar->Status().startsWith("Wrapped") && bar->Status().endsWith("1 of 2"),
                     qPrintable(bar->Status()));
        QTest::keyClick(bar->Edit(), Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(dlg.Memo->SelectedText(), QString("<CODE"));
        QTest::mouseClick(bar->findChild<QWidget*>("FindMatchCase"), Qt::LeftButton);
        QTRY_COMPARE(bar->Status(), QString("No matches"));
        QTest::mouseClick(bar->findChild<QWidget*>("FindMatchCase"), Qt::LeftButton);
        QTest::keyClick(bar->Edit(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(dlg.Memo->SelectedText(), QString("<Code"));

        QTest::keyClick(bar->Edit(), Qt::Key_Escape);
        QVERIFY(bar->isHidden());
        QVERIFY(dlg.isVisible());
        QTRY_VERIFY(dlg.Memo->hasFocus());
        QCOMPARE(dlg.Memo->geometry(), QRect(1, 1, 790, 694));
        QTest::keyClick(dlg.Memo, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("<Code"));
        QTest::keyClick(dlg.Memo, Qt::Key_Escape);
        QVERIFY(dlg.isHidden());
    }
};

QTEST_MAIN(TestTXMLViewDlg)
#include "tst_TXMLViewDlg.moc"
