/*
 * Draws into an off-screen image through one painter, which the first Draw opens and later ones
 * reuse. Reading the pixels or reallocating the image closes it first. The size and ratio setters
 * return early on an unchanged value; otherwise Allocate discards the drawing.
 */
#include "toolkit/TBitmap.h"

#include <QtMath>
#include <algorithm>

TRect TBitmapCanvas::ClipRect() const {
    return Rect(0, 0, FOwner.Width(), FOwner.Height());
}

bool TBitmapCanvas::Draw(const TRect&, const TDrawOp& Op) {
    if (FOwner.FImage.isNull())
        return false;
    if (!FPainter)
        FPainter = std::make_unique<QPainter>(&FOwner.FImage);
    // Keeps one operation's clip, font or composition mode from leaking into the next on the
    // shared painter.
    FPainter->save();
    Op(*FPainter);
    FPainter->restore();
    return true;
}

const QImage* TBitmapCanvas::Pixels() {
    return &FOwner.Image();
}

const QPaintDevice* TBitmapCanvas::MetricsDevice() const {
    return FOwner.FImage.isNull() ? nullptr : &FOwner.FImage;
}

void TBitmapCanvas::Release() const {
    FPainter.reset();
}

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() {
    FCanvas.Release();
}

void TBitmap::SetSize(int Width, int Height) {
    Width = std::max(Width, 0);
    Height = std::max(Height, 0);
    if (Width == FWidth && Height == FHeight)
        return;
    FWidth = Width;
    FHeight = Height;
    Allocate();
}

void TBitmap::SetDevicePixelRatio(qreal Value) {
    Value = std::max(Value, qreal(1));
    if (qFuzzyCompare(Value, FRatio))
        return;
    FRatio = Value;
    Allocate();
}

void TBitmap::Allocate() {
    FCanvas.Release();
    if (FWidth == 0 || FHeight == 0) {
        FImage = QImage();
        return;
    }
    // Rounded up so a fractional edge gets a whole pixel: width 3 at ratio 1.5 gives 4.5, so 5.
    FImage = QImage(qCeil(FWidth * FRatio), qCeil(FHeight * FRatio), QImage::Format_RGB32);
    FImage.setDevicePixelRatio(FRatio);
    FImage.fill(Qt::white);
}

const QImage& TBitmap::Image() const {
    FCanvas.Release();
    return FImage;
}
