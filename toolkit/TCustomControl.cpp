/*
 * Lets a control draw both inside Qt's paint events and at once from other code, and follows a
 * left press until it ends. FPaintPainter, set only while Paint runs, decides the route of a
 * canvas operation: through that painter, or through DrawDirectly, which draws on an image and has
 * paintEvent copy it to the screen. A left press installs an event filter on the whole
 * application. EndPress removes it, and CancelPress also reports the lost press through
 * MouseCaptureLost.
 */
#include "toolkit/TCustomControl.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QtMath>

TRect TControlCanvas::ClipRect() const {
    if (FPaintPainter)
        return FPaintClip;
    if (!FControl.CanDrawDirectly())
        return {};
    return TRect::FromQRect(FControl.visibleRegion().boundingRect() & FControl.rect());
}

bool TControlCanvas::Draw(const TRect& Touched, const TDrawOp& Op) {
    if (FPaintPainter) {
        // Saving and restoring keeps one operation's pen, clip or transform from affecting the
        // next.
        FPaintPainter->save();
        Op(*FPaintPainter);
        FPaintPainter->restore();
        return true;
    }
    return FControl.DrawDirectly(Touched.ToQRect(), Op);
}

const QPaintDevice* TControlCanvas::MetricsDevice() const {
    return &FControl;
}

TCustomControl::TCustomControl(QWidget* Parent) : QWidget(Parent) {}

// Removes the filter directly and not through CancelPress, since derived parts are already
// destroyed and their MouseCaptureLost could no longer be reached.
TCustomControl::~TCustomControl() {
    if (FLeftPressed)
        QCoreApplication::instance()->removeEventFilter(this);
}

void TCustomControl::SetText(const std::string& Value) {
    if (Value == FText)
        return;
    FText = Value;
    CMTextChanged();
}

void TCustomControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseDown)
        OnMouseDown(this, Button, Shift, X, Y);
}

void TCustomControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseUp)
        OnMouseUp(this, Button, Shift, X, Y);
}

void TCustomControl::Click() {
    if (OnClick)
        OnClick(this);
}

void TCustomControl::CMEnabledChanged() {
    update();
}

void TCustomControl::CMFontChanged() {
    update();
}

void TCustomControl::CMTextChanged() {
    update();
}

bool TCustomControl::CanDrawDirectly() const {
    return isVisible() && width() > 0 && height() > 0;
}

bool TCustomControl::DrawDirectly(const QRect& Touched, const std::function<void(QPainter&)>& Op) {
    if (!CanDrawDirectly())
        return false;
    const QRect Area = Touched & rect();
    if (Area.isEmpty())
        return false;
    // As fine as the screen's pixels, so that what is shown stays sharp.
    const qreal Ratio = devicePixelRatioF();
    // Rounded up so that a partly covered pixel has room: a width of 101 at ratio 1.25 is 126.25
    // and gives 127.
    const QSize Pixels(qCeil(width() * Ratio), qCeil(height() * Ratio));
    if (FDirectSurface.size() != Pixels || FDirectSurface.devicePixelRatio() != Ratio) {
        FDirectSurface = QImage(Pixels, QImage::Format_ARGB32_Premultiplied);
        FDirectSurface.setDevicePixelRatio(Ratio);
    }
    {
        // The enclosing block ends this painter before the repaint reads the surface.
        QPainter P(&FDirectSurface);
        // Source mode overwrites the old pixels with transparency; blending a transparent colour
        // over them would leave them as they were.
        P.setCompositionMode(QPainter::CompositionMode_Source);
        P.fillRect(Area, Qt::transparent);
        P.setCompositionMode(QPainter::CompositionMode_SourceOver);
        P.setClipRect(Area);
        Op(P);
    }
    FDirectArea = Area;
    // repaint runs paintEvent before it returns, so the flag is set for just that call.
    FDirectPending = true;
    repaint(Area);
    FDirectPending = false;
    return true;
}

