#pragma once

#include "toolkit/TTextViewLayout.h"

#include <QAccessible>
#include <QRect>
#include <QString>
#include <cstddef>

class QWidget;

// What the screen-reader bridge reads and sets on a plain-text view. Offsets
// count UTF-16 units of the text with its lines joined by '\n'.
class TAccessibleTextView {
public:
    using TPos = TTextViewLayout::TPos;

    virtual bool ReadOnly() const = 0;
    virtual std::size_t LineCount() const = 0;
    virtual QString LineText(std::size_t Line) const = 0;
    virtual std::size_t CharacterCount() const = 0;
    virtual std::size_t OffsetOf(TPos Pos) const = 0;
    virtual TPos PosOfOffset(std::size_t Offset) const = 0;
    virtual QString TextBetween(TPos From, TPos To) const = 0;
    // Where Pos shows in TextViewport() (empty when out of sight), and the
    // position shown at a point of it.
    virtual QRect CharacterRect(TPos Pos) const = 0;
    virtual TPos PositionAt(QPoint Point) const = 0;
    virtual QWidget* TextViewport() const = 0;
    virtual TPos Caret() const = 0;
    virtual TPos Anchor() const = 0;
    virtual void SetSelection(TPos Anchor, TPos Caret) = 0;

protected:
    ~TAccessibleTextView() = default;
};

// The screen-reader bridge: installed once with QAccessible::installFactory,
// it gives every widget of class ClassName that is a TAccessibleTextView an
// editable-text interface that reads the text from the view's lines.
QAccessibleInterface* TextViewAccessibleFactory(const QString& ClassName, QObject* Object);
