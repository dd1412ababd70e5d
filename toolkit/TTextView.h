#pragma once

#include "toolkit/SharedText.h"
#include "toolkit/TTextLines.h"
#include "toolkit/TTextViewAccessible.h"
#include "toolkit/TTextViewLayout.h"

#include "toolkit/TextSearch.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QString>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class QMenu;

// A plain-text view over TTextLines that lays out only the lines in sight
// (through its TTextViewLayout: a QTextLayout per visible piece of a line,
// kept while visible and dropped when scrolled away), so that a text of
// millions of lines costs what a screenful costs.
//
// The vertical scroll bar, the wheel and the keys move by visual (wrapped)
// lines; the scroll bar counts them as TTextViewLayout measures them
// (estimated until laid out). A line longer than PieceBytes is laid out in pieces of that
// size, each starting a visual line of its own.
//
// Positions inside a line are byte offsets into its UTF-8 text; the public
// columns are UTF-16 units of the line's QString.
class TTextView : public QAbstractScrollArea, public TAccessibleTextView {
    Q_OBJECT
public:
    static constexpr std::size_t PieceBytes = TTextViewLayout::PieceBytes;

    explicit TTextView(QWidget* Parent = nullptr);
    ~TTextView() override;

    // Replaces the text; scrolls to the top and clears the selection.
    void SetLines(TTextLines Lines);
    const TTextLines& Lines() const { return FLines; }
    // Add at the end without moving the view.
    void Append(const TSharedText& Buffer, std::size_t From, std::size_t Size,
                bool SplitTags = false);
    void AppendLine(std::string_view Text);
    // Lines split at '\n' / joined with '\n'.
    void SetPlainText(const QString& Text);
    QString PlainText() const;
    void Clear();
    std::size_t LineCount() const override { return FLines.Count(); }
    QString LineText(std::size_t Line) const override;

    bool Wrap() const { return FLayout.Wrap(); }
    void SetWrap(bool Value);
    bool ReadOnly() const override { return FReadOnly; }
    void SetReadOnly(bool Value);

    void SelectAll();
    bool HasSelection() const { return FAnchor != FCaret; }
    QString SelectedText() const;
    // Copies the selection to the clipboard.
    void Copy() const;
    void Paste();
    void Cut();
    // Removes the selection (the menu's Delete).
    void DeleteSelection();

    // Undo and redo of typing, deleting, cutting and pasting. Each step keeps
    // the bytes it removed and inserted, not the text; typed characters join
    // into one step a word at a time. Steps beyond UndoLimitBytes are
    // forgotten oldest first (the newest is always kept). A new text
    // (SetLines, SetPlainText, Clear) forgets them all.
    static constexpr std::size_t UndoLimitBytes = 16 * 1024 * 1024;
    void Undo();
    void Redo();
    bool CanUndo() const { return !FUndo.empty(); }
    bool CanRedo() const { return !FRedo.empty(); }
    // The bytes the undo and redo steps hold.
    std::size_t UndoBytes() const { return FUndoBytes + FRedoBytes; }

    // The context menu as it opens now (the caller owns it).
    QMenu* MakeContextMenu();

