#include "components/controls/TcsCheckBox.h"

#include <QtTest>

namespace {

// A double-click as the platform delivers it: press, release, the second
// press as a double-click event, release.
void DoubleClick(QWidget* Widget, QPoint At) {
    QTest::mouseClick(Widget, Qt::LeftButton, {}, At);
    QMouseEvent Second(QEvent::MouseButtonDblClick, QPointF(At), Widget->mapToGlobal(QPointF(At)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Widget, &Second);
    QTest::mouseRelease(Widget, Qt::LeftButton, {}, At);
}

} // namespace

class TestTcsCheckBox : public QObject {
    Q_OBJECT
private slots:
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    void events() {
        TcsCheckBox Box;
        QVERIFY(!Box.OnDblClick && !Box.OnMouseDown && !Box.OnMouseMove && !Box.OnMouseUp);
        Box.SetCaption("Remember");
        Box.resize(160, 30);
        QStringList Log;
        Box.OnDblClick = [&](TObject* Sender) {
            QCOMPARE(Sender, &Box);
            Log << "dblclick";
        };
        Box.OnMouseDown = [&](TObject* Sender, TMouseButton Button, TShiftState Shift, int X,
                              int Y) {
            QCOMPARE(Sender, &Box);
            Log << QStringLiteral("down %1 %2 %3,%4").arg(Button).arg(Shift).arg(X).arg(Y);
        };
        Box.OnMouseMove = [&](TObject* Sender, TShiftState Shift, int X, int Y) {
            QCOMPARE(Sender, &Box);
            Log << QStringLiteral("move %1 %2,%3").arg(Shift).arg(X).arg(Y);
        };
        Box.OnMouseUp = [&](TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
            QCOMPARE(Sender, &Box);
            Log << QStringLiteral("up %1 %2 %3,%4").arg(Button).arg(Shift).arg(X).arg(Y);
        };
        Box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Box));

        QTest::mouseClick(&Box, Qt::LeftButton, {}, QPoint(8, 12));
        QCOMPARE(Log, QStringList({QStringLiteral("down %1 %2 8,12").arg(mbLeft).arg(ssLeft),
                                   QStringLiteral("up %1 0 8,12").arg(mbLeft)}));
        QVERIFY(Box.Checked());

        Log.clear();
        DoubleClick(&Box, QPoint(8, 12));
        QCOMPARE(Log.count("dblclick"), 1);
        QVERIFY2(Log.contains(QStringLiteral("down %1 %2 8,12").arg(mbLeft).arg(ssLeft | ssDouble)),
                 qPrintable(Log.join('|')));
        QCOMPARE(Log.last(), QStringLiteral("up %1 0 8,12").arg(mbLeft));

        Log.clear();
        QMouseEvent Move(QEvent::MouseMove, QPointF(30, 5), Box.mapToGlobal(QPointF(30, 5)),
                         Qt::NoButton, Qt::NoButton, Qt::AltModifier);
        QApplication::sendEvent(&Box, &Move);
        QCOMPARE(Log, QStringList({QStringLiteral("move %1 30,5").arg(ssAlt)}));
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
        if (handlers) {
            Box.OnDblClick = [](TObject*) {};
            Box.OnMouseDown = [](TObject*, TMouseButton, TShiftState, int, int) {};
            Box.OnMouseMove = [](TObject*, TShiftState, int, int) {};
            Box.OnMouseUp = [](TObject*, TMouseButton, TShiftState, int, int) {};
        }
        int Clicks = 0;
        Box.OnClick = [&](TObject*) { ++Clicks; };
        Box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Box));
        QTest::mouseClick(&Box, Qt::LeftButton, {}, QPoint(8, 10));
        QVERIFY(Box.Checked());
        DoubleClick(&Box, QPoint(8, 10));
        QTest::mouseClick(&Box, Qt::LeftButton, {}, QPoint(8, 10));
        QCOMPARE(Box.Checked(), false);
        QCOMPARE(Clicks, 4);
    }
};

QTEST_MAIN(TestTcsCheckBox)
#include "tst_TcsCheckBox.moc"
