/*
 * Builds a histogram of exact pixel values over the clipped area, then measures each colour
 * against the commonest one.
 */
#include "tests/support/TextContrast.h"

#include "toolkit/ReadableText.h"

#include <QColor>
#include <algorithm>
#include <map>

double TextContrast(const QImage& Image, const QRect& Area) {
    std::map<QRgb, int> counts;
    const QRect inside = Area.intersected(Image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[Image.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    // The comparison is strict, so among equally common colours the lowest value wins.
    for (const auto& [colour, count] : counts)
        if (count > most) {
            most = count;
            background = colour;
        }
    // An area outside the image counts no pixels and gives 1.
    double best = 1;
    for (const auto& [colour, count] : counts)
        best = std::max(best, ContrastRatio(QColor(colour), QColor(background)));
    return best;
}
