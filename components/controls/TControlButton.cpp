/*
 * Draws a push button whose colours and caption follow a button state, and which can flash between
 * two states. Property setters and input handlers change fields and then call Paint, which has
 * SelectLook turn the state into FFaceColor, FCaptionColor and FCaption, draws the whole button
 * into FBitmap and copies the clip area to the screen. Mouse and keyboard holds are kept apart in
 * FMouseHeld and FKeyHeld and change through SetHeld, which also reports to assistive technology.
 * The accessible class reads the same state and presses the button through PressAction.
 */
#include "components/controls/TControlButton.h"

#include "toolkit/TBitmap.h"
#include "toolkit/TTimer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <algorithm>

// What assistive technology sees of the button.
class TControlButtonAccessible : public QAccessibleWidget {
public:
    explicit TControlButtonAccessible(TControlButton* Button)
        : QAccessibleWidget(Button, QAccessible::Button) {}

    QString text(QAccessible::Text T) const override;
    QAccessible::State state() const override {
        QAccessible::State S = QAccessibleWidget::state();
        S.pressed = Button()->Held();
        return S;
    }
    QStringList actionNames() const override {
        return QStringList(pressAction()) + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& Action) override {
        if (Action == pressAction())
            Button()->PressAction();
        else
            QAccessibleWidget::doAction(Action);
    }

private:
    TControlButton* Button() const { return static_cast<TControlButton*>(widget()); }
};

namespace {

// Qt offers a widget's class name and then those of its base classes, so subclasses of the button
// get this interface too. Returning null lets Qt go on to its other factories.
QAccessibleInterface* AccessibleFactory(const QString& ClassName, QObject* Object) {
    if (ClassName == QLatin1String("TControlButton") && Object && Object->isWidgetType())
        return new TControlButtonAccessible(static_cast<TControlButton*>(Object));
    return nullptr;
}

// Shift is not among the modifiers that rule a key out, so Shift with Space still presses the
// button.
bool IsPressKey(const QKeyEvent& Event) {
    const auto Key = Event.key();
    const bool Modified =
        Event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return !Modified && (Key == Qt::Key_Space || Key == Qt::Key_Return || Key == Qt::Key_Enter);
}

// One bevel ring: bottom and right in First, top and left in Second.
void DrawRing(TCanvas* Canvas, const TRect& R, TColor First, TColor Second) {
    // Right and Bottom lie just outside the rectangle, hence the - 1: for (0, 0, 10, 6) the walk
    // goes from (0, 5) to (9, 5) and (9, 0), then changes colour and returns through (0, 0).
    Canvas->MoveTo(R.Left, R.Bottom - 1);
    Canvas->SetPenColor(First);
    Canvas->LineTo(R.Right - 1, R.Bottom - 1);
    Canvas->LineTo(R.Right - 1, R.Top);
    Canvas->SetPenColor(Second);
    Canvas->LineTo(R.Left, R.Top);
    Canvas->LineTo(R.Left, R.Bottom - 1);
}

TRect Shrunk(TRect R, int By) {
    InflateRect(R, -By, -By);
    return R;
}

} // namespace

TControlButton::TControlButton(QWidget* Owner)
    : TCustomControl(Owner), FFaceColor(FDefaultBGColor), FCaptionColor(FDefaultTextColor),
      FBitmap(std::make_unique<TBitmap>()), FFlashTimer(new TTimer(this)) {
    // A function-local static is initialised once, so the factory is installed with the first
    // button and not again for later ones.
    static const bool AccessibleInstalled = (QAccessible::installFactory(AccessibleFactory), true);
    Q_UNUSED(AccessibleInstalled);
    // Every paint covers the whole client area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    FFlashTimer->SetEnabled(false);
    FFlashTimer->SetInterval(250);
    FFlashTimer->OnTimer = [this](TObject* Sender) { OnTimer(Sender); };
    FFlashRate = FFlashTimer->Interval();
}

