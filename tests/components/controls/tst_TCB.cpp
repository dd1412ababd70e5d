#include "components/controls/TCB.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QtTest>

namespace {

// Types Keys into the box as real key presses. Besides characters: '\b' is
// Backspace, '\x7f' Delete, '\x02' End, '\x03' Left, '\x01' Ctrl+A, '\x16' Ctrl+V.
void Type(QWidget* Box, const QString& Keys) {
    for (const QChar C : Keys) {
        switch (C.unicode()) {
        case '\b':
            QTest::keyClick(Box, Qt::Key_Backspace);
            break;
        case 0x7f:
            QTest::keyClick(Box, Qt::Key_Delete);
            break;
        case 0x02:
            QTest::keyClick(Box, Qt::Key_End);
            break;
        case 0x03:
            QTest::keyClick(Box, Qt::Key_Left);
            break;
        case 0x01:
            QTest::keyClick(Box, Qt::Key_A, Qt::ControlModifier);
            break;
        case 0x16:
            QTest::keyClick(Box, Qt::Key_V, Qt::ControlModifier);
            break;
        default:
            if (C.unicode() < 0x80) {
                QTest::keyClick(Box, C.toLatin1());
            } else {
                QTest::sendKeyEvent(QTest::Press, Box, Qt::Key_unknown, QString(C), {});
                QTest::sendKeyEvent(QTest::Release, Box, Qt::Key_unknown, QString(C), {});
            }
            break;
        }
    }
}

} // namespace

class TestTCB : public QObject {
    Q_OBJECT
private slots:
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    void construction() {
        QWidget Window;
        TCompleteBox ByParent(&Window);
        QPointer<TCompleteBox> ByOwner;
        {
            QObject Owner;
            ByOwner = new TCompleteBox(&Owner);
            for (TCompleteBox* Box : {&ByParent, ByOwner.data()}) {
                QVERIFY(Box->UseComplete());
                QVERIFY(!Box->OnKeyPress);
                QCOMPARE(Box->Style(), csDropDown);
                QCOMPARE(Box->DropDownCount(), 8);
                QCOMPARE(Box->ItemIndex(), -1);
                QVERIFY(Box->isEditable());
            }
            QCOMPARE(ByParent.parentWidget(), &Window);
        }
        // An owner that is no window still frees the box.
        QVERIFY(!ByOwner);
    }

    void typing_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<bool>("useComplete");
        QTest::addColumn<QString>("handler");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selStart");
        QTest::addColumn<int>("selLength");
        QTest::addColumn<int>("itemIndex");

