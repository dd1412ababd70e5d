#pragma once

#include "toolkit/TComponent.h"

#include <QMouseEvent>

#include <functional>
#include <optional>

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

// A caption as a screen reader reads it: "&&" is one "&", a single "&" (the
// mark of a keyboard shortcut) is no character, blanks are simplified.
QString WithoutMnemonics(const QString& Caption);

// A Qt control with the toolkit's double-click and mouse events as its own
// slots, raised before the control's own handling of each Qt mouse event. A
// double-click raises OnDblClick, then OnMouseDown with ssDouble, and is then
// handled by the control as the second press it is. The slots are protected:
// each control publishes those its toolkit twin publishes.
template <class TBase> class TMouseEventsOf : public TBase {
public:
    using TBase::TBase;

protected:
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

    void mousePressEvent(QMouseEvent* Event) override {
        RaiseMouseButton(OnMouseDown, this, *Event);
        TBase::mousePressEvent(Event);
    }
    void mouseDoubleClickEvent(QMouseEvent* Event) override {
        if (Event->button() == Qt::LeftButton && OnDblClick)
            OnDblClick(this);
        RaiseMouseButton(OnMouseDown, this, *Event, ssDouble);
        TBase::mousePressEvent(Event);
    }
    void mouseMoveEvent(QMouseEvent* Event) override {
        RaiseMouseMove(OnMouseMove, this, *Event);
        TBase::mouseMoveEvent(Event);
    }
    void mouseReleaseEvent(QMouseEvent* Event) override {
        RaiseMouseButton(OnMouseUp, this, *Event);
        TBase::mouseReleaseEvent(Event);
    }
};
