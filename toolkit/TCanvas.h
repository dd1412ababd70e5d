#pragma once

#include "toolkit/Graphics.h"

#include <QFont>
#include <QPoint>
#include <functional>
#include <string>

class QPainter;
class QImage;
class QPaintDevice;

enum TBrushStyle { bsSolid, bsClear };

// Flags of DrawText.
enum : unsigned {
    DT_LEFT = 0x0000,
    DT_CENTER = 0x0001,
    DT_WORDBREAK = 0x0010,
    DT_NOPREFIX = 0x0800,
    DT_CALCRECT = 0x0400,
};

// A drawing surface with the toolkit's drawing state: pen, brush, font and pen
// position. Every operation is pixel exact (no antialiasing of lines or fills);
// rectangles exclude their right and bottom edges.
class TCanvas {
public:
    TCanvas() = default;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;
    virtual ~TCanvas() = default;

    TColor PenColor() const { return FPenColor; }
    void SetPenColor(TColor Value) { FPenColor = Value; }
    TColor BrushColor() const { return FBrushColor; }
    void SetBrushColor(TColor Value) { FBrushColor = Value; }
    TBrushStyle BrushStyle() const { return FBrushStyle; }
    void SetBrushStyle(TBrushStyle Value) { FBrushStyle = Value; }
    const QFont& Font() const { return FFont; }
    void SetFont(const QFont& Value) { FFont = Value; }
    TColor FontColor() const { return FFontColor; }
    void SetFontColor(TColor Value) { FFontColor = Value; }
    QPoint PenPos() const { return FPenPos; }

    void MoveTo(int X, int Y) { FPenPos = QPoint(X, Y); }
    // A line from the pen position to (X, Y), the end point excluded; the pen
    // moves to (X, Y).
    void LineTo(int X, int Y);
    // A one-pixel frame just inside R in the brush colour.
    void FrameRect(const TRect& R);
    // A dotted one-pixel frame just inside R in the pen colour: every other
    // pixel, in a checkerboard from R's top-left corner.
    void DrawFocusRect(const TRect& R);
    // Fills R with the brush (nothing with a clear brush).
    void FillRect(const TRect& R);
    // Copies the pixels of Source inside SourceRect onto Dest (scaled when the
    // sizes differ). Only canvases that hold pixels can be sources. At equal
    // sizes and device pixel ratios the device pixels are copied one to one.
    void CopyRect(const TRect& Dest, TCanvas& Source, const TRect& SourceRect);
    // Draws Text in R in the font colour; with DT_WORDBREAK lines break between
    // words to fit R's width, and "\n" always breaks. A single "&" is hidden and
    // underlines the next character, "&&" shows one "&" (unless DT_NOPREFIX).
    // With DT_CALCRECT nothing is drawn: R keeps its top-left corner and gets
    // the width of the widest line and the height of all lines. A solid brush
    // paints the text background in the brush colour. Returns the text height.
    int DrawText(const std::string& Text, TRect& R, unsigned Flags);

    // The area drawing can reach, in the canvas's own coordinates.
    virtual TRect ClipRect() const = 0;

protected:
    using TDrawOp = std::function<void(QPainter&)>;
    // Runs Op on a painter of the surface; Touched bounds what it may change.
    // Returns false when the surface cannot be drawn on now.
    virtual bool Draw(const TRect& Touched, const TDrawOp& Op) = 0;
    // The pixels of the canvas, for copies from it; null when it has none.
    virtual const QImage* Pixels() { return nullptr; }
    // The device whose resolution text is measured at.
    virtual const QPaintDevice* MetricsDevice() const { return nullptr; }

private:
    TColor FPenColor = clBlack;
    TColor FBrushColor = clWhite;
    TBrushStyle FBrushStyle = bsSolid;
    QFont FFont;
    TColor FFontColor = clBlack;
    QPoint FPenPos;
};