void TCustomControl::paintEvent(QPaintEvent* Event) {
    QPainter P(this);
    // Only FDirectArea holds fresh pixels, so an event that reaches beyond it goes through Paint
    // instead.
    if (FDirectPending && FDirectArea.contains(Event->rect())) {
        // The synchronous repaint of a direct operation: show what it drew,
        // pixel for pixel.
        P.setClipRect(Event->rect());
        P.drawImage(QPoint(0, 0), FDirectSurface);
        return;
    }
    P.setClipRegion(Event->region());
    FCanvas.FPaintPainter = &P;
    FCanvas.FPaintClip = TRect::FromQRect(Event->rect());
    Paint();
    // P ends with this function, so the pointer must be cleared; later operations then take the
    // direct route.
    FCanvas.FPaintPainter = nullptr;
}

void TCustomControl::PressMouse(QMouseEvent* Event, TShiftState Extra) {
    if (Event->button() == Qt::LeftButton) {
        if (!FLeftPressed)
            QCoreApplication::instance()->installEventFilter(this);
        FLeftPressed = true;
        // Numbers the presses so that a delayed cancel in eventFilter can tell its own press from
        // a later one.
        ++FPressSerial;
    }
    if (const auto Button = MouseButtonOf(*Event)) {
        const QPoint At = Event->position().toPoint();
        MouseDown(*Button, ShiftStateOf(*Event) | Extra, At.x(), At.y());
    }
}

void TCustomControl::mousePressEvent(QMouseEvent* Event) {
    PressMouse(Event, 0);
}

// Qt sends this in place of the second press, so it has to start a press too, or the second
// release would not click.
void TCustomControl::mouseDoubleClickEvent(QMouseEvent* Event) {
    PressMouse(Event, ssDouble);
}

void TCustomControl::mouseReleaseEvent(QMouseEvent* Event) {
    const auto Button = MouseButtonOf(*Event);
    if (Event->button() == Qt::LeftButton && FLeftPressed) {
        // Ends the press before Click, so a handler that hides or disables the control does not
        // also set off MouseCaptureLost.
        EndPress();
        if (rect().contains(Event->position().toPoint()))
            Click();
    }
    if (Button) {
        const QPoint At = Event->position().toPoint();
        MouseUp(*Button, ShiftStateOf(*Event), At.x(), At.y());
    }
}

void TCustomControl::EndPress() {
    if (!FLeftPressed)
        return;
    FLeftPressed = false;
    QCoreApplication::instance()->removeEventFilter(this);
}

// Does nothing without a press, so hiding and losing focus together report one loss. The press
// ends before the callback for the same reason.
void TCustomControl::CancelPress() {
    if (!FLeftPressed)
        return;
    EndPress();
    MouseCaptureLost();
}

// Watches the whole application while the left button is held, for a release
// that goes elsewhere.
bool TCustomControl::eventFilter(QObject* Watched, QEvent* Event) {
    // The control's own release is left to mouseReleaseEvent. The filter returns false throughout,
    // so it holds no event back from its receiver.
    if (!FLeftPressed || Watched == this || Event->type() != QEvent::MouseButtonRelease ||
        static_cast<QMouseEvent*>(Event)->button() != Qt::LeftButton)
        return false;
    if (Watched->isWidgetType()) {
        CancelPress();
        return false;
    }
    // A window sees the release before the widget it hands it to, which may be
    // this control: decide once the release has been delivered.
    const unsigned Serial = FPressSerial;
    // Runs after the current delivery. If the release reached this control, the press is over and
    // CancelPress does nothing; if press 5 has begun since press 4 was noted, the numbers differ
    // and press 5 goes on.
    QTimer::singleShot(0, this, [this, Serial] {
        if (FPressSerial == Serial)
            CancelPress();
    });
    return false;
}

void TCustomControl::hideEvent(QHideEvent* Event) {
    CancelPress();
    QWidget::hideEvent(Event);
}

void TCustomControl::focusOutEvent(QFocusEvent* Event) {
    CancelPress();
    QWidget::focusOutEvent(Event);
}

void TCustomControl::changeEvent(QEvent* Event) {
    switch (Event->type()) {
    case QEvent::EnabledChange:
        // Cancelled first, so CMEnabledChanged runs with no press pending.
        if (!isEnabled())
            CancelPress();
        CMEnabledChanged();
        break;
    case QEvent::FontChange:
        CMFontChanged();
        break;
    default:
        // Enabled and font changes do not get here; their repaint comes from the update call in
        // the base CM methods, so an override has to call those or update itself.
        QWidget::changeEvent(Event);
        break;
    }
}
