/*
 * Turns lines, frames, fills, copies and text into painter operations that a derived surface runs
 * through its Draw. The methods work out geometry and colours first, then pass Draw a bounding
 * rectangle and a lambda. The lambdas capture locals by reference, so Draw has to run them before
 * it returns. Lines and frames are built from filled rectangles instead of pen strokes.
 */
#include "toolkit/TCanvas.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cstdlib>

namespace {

QString ToDisplayText(const std::string& Text) {
    QString S = QString::fromUtf8(Text.data(), qsizetype(Text.size()));
    // Pairs go first; replacing the lone "\r" first would turn each "\r\n" into two line breaks.
    S.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    S.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return S;
}

int QtTextFlags(unsigned Flags) {
    int F = Qt::AlignTop;
    F |= (Flags & DT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
    if (Flags & DT_WORDBREAK)
        F |= Qt::TextWordWrap;
    if (!(Flags & DT_NOPREFIX))
        F |= Qt::TextShowMnemonic;
    return F;
}

} // namespace

void TCanvas::LineTo(int X, int Y) {
    const QPoint From = FPenPos;
    const QPoint To(X, Y);
    // The pen moves before anything is drawn, so it ends at the target even when Draw returns
    // false.
    FPenPos = To;
    if (From == To)
        return;
    const QColor Color = ToQColor(FPenColor);
    if (From.y() == To.y() || From.x() == To.x()) {
        // Axis-parallel: one span that stops one pixel short of the end.
        const int X0 = From.x(), Y0 = From.y();
        // Dx and Dy are the direction as -1, 0 or 1, used to step back from the end point. From
        // (5,2) to (2,2), Dx is -1 and X1 is 3, so the span covers 3, 4 and 5: the start is in,
        // the end is out.
        const int Dx = (To.x() > X0) - (To.x() < X0), Dy = (To.y() > Y0) - (To.y() < Y0);
        const int X1 = To.x() - Dx, Y1 = To.y() - Dy;
        const TRect Span =
            Rect(std::min(X0, X1), std::min(Y0, Y1), std::max(X0, X1) + 1, std::max(Y0, Y1) + 1);
        Draw(Span, [&](QPainter& P) { P.fillRect(Span.ToQRect(), Color); });
        return;
    }
    // Any other slope: Bresenham's points, the end point left out.
    QList<QPoint> Points;
    int X0 = From.x(), Y0 = From.y();
    const int Dx = std::abs(To.x() - X0), Sx = X0 < To.x() ? 1 : -1;
    const int Dy = -std::abs(To.y() - Y0), Sy = Y0 < To.y() ? 1 : -1;
    // Dy is held negative, so Err weighs both axes in one number. From (0,0) to (3,1) it starts at
    // 3 - 1 = 2 and the points are (0,0), (1,0) and (2,1). Both tests below use the same E2, so
    // one pass can step diagonally.
    int Err = Dx + Dy;
    while (!(X0 == To.x() && Y0 == To.y())) {
        Points.append(QPoint(X0, Y0));
        const int E2 = 2 * Err;
        if (E2 >= Dy) {
            Err += Dy;
            X0 += Sx;
        }
        if (E2 <= Dx) {
            Err += Dx;
            Y0 += Sy;
        }
    }
    const TRect Bounds = Rect(std::min(From.x(), To.x()), std::min(From.y(), To.y()),
                              std::max(From.x(), To.x()) + 1, std::max(From.y(), To.y()) + 1);
    // Each point as a one-pixel rectangle, so that it covers whole device
    // pixels on a finer surface as the other operations do.
    Draw(Bounds, [&](QPainter& P) {
        for (const QPoint& At : std::as_const(Points))
            P.fillRect(QRect(At, QSize(1, 1)), Color);
    });
}

void TCanvas::FrameRect(const TRect& R) {
    if (R.IsEmpty())
        return;
    const QColor Color = ToQColor(FBrushColor);
    Draw(R, [&](QPainter& P) {
        P.fillRect(QRect(R.Left, R.Top, R.Width(), 1), Color);
        P.fillRect(QRect(R.Left, R.Bottom - 1, R.Width(), 1), Color);
        P.fillRect(QRect(R.Left, R.Top, 1, R.Height()), Color);
        P.fillRect(QRect(R.Right - 1, R.Top, 1, R.Height()), Color);
    });
}

void TCanvas::DrawFocusRect(const TRect& R) {
    if (R.IsEmpty())
        return;
    QList<QRect> Dots;
    const auto Dot = [&](int X, int Y) {
        // Parity counts from R's corner, so the pattern moves with R. A 3 × 3 rectangle gets just
        // its four corners.
        if ((X - R.Left + Y - R.Top) % 2 == 0)
            Dots.append(QRect(X, Y, 1, 1));
    };
    for (int X = R.Left; X < R.Right; ++X) {
        Dot(X, R.Top);
        // In a rectangle one pixel high the bottom row is the top row, and its dots would be
        // listed twice.
        if (R.Bottom - 1 > R.Top)
            Dot(X, R.Bottom - 1);
    }
    for (int Y = R.Top + 1; Y < R.Bottom - 1; ++Y) {
        Dot(R.Left, Y);
        if (R.Right - 1 > R.Left)
            Dot(R.Right - 1, Y);
    }
    const QColor Color = ToQColor(FPenColor);
    Draw(R, [&](QPainter& P) {
        for (const QRect& D : std::as_const(Dots))
            P.fillRect(D, Color);
    });
}

void TCanvas::FillRect(const TRect& R) {
    if (R.IsEmpty() || FBrushStyle == bsClear)
        return;
    const QColor Color = ToQColor(FBrushColor);
    Draw(R, [&](QPainter& P) { P.fillRect(R.ToQRect(), Color); });
}

void TCanvas::CopyRect(const TRect& Dest, TCanvas& Source, const TRect& SourceRect) {
    if (Dest.IsEmpty() || SourceRect.IsEmpty())
        return;
    // Fetched before Draw because asking a bitmap for its pixels closes the painter open on it.
    const QImage* Image = Source.Pixels();
    if (!Image || Image->isNull())
        return;
    Draw(Dest, [&](QPainter& P) {
        // Source pixels replace those of Dest instead of being blended with them.
        P.setCompositionMode(QPainter::CompositionMode_Source);
        if (Dest.Width() == SourceRect.Width() && Dest.Height() == SourceRect.Height()) {
            // Unscaled: the whole image placed so that SourceRect lands on Dest
            // and clipped to it, which copies device pixels one to one also
            // when the image is finer than its size in device-independent pixels.
            P.setClipRect(Dest.ToQRect(), Qt::IntersectClip);
            // With SourceRect.Left 10 and Dest.Left 4 the image starts at -6, which puts its
            // column 10 on 4.
            P.drawImage(QPoint(Dest.Left - SourceRect.Left, Dest.Top - SourceRect.Top), *Image);
            return;
        }
        const qreal Ratio = Image->devicePixelRatio();
        // The source rectangle of a scaled copy counts in the image's own pixels: Left 10 at ratio
        // 2 becomes 20.
        const QRectF From(SourceRect.Left * Ratio, SourceRect.Top * Ratio,
                          SourceRect.Width() * Ratio, SourceRect.Height() * Ratio);
        P.drawImage(QRectF(Dest.ToQRect()), *Image, From);
    });
}

int TCanvas::DrawText(const std::string& Text, TRect& R, unsigned Flags) {
    const QString S = ToDisplayText(Text);
    const int QFlags = QtTextFlags(Flags);
    if (Flags & DT_CALCRECT) {
        // Measured left-aligned at the given width: the widest line and the
        // height of all lines, from R's top-left corner.
        const QFontMetrics Metrics(FFont, MetricsDevice());
        // A negative width counts as 0. R's height plays no part in measuring, as the rectangle
        // passed on has height 0.
        const int Width = std::max(R.Width(), 0);
        const QRect Bounds = Metrics.boundingRect(QRect(R.Left, R.Top, Width, 0),
                                                  (QFlags & ~Qt::AlignHCenter) | Qt::AlignLeft, S);
        R.Right = R.Left + Bounds.width();
        R.Bottom = R.Top + Bounds.height();
        return Bounds.height();
    }
    const QColor Color = ToQColor(FFontColor);
    const QColor Back = ToQColor(FBrushColor);
    const bool Opaque = FBrushStyle == bsSolid;
    // Stays 0 when Draw cannot run the operation.
    int Height = 0;
    Draw(R, [&](QPainter& P) {
        P.setFont(FFont);
        P.setPen(Color);
        if (Opaque) {
            P.setBackgroundMode(Qt::OpaqueMode);
            P.setBackground(Back);
        } else {
            P.setBackgroundMode(Qt::TransparentMode);
        }
        QRect Bounds;
        // Bounds receives the extent of the whole text, so the returned height can exceed R's.
        P.drawText(R.ToQRect(), QFlags, S, &Bounds);
        Height = Bounds.height();
    });
    return Height;
}
