/*
 * Turns Qt mouse events into calls of the toolkit's mouse handlers, with button, shift state and
 * whole-pixel position. The two Raise functions do nothing without a handler and otherwise build
 * on the conversions above them. WithoutMnemonics is separate and makes plain text of a caption.
 */
#include "toolkit/Controls.h"

#include <QMouseEvent>

std::optional<TMouseButton> MouseButtonOf(const QMouseEvent& Event) {
    switch (Event.button()) {
    case Qt::LeftButton:
        return mbLeft;
    case Qt::RightButton:
        return mbRight;
    case Qt::MiddleButton:
        return mbMiddle;
    default:
        return std::nullopt;
    }
}

TShiftState ShiftStateOf(const QMouseEvent& Event) {
    TShiftState Shift = 0;
    const auto Mods = Event.modifiers();
    if (Mods & Qt::ShiftModifier)
        Shift |= ssShift;
    if (Mods & Qt::AltModifier)
        Shift |= ssAlt;
    if (Mods & Qt::ControlModifier)
        Shift |= ssCtrl;
    // These are the buttons held after the event, so on a release the released button is missing.
    const auto Buttons = Event.buttons();
    if (Buttons & Qt::LeftButton)
        Shift |= ssLeft;
    if (Buttons & Qt::RightButton)
        Shift |= ssRight;
    if (Buttons & Qt::MiddleButton)
        Shift |= ssMiddle;
    return Shift;
}

void RaiseMouseButton(const TMouseEvent& Handler, TObject* Sender, const QMouseEvent& Event,
                      TShiftState Extra) {
    // Buttons other than left, right and middle give no value, and the handler is not called.
    const auto Button = MouseButtonOf(Event);
    if (!Handler || !Button)
        return;
    const QPoint At = Event.position().toPoint();
    Handler(Sender, *Button, ShiftStateOf(Event) | Extra, At.x(), At.y());
}

void RaiseMouseMove(const TMouseMoveEvent& Handler, TObject* Sender, const QMouseEvent& Event) {
    if (!Handler)
        return;
    const QPoint At = Event.position().toPoint();
    Handler(Sender, ShiftStateOf(Event), At.x(), At.y());
}

// "&Save && exit" becomes "Save & exit"; a lone "&" at the end is dropped. simplified() also trims
// and collapses white space.
QString WithoutMnemonics(const QString& Caption) {
    QString Out;
    for (qsizetype I = 0; I < Caption.size(); ++I) {
        if (Caption[I] == QLatin1Char('&')) {
            if (I + 1 < Caption.size() && Caption[I + 1] == QLatin1Char('&'))
                Out += Caption[++I];
            continue;
        }
        Out += Caption[I];
    }
    return Out.simplified();
}
