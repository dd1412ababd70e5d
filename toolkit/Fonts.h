#pragma once

#include <QFont>
#include <QString>

// The windows are designed with Windows fonts. These map each of them to an
// installed free font (fonts-liberation2, fonts-comic-neue): "Courier New" to
// Liberation Mono and "Comic Sans MS" to Comic Neue, with the same metrics,
// and "MS Sans Serif" to Liberation Sans.
// Call once after the application object exists and before windows are made.
void InstallFontSubstitutions();

// A designed font: Family with a character height of PixelHeight pixels.
// Liberation Sans runs about 5% wider than the bitmap MS Sans Serif, so that
// one is narrowed to keep labels inside the room the design gives them.
QFont DesignFont(const QString& Family, int PixelHeight);
