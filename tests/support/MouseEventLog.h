#pragma once

#include "toolkit/Controls.h"

#include <QPoint>
#include <QStringList>

class QWidget;

// A double-click as the platform delivers it: press, release, the second
// press as a double-click event, release.
void DoubleClick(QWidget* Widget, QPoint At);

// The log lines of the toolkit's mouse events.
QString DownLine(TMouseButton Button, TShiftState Shift, QPoint At);
QString UpLine(TMouseButton Button, TShiftState Shift, QPoint At);
QString MoveLine(TShiftState Shift, QPoint At);
inline const QString DblClickLine = QStringLiteral("dblclick");

// Logs the double-click and mouse events of Control; an event raised with
// another sender than Control logs "wrong sender".
template <class TControl> void LogMouseEvents(TControl& Control, QStringList& Log) {
    const auto From = [&Control, &Log](TObject* Sender, const QString& Line) {
        Log << (Sender == &Control ? Line : QStringLiteral("wrong sender"));
    };
    Control.OnDblClick = [From](TObject* Sender) { From(Sender, DblClickLine); };
    Control.OnMouseDown = [From](TObject* Sender, TMouseButton Button, TShiftState Shift, int X,
                                 int Y) { From(Sender, DownLine(Button, Shift, QPoint(X, Y))); };
    Control.OnMouseMove = [From](TObject* Sender, TShiftState Shift, int X, int Y) {
        From(Sender, MoveLine(Shift, QPoint(X, Y)));
    };
    Control.OnMouseUp = [From](TObject* Sender, TMouseButton Button, TShiftState Shift, int X,
                               int Y) { From(Sender, UpLine(Button, Shift, QPoint(X, Y))); };
}
