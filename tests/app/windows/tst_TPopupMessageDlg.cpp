/*
 * Checks a small always-on-top popup that shows a message and offers Cancel. The tests drive it
 * through PopupCommand, whose command string shows, updates or hides it, and through real key,
 * mouse and close events. Each test builds its own dialog, so no state passes between them;
 * cancels are counted by a lambda placed in OnCancel. Checks on focus, activation or exposure
 * first wait for the window system, because showing a window is asynchronous.
 */
#include "app/windows/PopupMessage.h"
#include "toolkit/Fonts.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

// Qt Test runs the private slots in declaration order. A slot ending in _data is not a test
// itself: it fills the rows for the slot it is named after, which then runs once per row.
class TestTPopupMessageDlg : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, so the substitutions are in place before any dialog is
    // constructed.
    void initTestCase() { InstallFontSubstitutions(); }

    void design() {
        TPopupMessageDlg dlg;
        QVERIFY(dlg.isHidden());
        QCOMPARE(dlg.windowTitle(), QString("Message..."));
        // The designed 455 x 89 with room below the message for Cancel.
        QCOMPARE(dlg.size(), QSize(455, 121));
        // Equal minimum and maximum sizes are what make the window impossible to resize.
        QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
        QVERIFY(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
        // A dialog-type window: a close button (closing cancels), nothing to
        // minimise or maximise it.
        QCOMPARE(dlg.windowType(), Qt::Dialog);
        QVERIFY(dlg.windowFlags() & Qt::WindowCloseButtonHint);
        // The hint combines the minimise and maximise bits, so the negated test passes only when
        // both are absent.
        QVERIFY(!(dlg.windowFlags() & Qt::WindowMinMaxButtonsHint));
        QCOMPARE(dlg.palette().color(QPalette::Window), QColor(221, 225, 255));

        auto message = dlg.findChild<QTextEdit*>("Message");
        QVERIFY(message);
        // The object name and the public member must lead to the same widget, since later tests
        // use the member alone.
        QCOMPARE(message, dlg.Message);
        // Centred: 41 + 373 + 41 = 455. The text ends at 36 + 42 = 78, leaving 8 pixels above
        // Cancel, which starts at 86.
        QCOMPARE(message->geometry(), QRect(41, 36, 373, 42));
        QVERIFY(message->isReadOnly());
        QCOMPARE(message->frameShape(), QFrame::NoFrame);
        QCOMPARE(message->focusPolicy(), Qt::NoFocus);
        // The same colour as the window, so with no frame the text area blends into the dialog.
        QCOMPARE(message->palette().color(QPalette::Base), QColor(221, 225, 255));
        QCOMPARE(message->font().family(), QString("Comic Sans MS"));
        QCOMPARE(message->font().pixelSize(), 13);
        QCOMPARE(message->toPlainText(), QString("Message"));
        // The mask drops the vertical alignment bits, so only the horizontal setting is compared.
        QCOMPARE(message->document()->defaultTextOption().alignment() & Qt::AlignHorizontal_Mask,
                 Qt::AlignHCenter);

        auto cancel = dlg.findChild<QPushButton*>("CancelBtn");
        QVERIFY(cancel);
        QCOMPARE(cancel, dlg.CancelBtn);
        QCOMPARE(cancel->geometry(), QRect(190, 86, 75, 25));
        QCOMPARE(cancel->text(), QString("Cancel"));
        // Cancel is reached by keyboard, but a mouse click does not move the focus to it.
        QCOMPARE(cancel->focusPolicy(), Qt::TabFocus);
        // Either property would let Return press Cancel while it has the focus, so a stray Return
        // could abort the work.
        QVERIFY(!cancel->isDefault() && !cancel->autoDefault());
        // Showing takes the focus, as a dialog does.
        QVERIFY(!dlg.testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(!(dlg.windowFlags() & Qt::WindowDoesNotAcceptFocus));
        // Closing it never ends the program.
        QVERIFY(!dlg.testAttribute(Qt::WA_QuitOnClose));
    }

    // The dialog of the window it speaks for: transient for it, and shown
    // with the keyboard on Cancel and its text in its description.
    void showTakesTheFocus() {
        QWidget owner;
        owner.show();
        // The owner has to be active first; otherwise the popup's activation below would not show
        // that it took the focus over.
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        TPopupMessageDlg dlg(&owner);
        // A widget given a parent is embedded in it unless its flags make it a window.
        QVERIFY(dlg.isWindow());
        dlg.PopupCommand("Show", "One Moment...", "Querying");
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        // Compared only after showing, because windowHandle() is null until the native window
        // exists.
        QCOMPARE(dlg.windowHandle()->transientParent(), owner.windowHandle());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dlg.CancelBtn));
        QCOMPARE(dlg.accessibleDescription(), QString("Querying"));
        // The empty caption is harmless: Update uses just the message, and the description has to
        // follow it.
        dlg.PopupCommand("Update", "", "Querying (3 s)");
        QCOMPARE(dlg.accessibleDescription(), QString("Querying (3 s)"));
        // Escape still cancels with the focus on Cancel; Return does not.
        int cancels = 0;
        dlg.OnCancel = [&] { ++cancels; };
        QTest::keyClick(dlg.CancelBtn, Qt::Key_Return);
        QCOMPARE(cancels, 0);
        QTest::keyClick(dlg.CancelBtn, Qt::Key_Escape);
        QCOMPARE(cancels, 1);
        dlg.PopupCommand("Hide", "", "");
        QVERIFY(owner.isVisible());
    }

    // Minimised while it showed (hidden by the cycle since, or not): the
    // next Show brings it back whole.
    void showUndoesMinimised_data() {
        QTest::addColumn<bool>("hiddenBetween");
        QTest::newRow("hidden by the cycle") << true;
        QTest::newRow("still shown") << false;
    }
    void showUndoesMinimised() {
        QFETCH(bool, hiddenBetween);
        TPopupMessageDlg dlg;
        dlg.PopupCommand("Show", "One Moment...", "Querying");
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // A minimised window still counts as visible in Qt, so Show cannot rely on isVisible() to
        // decide that nothing needs doing.
        dlg.setWindowState(Qt::WindowMinimized);
        QVERIFY(dlg.isMinimized());
        if (hiddenBetween)
            dlg.PopupCommand("Hide", "", "");
        dlg.PopupCommand("Show", "One Moment...", "Querying");
        QVERIFY(dlg.isVisible());
        QVERIFY(!dlg.isMinimized());
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    }

    // Cancel and Escape report a cancel; neither closes the popup, and
    // without a listener they do nothing.
    void cancelAndEscape() {
        TPopupMessageDlg dlg;
        dlg.PopupCommand("Show", "One Moment...", "Querying");
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        int cancels = 0;
        dlg.OnCancel = [&] { ++cancels; };
        QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton);
        QCOMPARE(cancels, 1);
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QCOMPARE(cancels, 2);
        // QDialog's own Escape handling rejects and hides the dialog; here it must stay up until
        // told to hide.
        QVERIFY(dlg.isVisible());
        QTest::keyClick(&dlg, Qt::Key_Return);
        QCOMPARE(cancels, 2);
        QVERIFY(dlg.isVisible());

        // With the listener removed, both routes to a cancel must cope with an empty OnCancel.
        dlg.OnCancel = nullptr;
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QTest::mouseClick(dlg.CancelBtn, Qt::LeftButton);
        QVERIFY(dlg.isVisible());
    }

    // Closed as the window manager closes it: a cancel, and the popup goes.
    void closingCancels() {
        TPopupMessageDlg dlg;
        int cancels = 0;
        dlg.OnCancel = [&] { ++cancels; };
        dlg.PopupCommand("Show", "One Moment...", "Querying");
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // close() returns true only if the close event was accepted, so the popup may not veto it.
        QVERIFY(dlg.close());
        QCOMPARE(cancels, 1);
        QVERIFY(!dlg.isVisible());
        // Hidden by the cycle, as after every query: no cancel.
        dlg.PopupCommand("Show", "One Moment...", "Querying");
        // The count stays at 1, which separates a programmatic Hide from a close by the user. The
        // popup also has to be reusable after being closed.
        dlg.PopupCommand("Hide", "", "");
        QCOMPARE(cancels, 1);
    }

    // Column names and types must match the QFETCH calls in popupCommand().
    void popupCommand_data() {
        QTest::addColumn<bool>("shownBefore");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("shownAfter");
        QTest::addColumn<QString>("captionAfter");
        QTest::addColumn<QString>("messageAfter");
        // A window "shown before" was shown with caption "Before" and
        // message "Old"; a hidden one still has its design texts.
        QTest::newRow("Show while hidden")
            << false << "Show"
            << "One Moment..."
            << "Querying Repair History Data From Host" << true << "One Moment..."
            << "Querying Repair History Data From Host";
        QTest::newRow("Show while shown replaces texts") << true << "Show"
                                                         << "Again"
                                                         << "New" << true << "Again"
                                                         << "New";
        // Commands are case-sensitive, so "show" counts as unknown and even the texts stay
        // untouched.
        QTest::newRow("show in lower case does nothing") << false << "show"
                                                         << "X"
                                                         << "Y" << false << "Message..."
                                                         << "Message";
        // Update replaces the message without showing the window: "Message" becomes "New" while
        // the caption stays "Message...".
        QTest::newRow("Update while hidden") << false << "Update"
                                             << "Ignored"
                                             << "New" << false << "Message..."
                                             << "New";
        QTest::newRow("Update while shown keeps caption") << true << "Update"
                                                          << "Ignored"
                                                          << "New" << true << "Before"
                                                          << "New";
        QTest::newRow("Hide while shown keeps texts") << true << "Hide"
                                                      << "X"
                                                      << "Y" << false << "Before"
                                                      << "Old";
        QTest::newRow("Hide while hidden") << false << "Hide"
                                           << "X"
                                           << "Y" << false << "Message..."
                                           << "Message";
        QTest::newRow("unknown command") << true << "Close"
                                         << "X"
                                         << "Y" << true << "Before"
                                         << "Old";
        QTest::newRow("empty command") << true << ""
                                       << "X"
                                       << "Y" << true << "Before"
                                       << "Old";
        // Empty texts are applied literally by Show rather than taken as "keep the old one", so
        // "Before" and "Old" both become empty.
        QTest::newRow("Show with empty texts") << true << "Show"
                                               << ""
                                               << "" << true << ""
                                               << "";
        QTest::newRow("multi-line message") << false << "Show"
                                            << "C"
                                            << "line 1\nline 2" << true << "C"
                                            << "line 1\nline 2";
    }
    // Brings the popup into the row's starting state, sends one command, then compares visibility,
    // caption and message together, so a command that changes too much fails as well.
    void popupCommand() {
        QFETCH(bool, shownBefore);
        QFETCH(QString, command);
        QFETCH(QString, caption);
        QFETCH(QString, message);
        QFETCH(bool, shownAfter);
        QFETCH(QString, captionAfter);
        QFETCH(QString, messageAfter);

        TPopupMessageDlg dlg;
        if (shownBefore) {
            dlg.PopupCommand("Show", "Before", "Old");
            QVERIFY(dlg.isVisible());
        }
        dlg.PopupCommand(command.toStdString(), caption.toStdString(), message.toStdString());
        QCOMPARE(dlg.isVisible(), shownAfter);
        QCOMPARE(dlg.windowTitle(), captionAfter);
        QCOMPARE(dlg.Message->toPlainText(), messageAfter);
        // The message's accessible name must track its text, so assistive technology reads the
        // current message after each command.
        QCOMPARE(QAccessible::queryAccessibleInterface(dlg.Message)->text(QAccessible::Name),
                 messageAfter);
        // Holds for every row: the popup never blocks input to the program's other windows.
        QVERIFY(!dlg.isModal());
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc include has to follow because
// the Q_OBJECT class is defined in this source file rather than a header.
QTEST_MAIN(TestTPopupMessageDlg)
#include "tst_TPopupMessageDlg.moc"
