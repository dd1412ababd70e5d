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
    void Release();

    TBitmap& FOwner;
    std::unique_ptr<QPainter> FPainter;
};

// An off-screen bitmap of 32-bit pixels. A new or resized bitmap is white.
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

    TCanvas* Canvas() { return &FCanvas; }
    // The pixels as drawn so far.
    const QImage& Image();

private:
    friend class TBitmapCanvas;
    QImage FImage;
    int FWidth = 0;
    int FHeight = 0;
    TBitmapCanvas FCanvas{*this};
};
