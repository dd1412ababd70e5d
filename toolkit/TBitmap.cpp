#include "toolkit/TBitmap.h"

#include <algorithm>

TRect TBitmapCanvas::ClipRect() const {
    return Rect(0, 0, FOwner.Width(), FOwner.Height());
}

bool TBitmapCanvas::Draw(const TRect&, const TDrawOp& Op) {
    if (FOwner.FImage.isNull())
        return false;
    if (!FPainter)
        FPainter = std::make_unique<QPainter>(&FOwner.FImage);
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

void TBitmapCanvas::Release() {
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
    FCanvas.Release();
    FWidth = Width;
    FHeight = Height;
    if (Width == 0 || Height == 0) {
        FImage = QImage();
        return;
    }
    FImage = QImage(Width, Height, QImage::Format_RGB32);
    FImage.fill(Qt::white);
}

const QImage& TBitmap::Image() {
    FCanvas.Release();
    return FImage;
}
