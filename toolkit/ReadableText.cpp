#include "toolkit/ReadableText.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

double Luminance(const QColor& Colour) {
    const auto channel = [](double Value) {
        return Value <= 0.04045 ? Value / 12.92 : std::pow((Value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = Colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
           0.0722 * channel(rgb.blueF());
}

// Black or white, whichever reads better on Background.
QColor PlainTextOn(const QColor& Background) {
    return ContrastRatio(Qt::black, Background) >= ContrastRatio(Qt::white, Background)
               ? QColor(Qt::black)
               : QColor(Qt::white);
}

struct TRolePair {
    QPalette::ColorRole Background;
    QPalette::ColorRole Text;
};

// The backgrounds the widgets draw their texts on, each with its text.
constexpr TRolePair RolePairs[] = {{QPalette::Window, QPalette::WindowText},
                                   {QPalette::Base, QPalette::Text},
                                   {QPalette::Button, QPalette::ButtonText}};

} // namespace

double ContrastRatio(const QColor& First, const QColor& Second) {
    const double a = Luminance(First);
    const double b = Luminance(Second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

void KeepTextReadable(QWidget& Widget) {
    QPalette palette = Widget.palette();
    const QPalette theme = QApplication::palette(&Widget);
    bool changed = false;
    // Disabled texts are meant to read faintly; they are left to the theme.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        for (const TRolePair& pair : RolePairs) {
            const QColor background = palette.color(group, pair.Background);
            const QColor text = palette.color(group, pair.Text);
            if (ContrastRatio(text, background) >= MinimumContrast)
                continue;
            // A fixed text on the theme's background gives way to the theme's
            // own text colour; a text on a fixed background takes the plain
            // colour that reads on it.
            const bool textFixed =
                palette.isBrushSet(group, pair.Text) && !palette.isBrushSet(group, pair.Background);
            const QColor themed = theme.color(group, pair.Text);
            const QColor readable =
                textFixed && ContrastRatio(themed, background) >= MinimumContrast
                    ? themed
                    : PlainTextOn(background);
            palette.setColor(group, pair.Text, readable);
            changed = true;
        }
    }
    if (changed)
        Widget.setPalette(palette);
}

bool TReadableTextFilter::eventFilter(QObject* Watched, QEvent* Event) {
    const QEvent::Type type = Event->type();
    if (Watched != FFixing && Watched->isWidgetType() &&
        (type == QEvent::Polish || type == QEvent::PaletteChange)) {
        QWidget* const before = FFixing;
        FFixing = static_cast<QWidget*>(Watched);
        KeepTextReadable(*FFixing);
        FFixing = before;
    }
    return QObject::eventFilter(Watched, Event);
}
