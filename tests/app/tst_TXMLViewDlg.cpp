#include "app/Unit2.h"
#include "toolkit/Fonts.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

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
