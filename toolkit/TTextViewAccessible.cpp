/*
 * Answers a screen reader's queries about a plain-text view by turning integer offsets into line
 * and byte positions, and back, through TAccessibleTextView. The factory at the end makes the
 * adapter when Qt asks for a matching widget. No text, caret or selection is kept here, so an
 * offset fits the text only until the next edit. The queries for the text before, at and after an
 * offset share Unit, which reports a failed lookup as -1, -1 with an empty string.
 */
#include "toolkit/TTextViewAccessible.h"

#include <QWidget>

#include <QAccessibleWidget>

#include <algorithm>

// The view reads as an editable text, its text computed from the lines on
// demand.
namespace {

class TTextViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    TTextViewAccessible(QWidget* Widget, TAccessibleTextView* View)
        : QAccessibleWidget(Widget, QAccessible::EditableText), FView(View) {}

    TAccessibleTextView* View() const { return FView; }

    // A void* carries no type, and the text interface is a second base at an address of its own,
    // so the explicit cast is what gives the caller the right subobject.
    void* interface_cast(QAccessible::InterfaceType Type) override {
        if (Type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(Type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The role stays EditableText even for a read-only view; these two flags, opposite to each
        // other, tell the difference.
        s.editable = !View()->ReadOnly();
        s.readOnly = View()->ReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text T) const override {
        if (T == QAccessible::Value)
            return QString();
        return QAccessibleWidget::text(T);
    }

    void selection(int Index, int* Start, int* End) const override {
        *Start = *End = 0;
        // Index 0 is the one selection there can be; another index, or a caret alone, gives 0, 0.
        // The anchor may lie after the caret, so the two are ordered before conversion.
        if (Index != 0 || !(View()->Anchor() != View()->Caret()))
            return;
        const TAccessibleTextView::TPos anchor = View()->Anchor(), caret = View()->Caret();
        *Start = int(View()->OffsetOf(std::min(anchor, caret)));
        *End = int(View()->OffsetOf(std::max(anchor, caret)));
    }
    int selectionCount() const override { return (View()->Anchor() != View()->Caret()) ? 1 : 0; }
    // With one selection to hold, adding another replaces it.
    void addSelection(int Start, int End) override { setSelection(0, Start, End); }
    void removeSelection(int) override { View()->SetSelection(View()->Caret(), View()->Caret()); }
    void setSelection(int, int Start, int End) override {
        // Negative offsets are raised to 0 before the cast, which would turn them into huge ones.
        // Start becomes the anchor and End the caret.
        View()->SetSelection(View()->PosOfOffset(std::size_t(std::max(0, Start))),
                             View()->PosOfOffset(std::size_t(std::max(0, End))));
    }
    int cursorPosition() const override { return int(View()->OffsetOf(View()->Caret())); }
    void setCursorPosition(int Position) override {
        const auto pos = View()->PosOfOffset(std::size_t(std::max(0, Position)));
        View()->SetSelection(pos, pos);
    }
    QString text(int Start, int End) const override {
        // An End that is negative or too large means the end of the text: in 10 units, (2, -1)
        // reads 2 to 10. End is settled first because it bounds Start, so (5, 3) becomes 3 to 3,
        // which is empty.
        if (End < 0 || End > characterCount())
            End = characterCount();
        Start = std::clamp(Start, 0, End);
        return View()->TextBetween(View()->PosOfOffset(std::size_t(Start)),
                                   View()->PosOfOffset(std::size_t(End)));
    }
    // The unit (a character, a word, a line) around Offset.
    QString Unit(int Offset, QAccessible::TextBoundaryType Boundary, int* Start, int* End) const {
        const int count = characterCount();
        *Start = *End = -1;
        // Offset may equal count, where a caret stands after the last character.
        if (Offset < 0 || Offset > count)
            return QString();
        if (Boundary == QAccessible::NoBoundary) {
            *Start = 0;
            *End = count;
            return text(0, count);
        }
        const TAccessibleTextView::TPos pos = View()->PosOfOffset(std::size_t(Offset));
        // From here on the work is in indexes of this one line; lineStart turns them into
        // whole-text offsets again at the end.
        const int lineStart = int(View()->OffsetOf({pos.Line, 0}));
        const QString line = View()->LineText(pos.Line);
        const int at = Offset - lineStart;
        // The whole line is the default unit, kept for line, paragraph and sentence boundaries
        // alike.
        int from = 0, to = int(line.size());
        if (Boundary == QAccessible::CharBoundary) {
            from = at;
            to = std::min(int(line.size()),
                          at + (at < line.size() && line[at].isHighSurrogate() ? 2 : 1));
            if (from >= line.size()) {
                // The line break.
                *Start = Offset;
                *End = std::min(count, Offset + 1);
                return *End > *Start ? QStringLiteral("\n") : QString();
            }
        } else if (Boundary == QAccessible::WordBoundary) {
            // The unit grows both ways from the offset: in "foo bar" offset 5 gives 4 to 7.
            const auto word = [&](int I) { return line[I].isLetterOrNumber() || line[I] == '_'; };
            from = to = at;
            while (from > 0 && word(from - 1))
                --from;
            while (to < line.size() && word(to))
                ++to;
            // No word touches the offset: the unit is the single character there, or nothing at
            // the line's end.
            if (from == to && to < line.size())
                ++to;
        } else if (pos.Line + 1 < View()->LineCount()) {
            ++to; // a line's unit ends with its break
        }
        *Start = lineStart + from;
        *End = lineStart + to;
        return text(*Start, *End);
    }
    QString textBeforeOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* Start,
                             int* End) const override {
        int s = 0, e = 0;
        Unit(Offset, Boundary, &s, &e);
        // The unit before is the one holding offset s - 1. By lines in "ab\ncd", offset 4 has s =
        // 3, and offset 2 is the first line's break, so the answer is 0 to 3.
        if (s <= 0) {
            *Start = *End = -1;
            return QString();
        }
        return Unit(s - 1, Boundary, Start, End);
    }
    QString textAfterOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* Start,
                            int* End) const override {
        int s = 0, e = 0;
        Unit(Offset, Boundary, &s, &e);
        if (e < 0 || e >= characterCount()) {
            *Start = *End = -1;
            return QString();
        }
        return Unit(e, Boundary, Start, End);
    }
    QString textAtOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* Start,
                         int* End) const override {
        return Unit(Offset, Boundary, Start, End);
    }
    int characterCount() const override { return int(View()->CharacterCount()); }
    QRect characterRect(int Offset) const override {
        const QRect rect =
            View()->CharacterRect(View()->PosOfOffset(std::size_t(std::max(0, Offset))));
        // An empty rectangle means out of sight and must not be mapped, or it would gain a place
        // on the screen.
        if (rect.isEmpty())
            return QRect();
        return QRect(View()->TextViewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint& Point) const override {
        const QPoint at = View()->TextViewport()->mapFromGlobal(Point);
        if (!View()->TextViewport()->rect().contains(at))
            return -1;
        return int(View()->OffsetOf(View()->PositionAt(at)));
    }
    void scrollToSubstring(int Start, int) override { setCursorPosition(Start); }
    QString attributes(int Offset, int* Start, int* End) const override {
        *Start = *End = Offset;
        return QString();
    }

private:
    // Not owned: it is the widget itself, seen through its other base.
    TAccessibleTextView* FView;
};

} // namespace

QAccessibleInterface* TextViewAccessibleFactory(const QString& ClassName, QObject* Object) {
    // A null result lets Qt go on to other factories. The widget check also makes the static_cast
    // to QWidget below valid.
    if (ClassName != QLatin1String("TTextView") || !Object || !Object->isWidgetType())
        return nullptr;
    // QObject and TAccessibleTextView are unrelated bases, so only a dynamic_cast can cross from
    // one to the other; it gives null for a widget that lacks the interface.
    auto* view = dynamic_cast<TAccessibleTextView*>(Object);
    return view ? new TTextViewAccessible(static_cast<QWidget*>(Object), view) : nullptr;
}
