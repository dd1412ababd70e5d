#pragma once

#include "toolkit/TCustomComboBox.h"

// An editable combo box with type-ahead completion: each typed character
// selects the first item that begins with the text typed so far (ASCII letters
// compared without case), shows that item's whole text and selects the part
// not yet typed. A character after which no item would match is refused.
class TCustomCompleteBox : public TCustomComboBox {
    Q_OBJECT
public:
    explicit TCustomCompleteBox(QObject* Owner = nullptr);
    explicit TCustomCompleteBox(QWidget* ParentWindow);

    // The box's key-press handler: runs the chained handler, then completes.
    void KeyPressEvent(TObject* Sender, char& Key);

protected:
    bool UseComplete() const { return FUseComplete; }
    void SetUseComplete(bool Value) { FUseComplete = Value; }

    // Called first for every typed character; may change or clear Key.
    TKeyPressEvent FOnKeyPress;

private:
    void Setup();
    bool FUseComplete = true;
};

class TCompleteBox : public TCustomCompleteBox {
    Q_OBJECT
public:
    explicit TCompleteBox(QObject* Owner = nullptr) : TCustomCompleteBox(Owner) {}
    explicit TCompleteBox(QWidget* ParentWindow) : TCustomCompleteBox(ParentWindow) {}

    using TCustomCompleteBox::SetUseComplete;
    using TCustomCompleteBox::UseComplete;

    // The chained key-press handler; assigning it leaves the completion in place.
    // It sees every typed character as TCustomComboBox::OnKeyPress describes:
    // its windows-1252 byte, or KeyWithoutByte for one that code page lacks.
    // Bytes from 0x80 on are typed without completion.
    TKeyPressEvent& OnKeyPress = FOnKeyPress;
};
