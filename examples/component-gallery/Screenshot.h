#pragma once

#include <QString>

class QWidget;

// Shows the gallery in use (the keyboard on a state button, a completion in the
// complete box), then saves Window at the screen's pixel ratio to File.
// Returns false, with a line on stderr, when the window never showed or the
// file could not be written.
bool SaveScreenshot(QWidget& Window, const QString& File);
