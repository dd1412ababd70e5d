/*
 * Drives a TcsCheckBox with synthetic mouse and keyboard input and checks which mouse events it
 * reports, how it toggles and how often it raises OnClick. LogMouseEvents ties the handlers of a
 * box to a QStringList, which the tests compare in order with the expected lines. Each test builds
 * its own box and sends input only after the window is exposed, or active where focus matters.
 */
#include "components/controls/TcsCheckBox.h"
#include "tests/support/MouseEventLog.h"

#include <QLineEdit>
#include <QtTest>

class TestTcsCheckBox : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs init before each test function and data row. The setting lasts for one test
    // function only, so it has to be made again here.
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    void events() {
        TcsCheckBox Box;
        QVERIFY(!Box.OnDblClick && !Box.OnMouseDown && !Box.OnMouseMove && !Box.OnMouseUp);
        Box.SetCaption("Remember");
        Box.resize(160, 30);
        QStringList Log;
        LogMouseEvents(Box, Log);
        Box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Box));

        const QPoint At(8, 12);
        QTest::mouseClick(&Box, Qt::LeftButton, {}, At);
        // The shift state holds the buttons still down after the event: ssLeft on the press, 0 on
        // the release.
        QCOMPARE(Log, QStringList({DownLine(mbLeft, ssLeft, At), UpLine(mbLeft, 0, At)}));
        QVERIFY(Box.Checked());

        Log.clear();
        DoubleClick(&Box, At);
        QCOMPARE(Log,
                 QStringList({DownLine(mbLeft, ssLeft, At), UpLine(mbLeft, 0, At), DblClickLine,
                              DownLine(mbLeft, ssLeft | ssDouble, At), UpLine(mbLeft, 0, At)}));

        Log.clear();
        const QPoint Over(30, 5);
        // Built by hand because QTest::mouseMove takes no modifiers. sendEvent delivers it at
        // once, so Log can be compared straight after.
        QMouseEvent Move(QEvent::MouseMove, QPointF(Over), Box.mapToGlobal(QPointF(Over)),
                         Qt::NoButton, Qt::NoButton, Qt::AltModifier);
        QApplication::sendEvent(&Box, &Move);
        QCOMPARE(Log, QStringList({MoveLine(ssAlt, Over)}));
    }

    // With handlers assigned the box toggles exactly as without.
    void togglesAsItsBase_data() {
        QTest::addColumn<bool>("handlers");
        QTest::newRow("none") << false;
        QTest::newRow("all") << true;
    }
    void togglesAsItsBase() {
        QFETCH(bool, handlers);
        TcsCheckBox Box;
        Box.SetCaption("Remember");
        QStringList Log;
        if (handlers)
            LogMouseEvents(Box, Log);
        int Clicks = 0;
        Box.OnClick = [&](TObject*) { ++Clicks; };
        Box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Box));
        const QPoint At(8, 10);
        QTest::mouseClick(&Box, Qt::LeftButton, {}, At);
        QVERIFY(Box.Checked());
        // A double-click is two clicks to the box: it toggles twice.
        DoubleClick(&Box, At);
        QVERIFY(Box.Checked());
        QTest::mouseClick(&Box, Qt::LeftButton, {}, At);
        QVERIFY(!Box.Checked());
        // One click, two from the double-click and one more make 4; the box goes on, off, on, off.
        QCOMPARE(Clicks, 4);
    }

    // The keyboard works as on the base: Tab reaches the box and Space toggles
    // it, raising OnClick and no mouse event.
    void keyboard() {
        QWidget Window;
        // Created before the box, so it comes first in the tab order and one Tab leads from it to
        // the box.
        auto* Before = new QLineEdit(&Window);
        auto* Box = new TcsCheckBox(&Window);
        Box->SetCaption("Remember");
        Box->move(0, 40);
        QStringList Log;
        LogMouseEvents(*Box, Log);
        int Clicks = 0;
        Box->OnClick = [&](TObject*) { ++Clicks; };
        Window.show();
        // Exposure is not enough here: hasFocus is true only in the active window.
        QVERIFY(QTest::qWaitForWindowActive(&Window));
        Before->setFocus();
        QTest::keyClick(Before, Qt::Key_Tab);
        QVERIFY(Box->hasFocus());
        QTest::keyClick(Box, Qt::Key_Space);
        QVERIFY(Box->Checked());
        QTest::keyClick(Box, Qt::Key_Space);
        QVERIFY(!Box->Checked());
        QCOMPARE(Clicks, 2);
        QCOMPARE(Log, QStringList());
    }
};

QTEST_MAIN(TestTcsCheckBox)
#include "tst_TcsCheckBox.moc"
