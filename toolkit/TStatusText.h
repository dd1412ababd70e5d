#pragma once

#include <QTextEdit>

// A read-only text that tells what the program is doing. Assistive
// technology sees it as a status bar named by its text (unless an accessible
// name is set), and hears of every change of that text, so a screen reader
// can say the progress without the focus moving there.
class TStatusText : public QTextEdit {
    Q_OBJECT
public:
    explicit TStatusText(QWidget* Parent = nullptr);
};
