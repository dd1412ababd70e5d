/*
 * Maps the design's font names to installed ones and builds fonts sized in pixels.
 */
#include "toolkit/Fonts.h"

void InstallFontSubstitutions() {
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    QFont::insertSubstitution(QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue"));
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
}

QFont DesignFont(const QString& Family, int PixelHeight) {
    QFont font(Family);
    font.setPixelSize(PixelHeight);
    // Compares the requested name, not the substitute: asking for "Liberation Sans" directly gives
    // unnarrowed text.
    if (Family == QLatin1String("MS Sans Serif"))
        font.setStretch(95);
    return font;
}
