#include "toolkit/TRadioGroup.h"

#include <QButtonGroup>
#include <QMouseEvent>
#include <QRadioButton>
#include <QVBoxLayout>

int TRadioGroupItems::Count() const {
    return int(FGroup.FButtons->buttons().size());
}

std::string TRadioGroupItems::Strings(int Index) const {
    const QAbstractButton* Button = FGroup.FButtons->button(Index);
    return Button ? Button->text().toStdString() : std::string();
}

int TRadioGroupItems::Add(const std::string& S) {
    const int Index = Count();
    auto* Button = new QRadioButton(QString::fromStdString(S), &FGroup);
    FGroup.FButtons->addButton(Button, Index);
    FGroup.FLayout->addWidget(Button);
    return Index;
}

void TRadioGroupItems::Clear() {
    const auto Buttons = FGroup.FButtons->buttons();
    for (QAbstractButton* Button : Buttons) {
        FGroup.FButtons->removeButton(Button);
        delete Button;
    }
}

TRadioGroup::TRadioGroup(QWidget* Owner)
    : QGroupBox(Owner), FButtons(new QButtonGroup(this)), FLayout(new QVBoxLayout(this)) {
    setMouseTracking(true);
    connect(FButtons, &QButtonGroup::buttonClicked, this, [this] {
        if (OnClick)
            OnClick(this);
    });
}

int TRadioGroup::ItemIndex() const {
    return FButtons->checkedId();
}

void TRadioGroup::SetItemIndex(int Value) {
    if (QAbstractButton* Button = FButtons->button(Value)) {
        Button->setChecked(true);
        return;
    }
    // An exclusive group cannot uncheck its checked button.
    if (QAbstractButton* Checked = FButtons->checkedButton()) {
        FButtons->setExclusive(false);
        Checked->setChecked(false);
        FButtons->setExclusive(true);
    }
}

void TRadioGroup::mousePressEvent(QMouseEvent* Event) {
    RaiseMouseButton(OnMouseDown, this, *Event);
    QGroupBox::mousePressEvent(Event);
}

void TRadioGroup::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton && OnDblClick)
        OnDblClick(this);
    RaiseMouseButton(OnMouseDown, this, *Event, ssDouble);
    // Qt's default handling of a double-click is a second press.
    QGroupBox::mousePressEvent(Event);
}

void TRadioGroup::mouseMoveEvent(QMouseEvent* Event) {
    RaiseMouseMove(OnMouseMove, this, *Event);
    QGroupBox::mouseMoveEvent(Event);
}

void TRadioGroup::mouseReleaseEvent(QMouseEvent* Event) {
    RaiseMouseButton(OnMouseUp, this, *Event);
    QGroupBox::mouseReleaseEvent(Event);
}
