#pragma once

#include "toolkit/Controls.h"

#include <QCheckBox>
#include <string>

// A check box. Its mouse-down, mouse-move and mouse-up events are published,
// its double-click event is not.
class TCheckBox : public TMouseEventsOf<QCheckBox> {
    Q_OBJECT
public:
    explicit TCheckBox(QWidget* Owner = nullptr);

    std::string Caption() const { return text().toStdString(); }
    void SetCaption(const std::string& Value) { setText(QString::fromStdString(Value)); }
    bool Checked() const { return isChecked(); }
    void SetChecked(bool Value) { setChecked(Value); }

    // Raised when the user toggles the box.
    TNotifyEvent OnClick;
    using TMouseEventsOf<QCheckBox>::OnMouseDown;
    using TMouseEventsOf<QCheckBox>::OnMouseMove;
    using TMouseEventsOf<QCheckBox>::OnMouseUp;
};
