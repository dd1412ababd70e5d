#include "components/controls/TcsRadioGroup.h"

#include <QRadioButton>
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

class TestTcsRadioGroup : public QObject {
    Q_OBJECT
private slots:
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    void events() {
        QWidget Window;
        TcsRadioGroup Group(&Window);
        QVERIFY(!Group.OnDblClick && !Group.OnMouseDown && !Group.OnMouseMove && !Group.OnMouseUp);
        Group.SetCaption("Mode");
        Group.Items().Assign({"One", "Two"});
        Group.resize(200, 160);
        QStringList Log;
        Group.OnDblClick = [&](TObject* Sender) {
            QCOMPARE(Sender, &Group);
            Log << "dblclick";
        };
        Group.OnMouseDown = [&](TObject* Sender, TMouseButton Button, TShiftState Shift, int X,
                                int Y) {
            QCOMPARE(Sender, &Group);
            Log << QStringLiteral("down %1 %2 %3,%4").arg(Button).arg(Shift).arg(X).arg(Y);
        };
        Group.OnMouseMove = [&](TObject* Sender, TShiftState Shift, int X, int Y) {
            QCOMPARE(Sender, &Group);
            Log << QStringLiteral("move %1 %2,%3").arg(Shift).arg(X).arg(Y);
        };
        Group.OnMouseUp = [&](TObject* Sender, TMouseButton Button, TShiftState Shift, int X,
                              int Y) {
            QCOMPARE(Sender, &Group);
            Log << QStringLiteral("up %1 %2 %3,%4").arg(Button).arg(Shift).arg(X).arg(Y);
        };
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        // A point on the group itself, below its radio buttons.
        const QPoint Free(Group.width() - 5, Group.height() - 5);
        QVERIFY(Group.childAt(Free) == nullptr);

        DoubleClick(&Group, Free);
        const QString Down =
            QStringLiteral("down %1 %2 %3,%4").arg(mbLeft).arg(ssLeft).arg(Free.x()).arg(Free.y());
        const QString Up = QStringLiteral("up %1 0 %2,%3").arg(mbLeft).arg(Free.x()).arg(Free.y());
        QVERIFY2(Log.contains("dblclick"), qPrintable(Log.join('|')));
        QVERIFY2(Log.contains(Down), qPrintable(Log.join('|')));
        QVERIFY2(Log.contains(Up), qPrintable(Log.join('|')));
        QVERIFY2(Log.contains(QStringLiteral("down %1 %2 %3,%4")
                                  .arg(mbLeft)
                                  .arg(ssLeft | ssDouble)
                                  .arg(Free.x())
                                  .arg(Free.y())),
                 qPrintable(Log.join('|')));
        QCOMPARE(Log.indexOf("dblclick"), Log.lastIndexOf("dblclick"));

        Log.clear();
        QTest::mousePress(&Group, Qt::RightButton, Qt::ControlModifier, Free);
        QTest::mouseRelease(&Group, Qt::RightButton, Qt::ControlModifier, Free);
        QCOMPARE(Log, QStringList({QStringLiteral("down %1 %2 %3,%4")
                                       .arg(mbRight)
                                       .arg(ssCtrl | ssRight)
                                       .arg(Free.x())
                                       .arg(Free.y()),
                                   QStringLiteral("up %1 %2 %3,%4")
                                       .arg(mbRight)
                                       .arg(ssCtrl)
                                       .arg(Free.x())
                                       .arg(Free.y())}));

        Log.clear();
        QMouseEvent Move(QEvent::MouseMove, QPointF(10, 150), Group.mapToGlobal(QPointF(10, 150)),
                         Qt::NoButton, Qt::NoButton, Qt::ShiftModifier);
        QApplication::sendEvent(&Group, &Move);
        QCOMPARE(Log, QStringList({QStringLiteral("move %1 10,150").arg(ssShift)}));
    }

    void itemsStillWork() {
        QWidget Window;
        TcsRadioGroup Group(&Window);
        Group.resize(200, 160);
        int Clicks = 0;
        Group.OnClick = [&](TObject*) { ++Clicks; };
        Group.OnMouseDown = [](TObject*, TMouseButton, TShiftState, int, int) {};
        Group.Items().Assign({"One", "Two", "Three"});
        QCOMPARE(Group.Items().Count(), 3);
        QCOMPARE(Group.Items().Strings(1), std::string("Two"));
        QCOMPARE(Group.ItemIndex(), -1);
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        auto Buttons = Group.findChildren<QRadioButton*>();
        QCOMPARE(Buttons.size(), 3);
        // On the indicator: a radio button takes clicks on its indicator and label only.
        QTest::mouseClick(Buttons[2], Qt::LeftButton, {}, QPoint(6, Buttons[2]->height() / 2));
        QCOMPARE(Group.ItemIndex(), 2);
        QCOMPARE(Clicks, 1);
        Group.SetItemIndex(0);
        QCOMPARE(Group.ItemIndex(), 0);
        Group.SetItemIndex(-1);
        QCOMPARE(Group.ItemIndex(), -1);
    }
};

QTEST_MAIN(TestTcsRadioGroup)
#include "tst_TcsRadioGroup.moc"
