#pragma once

#include "toolkit/TCanvas.h"

#include <QImage>
#include <QPainter>
#include <memory>

class TBitmap;

// The canvas of an off-screen bitmap. It keeps one painter open on the image
// between operations and closes it whenever the pixels are read or resized.
class TBitmapCanvas : public TCanvas {
public:
    explicit TBitmapCanvas(TBitmap& Owner) : FOwner(Owner) {}
    TRect ClipRect() const override;

protected:
    bool Draw(const TRect& Touched, const TDrawOp& Op) override;
    const QImage* Pixels() override;
    const QPaintDevice* MetricsDevice() const override;

private:
    friend class TBitmap;
    // Ends drawing so that the pixels can be read; the next operation starts again.
    void Release() const;

    TBitmap& FOwner;
    mutable std::unique_ptr<QPainter> FPainter;
};

// An off-screen bitmap of 32-bit pixels. A new or resized bitmap is white.
// Width, height and every drawing coordinate are in device-independent pixels;
// the pixels themselves are DevicePixelRatio times finer, so that what is drawn
// into the bitmap stays sharp when copied to a high-density screen. One
// device-independent pixel covers the device pixels from round(k × ratio) up
// to round((k + 1) × ratio): at ratio 2 a 2 × 2 block, at 1.5 alternately one
// and two pixels wide, never blended.
class TBitmap {
public:
    TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    ~TBitmap();

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetWidth(int Value) { SetSize(Value, Height()); }
    void SetHeight(int Value) { SetSize(Width(), Value); }
    void SetSize(int Width, int Height);
    qreal DevicePixelRatio() const { return FRatio; }
    // A change makes a new white bitmap; ratios below 1 count as 1.
    void SetDevicePixelRatio(qreal Value);

    TCanvas* Canvas() { return &FCanvas; }
    // The pixels as drawn so far, at the device pixel ratio.
    const QImage& Image() const;

private:
    friend class TBitmapCanvas;
    void Allocate();

    QImage FImage;
    int FWidth = 0;
    int FHeight = 0;
    qreal FRatio = 1.0;
    TBitmapCanvas FCanvas{*this};
};
