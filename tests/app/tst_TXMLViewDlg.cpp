#include "app/Unit2.h"
#include "toolkit/Fonts.h"

#include <QApplication>
#include <QFocusFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <cstring>
#include <string>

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
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
        QVERIFY(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));

        auto memo = dlg.findChild<QPlainTextEdit*>("Memo");
        QVERIFY(memo);
        QCOMPARE(memo->geometry(), QRect(1, 1, 790, 694));
        QCOMPARE(memo->font().family(), QString("Courier New"));
        QCOMPARE(memo->font().pixelSize(), 13);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(!memo->isReadOnly());
        QCOMPARE(memo->toPlainText(), QString("Memo"));

        auto ok = dlg.findChild<QPushButton*>("OKBtn");
        QVERIFY(ok);
        QCOMPARE(ok->geometry(), QRect(358, 706, 75, 25));
        QCOMPARE(ok->text(), QString("OK"));
        QVERIFY(ok->isDefault());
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
        QCOMPARE(dlg.Memo->toPlainText(), QString("XML POST Packet...\n\na\nb"));
        QCOMPARE(dlg.Memo->document()->blockCount(), 4);
        dlg.AddLine("c");
        QCOMPARE(dlg.Memo->toPlainText(), QString("XML POST Packet...\n\na\nb\nc"));
        dlg.hide();

        dlg.ClearLines();
        dlg.AddLine("d");
        QCOMPARE(dlg.Memo->toPlainText(), QString());
        Open(dlg);
        QCOMPARE(dlg.Memo->toPlainText(), QString("d"));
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

    // Tab leaves the text area for OK, as it leaves Comments in the query
    // window; it is never typed into the text.
    void tabLeavesMemo() {
        TXMLViewDlg dlg;
        dlg.ClearLines();
        dlg.AddLine("text");
        Open(dlg);
        dlg.Memo->setFocus();
        QCOMPARE(QApplication::focusWidget(), dlg.Memo);
        QTest::keyClick(dlg.Memo, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dlg.OKBtn);
        QCOMPARE(dlg.Memo->toPlainText(), QString("text"));
        dlg.hide();
    }

    // The style's focus frame follows the focus: on OK as the viewer opens,
    // around the text once it has the focus, back on OK after Tab.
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
        QTRY_COMPARE(frame->widget(), static_cast<QWidget*>(dlg.OKBtn));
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
        Open(dlg);
        QVERIFY(dlg.LinesWaiting());
        QVERIFY(dlg.Memo->toPlainText().startsWith("XML REPLY Packet...\n<V>line 0</V>\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.LinesWaiting(), 60000);
        QCOMPARE(dlg.Memo->toPlainText(), shown(head + "\n" + big + "\nend"));
        dlg.hide();

        // Text() gives everything at once, also while slices are still due.
        dlg.ClearLines();
        dlg.AddLine(head);
        dlg.AddLine(big);
        Open(dlg);
        QVERIFY(dlg.LinesWaiting());
        QCOMPARE(dlg.Text(), shown(head + "\n" + big));
        QVERIFY(!dlg.LinesWaiting());
        dlg.hide();
    }

    void enterInsideMemoStartsANewLine() {
        TXMLViewDlg dlg;
        dlg.ClearLines();
        dlg.AddLine("first");
        Open(dlg);
        dlg.Memo->setFocus();
        dlg.Memo->moveCursor(QTextCursor::End);
        QTest::keyClick(dlg.Memo, Qt::Key_Return);
        QTest::keyClicks(dlg.Memo, "typed");
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.Memo->toPlainText(), QString("first\ntyped"));

        QTest::mouseClick(dlg.OKBtn, Qt::LeftButton);
        QVERIFY(dlg.isHidden());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Memo->toPlainText(), QString("first\ntyped")); // closing keeps the text
    }
};

QTEST_MAIN(TestTXMLViewDlg)
#include "tst_TXMLViewDlg.moc"
