#include "components/controls/TControlButton.h"

#include "toolkit/TBitmap.h"
#include "toolkit/TTimer.h"

#include <algorithm>

namespace {

// One bevel ring: bottom and right in First, top and left in Second.
void DrawRing(TCanvas* Canvas, const TRect& R, TColor First, TColor Second) {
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
    // Every paint covers the whole client area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FFlashTimer->SetEnabled(false);
    FFlashTimer->SetInterval(250);
    FFlashTimer->OnTimer = [this](TObject* Sender) { OnTimer(Sender); };
    FFlashRate = FFlashTimer->Interval();
}

TControlButton::~TControlButton() {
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
    SetEnabled(true);
    FButtonState = Value;
    if (Value == bsInhibited)
        SetEnabled(false);
    Paint();
}

void TControlButton::SetFlashActive(bool Value) {
    if (Value) {
        FFlashPhase = false;
        FRestingState = FButtonState;
        FFlashButton = true;
        FFlashTimer->SetEnabled(true);
        return;
    }
    FFlashTimer->SetEnabled(false);
    FFlashButton = false;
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

void TControlButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    if (Button != mbLeft)
        return;
    FMouseHeld = true;
    Paint();
}

void TControlButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TCustomControl::MouseUp(Button, Shift, X, Y);
    if (Button != mbLeft)
        return;
    FMouseHeld = false;
    Paint();
}

// The notifications only repaint; the toolkit's own handling is not needed.
void TControlButton::CMEnabledChanged() {
    Paint();
}

void TControlButton::CMFontChanged() {
    Paint();
}

void TControlButton::CMTextChanged() {
    Paint();
}

// Picks the colours and caption of the state; what it does not pick stays as
// the previous paint left it.
void TControlButton::SelectLook() {
    switch (FButtonState) {
    case bsDefault:
        FFaceColor = FDefaultBGColor;
        FCaptionColor = FDefaultTextColor;
        FCaption = FDefaultText;
        break;
    case bsInhibited:
        FCaption = FDefaultText;
        break;
    case bsInProcess:
        FFaceColor = FInProcessBGColor;
        FCaptionColor = FInProcessTextColor;
        FCaption = FInProcessText;
        break;
    case bsState1:
        FFaceColor = FState1BGColor;
        FCaptionColor = FState1TextColor;
        FCaption = FState1Text;
        break;
    case bsState2:
        FFaceColor = FState2BGColor;
        FCaptionColor = FState2TextColor;
        FCaption = FState2Text;
        break;
    }
    if (FPressed && FMouseHeld && FButtonState != bsInhibited) {
        FFaceColor = FPressedBGColor;
        FCaptionColor = FPressedTextColor;
    }
}

void TControlButton::Paint() {
    if (!FBitmap)
        return;
    const int W = ClientWidth();
    const int H = ClientHeight();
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

    if (!Enabled())
        DrawRaised(C, O, true);
    else if (FMouseHeld)
        DrawPressed(C, O);
    else
        DrawRaised(C, O, false);

    TCanvas* Screen = Canvas();
    const TRect Clip = Screen->ClipRect();
    Screen->CopyRect(Clip, *C, Clip);
}

void TControlButton::DrawRaised(TCanvas* C, const TRect& O, bool Disabled) {
    const int B = FBevelWidth;
    TRect R = O;
    BumpRect(C, R, B);

    const TRect F = Shrunk(O, B + 4);
    C->SetBrushColor(Disabled ? clSilver : FFaceColor);
    C->FillRect(F);
    R = F;
    DimpRect(C, R, 1);
    const TRect A = Shrunk(F, 2);

    if (Disabled) {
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
    for (int Inset = B; Inset < B + 4; ++Inset)
        C->FrameRect(Shrunk(O, Inset));
    R = F;
    DimpRect(C, R, 1);
    C->SetBrushColor(clBlack);
    C->FrameRect(ClientRect());
}

void TControlButton::DrawPressed(TCanvas* C, const TRect& O) {
    const int B = FBevelWidth;
    TRect R = O;
    DimpRect(C, R, B);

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
}

// Measures the caption at the width of A, centres the block in A (offsets
// truncated toward zero, negative ones cut to 0 when asked) and draws it with
// every line centred in the block.
void TControlButton::DrawCaption(TCanvas* C, const TRect& A, bool ClampOffsets) {
    TRect M = A;
    C->DrawText(FCaption, M, DT_CALCRECT | DT_WORDBREAK | DT_CENTER);
    int Dx = (A.Width() - M.Width()) / 2;
    int Dy = (A.Height() - M.Height()) / 2;
    if (ClampOffsets) {
        Dx = std::max(Dx, 0);
        Dy = std::max(Dy, 0);
    }
    OffsetRect(M, Dx, Dy);
    C->DrawText(FCaption, M, DT_WORDBREAK | DT_CENTER);
}

void TControlButton::BumpRect(TCanvas* Canvas, TRect& R, int Count) {
    for (int I = 0; I < Count; ++I) {
        DrawRing(Canvas, R, clGray, clWhite);
        InflateRect(R, -1, -1);
    }
}

void TControlButton::DimpRect(TCanvas* Canvas, TRect& R, int Count) {
    const TColor First = Count == 1 ? clWhite : clSilver;
    for (int I = 0; I < Count; ++I) {
        DrawRing(Canvas, R, First, clGray);
        InflateRect(R, -1, -1);
    }
}
