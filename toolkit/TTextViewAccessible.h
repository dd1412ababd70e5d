#pragma once

#include <QAccessible>

// The screen-reader bridge of TTextView: installed once with
// QAccessible::installFactory, it gives every TTextView an editable-text
// interface that reads the text from the view's lines.
QAccessibleInterface* TTextViewAccessibleFactory(const QString& ClassName, QObject* Object);
