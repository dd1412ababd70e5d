/*
 * Drives a TCompleteBox, a combo box that completes typed text from its item list, with simulated
 * key, mouse and input method events, and checks the text, selection and item index it ends with.
 * The table tests build a fresh window and box for each row, fill the items, optionally install an
 * OnKeyPress handler, show the window and then send the input. With the list open, input goes to
 * the popup instead of the box, and the expected results stay the same. The handler sees each
 * character as one Windows-1252 byte, so the conversion functions behind that are checked as well.
 * Windows must be exposed, or active where focus matters, before input is sent.
 */
#include "components/controls/TCB.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QtTest>

namespace {

// Types Keys into the box (a widget, or a window that passes them on as the
// window system does) as real key presses. Besides characters: '\b' is
// Backspace, '\x7f' Delete, '\x02' End, '\x03' Left, '\x01' Ctrl+A, '\x16' Ctrl+V.
template <class TTarget> void Type(TTarget* Box, const QString& Keys) {
    // The loop walks UTF-16 units, so Keys should hold characters of one unit each. An emoji takes
    // two and would arrive as two half characters, which is why wideCharacters sends its own
    // events.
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
                // A char is enough for ASCII, and keyClick derives the key code and the event text
                // from it.
                QTest::keyClick(Box, C.toLatin1());
            } else {
                // Beyond ASCII there is no matching key code to rely on, so the character travels
                // as the event's text under Key_unknown. Press and release are sent separately, as
                // keyClick does for the other keys.
                QTest::sendKeyEvent(QTest::Press, Box, Qt::Key_unknown, QString(C), {});
                QTest::sendKeyEvent(QTest::Release, Box, Qt::Key_unknown, QString(C), {});
            }
            break;
        }
    }
}