    // Find: matches of Text are highlighted where in sight and counted in
    // slices from the event loop (FindCountChanged on the way and at the
    // end), so a search over tens of megabytes never stops the window.
    void SetFindText(const QString& Text, bool MatchCase);
    const TTextSearch& FindSearch() const { return FSearch; }
    // Selects the next (or previous) match after the selection's start (From
    // the selection's start itself when Inclusive: the match already selected
    // stays); wraps at the text's ends, telling so in Wrapped. False when
    // nothing matches.
    bool FindNext(bool Backward, bool Inclusive = false, bool* Wrapped = nullptr);
    // The matches counted so far, and whether the count is complete.
    std::size_t FindCount() const { return FCountTotal; }
    bool FindCounted() const { return !FCountJob.isActive() && !FSearch.Empty(); }
    // The selected match's number (1-based) once counted; 0 when unknown or
    // the selection is no match.
    std::size_t FindIndex() const;
    void SetCursorPosition(std::size_t Line, std::size_t Column);
    std::size_t CursorLine() const { return FCaret.Line; }
    std::size_t CursorColumn() const;
    std::size_t FirstVisibleLine() const { return FTop.Line; }
    void ScrollToLine(std::size_t Line);
    // The layouts held (for tests: a screenful, whatever the text's length).
    std::size_t LaidOutLines() const { return FLayout.Count(); }

signals:
    void TextEdited();
    void FindCountChanged();

protected:
    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void inputMethodEvent(QInputMethodEvent* Event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery Query) const override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void timerEvent(QTimerEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void scrollContentsBy(int Dx, int Dy) override;

public:
    using TPos = TTextViewLayout::TPos;
    using TVisual = TTextViewLayout::TVisual;

    // The text's length in UTF-16 units, lines joined by '\n' (for
    // accessibility; computed once per change).
    std::size_t CharacterCount() const override;
    // Conversions between offsets in that joined text and positions.
    std::size_t OffsetOf(TPos Pos) const override;
    TPos PosOfOffset(std::size_t Offset) const override;
    QString TextBetween(TPos From, TPos To) const override;
    // Where Pos shows in the viewport (an empty rectangle when out of sight),
    // and the position shown at a point of the viewport.
    QRect CharacterRect(TPos Pos) const override;
    TPos PositionAt(QPoint Point) const override { return PosAt(Point); }
    QWidget* TextViewport() const override { return viewport(); }
    TPos Caret() const override { return FCaret; }
    TPos Anchor() const override { return FAnchor; }
    void SetSelection(TPos Anchor, TPos Caret) override;

private:
    // The layout, wrapping at the viewport's width as it is now (a scroll bar
    // that comes or goes changes that width without resizing the view).
    TTextViewLayout& Layout() const;
    TPos PosAt(QPoint Point) const;
    int LineHeight() const { return FLayout.LineHeight(); }
    int PageLines() const;

    void TextChanged(bool KeepView);
    // Tells a screen reader that the text changed as a whole.
    void TellTextReplaced();
    void UpdateScrollBars();
    void SetTop(TVisual Top);
    void EnsureCaretVisible();
    void MoveCaret(TPos Pos, bool Select);
    TPos NextChar(TPos Pos) const;
    TPos PrevChar(TPos Pos) const;
    TPos WordStart(TPos Pos) const;
    TPos WordEnd(TPos Pos) const;
    TPos MoveVisual(TPos Pos, int Count);
    // How an edit joins the undo steps: typing merges a word into one step.
    enum class TEditKind { Typing, Other, Undoing };
    void ReplaceSelection(const QString& Text, TEditKind Kind = TEditKind::Other);
    // Replaces [From, To) with Bytes (lines split at '\n'); returns the end
    // of what was inserted.
    TPos Replace(TPos From, TPos To, const std::string& Bytes);
    std::string BytesBetween(TPos From, TPos To) const;
    void PushUndo(TPos From, std::string Removed, std::string Inserted, TPos Anchor, TPos Caret,
                  TEditKind Kind);
    void ClearUndo();
    void Edited();
    // Puts a selection made with the mouse into the X primary selection.
    void ToPrimarySelection() const;
    void RestartCount();
    void CountSlice();
    TPos TextEnd() const;
    void RestartBlink();

    TTextLines FLines;
    mutable TTextViewLayout FLayout{FLines};
    bool FReadOnly = false;
    TVisual FTop;
    int FLeft = 0; // horizontal scroll, without wrap
    TPos FCaret, FAnchor;
    qreal FDesiredX = -1;
    bool FCaretOn = true;
    bool FSelecting = false;
    bool FSyncingScroll = false;
    QBasicTimer FBlink;
    QBasicTimer FDragScroll;
    // Lines added at the end bring the scroll bars up to date once per turn
    // of the event loop, however many additions came in it.
    QBasicTimer FScrollBarsDue;
    bool FTellAppended = false;
    QPoint FDragPoint;
    // A press soon after a double click, near it, is a triple click.
    QElapsedTimer FDoubleClicked;
    QPoint FDoubleClickPoint;

    struct TEdit {
        TPos From;
        std::string Removed, Inserted;
        TPos AnchorBefore, CaretBefore;
        bool Typing = false;
    };
    std::deque<TEdit> FUndo;
    std::vector<TEdit> FRedo;
    std::size_t FUndoBytes = 0, FRedoBytes = 0;

    TTextSearch FSearch;
    // The count: matches before FCountAt (the selected match's start) and in
    // all, counted up to FCountPos.
    QBasicTimer FCountJob;
    TPos FCountPos, FCountAt;
    std::size_t FCountTotal = 0, FCountBefore = 0;
    mutable std::size_t FCharacterCount = std::size_t(-1);
    // Every CheckpointLines-th line's offset in the joined text, made on demand.
    mutable std::vector<std::size_t> FCheckpoints;
};