        const QStringList Abc{"Alpha", "alpine", "Beta"};
        QTest::newRow("first letter") << Abc << false << true << ""
                                      << ""
                                      << "a"
                                      << "Alpha" << 1 << 4 << 0;
        QTest::newRow("alp keeps Alpha") << Abc << false << true << ""
                                         << ""
                                         << "alp"
                                         << "Alpha" << 3 << 2 << 0;
        QTest::newRow("alpi moves to alpine") << Abc << false << true << ""
                                              << ""
                                              << "alpi"
                                              << "alpine" << 4 << 2 << 1;
        QTest::newRow("unmatched key refused") << Abc << false << true << ""
                                               << ""
                                               << "alpix"
                                               << "alpine" << 4 << 2 << 1;
        QTest::newRow("upper case typed") << Abc << false << true << ""
                                          << ""
                                          << "B"
                                          << "Beta" << 1 << 3 << 2;
        QTest::newRow("backspace empties the candidate") << Abc << false << true << ""
                                                         << ""
                                                         << "a\b"
                                                         << "" << 0 << 0 << -1;
        QTest::newRow("backspace with nothing selected") << Abc << false << true << ""
                                                         << ""
                                                         << "a\x02\b"
                                                         << "Alpha" << 4 << 1 << 0;
        QTest::newRow("backspace with all selected goes to the edit") << Abc << false << true << ""
                                                                      << ""
                                                                      << "a\x01\b"
                                                                      << "" << 0 << 0 << 0;
        QTest::newRow("backspace in an empty box") << Abc << false << true << ""
                                                   << ""
                                                   << "\b"
                                                   << "" << 0 << 0 << -1;
        QTest::newRow("backspace on unmatched text does nothing") << Abc << false << true << ""
                                                                  << "xyz"
                                                                  << "\b\b"
                                                                  << "xyz" << 3 << 0 << -1;
        QTest::newRow("delete key is the edit's own") << Abc << false << true << ""
                                                      << "xyz"
                                                      << "\x03\x7f"
                                                      << "xy" << 2 << 0 << -1;
        QTest::newRow("caret in the middle appends") << Abc << false << true << ""
                                                     << ""
                                                     << "a\x02\x03\x03z"
                                                     << "Alpha" << 3 << 0 << 0;
        QTest::newRow("first in list order wins")
            << QStringList{"alpine", "Alpha"} << false << true << ""
            << ""
            << "a"
            << "alpine" << 1 << 5 << 0;
        QTest::newRow("sorted order wins")
            << QStringList{"beta", "Alpine", "alpha"} << true << true << ""
            << ""
            << "a"
            << "alpha" << 1 << 4 << 0;
        QTest::newRow("accented letter inserted plainly")
            << Abc << false << true << ""
            << "" << QString(QChar(0xE9)) << QString(QChar(0xE9)) << 1 << 0 << -1;
        QTest::newRow("completion off") << Abc << false << false << ""
                                        << ""
                                        << "al"
                                        << "al" << 2 << 0 << -1;
        QTest::newRow("handler consumes") << Abc << false << true << "consume"
                                          << ""
                                          << "a"
                                          << "" << 0 << 0 << -1;
        QTest::newRow("handler changes the key") << Abc << false << true << "upper"
                                                 << ""
                                                 << "b"
                                                 << "Beta" << 1 << 3 << 2;
        QTest::newRow("handler changes the key, completion off") << Abc << false << false << "upper"
                                                                 << ""
                                                                 << "ab"
                                                                 << "AB" << 2 << 0 << -1;
        QTest::newRow("paste does not complete") << Abc << false << true << ""
                                                 << ""
                                                 << "\x16"
                                                 << "alp" << 3 << 0 << -1;
    }
    void typing() {
        QFETCH(QStringList, items);
        QFETCH(bool, sorted);
        QFETCH(bool, useComplete);
        QFETCH(QString, handler);
        QFETCH(QString, start);
        QFETCH(QString, keys);
        QFETCH(QString, text);
        QFETCH(int, selStart);
        QFETCH(int, selLength);
        QFETCH(int, itemIndex);

        QWidget Window;
        auto* Box = new TCompleteBox(&Window);
        Box->SetSorted(sorted);
        for (const QString& Item : items)
            Box->Items().Add(Item.toStdString());
        Box->SetUseComplete(useComplete);
        int Calls = 0;
        if (handler == "consume")
            Box->OnKeyPress = [&](TObject* Sender, char& Key) {
                QCOMPARE(Sender, Box);
                ++Calls;
                Key = 0;
            };
        else if (handler == "upper")
            Box->OnKeyPress = [&](TObject* Sender, char& Key) {
                QCOMPARE(Sender, Box);
                ++Calls;
                Key = char(std::toupper(static_cast<unsigned char>(Key)));
            };
        Box->SetText(start.toStdString());
        Box->SetSelStart(int(start.size()));
        QGuiApplication::clipboard()->setText("alp");
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));

        Type(Box, keys);
        QCOMPARE(QString::fromStdString(Box->Text()), text);
        QCOMPARE(Box->SelStart(), selStart);
        QCOMPARE(Box->SelLength(), selLength);
        QCOMPARE(Box->ItemIndex(), itemIndex);
        if (!handler.isEmpty())
            QCOMPARE(Calls, int(keys.size()));
    }

    void typingIntoTheFocusedWidget() {
        QWidget Window;
        auto* Box = new TCompleteBox(&Window);
        for (const char* Item : {"Alpha", "Beta"})
            Box->Items().Add(Item);
        Window.show();
        QVERIFY(QTest::qWaitForWindowActive(&Window));
        QTest::mouseClick(Box->lineEdit(), Qt::LeftButton);
        QWidget* Focused = QApplication::focusWidget();
        QVERIFY(Focused);
        Type(Focused, "b");
        QCOMPARE(Box->Text(), std::string("Beta"));
        QCOMPARE(Box->SelLength(), 3);
    }

    void listOnlyStyleSearchesItsItems() {
        QWidget Window;
        auto* Box = new TCompleteBox(&Window);
        Box->SetStyle(csDropDownList);
        for (const char* Item : {"Alpha", "alpine", "Beta"})
            Box->Items().Add(Item);
        int Calls = 0;
        Box->OnKeyPress = [&](TObject*, char&) { ++Calls; };
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        Type(Box, "b");
        QCOMPARE(Calls, 1);
        QCOMPARE(Box->ItemIndex(), 2);
        QCOMPARE(Box->Text(), std::string("Beta"));
    }

    void selectingTheSelectedItemAgainRestoresItsText() {
        QWidget Window;
        auto* Box = new TCompleteBox(&Window);
        for (const char* Item : {"Alpha", "Beta"})
            Box->Items().Add(Item);
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        Type(Box, "a");
        Box->SetText("ALP");
        Box->SetSelStart(3);
        Type(Box, "h");
        QCOMPARE(Box->Text(), std::string("Alpha"));
        QCOMPARE(Box->SelStart(), 4);
        QCOMPARE(Box->SelLength(), 1);
    }
};

QTEST_MAIN(TestTCB)
#include "tst_TCB.moc"