TControlButton::~TControlButton() {
    // The bitmap goes first: a Paint reached during the rest of the teardown then returns at its
    // FBitmap check.
    FBitmap.reset();
    delete FFlashTimer;
}

void TControlButton::SetBevelWidth(int Value) {
    if (Value == FBevelWidth)
        return;
    FBevelWidth = std::clamp(Value, 1, 5);
    Paint();
}

void TControlButton::SetDefaultBGColor(TColor Value) {
    if (Value == FDefaultBGColor)
        return;
    FDefaultBGColor = Value;
    // SelectLook picks no colours for bsInhibited, so the face colour is also set here; otherwise
    // an inhibited button would keep showing the old one. SetDefaultTextColor does the same for
    // the caption.
    FFaceColor = Value;
    Paint();
}

void TControlButton::SetDefaultText(const std::string& Value) {
    FDefaultText = Value;
    Paint();
}

void TControlButton::SetDefaultTextColor(TColor Value) {
    if (Value == FDefaultTextColor)
        return;
    FDefaultTextColor = Value;
    FCaptionColor = Value;
    Paint();
}

void TControlButton::SetInProcessBGColor(TColor Value) {
    if (Value == FInProcessBGColor)
        return;
    FInProcessBGColor = Value;
    Paint();
}

void TControlButton::SetInProcessText(const std::string& Value) {
    FInProcessText = Value;
    Paint();
}

void TControlButton::SetInProcessTextColor(TColor Value) {
    if (Value == FInProcessTextColor)
        return;
    FInProcessTextColor = Value;
    Paint();
}

void TControlButton::SetState1BGColor(TColor Value) {
    if (Value == FState1BGColor)
        return;
    FState1BGColor = Value;
    Paint();
}

void TControlButton::SetState1Text(const std::string& Value) {
    FState1Text = Value;
    Paint();
}

void TControlButton::SetState1TextColor(TColor Value) {
    if (Value == FState1TextColor)
        return;
    FState1TextColor = Value;
    Paint();
}

void TControlButton::SetState2BGColor(TColor Value) {
    if (Value == FState2BGColor)
        return;
    FState2BGColor = Value;
    Paint();
}

void TControlButton::SetState2Text(const std::string& Value) {
    FState2Text = Value;
    Paint();
}

void TControlButton::SetState2TextColor(TColor Value) {
    if (Value == FState2TextColor)
        return;
    FState2TextColor = Value;
    Paint();
}

void TControlButton::SetButtonState(TControlButtonStates Value) {
    if (Value == FButtonState)
        return;
    // Enabling comes first so that leaving bsInhibited makes the button usable again. It also
    // means that a change to any state but bsInhibited enables a button that was disabled directly
    // through SetEnabled.
    SetEnabled(true);
    FButtonState = Value;
    if (Value == bsInhibited)
        SetEnabled(false);
    Paint();
}

void TControlButton::SetFlashActive(bool Value) {
    if (Value) {
        // The phase starts at false, so the first tick turns it true and shows FFlashButtonState,
        // and the second returns to FRestingState. A full cycle thus takes two timer intervals.
        FFlashPhase = false;
        FRestingState = FButtonState;
        FFlashButton = true;
        FFlashTimer->SetEnabled(true);
        return;
    }
    FFlashTimer->SetEnabled(false);
    FFlashButton = false;
    // The flash may stop in either phase, so the resting state is put back explicitly; if it is
    // already shown, SetButtonState returns at once.
    SetButtonState(FRestingState);
}

void TControlButton::SetFlashRate(int Value) {
    FFlashRate = Value;
    FFlashTimer->SetInterval(Value);
}

void TControlButton::OnTimer(TObject*) {
    FFlashPhase = !FFlashPhase;
    SetButtonState(FFlashPhase ? FFlashButtonState : FRestingState);
}

