/*
 * Waits until the window is exposed, drives two of its controls with key events sent directly to
 * them, and writes a picture of the result. It runs the event loop itself in short stretches, so
 * it works before App.exec().
 */
#include "Screenshot.h"

#include "components/controls/TCB.h"
#include "components/controls/TControlButton.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QPixmap>
#include <QWindow>
#include <cstdio>

namespace {

// Lets the event loop run for about Ms milliseconds.
void Settle(int Ms) {
    // processEvents() can return early when nothing is pending, so the deadline ends the wait, not
    // a number of passes.
    const QDeadlineTimer Until(Ms);
    while (!Until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// sendEvent() delivers before it returns, so the event can live on the stack.
void Key(QWidget* To, QEvent::Type Type, int Code, const QString& Text = {}) {
    QKeyEvent Event(Type, Code, Qt::NoModifier, Text);
    QApplication::sendEvent(To, &Event);
}

} // namespace

bool SaveScreenshot(QWidget& Window, const QString& File) {
    const QDeadlineTimer Limit(10000);
    // windowHandle() is null until the native window exists, hence the test before isExposed().
    while (!(Window.windowHandle() && Window.windowHandle()->isExposed()) && !Limit.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!Window.windowHandle() || !Window.windowHandle()->isExposed()) {
        std::fprintf(stderr, "component-gallery: the window did not show\n");
        return false;
    }
    Window.activateWindow();
    Settle(200);

    // Typing into the complete box, then Tab on to the first state button and
    // Space on it: pressed once, and held down the second time.
    if (auto* Box = Window.findChild<TCompleteBox*>("CompleteBox")) {
        Box->setFocus(Qt::MouseFocusReason);
        for (const QChar C : QStringLiteral("bra"))
            Key(Box, QEvent::KeyPress, Qt::Key_unknown, C);
    }
    if (auto* Button = Window.findChild<TControlButton*>("bsDefault")) {
        Button->setFocus(Qt::MouseFocusReason);
        // Backtab leaves the button and Tab, sent to whichever widget then has the focus, steps
        // forward again, so the focus returns by keyboard.
        Key(Button, QEvent::KeyPress, Qt::Key_Backtab);
        Key(QApplication::focusWidget(), QEvent::KeyPress, Qt::Key_Tab);
        Key(Button, QEvent::KeyPress, Qt::Key_Space, " ");
        Key(Button, QEvent::KeyRelease, Qt::Key_Space, " ");
        Key(Button, QEvent::KeyPress, Qt::Key_Space, " ");
    }
    Settle(100);

    if (!Window.grab().save(File, "PNG")) {
        std::fprintf(stderr, "component-gallery: cannot write %s\n", qPrintable(File));
        return false;
    }
    return true;
}
