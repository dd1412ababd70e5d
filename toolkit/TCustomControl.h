#pragma once

#include "toolkit/Controls.h"
#include "toolkit/TCanvas.h"

#include <QImage>
#include <QWidget>
#include <string>

class QPainter;
class TCustomControl;

// The canvas bound to a control. Inside a paint event it draws on the control
// through that event's painter, clipped to the area being updated. Outside one
// every operation is shown at once: it is drawn onto a surface of the control's
// size and that area is repainted synchronously from the surface. Before the
// control can be drawn on (hidden or without size) direct operations do nothing.
class TControlCanvas : public TCanvas {
public:
    explicit TControlCanvas(TCustomControl& Control) : FControl(Control) {}
    // Inside a paint event the area being updated; otherwise the whole visible
    // client area, empty while the control cannot be drawn on.
    TRect ClipRect() const override;

protected:
    bool Draw(const TRect& Touched, const TDrawOp& Op) override;
    const QPaintDevice* MetricsDevice() const override;

private:
    friend class TCustomControl;
    TCustomControl& FControl;
    QPainter* FPaintPainter = nullptr;
    TRect FPaintClip;
};

// A windowed control that draws itself: Qt's paint and mouse events reach the
// virtual Paint, MouseDown and MouseUp, and the enabled-, font- and
// text-changed notifications reach CMEnabledChanged, CMFontChanged and
// CMTextChanged.
//
// A left press normally ends with its release on the control (OnClick when it
// is inside, then MouseUp). It ends early, with MouseCaptureLost instead and
// neither OnClick nor MouseUp, when the control is disabled, hidden or loses the
// keyboard focus while the button is held, or when the release goes to any
// other widget (one that grabbed the mouse meanwhile, for instance).
class TCustomControl : public QWidget {
    Q_OBJECT
public:
    explicit TCustomControl(QWidget* Parent = nullptr);
    ~TCustomControl() override;

    bool Enabled() const { return isEnabled(); }
    // Raises the enabled-changed notification only when the flag changes.
    void SetEnabled(bool Value) { setEnabled(Value); }
    const std::string& Text() const { return FText; }
    // Raises the text-changed notification when the text changes.
    void SetText(const std::string& Value);
    QFont Font() const { return font(); }
    void SetFont(const QFont& Value) { setFont(Value); }

    TRect ClientRect() const { return Rect(0, 0, width(), height()); }
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    TCanvas* Canvas() { return &FCanvas; }

    virtual void Paint() {}

protected:
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    // Raises OnClick.
    virtual void Click();
    virtual void CMEnabledChanged();
    virtual void CMFontChanged();
    virtual void CMTextChanged();
    // The left press ended without its release reaching the control.
    virtual void MouseCaptureLost() {}

    // Raised when the left button, pressed on the control, is released inside
    // it, before the mouse-up callback.
    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    friend class TControlCanvas;
    bool CanDrawDirectly() const;
    bool DrawDirectly(const QRect& Area, const std::function<void(QPainter&)>& Op);
    void PressMouse(QMouseEvent* Event, TShiftState Extra);
    void EndPress();
    void CancelPress();

    TControlCanvas FCanvas{*this};
    std::string FText;
    bool FLeftPressed = false;
    unsigned FPressSerial = 0;
    QImage FDirectSurface;
    QRect FDirectArea;
    bool FDirectPending = false;
};