// Sets what holds the button down and tells assistive technology when the
// pressed state changes.
void TControlButton::SetHeld(bool Mouse, int Key) {
    // Held() is read before and after the fields change, so listeners get an event only when its
    // answer differs, not on every call.
    const bool Was = Held();
    FMouseHeld = Mouse;
    FKeyHeld = Key;
    if (Was != Held() && QAccessible::isActive()) {
        QAccessible::State Changed;
        Changed.pressed = true;
        QAccessibleStateChangeEvent Event(this, Changed);
        QAccessible::updateAccessibility(&Event);
    }
}

void TControlButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft)
        return;
    // The mouse takes over from a key holding the button: that key clicks no more.
    SetHeld(true, 0);
    Paint();
}

void TControlButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TCustomControl::MouseUp(Button, Shift, X, Y);
    if (Button != mbLeft)
        return;
    // Only the mouse's hold ends here. FKeyHeld is passed back unchanged, so a key that is holding
    // the button keeps its claim.
    SetHeld(false, FKeyHeld);
    Paint();
}

void TControlButton::MouseCaptureLost() {
    SetHeld(false, FKeyHeld);
    Paint();
}

void TControlButton::keyPressEvent(QKeyEvent* Event) {
    if (!IsPressKey(*Event) || FButtonState == bsInhibited) {
        TCustomControl::keyPressEvent(Event);
        return;
    }
    // Auto-repeats and further press keys are swallowed without effect while the button is held.
    // With Space down, pressing Enter changes nothing, and Enter's release goes to the base class
    // because FKeyHeld is still Space.
    if (!Event->isAutoRepeat() && !Held() && Enabled()) {
        SetHeld(false, Event->key());
        Paint();
    }
}

void TControlButton::keyReleaseEvent(QKeyEvent* Event) {
    if (Event->isAutoRepeat() || FKeyHeld == 0 || Event->key() != FKeyHeld) {
        TCustomControl::keyReleaseEvent(Event);
        return;
    }
    // As with the mouse, OnClick runs while the pressed look is still shown.
    const int Key = FKeyHeld;
    Click();
    // The click handler may have ended the hold already, for instance by disabling the button,
    // which clears FKeyHeld through CMEnabledChanged. The hold is released here only if it is
    // still the same key's.
    if (FKeyHeld == Key) {
        SetHeld(FMouseHeld, 0);
        Paint();
    }
}

void TControlButton::focusInEvent(QFocusEvent* Event) {
    TCustomControl::focusInEvent(Event);
    Paint();
}

void TControlButton::focusOutEvent(QFocusEvent* Event) {
    TCustomControl::focusOutEvent(Event);
    // The key's release will go to whichever widget has the focus next, so the hold is dropped
    // here without a click. Otherwise the button would stay down.
    SetHeld(FMouseHeld, 0);
    Paint();
}

void TControlButton::hideEvent(QHideEvent* Event) {
    TCustomControl::hideEvent(Event);
    SetHeld(FMouseHeld, 0);
}

void TControlButton::PressAction() {
    // The click comes without a hold, so the pressed look is not shown. The conditions match those
    // for a key press.
    if (Enabled() && FButtonState != bsInhibited)
        Click();
}

// The notifications only repaint; the toolkit's own handling is not needed. A
// key holding the button lets go when it is disabled.
void TControlButton::CMEnabledChanged() {
    if (!Enabled())
        SetHeld(FMouseHeld, 0);
    Paint();
}

void TControlButton::CMFontChanged() {
    Paint();
}

void TControlButton::CMTextChanged() {
    Paint();
}

std::string TControlButton::ShownCaption() const {
    switch (FButtonState) {
    case bsDefault:
    case bsInhibited:
        return FDefaultText;
    case bsInProcess:
        return FInProcessText;
    case bsState1:
        return FState1Text;
    case bsState2:
        return FState2Text;
    }
    // Reached only if the state holds a value outside the cases above; the caption last shown then
    // stays.
    return FCaption;
}

