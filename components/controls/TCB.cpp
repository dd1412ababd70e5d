/*
 * Completes typed text in a combo box from its own items. Setup takes over the base class's
 * OnKeyPress, so keys arrive at KeyPressEvent, which runs FOnKeyPress first, works out the text
 * the key would leave and selects the first item that begins with it.
 */
#include "components/controls/TCB.h"

#include <QString>

namespace {

char16_t AsciiLower(char16_t C) {
    return (C >= 'A' && C <= 'Z') ? C + ('a' - 'A') : C;
}

// Whether Item begins with Prefix, ASCII letters compared without case and
// every other character exactly.
bool BeginsWith(const QString& Item, const QString& Prefix) {
    if (Item.size() < Prefix.size())
        return false;
    for (qsizetype I = 0; I < Prefix.size(); ++I)
        if (AsciiLower(Item[I].unicode()) != AsciiLower(Prefix[I].unicode()))
            return false;
    return true;
}

} // namespace

TCustomCompleteBox::TCustomCompleteBox(QObject* Owner) : TCustomComboBox(Owner) {
    Setup();
}

TCustomCompleteBox::TCustomCompleteBox(QWidget* ParentWindow) : TCustomComboBox(ParentWindow) {
    Setup();
}

void TCustomCompleteBox::Setup() {
    FOnKeyPress = nullptr;
    TCustomComboBox::OnKeyPress = [this](TObject* Sender, char& Key) {
        KeyPressEvent(Sender, Key);
    };
    FUseComplete = true;
}

void TCustomCompleteBox::KeyPressEvent(TObject*, char& Key) {
    if (FOnKeyPress)
        FOnKeyPress(this, Key);
    // The list-only style has no edit part to complete in: its own item search runs.
    if (!FUseComplete || Style() == csDropDownList)
        return;
    // As a signed char, a byte from 0x80 on is negative, so this one test lets it through
    // untouched along with the control characters other than backspace.
    const signed char Code = static_cast<signed char>(Key);
    if (Code < 32 && Code != '\b')
        return;

    QString Candidate = QString::fromStdString(Text());
    // Removing the selection drops the tail an earlier match filled in: with "Berlin" shown and
    // "lin" selected, typing l gives "Berl", and the match below selects 2 characters from
    // position 4.
    Candidate.remove(SelStart(), SelLength());
    if (Code == '\b') {
        if (Candidate.isEmpty())
            return;
        Candidate.chop(1);
    } else {
        Candidate.append(QChar::fromLatin1(Key));
    }

    if (Candidate.isEmpty()) {
        SetItemIndex(-1);
        SetText(std::string());
        Key = 0;
        return;
    }

    const int Typed = int(Candidate.size());
    for (int I = 0; I < Items().Count(); ++I) {
        const QString Item = QString::fromStdString(Items().Strings(I));
        if (!BeginsWith(Item, Candidate))
            continue;
        SetItemIndex(I);
        SetSelStart(Typed);
        SetSelLength(int(Item.size()) - Typed);
        break;
    }
    Key = 0;
}
