#pragma once

#include "toolkit/TComponent.h"

#include <functional>
#include <optional>

class QMouseEvent;

enum TMouseButton { mbLeft, mbRight, mbMiddle };

// The shift keys and mouse buttons held during a mouse event, as a set of bits.
using TShiftState = unsigned;
enum : unsigned {
    ssShift = 1u << 0,
    ssAlt = 1u << 1,
    ssCtrl = 1u << 2,
    ssLeft = 1u << 3,
    ssRight = 1u << 4,
    ssMiddle = 1u << 5,
    ssDouble = 1u << 6,
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

// The toolkit button of a Qt mouse event; none for buttons beyond the three.
std::optional<TMouseButton> MouseButtonOf(const QMouseEvent& Event);
// Keys and buttons held during a Qt mouse event.
TShiftState ShiftStateOf(const QMouseEvent& Event);

// Raise a toolkit mouse event from a Qt one, with the position in client
// coordinates; buttons other than the three raise nothing.
void RaiseMouseButton(const TMouseEvent& Handler, TObject* Sender, const QMouseEvent& Event,
                      TShiftState Extra = 0);
void RaiseMouseMove(const TMouseMoveEvent& Handler, TObject* Sender, const QMouseEvent& Event);