// Picks the colours and caption of the state; what it does not pick stays as
// the previous paint left it.
void TControlButton::SelectLook() {
    switch (FButtonState) {
    case bsDefault:
        FFaceColor = FDefaultBGColor;
        FCaptionColor = FDefaultTextColor;
        break;
    case bsInhibited:
        break;
    case bsInProcess:
        FFaceColor = FInProcessBGColor;
        FCaptionColor = FInProcessTextColor;
        break;
    case bsState1:
        FFaceColor = FState1BGColor;
        FCaptionColor = FState1TextColor;
        break;
    case bsState2:
        FFaceColor = FState2BGColor;
        FCaptionColor = FState2TextColor;
        break;
    }
    std::string Caption = ShownCaption();
    // FCaption still holds the caption of the previous paint, so a name change is announced once,
    // at the first paint that shows the new text, and repaints with the same text stay silent.
    if (Caption != FCaption) {
        FCaption = std::move(Caption);
        if (QAccessible::isActive()) {
            QAccessibleEvent Event(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&Event);
        }
    }
    // This comes after the switch because the pressed colours replace the state's own. The next
    // paint without a hold picks the state's colours afresh.
    if (FPressed && Held() && FButtonState != bsInhibited) {
        FFaceColor = FPressedBGColor;
        FCaptionColor = FPressedTextColor;
    }
}

void TControlButton::Paint() {
    if (!FBitmap)
        return;
    const int W = ClientWidth();
    const int H = ClientHeight();
    FBitmap->SetDevicePixelRatio(devicePixelRatioF());
    // The size is set again only when the client area has changed; other repaints draw over the
    // existing bitmap.
    if (W != FBitmapWidth || H != FBitmapHeight) {
        FBitmapWidth = W;
        FBitmapHeight = H;
        FBitmap->SetSize(W, H);
    }
    SelectLook();

    TCanvas* C = FBitmap->Canvas();
    C->SetFont(Font());
    C->SetFontColor(FCaptionColor);
    const TRect Client = ClientRect();
    C->SetBrushColor(clBlack);
    C->FrameRect(Client);
    const TRect O = Shrunk(Client, 1);
    C->SetBrushColor(clSilver);
    C->FillRect(O);

    TRect Face;
    // Disabled is tested before held, so a disabled button is drawn raised even while the mouse
    // still holds it.
    if (!Enabled())
        Face = DrawRaised(C, O, true);
    else if (Held())
        Face = DrawPressed(C, O);
    else
        Face = DrawRaised(C, O, false);
    if (ShowsFocusMark()) {
        C->SetPenColor(FCaptionColor);
        C->DrawFocusRect(Shrunk(Face, 2));
    }

    TCanvas* Screen = Canvas();
    const TRect Clip = Screen->ClipRect();
    Screen->CopyRect(Clip, *C, Clip);
}

