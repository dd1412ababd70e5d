#include "toolkit/TCheckBox.h"

#include <QMouseEvent>

TCheckBox::TCheckBox(QWidget* Owner) : QCheckBox(Owner) {
    setMouseTracking(true);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (OnClick)
            OnClick(this);
    });
}

void TCheckBox::mousePressEvent(QMouseEvent* Event) {
    RaiseMouseButton(OnMouseDown, this, *Event);
    QCheckBox::mousePressEvent(Event);
}

void TCheckBox::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton && OnDblClick)
        OnDblClick(this);
    RaiseMouseButton(OnMouseDown, this, *Event, ssDouble);
    // Qt's default handling of a double-click is a second press.
    QCheckBox::mousePressEvent(Event);
}

void TCheckBox::mouseMoveEvent(QMouseEvent* Event) {
    RaiseMouseMove(OnMouseMove, this, *Event);
    QCheckBox::mouseMoveEvent(Event);
}

void TCheckBox::mouseReleaseEvent(QMouseEvent* Event) {
    RaiseMouseButton(OnMouseUp, this, *Event);
    QCheckBox::mouseReleaseEvent(Event);
}
