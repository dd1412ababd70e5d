#include "toolkit/TCustomControl.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

TRect TControlCanvas::ClipRect() const {
    if (FPaintPainter)
        return FPaintClip;
    if (!FControl.CanDrawDirectly())
        return {};
    return TRect::FromQRect(FControl.visibleRegion().boundingRect() & FControl.rect());
}

bool TControlCanvas::Draw(const TRect& Touched, const TDrawOp& Op) {
    if (FPaintPainter) {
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

TCustomControl::~TCustomControl() = default;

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
    if (FDirectSurface.size() != size())
        FDirectSurface = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter P(&FDirectSurface);
        P.setCompositionMode(QPainter::CompositionMode_Source);
        P.fillRect(Area, Qt::transparent);
        P.setCompositionMode(QPainter::CompositionMode_SourceOver);
        P.setClipRect(Area);
        Op(P);
    }
    FDirectArea = Area;
    FDirectPending = true;
    repaint(Area);
    FDirectPending = false;
    return true;
}

void TCustomControl::paintEvent(QPaintEvent* Event) {
    QPainter P(this);
    if (FDirectPending && FDirectArea.contains(Event->rect())) {
        // The synchronous repaint of a direct operation: show what it drew.
        P.drawImage(Event->rect(), FDirectSurface, Event->rect());
        return;
    }
    P.setClipRegion(Event->region());
    FCanvas.FPaintPainter = &P;
    FCanvas.FPaintClip = TRect::FromQRect(Event->rect());
    Paint();
    FCanvas.FPaintPainter = nullptr;
}

void TCustomControl::PressMouse(QMouseEvent* Event, TShiftState Extra) {
    if (Event->button() == Qt::LeftButton)
        FClickArmed = true;
    if (const auto Button = MouseButtonOf(*Event)) {
        const QPoint At = Event->position().toPoint();
        MouseDown(*Button, ShiftStateOf(*Event) | Extra, At.x(), At.y());
    }
}

void TCustomControl::mousePressEvent(QMouseEvent* Event) {
    PressMouse(Event, 0);
}

void TCustomControl::mouseDoubleClickEvent(QMouseEvent* Event) {
    PressMouse(Event, ssDouble);
}

void TCustomControl::mouseReleaseEvent(QMouseEvent* Event) {
    const auto Button = MouseButtonOf(*Event);
    if (Event->button() == Qt::LeftButton && FClickArmed) {
        FClickArmed = false;
        if (rect().contains(Event->position().toPoint()))
            Click();
    }
    if (Button) {
        const QPoint At = Event->position().toPoint();
        MouseUp(*Button, ShiftStateOf(*Event), At.x(), At.y());
    }
}

void TCustomControl::changeEvent(QEvent* Event) {
    switch (Event->type()) {
    case QEvent::EnabledChange:
        CMEnabledChanged();
        break;
    case QEvent::FontChange:
        CMFontChanged();
        break;
    default:
        QWidget::changeEvent(Event);
        break;
    }
}