// Only after the focus came by keyboard, as desktop buttons do.
bool TControlButton::ShowsFocusMark() const {
    return Enabled() && hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

// The raised and pressed looks return the face rectangle they drew.
TRect TControlButton::DrawRaised(TCanvas* C, const TRect& O, bool Disabled) {
    const int B = FBevelWidth;
    TRect R = O;
    BumpRect(C, R, B);

    // The face lies 4 pixels inside the bevel. With a client area of 100 by 40 and a bevel of 2, O
    // is (1, 1, 99, 39), F is (7, 7, 93, 33) and the caption area A is (9, 9, 91, 31).
    const TRect F = Shrunk(O, B + 4);
    C->SetBrushColor(Disabled ? clSilver : FFaceColor);
    C->FillRect(F);
    R = F;
    DimpRect(C, R, 1);
    const TRect A = Shrunk(F, 2);

    if (Disabled) {
        // The disabled caption is drawn twice, white first and then grey one pixel up and to the
        // left, which leaves a white edge and looks engraved.
        C->SetBrushStyle(bsClear);
        C->SetFontColor(clWhite);
        DrawCaption(C, A, true);
        C->SetFontColor(clGray);
        DrawCaption(C, Rect(A.Left - 1, A.Top - 1, A.Right - 1, A.Bottom - 1), true);
        C->SetBrushStyle(bsSolid);
    } else {
        C->SetBrushColor(FFaceColor);
        DrawCaption(C, A, true);
    }

    // The caption may reach over the face's edges: draw the borders again.
    R = O;
    BumpRect(C, R, B);
    C->SetBrushColor(clSilver);
    // Four one-pixel frames fill the gap between bevel and face exactly: with B at 2 they lie at
    // insets 2 to 5, and the face begins at 6.
    for (int Inset = B; Inset < B + 4; ++Inset)
        C->FrameRect(Shrunk(O, Inset));
    R = F;
    DimpRect(C, R, 1);
    C->SetBrushColor(clBlack);
    C->FrameRect(ClientRect());
    return F;
}

TRect TControlButton::DrawPressed(TCanvas* C, const TRect& O) {
    const int B = FBevelWidth;
    TRect R = O;
    DimpRect(C, R, B);

    // The face moves down and right by 1, 1, 2, 3 or 4 pixels for bevels of 1 to 5. It starts 4
    // pixels inside the bevel, so even the largest shift only brings it up to the bevel's inner
    // edge; a wider bevel or a smaller gap would break this.
    const int Shift = B == 1 ? 1 : B - 1;
    TRect F = Shrunk(O, B + 4);
    OffsetRect(F, Shift, Shift);
    C->SetBrushColor(FFaceColor);
    C->FillRect(F);
    R = F;
    DimpRect(C, R, 1);
    DrawCaption(C, Shrunk(F, 2), false);

    C->SetBrushColor(clBlack);
    C->FrameRect(ClientRect());
    return F;
}

// Measures the caption at the width of A, centres the block in A (offsets
// truncated toward zero, negative ones cut to 0 when asked) and draws it with
// every line centred in the block.
void TControlButton::DrawCaption(TCanvas* C, const TRect& A, bool ClampOffsets) {
    TRect M = A;
    // DT_CALCRECT draws nothing and only fits M to the wrapped text, keeping its top left corner
    // at that of A, so the offsets below are relative to A.
    C->DrawText(FCaption, M, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
    int Dx = (A.Width() - M.Width()) / 2;
    int Dy = (A.Height() - M.Height()) / 2;
    // In an area 22 high, a block 13 high gets Dy 4. One 35 high gets -6, which clamping turns
    // into 0, so the text starts at the top and runs over only at the bottom.
    if (ClampOffsets) {
        Dx = std::max(Dx, 0);
        Dy = std::max(Dy, 0);
    }
    OffsetRect(M, Dx, Dy);
    C->DrawText(FCaption, M, DT_WORDBREAK | DT_CENTER);
}

QString TControlButtonAccessible::text(QAccessible::Text T) const {
    if (T != QAccessible::Name)
        return QAccessibleWidget::text(T);
    // A name set on the widget wins. Otherwise the caption comes from the current state and not
    // from FCaption, so it is right even before the next paint.
    const QString Set = widget()->accessibleName();
    return Set.isEmpty() ? WithoutMnemonics(QString::fromStdString(Button()->ShownCaption())) : Set;
}

// R is changed for the caller: it ends up smaller by Count on each side, ready for what lies
// inside the bevel.
void TControlButton::BumpRect(TCanvas* Canvas, TRect& R, int Count) {
    for (int I = 0; I < Count; ++I) {
        DrawRing(Canvas, R, clGray, clWhite);
        InflateRect(R, -1, -1);
    }
}

void TControlButton::DimpRect(TCanvas* Canvas, TRect& R, int Count) {
    // A single ring gets a white lower right edge, while a deeper one uses silver there, the
    // colour of the surrounding surface, so only its grey upper left edge stands out.
    const TColor First = Count == 1 ? clWhite : clSilver;
    for (int I = 0; I < Count; ++I) {
        DrawRing(Canvas, R, First, clGray);
        InflateRect(R, -1, -1);
    }
}
