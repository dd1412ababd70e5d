#pragma once

#include <QColor>
#include <QObject>

class QWidget;

// Texts readable in every theme. A window's design fixes some colours (a
// grey background, a navy heading) while the rest comes from the desktop's
// palette; in a dark or high-contrast theme the two may meet as light text on
// a light background. Where a text colour and the background it is drawn on
// fall below MinimumContrast, the one the design did not fix is changed to
// match the fixed one; a pair that reads is left exactly as it is, so a theme
// where everything reads looks as it always did.

// WCAG 2's least contrast for text (level AA).
inline constexpr double MinimumContrast = 4.5;

// WCAG 2's contrast ratio of two colours (1 to 21).
double ContrastRatio(const QColor& First, const QColor& Second);

// Makes Widget's own texts readable (its children are left to themselves).
void KeepTextReadable(QWidget& Widget);

// Keeps every widget of the application readable: each as it is first shown,
// and again when the palette changes (the desktop's theme switched).
class TReadableTextFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // The widget being changed, whose own palette change is no news.
    QWidget* FFixing = nullptr;
};
