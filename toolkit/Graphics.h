#pragma once

#include <QColor>
#include <QRect>
#include <cstdint>

// A toolkit colour value: for a plain colour the low byte is red, the next
// green, the next blue. Negative values name system colours.
using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clLime = 0x00FF00;

inline constexpr TColor RGBColor(int Red, int Green, int Blue) {
    return TColor((Red & 0xFF) | ((Green & 0xFF) << 8) | ((Blue & 0xFF) << 16));
}
inline constexpr int RedOf(TColor Color) {
    return Color & 0xFF;
}
inline constexpr int GreenOf(TColor Color) {
    return (Color >> 8) & 0xFF;
}
inline constexpr int BlueOf(TColor Color) {
    return (Color >> 16) & 0xFF;
}

// System colours (negative values) are not resolved here and draw black.
inline QColor ToQColor(TColor Color) {
    if (Color < 0)
        return QColor(Qt::black);
    return QColor(RedOf(Color), GreenOf(Color), BlueOf(Color));
}

inline TColor FromQColor(const QColor& Color) {
    return RGBColor(Color.red(), Color.green(), Color.blue());
}

// A rectangle whose right and bottom edges are exclusive.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    QRect ToQRect() const { return QRect(Left, Top, Width(), Height()); }
    static TRect FromQRect(const QRect& R) {
        return {R.left(), R.top(), R.left() + R.width(), R.top() + R.height()};
    }
    bool operator==(const TRect&) const = default;
};

inline TRect Rect(int Left, int Top, int Right, int Bottom) {
    return {Left, Top, Right, Bottom};
}

// Grows the rectangle by Dx and Dy on every side (shrinks it for negative values).
inline void InflateRect(TRect& R, int Dx, int Dy) {
    R.Left -= Dx;
    R.Right += Dx;
    R.Top -= Dy;
    R.Bottom += Dy;
}

inline void OffsetRect(TRect& R, int Dx, int Dy) {
    R.Left += Dx;
    R.Right += Dx;
    R.Top += Dy;
    R.Bottom += Dy;
}
