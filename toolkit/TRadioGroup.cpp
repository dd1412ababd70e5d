/*
 * Uses the button group itself as the item list: a button's id is its item's index. Items are
 * appended with the next id and removed only all together, so ids run from 0 without gaps.
 * Selection works through the same ids.
 */
#include "toolkit/TRadioGroup.h"

#include <QButtonGroup>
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
    // With three items, ids 0 to 2 are taken and Count() gives 3.
    const int Index = Count();
    auto* Button = new QRadioButton(QString::fromStdString(S), &FGroup);
    FGroup.FButtons->addButton(Button, Index);
    FGroup.FLayout->addWidget(Button);
    return Index;
}

void TRadioGroupItems::Clear() {
    // The list is a copy, so removing buttons does not disturb the loop.
    const auto Buttons = FGroup.FButtons->buttons();
    for (QAbstractButton* Button : Buttons) {
        FGroup.FButtons->removeButton(Button);
        delete Button;
    }
}

TRadioGroup::TRadioGroup(QWidget* Owner)
    : TMouseEventsOf<QGroupBox>(Owner), FButtons(new QButtonGroup(this)),
      FLayout(new QVBoxLayout(this)) {
    setMouseTracking(true);
    // setChecked() does not emit buttonClicked, so SetItemIndex() never raises OnClick.
    connect(FButtons, &QButtonGroup::buttonClicked, this, [this] {
        if (OnClick)
            OnClick(this);
    });
}

// A group inside another group would otherwise be read by the outer
// group's title.
void TRadioGroup::SetCaption(const std::string& Value) {
    setTitle(QString::fromStdString(Value));
    setAccessibleName(WithoutMnemonics(title()));
}

int TRadioGroup::ItemIndex() const {
    return FButtons->checkedId();
}

void TRadioGroup::SetItemIndex(int Value) {
    // An index without a button, such as −1, falls through and clears the selection.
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