// The rows of the typing table; with Open, only those that type characters and
// Backspace, each named with ", list open".
void AddTypingRows(bool Open) {
    // Starts a row and fills its first column, listOpen. The values streamed in afterwards must
    // follow the column order of typing_data: items, sorted, useComplete, handler, start, keys,
    // then the expected text, selStart, selLength and itemIndex.
    const auto Row = [&](const char* Name) -> QTestData& {
        return QTest::addRow("%s%s", Name, Open ? ", list open" : "") << Open;
    };
    const QStringList Abc{"Alpha", "alpine", "Beta"};
    // One typed letter leaves the caret after it and selects the completed rest: "a" gives "Alpha"
    // with selection start 1 and length 4, the "lpha" that the next key replaces.
    Row("first letter") << Abc << false << true << ""
                        << ""
                        << "a"
                        << "Alpha" << 1 << 4 << 0;
    // Both Alpha and alpine begin with "alp" regardless of case. The match stays on the earlier
    // item, with 3 characters typed and 2 selected.
    Row("alp keeps Alpha") << Abc << false << true << ""
                           << ""
                           << "alp"
                           << "Alpha" << 3 << 2 << 0;
    // The "i" rules out Alpha, so the match moves to index 1. The text also takes that item's own
    // spelling, turning the capital "A" into "a".
    Row("alpi moves to alpine") << Abc << false << true << ""
                                << ""
                                << "alpi"
                                << "alpine" << 4 << 2 << 1;
    // No item begins with "alpix", so the "x" leaves text, selection and index just as "alpi" left
    // them.
    Row("unmatched key refused") << Abc << false << true << ""
                                 << ""
                                 << "alpix"
                                 << "alpine" << 4 << 2 << 1;
    Row("upper case typed") << Abc << false << true << ""
                            << ""
                            << "B"
                            << "Beta" << 1 << 3 << 2;
    // Backspace removes the last typed character together with the completed part. Deleting just
    // the selection would leave "a", which would complete to "Alpha" again, and the user could
    // never get back past it.
    Row("backspace empties the candidate") << Abc << false << true << ""
                                           << ""
                                           << "a\b"
                                           << "" << 0 << 0 << -1;
    if (!Open)
        Row("backspace with nothing selected") << Abc << false << true << ""
                                               << ""
                                               << "a\x02\b"
                                               << "Alpha" << 4 << 1 << 0;
    if (!Open)
        Row("backspace with all selected goes to the edit") << Abc << false << true << ""
                                                            << ""
                                                            << "a\x01\b"
                                                            << "" << 0 << 0 << 0;
    Row("backspace in an empty box") << Abc << false << true << ""
                                     << ""
                                     << "\b"
                                     << "" << 0 << 0 << -1;
    // Shortening "xyz" to "xy" would still match no item, so with completion on both presses leave
    // the text and the caret at 3.
    Row("backspace on unmatched text does nothing") << Abc << false << true << ""
                                                    << "xyz"
                                                    << "\b\b"
                                                    << "xyz" << 3 << 0 << -1;
    if (!Open)
        Row("delete key is the edit's own") << Abc << false << true << ""
                                            << "xyz"
                                            << "\x03\x7f"
                                            << "xy" << 2 << 0 << -1;
    if (!Open)
        Row("caret in the middle appends") << Abc << false << true << ""
                                           << ""
                                           << "a\x02\x03\x03z"
                                           << "Alpha" << 3 << 0 << 0;
    Row("first in list order wins") << QStringList{"alpine", "Alpha"} << false << true << ""
                                    << ""
                                    << "a"
                                    << "alpine" << 1 << 5 << 0;
    // Sorting ignores case: by character code "Alpine" would come before "alpha", since capitals
    // have lower codes. Here "alpha" is at index 0 and is the match for "a".
    Row("sorted order wins") << QStringList{"beta", "Alpine", "alpha"} << true << true << ""
                             << ""
                             << "a"
                             << "alpha" << 1 << 4 << 0;
    // No item begins with this letter, yet it is entered, where an unmatched ASCII key such as the
    // "x" above is refused.
    Row("accented letter inserted plainly")
        << Abc << false << true << ""
        << "" << QString(QChar(0xE9)) << QString(QChar(0xE9)) << 1 << 0 << -1;
    Row("completion off") << Abc << false << false << ""
                          << ""
                          << "al"
                          << "al" << 2 << 0 << -1;
    Row("handler consumes") << Abc << false << true << "consume"
                            << ""
                            << "a"
                            << "" << 0 << 0 << -1;
    // The search uses the key as the handler left it. The lower case "b" becomes "B" and then
    // completes to "Beta".
    Row("handler changes the key") << Abc << false << true << "upper"
                                   << ""
                                   << "b"
                                   << "Beta" << 1 << 3 << 2;
    Row("handler changes the key, completion off") << Abc << false << false << "upper"
                                                   << ""
                                                   << "ab"
                                                   << "AB" << 2 << 0 << -1;
    if (!Open)
        Row("paste does not complete") << Abc << false << true << ""
                                       << ""
                                       << "\x16"
                                       << "alp" << 3 << 0 << -1;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot of the same name without it.
class TestTCB : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test and each data row, so that an unexpected Qt warning fails it. Warnings
    // that opening the list is known to cause must therefore be announced with ignoreMessage
    // beforehand. An announced warning that does not appear is a failure too.
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    void construction() {
        QWidget Window;
        // Declared after Window so that it is destroyed first and detaches itself. In the other
        // order Window would try to delete a child that lives on the stack.
        TCompleteBox ByParent(&Window);
        // QPointer becomes null when its object is destroyed, which lets the test see after the
        // inner scope whether Owner took the box with it.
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

    // Column types must match the streamed values exactly, or Qt Test aborts the run. A plain
    // string literal counts as a QString here.
    void typing_data() {
        QTest::addColumn<bool>("listOpen");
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

        // Every row runs with the list closed; those that type only characters
        // and Backspace run again with the list open, where they must give the
        // same. (The other keys are the open list's own: arrows, End and
        // Delete move in it, Enter picks.)
        AddTypingRows(false);
        AddTypingRows(true);
    }
    void typing() {
        QFETCH(bool, listOpen);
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
        // The box belongs to Window, which deletes it at the end of the test, also when a failed
        // check returns early.
        auto* Box = new TCompleteBox(&Window);
        // Set before the items are added, so the expected itemIndex counts positions in the order
        // the box finally holds: "alpha", added third in the sorted row, is index 0.
        Box->SetSorted(sorted);
        for (const QString& Item : items)
            Box->Items().Add(Item.toStdString());
        Box->SetUseComplete(useComplete);
        int Calls = 0;
        if (handler == "consume")
            Box->OnKeyPress = [&](TObject* Sender, char& Key) {
                // A failed check returns from this lambda and not from typing(), but the row is
                // still recorded as failed.
                QCOMPARE(Sender, Box);
                ++Calls;
                Key = 0;
            };
        else if (handler == "upper")
            Box->OnKeyPress = [&](TObject* Sender, char& Key) {
                QCOMPARE(Sender, Box);
                ++Calls;
                // std::toupper needs a value in the range of unsigned char. Where char is signed,
                // a byte from 0x80 up would be negative without the inner cast.
                Key = char(std::toupper(static_cast<unsigned char>(Key)));
            };
        Box->SetText(start.toStdString());
        // Puts the caret behind the starting text, as if the user had just typed it: at 3 for
        // "xyz", at 0 for an empty start.
        Box->SetSelStart(int(start.size()));
        QGuiApplication::clipboard()->setText("alp");
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));

        if (listOpen) {
            // The offscreen platform has no window stacking or grabs; the
            // popup works without them.
            QTest::ignoreMessage(QtWarningMsg, "This plugin does not support raise()");
            QTest::ignoreMessage(QtWarningMsg,
                                 "This plugin does not support grabbing the keyboard");
            Box->showPopup();
            QWidget* List = Box->view()->window();
            QVERIFY(QTest::qWaitForWindowExposed(List));
            // Opening the list must not alter the text by itself, or the comparison with the
            // closed list would start from a different state.
            QCOMPARE(QString::fromStdString(Box->Text()), start);
            // The keys go where the window system sends them: to the open list.
            Type(List->windowHandle(), keys);
            // Typing filters nothing out and closes nothing: the popup has to remain up through
            // the whole key sequence.
            QVERIFY(List->isVisible());
            // The list follows the match.
            QCOMPARE(Box->view()->currentIndex().row(), itemIndex);
        } else {
            Type(Box, keys);
        }
        QCOMPARE(QString::fromStdString(Box->Text()), text);
        QCOMPARE(Box->SelStart(), selStart);
        QCOMPARE(Box->SelLength(), selLength);
        QCOMPARE(Box->ItemIndex(), itemIndex);
        // The handler runs once per typed character, including those it consumes. This count holds
        // because the rows with a handler contain just plain characters, such as "ab" for 2 calls.
        if (!handler.isEmpty())
            QCOMPARE(Calls, int(keys.size()));
    }

    // What OnKeyPress receives for characters beyond ASCII, and what is typed
    // when it keeps, refuses or replaces them; with the list closed and open.
    void wideCharacters_data() {
        QTest::addColumn<bool>("listOpen");
        QTest::addColumn<QString>("typed");
        // The byte the handler should receive, as a value from 0 to 255. Characters that
        // Windows-1252 lacks, here the Cyrillic letter and the emoji, arrive as 0x81, a byte that
        // code page leaves unassigned, so it cannot be mistaken for a real character.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("replacement");
        QTest::addColumn<QString>("text");
        // Keep lies outside the byte range and tells the handler to leave Key alone. Refuse is the
        // actual value written to Key, since a zero key means that nothing is typed.
        const int Keep = -1, Refuse = 0;
        const QString Cyrillic(QChar(0x0436));
        const QString Emoji = QString::fromUcs4(U"\U0001F600");
        for (const bool Open : {false, true}) {
            const char* Where = Open ? "list open" : "list closed";
            QTest::addRow("e acute kept, %s", Where)
                << Open << "\u00e9" << 0xE9 << Keep << "\u00e9";
            QTest::addRow("e acute refused, %s", Where) << Open << "\u00e9" << 0xE9 << Refuse << "";
            QTest::addRow("euro kept, %s", Where) << Open << "\u20ac" << 0x80 << Keep << "\u20ac";
            QTest::addRow("euro refused, %s", Where) << Open << "\u20ac" << 0x80 << Refuse << "";
            QTest::addRow("S caron kept, %s", Where)
                << Open << "\u0160" << 0x8A << Keep << "\u0160";
            QTest::addRow("Cyrillic kept, %s", Where)
                << Open << Cyrillic << 0x81 << Keep << Cyrillic;
            QTest::addRow("Cyrillic refused, %s", Where)
                << Open << Cyrillic << 0x81 << Refuse << "";
            // A replacement is read as a Windows-1252 byte even when the typed character had none:
            // 0x81 comes in, 0x80 goes out and the euro sign is entered.
            QTest::addRow("Cyrillic made euro, %s", Where)
                << Open << Cyrillic << 0x81 << 0x80 << "\u20ac";
            QTest::addRow("emoji kept, %s", Where) << Open << Emoji << 0x81 << Keep << Emoji;
            QTest::addRow("emoji refused, %s", Where) << Open << Emoji << 0x81 << Refuse << "";
            QTest::addRow("z made oe, %s", Where) << Open << "z" << int('z') << 0x9C << "\u0153";
        }
    }
    void wideCharacters() {
        QFETCH(bool, listOpen);
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(int, replacement);
        QFETCH(QString, text);
        QWidget Window;
        auto* Box = new TCompleteBox(&Window);
        for (const char* Item : {"Alpha", "Beta"})
            Box->Items().Add(Item);
        QList<int> Seen;
        Box->OnKeyPress = [&](TObject*, char& Key) {
            // Recorded before any replacement, and through unsigned char so that 0xE9 is not seen
            // as a negative number where char is signed.
            Seen << int(static_cast<unsigned char>(Key));
            if (replacement >= 0)
                Key = char(replacement);
        };
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        QWidget* Target = Box;
        if (listOpen) {
            QTest::ignoreMessage(QtWarningMsg, "This plugin does not support raise()");
            QTest::ignoreMessage(QtWarningMsg,
                                 "This plugin does not support grabbing the keyboard");
            Box->showPopup();
            Target = Box->view()->window();
            QVERIFY(QTest::qWaitForWindowExposed(Target));
        }
        // One key event with the whole character, as a keyboard sends it.
        QTest::sendKeyEvent(QTest::Press, Target->windowHandle(), Qt::Key_unknown, typed, {});
        QTest::sendKeyEvent(QTest::Release, Target->windowHandle(), Qt::Key_unknown, typed, {});
        // Comparing the whole list checks the number of calls as well as the byte, so a second
        // call for the same character fails here.
        QCOMPARE(Seen, QList<int>({key}));
        QCOMPARE(QString::fromStdString(Box->Text()), text);
    }

    // An input method's committed text runs OnKeyPress once per character,
    // and each can be refused; with the list closed and open.
    void inputMethodCommit_data() {
        QTest::addColumn<bool>("listOpen");
        QTest::newRow("list closed") << false;
        QTest::newRow("list open") << true;
    }
    void inputMethodCommit() {
        QFETCH(bool, listOpen);
        QWidget Window;
        auto* Box = new TCompleteBox(&Window);
        Box->Items().Add("Alpha");
        QList<int> Seen;
        Box->OnKeyPress = [&](TObject*, char& Key) {
            Seen << int(static_cast<unsigned char>(Key));
            // Refuses just the characters without a byte of their own, so one commit contains both
            // accepted and refused characters.
            if (Key == KeyWithoutByte)
                Key = 0;
        };
        Window.show();
        // Exposure is not enough here: QApplication::focusWidget() returns null until the window
        // is active.
        QVERIFY(QTest::qWaitForWindowActive(&Window));
        QTest::mouseClick(Box->lineEdit(), Qt::LeftButton);
        if (listOpen) {
            QTest::ignoreMessage(QtWarningMsg, "This plugin does not support raise()");
            QTest::ignoreMessage(QtWarningMsg,
                                 "This plugin does not support grabbing the keyboard");
            Box->showPopup();
            QVERIFY(QTest::qWaitForWindowExposed(Box->view()->window()));
        }
        // Input methods talk to the widget that takes the keys: the box, or
        // the open list.
        QWidget* Focused = listOpen ? Box->view() : QApplication::focusWidget();
        QVERIFY(Focused);
        // Text still being composed has not been entered, so this event must not reach OnKeyPress.
        // If it did, Seen would start with an extra "e".
        QInputMethodEvent Composing(QStringLiteral("e"), {});
        QApplication::sendEvent(Focused, &Composing);
        QInputMethodEvent Commit;
        Commit.setCommitString(QString::fromUcs4(U"\u00e9\u0436\u20ac"));
        QApplication::sendEvent(Focused, &Commit);
        // Three committed characters give three calls in order. The middle one, 0x81, is refused,
        // and the two around it are still entered.
        QCOMPARE(Seen, QList<int>({0xE9, 0x81, 0x80}));
        QCOMPARE(QString::fromStdString(Box->Text()), QString::fromUcs4(U"\u00e9\u20ac"));
    }

    void bytesAndCharacters() {
        for (int B = 0; B < 256; ++B) {
            const char32_t C = Windows1252Char(char(B));
            const std::optional<char> Back = Windows1252Byte(C);
            // These five bytes have no character in Windows-1252, so converting back must yield
            // nothing. The other 251 must survive the round trip unchanged.
            const bool Unassigned = B == 0x81 || B == 0x8D || B == 0x8F || B == 0x90 || B == 0x9D;
            QCOMPARE(Back.has_value(), !Unassigned);
            if (Back)
                QCOMPARE(int(static_cast<unsigned char>(*Back)), B);
        }
        QCOMPARE(Windows1252Char('\x80'), char32_t(0x20AC));
        QCOMPARE(Windows1252Char('\x9F'), char32_t(0x0178));
        QVERIFY(!Windows1252Byte(0x0436));
        // The argument is a code point, not a byte. Byte 0x85 stands for the ellipsis, U+2026, so
        // the control character U+0085 has no byte and must not simply pass through.
        QVERIFY(!Windows1252Byte(0x85));
    }

    void listOnlyStyleWithTheListOpen() {
        QWidget Window;
        auto* Box = new TCompleteBox(&Window);
        Box->SetStyle(csDropDownList);
        for (const char* Item : {"Alpha", "alpine", "Beta"})
            Box->Items().Add(Item);
        int Calls = 0;
        Box->OnKeyPress = [&](TObject*, char& Key) {
            ++Calls;
            // Refuses "a", which two of the items begin with, so an index still at -1 shows that a
            // zeroed key does not reach the item search.
            if (Key == 'a')
                Key = 0;
        };
        Window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Window));
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support raise()");
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support grabbing the keyboard");
        Box->showPopup();
        QWidget* List = Box->view()->window();
        QVERIFY(QTest::qWaitForWindowExposed(List));
        Type(List->windowHandle(), "a");
        QCOMPARE(Box->ItemIndex(), -1);
        Type(List->windowHandle(), "b");
        // The refused key counts too: one call for "a" and one for "b".
        QCOMPARE(Calls, 2);
        QCOMPARE(Box->ItemIndex(), 2);
        QCOMPARE(Box->view()->currentIndex().row(), 2);
        QVERIFY(List->isVisible());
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
        // Sends the key to whichever widget the click gave focus, as a real keyboard would,
        // instead of naming the box. Completion must work from there: "b" becomes "Beta" with
        // "eta" selected.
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
        // Exactly one call also shows that the key is not handled twice, once by the box and once
        // by its item search.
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
        // Replaces the text with another spelling of the start of "Alpha". The "h" then makes
        // "ALPh", which matches that item again, and the box must write the item's text anew
        // instead of leaving the capitals.
        Box->SetText("ALP");
        Box->SetSelStart(3);
        Type(Box, "h");
        QCOMPARE(Box->Text(), std::string("Alpha"));
        QCOMPARE(Box->SelStart(), 4);
        QCOMPARE(Box->SelLength(), 1);
    }
};

// Supplies main() with the application object the widgets need. The moc output is included after
// the class because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// source file.
QTEST_MAIN(TestTCB)
#include "tst_TCB.moc"
