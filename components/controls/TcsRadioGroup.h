#pragma once

#include "toolkit/TRadioGroup.h"

// The toolkit's radio group with its double-click and mouse events published.
class TcsRadioGroup : public TRadioGroup {
    Q_OBJECT
public:
    explicit TcsRadioGroup(QWidget* Owner = nullptr) : TRadioGroup(Owner) {}

    using TRadioGroup::OnDblClick;
    using TRadioGroup::OnMouseDown;
    using TRadioGroup::OnMouseMove;
    using TRadioGroup::OnMouseUp;
};
