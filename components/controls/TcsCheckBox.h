#pragma once

#include "toolkit/TCheckBox.h"

// The toolkit's check box with its double-click event published beside its
// mouse events.
class TcsCheckBox : public TCheckBox {
    Q_OBJECT
public:
    explicit TcsCheckBox(QWidget* Owner = nullptr) : TCheckBox(Owner) {}

    using TCheckBox::OnDblClick;
    using TCheckBox::OnMouseDown;
    using TCheckBox::OnMouseMove;
    using TCheckBox::OnMouseUp;
};
