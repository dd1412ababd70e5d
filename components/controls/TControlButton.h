#pragma once

#include "toolkit/Graphics.h"
#include "toolkit/TCustomControl.h"

#include <cstdint>
#include <memory>
#include <string>

class TBitmap;
class TTimer;

enum TControlButtonStates : std::uint8_t {
    bsDefault,
    bsInhibited,
    bsInProcess,
    bsState1,
    bsState2
};

// A custom-drawn push button showing one of five states, each with its own face
// colour, caption colour and caption. It is raised at rest, sunken and shifted
// while the left button is held on it, embossed when disabled, and can flash
// between its resting state and a second state on its own timer. Everything is
// drawn into an off-screen bitmap first and then copied to the screen; the
// bitmap has the screen's device pixel ratio, so the caption is as sharp as the
// screen allows while bevels, frames and offsets stay whole device-independent
// pixels.
//
// A press of the left button ends with its release; if the button is disabled,
// hidden or loses the focus first, or the release goes to another widget, the
// press ends there without OnClick and the button is drawn at rest.
//
// Keyboard: the button takes the focus by Tab and by click. Space, Enter or
// Return held down shows the pressed look; releasing that key raises OnClick
// (not OnMouseDown or OnMouseUp). Nothing happens in bsInhibited or when the
// button is disabled, and a key press ends early, without OnClick, like a
// mouse press. After keyboard navigation a dotted focus mark in the caption
// colour frames the caption area, inside the face.
//
// Accessibility: role Button, name the shown caption without its "&" marks
// (unless an accessible name is set), states pressed and disabled, and the
// press action, which raises OnClick as a click would.
class TControlButton : public TCustomControl {
    Q_OBJECT
public:
    explicit TControlButton(QWidget* Owner = nullptr);
    ~TControlButton() override;

    int BevelWidth() const { return FBevelWidth; }
    void SetBevelWidth(int Value);
    TColor DefaultBGColor() const { return FDefaultBGColor; }
    void SetDefaultBGColor(TColor Value);
    const std::string& DefaultText() const { return FDefaultText; }
    void SetDefaultText(const std::string& Value);
    TColor DefaultTextColor() const { return FDefaultTextColor; }
    void SetDefaultTextColor(TColor Value);
    bool Pressed() const { return FPressed; }
    void SetPressed(bool Value) { FPressed = Value; }
    TColor PressedBGColor() const { return FPressedBGColor; }
    void SetPressedBGColor(TColor Value) { FPressedBGColor = Value; }
    TColor PressedTextColor() const { return FPressedTextColor; }
    void SetPressedTextColor(TColor Value) { FPressedTextColor = Value; }
    TColor InProcessBGColor() const { return FInProcessBGColor; }
    void SetInProcessBGColor(TColor Value);
    const std::string& InProcessText() const { return FInProcessText; }
    void SetInProcessText(const std::string& Value);
    TColor InProcessTextColor() const { return FInProcessTextColor; }
    void SetInProcessTextColor(TColor Value);
    TColor State1BGColor() const { return FState1BGColor; }
    void SetState1BGColor(TColor Value);
    const std::string& State1Text() const { return FState1Text; }
    void SetState1Text(const std::string& Value);
    TColor State1TextColor() const { return FState1TextColor; }
    void SetState1TextColor(TColor Value);
    TColor State2BGColor() const { return FState2BGColor; }
    void SetState2BGColor(TColor Value);
    const std::string& State2Text() const { return FState2Text; }
    void SetState2Text(const std::string& Value);
    TColor State2TextColor() const { return FState2TextColor; }
    void SetState2TextColor(TColor Value);
    TControlButtonStates ButtonState() const { return FButtonState; }
    void SetButtonState(TControlButtonStates Value);
    bool FlashButton() const { return FFlashButton; }
    void SetFlashActive(bool Value);
    int FlashRate() const { return FFlashRate; }
    void SetFlashRate(int Value);
    TControlButtonStates FlashButtonState() const { return FFlashButtonState; }
    void SetFlashButtonState(TControlButtonStates Value) { FFlashButtonState = Value; }

    using TCustomControl::OnClick;
    using TCustomControl::OnMouseDown;
    using TCustomControl::OnMouseUp;

    void Paint() override;

    // Draw Count one-pixel bevel rings from R inwards; R ends shrunk by one
    // pixel on every side per ring.
    static void BumpRect(TCanvas* Canvas, TRect& R, int Count);
    static void DimpRect(TCanvas* Canvas, TRect& R, int Count);

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseCaptureLost() override;
    void OnTimer(TObject* Sender);
    void CMEnabledChanged() override;
    void CMFontChanged() override;
    void CMTextChanged() override;

    void keyPressEvent(QKeyEvent* Event) override;
    void keyReleaseEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

    // The off-screen bitmap, as the last paint left it.
    const TBitmap& Bitmap() const { return *FBitmap; }

private:
    friend class TControlButtonAccessible;
    bool Held() const { return FMouseHeld || FKeyHeld != 0; }
    // The caption the current state shows, as Paint selects it.
    std::string ShownCaption() const;
    bool ShowsFocusMark() const;
    void SetHeld(bool Mouse, int Key);
    void PressAction();
    void SelectLook();
    TRect DrawRaised(TCanvas* C, const TRect& O, bool Disabled);
    TRect DrawPressed(TCanvas* C, const TRect& O);
    void DrawCaption(TCanvas* C, const TRect& A, bool ClampOffsets);

    int FBevelWidth = 3;
    TColor FDefaultBGColor = clSilver;
    std::string FDefaultText = "Button";
    TColor FDefaultTextColor = clNavy;
    bool FPressed = false;
    TColor FPressedBGColor = clYellow;
    TColor FPressedTextColor = clBlack;
    TColor FInProcessBGColor = clLime;
    std::string FInProcessText;
    TColor FInProcessTextColor = clBlack;
    TColor FState1BGColor = clGray;
    std::string FState1Text;
    TColor FState1TextColor = clYellow;
    TColor FState2BGColor = clGray;
    std::string FState2Text;
    TColor FState2TextColor = clYellow;
    TControlButtonStates FButtonState = bsDefault;
    bool FFlashButton = false;
    int FFlashRate = 0;
    TControlButtonStates FFlashButtonState = bsInProcess;

    TColor FFaceColor;
    TColor FCaptionColor;
    std::string FCaption;
    bool FMouseHeld = false;
    // The key holding the button down from the keyboard, 0 for none.
    int FKeyHeld = 0;
    std::unique_ptr<TBitmap> FBitmap;
    int FBitmapWidth = 0;
    int FBitmapHeight = 0;
    TTimer* FFlashTimer;
    bool FFlashPhase = false;
    TControlButtonStates FRestingState = bsDefault;
};
