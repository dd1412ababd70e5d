#pragma once

#include <QImage>
#include <QRect>

// The contrast (WCAG 2) of the text painted in Area of Image: the colour most
// of its pixels have is taken for the background, the pixel farthest from it
// in contrast for the text.
double TextContrast(const QImage& Image, const QRect& Area);
