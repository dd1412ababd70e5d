/*
 * Checks a TcsRadioGroup in four ways: the mouse events raised on its free area, the names and
 * roles it gives to accessibility tools, the choice of items by mouse and from code, and the
 * choice by arrow keys. The item tests reach the radio buttons as QRadioButton children of the
 * group and read the result back through ItemIndex and OnClick. The group's own mouse log must
 * stay empty while the buttons take the input.
 */
#include "components/controls/TcsCheckBox.h"
#include "components/controls/TcsRadioGroup.h"
#include "tests/support/MouseEventLog.h"

#include <QAccessible>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>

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
        LogMouseEvents(Group, Log);
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        // A point on the group itself, below its radio buttons.
        const QPoint Free(Group.width() - 5, Group.height() - 5);
        // With the group at 200 by 160, Free is (195, 155). childAt skips hidden children, so the
        // check means something only after the window is shown.
        QVERIFY(Group.childAt(Free) == nullptr);

        DoubleClick(&Group, Free);
        // The second press is reported twice, first as the double-click and then as a press marked
        // ssDouble, so two clicks give five lines.
        QCOMPARE(Log,
                 QStringList({DownLine(mbLeft, ssLeft, Free), UpLine(mbLeft, 0, Free), DblClickLine,
                              DownLine(mbLeft, ssLeft | ssDouble, Free), UpLine(mbLeft, 0, Free)}));

        Log.clear();
        QTest::mousePress(&Group, Qt::RightButton, Qt::ControlModifier, Free);
        QTest::mouseRelease(&Group, Qt::RightButton, Qt::ControlModifier, Free);
        // The released button has left the shift state while the held key stays in it: ssCtrl with
        // ssRight on the press, ssCtrl alone on the release.
        QCOMPARE(Log, QStringList({DownLine(mbRight, ssCtrl | ssRight, Free),
                                   UpLine(mbRight, ssCtrl, Free)}));

        Log.clear();
        const QPoint At(10, 150);
        QMouseEvent Move(QEvent::MouseMove, QPointF(At), Group.mapToGlobal(QPointF(At)),
                         Qt::NoButton, Qt::NoButton, Qt::ShiftModifier);
        QApplication::sendEvent(&Group, &Move);
        QCOMPARE(Log, QStringList({MoveLine(ssShift, At)}));
    }

    // Read by a screen reader: the group by its caption (not by the title of
    // a group around it), each item and the check box by its caption.
    void accessibleNames() {
        // The outer title differs from every caption inside, so a name taken from the wrong group
        // would show up as "Events".
        QGroupBox Outer("Events");
        TcsRadioGroup Group(&Outer);
        Group.SetCaption("&Priority && order");
        Group.Items().Assign({"Routine", "Urgent"});
        TcsCheckBox Check(&Outer);
        Check.SetCaption("Customer waiting");
        const auto Name = [](QObject* Object) {
            return QAccessible::queryAccessibleInterface(Object)->text(QAccessible::Name);
        };
        // The single & marks a shortcut letter and is dropped, while && stands for one literal &.
        // So "&Priority && order" is read as "Priority & order", and Caption still returns the
        // text as it was set.
        QCOMPARE(Name(&Group), QString("Priority & order"));
        QCOMPARE(Group.Caption(), std::string("&Priority && order"));
        const auto Buttons = Group.findChildren<QRadioButton*>();
        // QCOMPARE leaves the test function on failure, so the indexes below stay in range. The
        // test relies on the buttons being found in item order.
        QCOMPARE(Buttons.size(), 2);
        QCOMPARE(Name(Buttons[0]), QString("Routine"));
        QCOMPARE(QAccessible::queryAccessibleInterface(Buttons[1])->role(),
                 QAccessible::RadioButton);
        QCOMPARE(Name(&Check), QString("Customer waiting"));
        QCOMPARE(QAccessible::queryAccessibleInterface(&Check)->role(), QAccessible::CheckBox);
    }

    void itemsStillWork() {
        QWidget Window;
        TcsRadioGroup Group(&Window);
        Group.resize(200, 160);
        int Clicks = 0;
        Group.OnClick = [&](TObject*) { ++Clicks; };
        QStringList Log;
        LogMouseEvents(Group, Log);
        Group.Items().Assign({"One", "Two", "Three"});
        QCOMPARE(Group.Items().Count(), 3);
        QCOMPARE(Group.Items().Strings(1), std::string("Two"));
        // Filling the list checks no item; -1 stands for no choice.
        QCOMPARE(Group.ItemIndex(), -1);
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        auto Buttons = Group.findChildren<QRadioButton*>();
        QCOMPARE(Buttons.size(), 3);
        // On the indicator: a radio button takes clicks on its indicator and label only.
        QTest::mouseClick(Buttons[2], Qt::LeftButton, {}, QPoint(6, Buttons[2]->height() / 2));
        QCOMPARE(Group.ItemIndex(), 2);
        // The handler was assigned before Items was filled, so a count of 1 also shows that Assign
        // raised no OnClick.
        QCOMPARE(Clicks, 1);
        // The radio button took the click: the group raised no mouse event.
        QCOMPARE(Log, QStringList());
        Group.SetItemIndex(0);
        QCOMPARE(Group.ItemIndex(), 0);
        // -1 also works as input: it clears the choice, even though an item was checked just
        // before.
        Group.SetItemIndex(-1);
        QCOMPARE(Group.ItemIndex(), -1);
    }

    // The keyboard works as on the base: Tab reaches the first item, the arrow
    // keys check the next or previous one and raise OnClick, and the group
    // raises no mouse event.
    void keyboard() {
        QWidget Window;
        auto* Before = new QLineEdit(&Window);
        auto* Group = new TcsRadioGroup(&Window);
        Group->setGeometry(0, 40, 200, 160);
        Group->Items().Assign({"One", "Two", "Three"});
        // Item 0 is checked first because Tab enters a set of exclusive radio buttons at the
        // checked one. OnClick is still unassigned here, so this call cannot add to Clicks.
        Group->SetItemIndex(0);
        QStringList Log;
        LogMouseEvents(*Group, Log);
        int Clicks = 0;
        Group->OnClick = [&](TObject*) { ++Clicks; };
        Window.show();
        QVERIFY(QTest::qWaitForWindowActive(&Window));
        Before->setFocus();
        QTest::keyClick(Before, Qt::Key_Tab);
        const auto Buttons = Group->findChildren<QRadioButton*>();
        QVERIFY(Buttons[0]->hasFocus());
        // The focus widget is looked up again for each key, since an arrow key moves the focus
        // along with the check mark. Sending every key to Buttons[0] would not follow that path.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(Group->ItemIndex(), 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(Group->ItemIndex(), 2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(Group->ItemIndex(), 0);
        // The index goes 0, 1, 2, 1, 0: four changes, each raising OnClick once.
        QCOMPARE(Clicks, 4);
        QCOMPARE(Log, QStringList());
    }
};

// QTEST_MAIN sets up the QApplication that widgets need. The .moc include has to follow the class,
// because a Q_OBJECT class defined in a .cpp file gets its meta-object code that way.
QTEST_MAIN(TestTcsRadioGroup)
#include "tst_TcsRadioGroup.moc"
