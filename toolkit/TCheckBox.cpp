/*
 * Turns Qt's clicked signal into OnClick, which setChecked therefore does not raise.
 */
#include "toolkit/TCheckBox.h"

TCheckBox::TCheckBox(QWidget* Owner) : TMouseEventsOf<QCheckBox>(Owner) {
    setMouseTracking(true);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (OnClick)
            OnClick(this);
    });
}
