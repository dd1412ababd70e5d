#pragma once

#include "toolkit/Controls.h"
#include "toolkit/TStrings.h"

#include <QGroupBox>
#include <string>

class QButtonGroup;
class QVBoxLayout;
class TRadioGroup;

class TRadioGroupItems : public TStrings {
public:
    explicit TRadioGroupItems(TRadioGroup& Group) : FGroup(Group) {}
    int Count() const override;
    std::string Strings(int Index) const override;
    int Add(const std::string& S) override;
    void Clear() override;

private:
    TRadioGroup& FGroup;
};

// A captioned group of radio buttons, one per item; at most one is checked.
// Its mouse events are raised for mouse actions on the group itself, not on
// its radio buttons; none of them is published.
class TRadioGroup : public TMouseEventsOf<QGroupBox> {
    Q_OBJECT
public:
    explicit TRadioGroup(QWidget* Owner = nullptr);

    std::string Caption() const { return title().toStdString(); }
    // The caption also names the group for assistive technology.
    void SetCaption(const std::string& Value);
    TStrings& Items() { return FItems; }
    const TStrings& Items() const { return FItems; }
    // The checked item, −1 when none is.
    int ItemIndex() const;
    void SetItemIndex(int Value);

    // Raised when the user checks an item.
    TNotifyEvent OnClick;

private:
    friend class TRadioGroupItems;
    TRadioGroupItems FItems{*this};
    QButtonGroup* FButtons;
    QVBoxLayout* FLayout;
};
