#pragma once

#include "toolkit/Controls.h"

#include <QCheckBox>
#include <string>

class QMouseEvent;

// A check box. Its mouse-down, mouse-move and mouse-up events are published;
// its double-click event is the control's own slot, left for derived controls
// to publish.
class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TCheckBox(QWidget* Owner = nullptr);

    std::string Caption() const { return text().toStdString(); }
    void SetCaption(const std::string& Value) { setText(QString::fromStdString(Value)); }
    bool Checked() const { return isChecked(); }
    void SetChecked(bool Value) { setChecked(Value); }

    // Raised when the user toggles the box.
    TNotifyEvent OnClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

protected:
    TNotifyEvent OnDblClick;

    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
};
