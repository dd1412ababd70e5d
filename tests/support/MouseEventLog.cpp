/*
 * Sends a widget a complete double-click and writes mouse events as the text lines a test compares
 * with its log.
 */
#include "tests/support/MouseEventLog.h"

#include <QApplication>
#include <QMouseEvent>
#include <QtTest>

void DoubleClick(QWidget* Widget, QPoint At) {
    QTest::mouseClick(Widget, Qt::LeftButton, {}, At);
    // QTest sends the first click and the last release. sendEvent delivers this event before it
    // returns, so the widget has handled the second press when the release comes.
    QMouseEvent Second(QEvent::MouseButtonDblClick, QPointF(At), Widget->mapToGlobal(QPointF(At)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Widget, &Second);
    QTest::mouseRelease(Widget, Qt::LeftButton, {}, At);
}

QString DownLine(TMouseButton Button, TShiftState Shift, QPoint At) {
    return QStringLiteral("down %1 %2 %3,%4").arg(Button).arg(Shift).arg(At.x()).arg(At.y());
}

QString UpLine(TMouseButton Button, TShiftState Shift, QPoint At) {
    return QStringLiteral("up %1 %2 %3,%4").arg(Button).arg(Shift).arg(At.x()).arg(At.y());
}

QString MoveLine(TShiftState Shift, QPoint At) {
    return QStringLiteral("move %1 %2,%3").arg(Shift).arg(At.x()).arg(At.y());
}
