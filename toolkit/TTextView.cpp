/*
 * Shows, selects, edits and searches a text of many lines in a scroll area, laying out only what a
 * task needs through FLayout. Positions are a line and a UTF-8 byte in it, and are turned into
 * UTF-16 units where Qt wants those. Edits from keys, clipboard and input method go through
 * ReplaceSelection, which calls Replace, then records an undo step; Undo and Redo call Replace
 * directly. Every change of the text ends in TextChanged, which clamps the positions and brings
 * scroll bars and match count up to date. FTop is the true scroll position and the scroll bars
 * follow it, with FSyncingScroll set meanwhile so that their signals don't come back as scrolling.
 * Slow or repeated work, such as counting matches, runs from zero-length timers.
 */
#include "toolkit/TTextView.h"

#include "toolkit/TTextViewAccessible.h"
#include "toolkit/Utf8Text.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// A row of the measure as the scroll bar's value (which is an int).
int ScrollValue(std::size_t Row) {
    // Rows past the int range share its largest value instead of wrapping to a negative one.
    return int(std::min<std::size_t>(Row, std::size_t(std::numeric_limits<int>::max())));
}

// The room between the viewport's edges and the text, as a plain text edit
// leaves it.
constexpr int Margin = 4;
// One running offset is kept for each 1024 lines, so OffsetOf adds up fewer than 1024 lines.
constexpr std::size_t CheckpointLines = 1024;

// A selection's ends, first the one nearer the text's start.
std::pair<TTextView::TPos, TTextView::TPos> Ordered(TTextView::TPos A, TTextView::TPos B) {
    return A < B ? std::pair(A, B) : std::pair(B, A);
}

bool WordByte(char C) {
    // All bytes of a non-ASCII character count as word bytes, so a scan byte by byte never stops
    // in the middle of one.
    const auto b = static_cast<unsigned char>(C);
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') ||
           (b >= 'A' && b <= 'Z') || b == '_';
}

QString FromUtf8(std::string_view Text) {
    return QString::fromUtf8(Text.data(), qsizetype(Text.size()));
}

// Where Bytes ends when inserted at From (lines split at '\n').
TTextView::TPos EndOf(TTextView::TPos From, std::string_view Bytes) {
    const std::size_t breaks = std::size_t(std::count(Bytes.begin(), Bytes.end(), '\n'));
    if (breaks == 0)
        return {From.Line, From.Byte + Bytes.size()};
    return {From.Line + breaks, Bytes.size() - Bytes.rfind('\n') - 1};
}

// What an undo step costs: its bytes and its own size.
std::size_t StepBytes(const std::string& Removed, const std::string& Inserted) {
    return Removed.size() + Inserted.size() + 128;
}

// The time a count of matches takes per turn of the event loop.
constexpr int CountSliceMs = 8;
// Highlights painted in one piece at most.
constexpr int MaxHighlights = 2000;

} // namespace

TTextView::TTextView(QWidget* Parent) : QAbstractScrollArea(Parent) {
    // The static makes the first view install the factory, once for the whole process.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(TextViewAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(20);
    FLayout.SetFont(font());
    // Called by the layout when its widest line changes. The range includes both margins: 900
    // pixels of text in a viewport of 500 can scroll by 408. The flag keeps scrollContentsBy from
    // acting on a value the new range has clamped.
    FLayout.OnWidestChanged = [this](int Widest) {
        FSyncingScroll = true;
        horizontalScrollBar()->setRange(0, std::max(0, Widest + 2 * Margin - viewport()->width()));
        FSyncingScroll = false;
    };
}

TTextView::~TTextView() = default;

// --- layout -------------------------------------------------------------------

TTextViewLayout& TTextView::Layout() const {
    // The width is set again at each use, so rows asked for through here always fit the current
    // viewport; it stays at least 1 in a very narrow one.
    FLayout.SetWrapWidth(std::max(1, viewport()->width() - 2 * Margin));
    return FLayout;
}

int TTextView::PageLines() const {
    // Whole rows only: 404 pixels and rows of 20 give 20. The minimum of 1 keeps the page loops
    // and page moves working in a tiny viewport.
    return std::max(1, (viewport()->height() - Margin) / LineHeight());
}

TTextView::TPos TTextView::PosAt(QPoint Point) const {
    // From viewport to text coordinates: with FLeft 100, a point at x 10 is at 106 in the text.
    // CharacterRect shifts the other way.
    return Layout().PosAt(FTop, Point - QPoint(Margin - FLeft, Margin));
}

// --- text -----------------------------------------------------------------

void TTextView::SetLines(TTextLines Lines) {
    // The new lines must be in place before TextChanged clamps against them. The undo steps go
    // because their positions refer to the old text.
    FLines = std::move(Lines);
    FLayout.ForgetRows();
    ClearUndo();
    FTop = {};
    FLeft = 0;
    FCaret = FAnchor = {};
    FDesiredX = -1;
    TextChanged(false);
    TellTextReplaced();
}

void TTextView::Append(const TSharedText& Buffer, std::size_t From, std::size_t Size,
                       bool SplitTags) {
    FLines.Append(Buffer, From, Size, SplitTags);
    // Lines are only added behind the present ones, so caret, top row and undo positions keep
    // their meaning and the view stays put.
    TextChanged(true);
}

void TTextView::AppendLine(std::string_view Text) {
    FLines.AppendLine(Text);
    TextChanged(true);
}

void TTextView::SetPlainText(const QString& Text) {
    TTextLines lines;
    const QByteArray bytes = Text.toUtf8();
    // Only '\n' breaks a line here.
    std::size_t from = 0;
    const std::string_view all(bytes.constData(), std::size_t(bytes.size()));
    // A copy of the same bytes, so offsets found in all hold in shared too. "a\nb\n" becomes three
    // lines, the last one empty, and an empty text becomes one empty line, whereas Clear leaves
    // none.
    auto shared = MakeSharedText(std::string(all));
    for (;;) {
        const std::size_t at = all.find('\n', from);
        if (at == std::string_view::npos) {
            lines.AppendLine(shared, from, all.size() - from);
            break;
        }
        lines.AppendLine(shared, from, at - from);
        from = at + 1;
    }
    SetLines(std::move(lines));
}

QString TTextView::PlainText() const {
    if (FLines.Empty())
        return QString();
    return TextBetween({0, 0}, {FLines.Count() - 1, FLines.Line(FLines.Count() - 1).size()});
}

void TTextView::Clear() {
    SetLines(TTextLines());
}

QString TTextView::LineText(std::size_t Line) const {
    return FromUtf8(FLines.Line(Line));
}

QString TTextView::TextBetween(TPos From, TPos To) const {
    return QString::fromStdString(BytesBetween(From, To));
}

std::string TTextView::BytesBetween(TPos From, TPos To) const {
    // From must come before To; the other way round gives an empty text.
    if (FLines.Empty() || To <= From)
        return std::string();
    // Gathered as UTF-8 and converted once: no per-line QString work.
    std::size_t size = 0;
    // An upper bound, counting first and last lines whole, so the loop below never has to regrow
    // the string.
    for (std::size_t line = From.Line; line <= To.Line && line < FLines.Count(); ++line)
        size += FLines.Line(line).size() + 1;
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t line = From.Line; line <= To.Line && line < FLines.Count(); ++line) {
        std::string_view text = FLines.Line(line);
        const std::size_t from = line == From.Line ? std::min(From.Byte, text.size()) : 0;
        const std::size_t to = line == To.Line ? std::min(To.Byte, text.size()) : text.size();
        // The break goes before each line but the first, so none trails: from byte 1 of "ab" to
        // byte 1 of "cd" below it gives "b\nc".
        if (line != From.Line)
            bytes += '\n';
        if (to > from)
            bytes.append(text.substr(from, to - from));
    }
    return bytes;
}

void TTextView::SetWrap(bool Value) {
    if (Wrap() == Value)
        return;
    // Piece and Sub count parts of a line as it is laid out now, so only the top line is kept.
    // They are reset before UpdateScrollBars asks for the row of FTop.
    FLeft = 0;
    FTop.Piece = 0;
    FTop.Sub = 0;
    FLayout.SetWrap(Value);
    UpdateScrollBars();
    viewport()->update();
}

void TTextView::SetReadOnly(bool Value) {
    FReadOnly = Value;
    setAttribute(Qt::WA_InputMethodEnabled, !Value);
    viewport()->update();
}

// Must follow every change of FLines. KeepView is for lines added at the end: layouts are kept,
// and the scroll bars are updated later. Otherwise all of it is done at once.
void TTextView::TextChanged(bool KeepView) {
    // Marks the count as unknown; CharacterCount then rebuilds it together with the checkpoints.
    FCharacterCount = std::size_t(-1);
    FCheckpoints.clear();
    if (!KeepView)
        FLayout.Drop();
    const auto clamp = [this](TPos& Pos) {
        if (FLines.Empty()) {
            Pos = {};
            return;
        }
        Pos.Line = std::min(Pos.Line, FLines.Count() - 1);
        Pos.Byte = std::min(Pos.Byte, FLines.Line(Pos.Line).size());
    };
    clamp(FCaret);
    clamp(FAnchor);
    if (FTop.Line >= FLines.Count())
        FTop = {};
    // The top line may now have fewer pieces than before, so a piece that is gone falls back to
    // the line's start.
    if (FTop.Piece >= FLayout.PieceCount(FTop.Line))
        FTop.Piece = 0, FTop.Sub = 0;
    // Many appends in a row start the timer once and so cost one update when the event loop runs.
    if (KeepView) {
        // A screen reader hears of added lines with the scroll bars' update.
        if (!FScrollBarsDue.isActive())
            FScrollBarsDue.start(0, this);
        FTellAppended = true;
    } else {
        FScrollBarsDue.stop();
        UpdateScrollBars();
    }
    if (!FSearch.Empty()) {
        // Lines added at the end are counted on from where the count stood.
        if (!KeepView)
            RestartCount();
        else if (!FCountJob.isActive())
            FCountJob.start(0, this);
    }
    viewport()->update();
}

void TTextView::TellTextReplaced() {
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::VisibleDataChanged);
        QAccessible::updateAccessibility(&event);
    }
}

// --- scrolling ---------------------------------------------------------------

void TTextView::UpdateScrollBars() {
    FScrollBarsDue.stop();
    // The top row of the last page is the furthest scroll position: with 100 rows and 20 a page,
    // 19 steps back from row 99 give 80. The stepping is done in the loop's condition, which also
    // stops it at the first row.
    TVisual top = Layout().LastVisual();
    for (int i = 1; i < PageLines() && Layout().PrevVisual(top); ++i) {
    }
    FSyncingScroll = true;
    QScrollBar* vbar = verticalScrollBar();
    const std::size_t row = Layout().RowOf(FTop);
    // The current row may lie past the last page, for instance after the view grew; the range is
    // stretched to it so that the bar can stand there.
    vbar->setRange(0, ScrollValue(std::max(Layout().RowOf(top), row)));
    vbar->setPageStep(PageLines());
    vbar->setValue(ScrollValue(row));
    QScrollBar* hbar = horizontalScrollBar();
    if (Wrap()) {
        hbar->setRange(0, 0);
        FLeft = 0;
    } else {
        hbar->setRange(0, std::max(0, FLayout.Widest() + 2 * Margin - viewport()->width()));
        hbar->setPageStep(viewport()->width());
        // The text may have become narrower, so the sideways position is cut to the new range
        // before the bar shows it.
        FLeft = std::min(FLeft, hbar->maximum());
        hbar->setValue(FLeft);
    }
    FSyncingScroll = false;
}

void TTextView::SetTop(TVisual Top) {
    if (FLines.Empty())
        Top = {};
    FTop = Top;
    FSyncingScroll = true;
    QScrollBar* vbar = verticalScrollBar();
    const int row = ScrollValue(Layout().RowOf(FTop));
    // The range can be older than the row count that RowOf uses; without this the bar would clamp
    // the value.
    if (row > vbar->maximum())
        vbar->setMaximum(row);
    vbar->setValue(row);
    FSyncingScroll = false;
    viewport()->update();
}

// Takes over what the user did with the bars, ignoring the distances Qt passes and reading the
// values instead.
void TTextView::scrollContentsBy(int, int) {
    if (FSyncingScroll)
        return;
    const int row = verticalScrollBar()->value();
    // FTop is worked out anew only when the vertical value really differs, so a sideways move
    // leaves the exact top row alone.
    if (row != ScrollValue(Layout().RowOf(FTop)))
        FTop = Layout().VisualAtRow(std::size_t(std::max(0, row)));
    FLeft = horizontalScrollBar()->value();
    viewport()->update();
}

void TTextView::ScrollToLine(std::size_t Line) {
    // Lines just appended may still wait for their update, and the maximum used below has to
    // include them.
    UpdateScrollBars();
    if (FLines.Empty())
        return;
    TVisual top{std::min(Line, FLines.Count() - 1), 0, 0};
    // No further down than the last page.
    if (Layout().RowOf(top) > std::size_t(verticalScrollBar()->maximum()))
        top = Layout().VisualAtRow(std::size_t(verticalScrollBar()->maximum()));
    SetTop(top);
}

// Scrolls no further than needed: a caret above the view gets the top row, one below it the last
// full row, and one in sight moves nothing vertically.
void TTextView::EnsureCaretVisible() {
    if (FLines.Empty())
        return;
    const TVisual caret = Layout().VisualOf(FCaret);
    if (caret < FTop) {
        SetTop(caret);
    } else {
        TVisual bottom = FTop;
        for (int i = 1; i < PageLines() && Layout().NextVisual(bottom); ++i) {
        }
        if (caret > bottom) {
            TVisual top = caret;
            for (int i = 1; i < PageLines() && Layout().PrevVisual(top); ++i) {
            }
            SetTop(top);
        }
    }
    if (!Wrap()) {
        const int x = int(Layout().XOf(FCaret));
        const int width = viewport()->width() - 2 * Margin;
        int left = FLeft;
        // Sideways the caret lands a quarter of the width inside the edge. With width 400, a caret
        // at 300 left of FLeft 500 gives 200; one at 1000 with FLeft 0 gives 700, 100 pixels from
        // the right edge.
        if (x < left)
            left = std::max(0, x - width / 4);
        else if (x > left + width - 2)
            left = x - width + width / 4;
        if (left != FLeft) {
            // Brings the range up to date, as the clamp below reads its maximum.
            UpdateScrollBars();
            FLeft = std::clamp(left, 0, horizontalScrollBar()->maximum());
            FSyncingScroll = true;
            horizontalScrollBar()->setValue(FLeft);
            FSyncingScroll = false;
        }
    }
    viewport()->update();
}

// --- painting -----------------------------------------------------------------

void TTextView::paintEvent(QPaintEvent* Event) {
    QPainter painter(viewport());
    TTextViewLayout& rows = Layout();
    // BeginSight and EndSight enclose the layouts this pass uses, so the two must stay paired
    // around the loop.
    rows.BeginSight();
    const QPalette& pal = palette();
    const auto [selFrom, selTo] = Ordered(FAnchor, FCaret);
    const bool caretShown = !FReadOnly && hasFocus() && FCaretOn && isEnabled() && !FLines.Empty();
    const int height = LineHeight();
    const QRect clip = Event->rect();
    painter.setPen(pal.color(QPalette::Text));
    // The wrapped lines above the first one shown stay out of the top margin.
    painter.setClipRect(QRect(0, Margin, viewport()->width(), viewport()->height()));
    int y = Margin;
    TVisual v = FTop;
    while (!FLines.Empty() && y < viewport()->height()) {
        QTextLayout& layout = rows.InSight(v.Line, v.Piece);
        const std::size_t start = rows.PieceStart(v.Line, v.Piece);
        const std::string_view bytes = rows.PieceText(v.Line, v.Piece);
        const TPos pieceFrom{v.Line, start}, pieceTo{v.Line, start + bytes.size()};
        // When the top piece starts above the view, its hidden rows are shifted out: Sub 2 with
        // rows of 20 puts the origin 40 pixels higher.
        const QPointF origin(Margin - FLeft, y - v.Sub * height);
        QList<QTextLayout::FormatRange> selections;
        if (!FSearch.Empty()) {
            // The matches in sight, in a fixed colour with a fixed text colour.
            std::size_t length = 0;
            int shown = 0;
            // Each search goes on behind the match just found, and by at least one byte, so the
            // loop ends even for a length of 0.
            for (std::size_t at = FSearch.FindIn(bytes, 0, length);
                 at != std::string_view::npos && shown < MaxHighlights;
                 at = FSearch.FindIn(bytes, at + std::max<std::size_t>(1, length), length),
                             ++shown) {
                QTextLayout::FormatRange range;
                // QTextLayout counts UTF-16 units, not bytes: "é" is two bytes but one unit.
                range.start = int(Utf16Length(bytes.substr(0, at)));
                range.length = int(Utf16Length(bytes.substr(at, length)));
                range.format.setBackground(QColor(0xff, 0xe0, 0x40));
                range.format.setForeground(QColor(Qt::black));
                selections.append(range);
            }
        }
        // The selection is cut to this piece: a start before it counts as 0 and an end after it as
        // the piece's length. Touching ends are let through so that the break after a line can be
        // drawn too.
        if (selFrom < selTo && selFrom <= pieceTo && selTo >= pieceFrom) {
            const std::size_t from = selFrom > pieceFrom ? selFrom.Byte - start : 0;
            const std::size_t to = selTo < pieceTo ? selTo.Byte - start : bytes.size();
            QTextLayout::FormatRange range;
            range.start = int(Utf16Length(bytes.substr(0, from)));
            range.length = int(Utf16Length(bytes.substr(from, to - from)));
            range.format.setBackground(pal.brush(QPalette::Highlight));
            range.format.setForeground(pal.brush(QPalette::HighlightedText));
            selections.append(range);
            // A selected line break shows as a space's width after the line.
            const bool lastPiece = v.Piece + 1 == rows.PieceCount(v.Line);
            // Only the last piece of a line has a break behind it, and the last line of the text
            // has none.
            if (lastPiece && selTo > pieceTo && v.Line + 1 < FLines.Count()) {
                const QTextLine last = layout.lineAt(layout.lineCount() - 1);
                const QRectF gap(origin.x() + last.naturalTextWidth(), origin.y() + last.y(),
                                 fontMetrics().horizontalAdvance(QLatin1Char(' ')), height);
                painter.fillRect(gap, pal.brush(QPalette::Highlight));
            }
        }
        layout.draw(&painter, origin, selections, clip);
        // A caret on the border of two pieces lies within both ranges; PieceOf picks one, so it is
        // drawn once.
        if (caretShown && FCaret >= pieceFrom && FCaret <= pieceTo &&
            rows.PieceOf(FCaret.Line, FCaret.Byte) == v.Piece)
            layout.drawCursor(&painter, origin,
                              int(Utf16Length(bytes.substr(0, FCaret.Byte - start))), 1);
        // Only the first piece can begin with hidden rows, as the steps below set Sub to 0.
        y += (rows.SubCount(v.Line, v.Piece) - v.Sub) * height;
        if (v.Piece + 1 < rows.PieceCount(v.Line))
            v = {v.Line, v.Piece + 1, 0};
        else if (v.Line + 1 < FLines.Count())
            v = {v.Line + 1, 0, 0};
        else
            break;
    }
    // Layouts out of sight are dropped; the lines in sight measure the
    // scroll bar by their real rows.
    rows.EndSight();
    // The real row counts may differ from those the bars were set with. The update waits for the
    // event loop rather than changing the bars while painting.
    if (rows.CorrectRows() && !FScrollBarsDue.isActive())
        FScrollBarsDue.start(0, this);
}

void TTextView::resizeEvent(QResizeEvent* Event) {
    QAbstractScrollArea::resizeEvent(Event);
    // Rows broken for the old width no longer hold; without wrapping the width doesn't matter.
    if (Wrap())
        FLayout.Drop();
    // A wider view makes fewer rows: a piece that had five with Sub 4 and now has three goes to
    // Sub 2.
    if (!FLines.Empty() && FTop.Piece < FLayout.PieceCount(FTop.Line))
        FTop.Sub = std::min(FTop.Sub, Layout().SubCount(FTop.Line, FTop.Piece) - 1);
    UpdateScrollBars();
}

void TTextView::changeEvent(QEvent* Event) {
    QAbstractScrollArea::changeEvent(Event);
    if (Event->type() == QEvent::FontChange) {
        FLayout.SetFont(font());
        UpdateScrollBars();
        viewport()->update();
    }
}

// --- caret and selection ----------------------------------------------------------

void TTextView::SetSelection(TPos Anchor, TPos Caret) {
    const auto clamp = [this](TPos Pos) {
        if (FLines.Empty())
            return TPos{};
        Pos.Line = std::min(Pos.Line, FLines.Count() - 1);
        Pos.Byte = std::min(Pos.Byte, FLines.Line(Pos.Line).size());
        return Pos;
    };
    FAnchor = clamp(Anchor);
    FCaret = clamp(Caret);
    FDesiredX = -1;
    EnsureCaretVisible();
    RestartBlink();
}

void TTextView::MoveCaret(TPos Pos, bool Select) {
    // Pos is taken as it is, without clamping. FDesiredX is left alone too: callers set it to -1
    // for moves that choose a new column, while moves up and down rely on it staying.
    FCaret = Pos;
    if (!Select)
        FAnchor = Pos;
    EnsureCaretVisible();
    RestartBlink();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, int(OffsetOf(FCaret)));
        QAccessible::updateAccessibility(&event);
    }
}

void TTextView::SelectAll() {
    if (FLines.Empty())
        return;
    // The view isn't scrolled to the caret, so the user keeps the place being read.
    FAnchor = {0, 0};
    FCaret = {FLines.Count() - 1, FLines.Line(FLines.Count() - 1).size()};
    viewport()->update();
}

QString TTextView::SelectedText() const {
    const auto [from, to] = Ordered(FAnchor, FCaret);
    return TextBetween(from, to);
}

void TTextView::Copy() const {
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

void TTextView::Paste() {
    if (FReadOnly)
        return;
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) {
        // ReplaceSelection doesn't emit TextEdited itself, so each user action calls Edited once
        // after it.
        ReplaceSelection(text);
        Edited();
    }
}

void TTextView::Cut() {
    if (FReadOnly || !HasSelection())
        return;
    // The copy has to come first, as the deletion clears the selection.
    Copy();
    DeleteSelection();
}

void TTextView::DeleteSelection() {
    if (FReadOnly || !HasSelection())
        return;
    ReplaceSelection(QString());
    Edited();
}

void TTextView::ToPrimarySelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The primary selection exists only on some platforms, such as X11; elsewhere this does
    // nothing.
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

void TTextView::SetCursorPosition(std::size_t Line, std::size_t Column) {
    if (FLines.Empty())
        return;
    Line = std::min(Line, FLines.Count() - 1);
    // Column counts UTF-16 units, as CursorColumn does on the way back, and is turned into a byte
    // of the line.
    const TPos pos{Line, ByteOfUtf16(FLines.Line(Line), Column)};
    FDesiredX = -1;
    MoveCaret(pos, false);
}

std::size_t TTextView::CursorColumn() const {
    return Utf16Length(FLines.Line(FCaret.Line).substr(0, FCaret.Byte));
}

// Steps over one UTF-8 sequence, or over the break to the next line. At the very end Pos comes
// back unchanged, which the delete key relies on to find nothing to delete.
TTextView::TPos TTextView::NextChar(TPos Pos) const {
    const std::string_view text = FLines.Line(Pos.Line);
    if (Pos.Byte < text.size()) {
        Pos.Byte += Utf8SequenceLength(text, Pos.Byte);
    } else if (Pos.Line + 1 < FLines.Count()) {
        Pos = {Pos.Line + 1, 0};
    }
    return Pos;
}

TTextView::TPos TTextView::PrevChar(TPos Pos) const {
    const std::string_view text = FLines.Line(Pos.Line);
    if (Pos.Byte > 0) {
        // Looks back for a first byte whose sequence ends exactly at Pos. In "aé" from byte 3, the
        // byte two back starts a sequence of two, so the step is 2. If nothing fits, as for ASCII
        // or malformed bytes, it is 1.
        std::size_t back = 1;
        for (std::size_t n = 2; n <= 4 && n <= Pos.Byte; ++n)
            if (Utf8SequenceLength(text, Pos.Byte - n) == n)
                back = n;
        Pos.Byte -= back;
    } else if (Pos.Line > 0) {
        Pos = {Pos.Line - 1, FLines.Line(Pos.Line - 1).size()};
    }
    return Pos;
}

// Like WordEnd it stays inside the line, and returns Pos itself when no word touches it on that
// side.
TTextView::TPos TTextView::WordStart(TPos Pos) const {
    const std::string_view text = FLines.Line(Pos.Line);
    while (Pos.Byte > 0 && WordByte(text[Pos.Byte - 1]))
        --Pos.Byte;
    return Pos;
}

TTextView::TPos TTextView::WordEnd(TPos Pos) const {
    const std::string_view text = FLines.Line(Pos.Line);
    while (Pos.Byte < text.size() && WordByte(text[Pos.Byte]))
        ++Pos.Byte;
    return Pos;
}

TTextView::TPos TTextView::MoveVisual(TPos Pos, int Count) {
    if (FLines.Empty())
        return {};
    // A negative value means no column is remembered. The first move up or down stores the caret's
    // x, so going through a short line comes back to the old column.
    if (FDesiredX < 0)
        FDesiredX = Layout().XOf(Pos);
    TVisual v = Layout().VisualOf(Pos);
    int moved = 0;
    for (; moved < std::abs(Count); ++moved)
        if (!(Count > 0 ? Layout().NextVisual(v) : Layout().PrevVisual(v)))
            break;
    // A single step at the first or last row falls through instead and stays in that row.
    if (moved < std::abs(Count) && std::abs(Count) > 1) {
        // A page move that runs into an end stops at that end.
        if (Count > 0)
            return {FLines.Count() - 1, FLines.Line(FLines.Count() - 1).size()};
        return {0, 0};
    }
    return Layout().PosInVisual(v, FDesiredX);
}

void TTextView::RestartBlink() {
    // The caret shows at once after a move or an edit, whatever phase the blinking was in.
    FCaretOn = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time covers one showing and one hiding, so 1000 ms means a change each 500. A time
    // of 0 leaves the caret lit.
    if (hasFocus() && flash > 0)
        FBlink.start(flash / 2, this);
    else
        FBlink.stop();
    viewport()->update();
}

void TTextView::focusInEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusInEvent(Event);
    RestartBlink();
}

void TTextView::focusOutEvent(QFocusEvent* Event) {
    QAbstractScrollArea::focusOutEvent(Event);
    FBlink.stop();
    viewport()->update();
}

void TTextView::timerEvent(QTimerEvent* Event) {
    if (Event->timerId() == FBlink.timerId()) {
        FCaretOn = !FCaretOn;
        viewport()->update();
    } else if (Event->timerId() == FCountJob.timerId()) {
        CountSlice();
    } else if (Event->timerId() == FScrollBarsDue.timerId()) {
        // Appended lines are reported to a screen reader here, once for all that came since the
        // timer started.
        UpdateScrollBars();
        if (FTellAppended) {
            FTellAppended = false;
            TellTextReplaced();
        }
    } else if (Event->timerId() == FDragScroll.timerId()) {
        // Dragging past an edge scrolls a line at a time.
        TVisual top = FTop;
        if (FDragPoint.y() < 0)
            Layout().PrevVisual(top);
        else if (FDragPoint.y() > viewport()->height())
            Layout().NextVisual(top);
        // The view moves first, so that PosAt finds the text now under the pointer and the
        // selection grows with it.
        SetTop(top);
        FCaret = PosAt(FDragPoint);
        viewport()->update();
    } else {
        QAbstractScrollArea::timerEvent(Event);
    }
}

// --- editing -------------------------------------------------------------------

void TTextView::ReplaceSelection(const QString& Text, TEditKind Kind) {
    // A text without lines has no position to edit at, so it gets one empty line.
    if (FLines.Empty())
        FLines.AppendLine(std::string_view());
    const auto [from, to] = Ordered(FAnchor, FCaret);
    // CR LF and a lone CR become '\n', the only break an edit makes.
    QString text = Text;
    // The pair is replaced first; the other way round each CR LF would become two breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::string inserted = text.toStdString();
    // The removed bytes and the old selection are read before Replace, which changes the text and
    // sets both caret and anchor.
    std::string removed = BytesBetween(from, to);
    const TPos anchor = FAnchor, caret = FCaret;
    Replace(from, to, inserted);
    PushUndo(from, std::move(removed), std::move(inserted), anchor, caret, Kind);
    EnsureCaretVisible();
    RestartBlink();
}

// Replaces the text from From to To, which must be in order and inside the text, and puts the
// caret behind the new bytes. It records no undo step, so Undo and Redo can use it too.
TTextView::TPos TTextView::Replace(TPos From, TPos To, const std::string& Bytes) {
    if (FLines.Empty())
        FLines.AppendLine(std::string_view());
    // What a screen reader is told: the text removed and the text inserted.
    const bool tell = QAccessible::isActive();
    // Both have to be taken from the old text, before any line changes. Without a screen reader
    // this work is skipped, as offsets may need a walk over all lines.
    const int offset = tell ? int(OffsetOf(From)) : 0;
    const QString removed = tell ? TextBetween(From, To) : QString();
    // The new lines are built from the start of the first line, the new bytes and the rest of the
    // last line. The views of both lines end with EraseLines, so they are used up before it.
    const std::string_view first = FLines.Line(From.Line);
    const std::string_view last = FLines.Line(To.Line);
    std::string bytes;
    bytes.reserve(From.Byte + Bytes.size() + last.size() - To.Byte);
    bytes.append(first.substr(0, From.Byte));
    bytes.append(Bytes);
    const std::size_t tail = last.size() - To.Byte;
    bytes.append(last.substr(To.Byte));
    // The edited lines get a text of their own; the rest keep theirs.
    const std::string_view all(bytes);
    const TSharedText shared = MakeSharedText(std::move(bytes));
    TTextLines edited;
    for (std::size_t at = 0;;) {
        const std::size_t lf = all.find('\n', at);
        if (lf == std::string_view::npos) {
            edited.AppendLine(shared, at, all.size() - at);
            break;
        }
        edited.AppendLine(shared, at, lf - at);
        at = lf + 1;
    }
    FLines.EraseLines(From.Line, To.Line - From.Line + 1);
    FLines.InsertLines(From.Line, edited);
    // The layout is told how many old lines gave way to how many new ones while the numbers are at
    // hand.
    FLayout.LinesReplaced(From.Line, To.Line - From.Line + 1, edited.Count());
    const std::size_t lastLine = From.Line + edited.Count() - 1;
    // What stood behind To is still at the end of the last line, so its length is taken off: a
    // last line of 4 bytes with 3 kept ones puts the caret at byte 1. It is set before
    // TextChanged, which clamps it.
    FCaret = FAnchor = {lastLine, edited.Line(edited.Count() - 1).size() - tail};
    FDesiredX = -1;
    TextChanged(false);
    if (tell) {
        if (!removed.isEmpty()) {
            QAccessibleTextRemoveEvent event(this, offset, removed);
            QAccessible::updateAccessibility(&event);
        }
        const QString added = TextBetween(From, FCaret);
        if (!added.isEmpty()) {
            QAccessibleTextInsertEvent event(this, offset, added);
            QAccessible::updateAccessibility(&event);
        }
    }
    return FCaret;
}

// --- undo -------------------------------------------------------------------------

void TTextView::PushUndo(TPos From, std::string Removed, std::string Inserted, TPos Anchor,
                         TPos Caret, TEditKind Kind) {
    if (Kind == TEditKind::Undoing)
        return;
    // A new edit makes the undone steps useless, as their positions belong to a text that no
    // longer follows.
    FRedo.clear();
    FRedoBytes = 0;
    if (Removed.empty() && Inserted.empty())
        return;
    const bool typing = Kind == TEditKind::Typing;
    if (typing && Removed.empty() && !FUndo.empty()) {
        // Typing goes on in the same step until a word starts after a
        // non-word character.
        TEdit& last = FUndo.back();
        // A character joins the last step only where that step's text ends. Typing "foo bar" gives
        // the steps "foo " and "bar": the space joins "foo", but 'b' after a space starts anew.
        // Inserted isn't empty here, since a step with both texts empty has returned above.
        if (last.Typing && !last.Inserted.empty() && EndOf(last.From, last.Inserted) == From &&
            !(WordByte(Inserted.front()) && !WordByte(last.Inserted.back()))) {
            last.Inserted += Inserted;
            // Only the text is added, as the fixed cost was counted when the step was pushed.
            FUndoBytes += Inserted.size();
            return;
        }
    }
    FUndoBytes += StepBytes(Removed, Inserted);
    FUndo.push_back({From, std::move(Removed), std::move(Inserted), Anchor, Caret, typing});
    // The oldest steps go first; the newest stays even when it alone is over the limit.
    while (FUndo.size() > 1 && FUndoBytes > UndoLimitBytes) {
        FUndoBytes -= StepBytes(FUndo.front().Removed, FUndo.front().Inserted);
        FUndo.pop_front();
    }
}

void TTextView::ClearUndo() {
    FUndo.clear();
    FRedo.clear();
    FUndoBytes = FRedoBytes = 0;
}

void TTextView::Undo() {
    if (FReadOnly || FUndo.empty())
        return;
    TEdit step = std::move(FUndo.back());
    FUndo.pop_back();
    FUndoBytes -= StepBytes(step.Removed, step.Inserted);
    // The text is again as it was right after this step, so the inserted bytes lie from From to
    // EndOf and can be swapped for the removed ones.
    Replace(step.From, EndOf(step.From, step.Inserted), step.Removed);
    // Follows Replace, which leaves the caret behind the restored text; this brings back the
    // selection from before the edit.
    SetSelection(step.AnchorBefore, step.CaretBefore);
    // Once it has been undone and redone, later typing must not join this step.
    step.Typing = false;
    FRedoBytes += StepBytes(step.Removed, step.Inserted);
    FRedo.push_back(std::move(step));
    Edited();
}

void TTextView::Redo() {
    if (FReadOnly || FRedo.empty())
        return;
    TEdit step = std::move(FRedo.back());
    FRedo.pop_back();
    FRedoBytes -= StepBytes(step.Removed, step.Inserted);
    const TPos end = Replace(step.From, EndOf(step.From, step.Removed), step.Inserted);
    SetSelection(end, end);
    FUndoBytes += StepBytes(step.Removed, step.Inserted);
    // Pushed directly rather than by PushUndo, which would clear the redo steps still left.
    FUndo.push_back(std::move(step));
    Edited();
}

void TTextView::Edited() {
    emit TextEdited();
}

QRect TTextView::CharacterRect(TPos Pos) const {
    // One row more than a full page takes in a row only partly shown at the bottom. A position
    // outside these rows gives an empty rectangle.
    const QRect rect = Layout().CharacterRect(FTop, PageLines() + 1, Pos);
    if (rect.isEmpty())
        return QRect();
    return rect.translated(Margin - FLeft, Margin);
}

QVariant TTextView::inputMethodQuery(Qt::InputMethodQuery Query) const {
    switch (Query) {
    case Qt::ImEnabled:
        return !FReadOnly;
    case Qt::ImCursorRectangle: {
        const QRect rect = CharacterRect(FCaret);
        // Qt asks in the widget's coordinates, while the rectangle is in the viewport's.
        return QRect(viewport()->mapTo(this, rect.topLeft()), QSize(1, rect.height()));
    }
    default:
        return QAbstractScrollArea::inputMethodQuery(Query);
    }
}

void TTextView::inputMethodEvent(QInputMethodEvent* Event) {
    // Only committed text is entered; text still being composed is not.
    if (!FReadOnly && !Event->commitString().isEmpty()) {
        ReplaceSelection(Event->commitString());
        Edited();
    }
    Event->accept();
}

bool TTextView::event(QEvent* Event) {
    if (Event->type() == QEvent::ShortcutOverride) {
        // Keys the view handles itself are not taken by the window's shortcuts.
        auto* key = static_cast<QKeyEvent*>(Event);
        // Accepting the override makes Qt deliver the key as an ordinary key press. Printable keys
        // are claimed only without Ctrl or Meta, and editing keys only when the text can be
        // edited, so that a read-only view leaves them to the window.
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll ||
            (!FReadOnly &&
             (key == QKeySequence::Paste || key == QKeySequence::Cut || key == QKeySequence::Undo ||
              key == QKeySequence::Redo ||
              key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Y))) ||
            key == QKeySequence::MoveToStartOfDocument ||
            key == QKeySequence::MoveToEndOfDocument ||
            key == QKeySequence::SelectStartOfDocument ||
            key == QKeySequence::SelectEndOfDocument ||
            (!FReadOnly && !key->text().isEmpty() && key->text().at(0).isPrint() &&
             !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))) {
            Event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(Event);
}

void TTextView::keyPressEvent(QKeyEvent* Event) {
    struct TMove {
        QKeySequence::StandardKey Move, Select;
    };
    const auto is = [Event](QKeySequence::StandardKey Key) { return Event->matches(Key); };
    if (is(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (is(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    const TPos end =
        FLines.Empty() ? TPos{} : TPos{FLines.Count() - 1, FLines.Line(FLines.Count() - 1).size()};
    bool handled = true;
    const bool page = is(QKeySequence::MoveToNextPage) || is(QKeySequence::SelectNextPage) ||
                      is(QKeySequence::MoveToPreviousPage) || is(QKeySequence::SelectPreviousPage);
    // Without any line most keys have nothing to act on. Typed text still passes in an editable
    // view, and so do Undo and Redo.
    if (FLines.Empty() && !(Event->text().size() && !FReadOnly) && !is(QKeySequence::Undo) &&
        !is(QKeySequence::Redo)) {
        handled = false;
    } else if (is(QKeySequence::MoveToNextChar) && HasSelection()) {
        // Right over a selection goes to its end, Left to its start.
        FDesiredX = -1;
        MoveCaret(std::max(FAnchor, FCaret), false);
    } else if (is(QKeySequence::MoveToPreviousChar) && HasSelection()) {
        FDesiredX = -1;
        MoveCaret(std::min(FAnchor, FCaret), false);
    } else if (is(QKeySequence::MoveToNextChar) || is(QKeySequence::SelectNextChar)) {
        FDesiredX = -1;
        MoveCaret(NextChar(FCaret), is(QKeySequence::SelectNextChar));
    } else if (is(QKeySequence::MoveToPreviousChar) || is(QKeySequence::SelectPreviousChar)) {
        FDesiredX = -1;
        MoveCaret(PrevChar(FCaret), is(QKeySequence::SelectPreviousChar));
    } else if (is(QKeySequence::MoveToNextWord) || is(QKeySequence::SelectNextWord)) {
        FDesiredX = -1;
        TPos pos = WordEnd(FCaret);
        // In "foo  bar" from byte 0 the word ends at 3 and the spaces lead on to 5. Away from a
        // word, one character is stepped first, which also carries the caret over a line's end.
        if (pos == FCaret)
            pos = NextChar(pos);
        const std::string_view text = FLines.Line(pos.Line);
        while (pos.Byte < text.size() && !WordByte(text[pos.Byte]))
            ++pos.Byte;
        MoveCaret(pos, is(QKeySequence::SelectNextWord));
    } else if (is(QKeySequence::MoveToPreviousWord) || is(QKeySequence::SelectPreviousWord)) {
        FDesiredX = -1;
        TPos pos = FCaret;
        const std::string_view text = FLines.Line(pos.Line);
        while (pos.Byte > 0 && !WordByte(text[pos.Byte - 1]))
            --pos.Byte;
        // In "foo  bar" from byte 5 the spaces are skipped back to 3 and the word starts at 0.
        // Only a caret already at the start of a line goes to the line above.
        if (pos == FCaret && pos.Byte == 0)
            pos = PrevChar(pos);
        else
            pos = WordStart(pos);
        MoveCaret(pos, is(QKeySequence::SelectPreviousWord));
    } else if (is(QKeySequence::MoveToNextLine) || is(QKeySequence::SelectNextLine)) {
        // FDesiredX isn't reset in the moves up and down, so the column lasts over several of
        // them.
        MoveCaret(MoveVisual(FCaret, 1), is(QKeySequence::SelectNextLine));
    } else if (is(QKeySequence::MoveToPreviousLine) || is(QKeySequence::SelectPreviousLine)) {
        MoveCaret(MoveVisual(FCaret, -1), is(QKeySequence::SelectPreviousLine));
    } else if (page) {
        const bool down = is(QKeySequence::MoveToNextPage) || is(QKeySequence::SelectNextPage);
        const bool select =
            is(QKeySequence::SelectNextPage) || is(QKeySequence::SelectPreviousPage);
        // One row less than a page, so a row of the old page stays in sight: 20 rows move by 19.
        const int lines = std::max(1, PageLines() - 1);
        const TPos pos = MoveVisual(FCaret, down ? lines : -lines);
        // The view moves by the same page, so the caret keeps its place on screen.
        TVisual top = FTop;
        for (int i = 0; i < lines && (down ? Layout().NextVisual(top) : Layout().PrevVisual(top));
             ++i) {
        }
        UpdateScrollBars();
        // Going down, the top stops at the last page, while the caret may go on to the text's end.
        if (down && Layout().RowOf(top) > std::size_t(verticalScrollBar()->maximum()))
            top = Layout().VisualAtRow(std::size_t(verticalScrollBar()->maximum()));
        SetTop(top);
        const qreal x = FDesiredX;
        MoveCaret(pos, select);
        FDesiredX = x;
    } else if (is(QKeySequence::MoveToStartOfLine) || is(QKeySequence::SelectStartOfLine)) {
        FDesiredX = -1;
        MoveCaret(Layout().VisualEdge(FCaret, true), is(QKeySequence::SelectStartOfLine));
    } else if (is(QKeySequence::MoveToEndOfLine) || is(QKeySequence::SelectEndOfLine)) {
        FDesiredX = -1;
        MoveCaret(Layout().VisualEdge(FCaret, false), is(QKeySequence::SelectEndOfLine));
    } else if (is(QKeySequence::MoveToStartOfDocument) || is(QKeySequence::SelectStartOfDocument)) {
        FDesiredX = -1;
        MoveCaret({0, 0}, is(QKeySequence::SelectStartOfDocument));
    } else if (is(QKeySequence::MoveToEndOfDocument) || is(QKeySequence::SelectEndOfDocument)) {
        FDesiredX = -1;
        MoveCaret(end, is(QKeySequence::SelectEndOfDocument));
    } else if (FReadOnly) {
        // The branches above only move or select and work in any view; those below change the
        // text, so a read-only view ends here.
        handled = false;
    } else if (is(QKeySequence::Paste)) {
        Paste();
    } else if (is(QKeySequence::Cut)) {
        Cut();
    } else if (is(QKeySequence::Undo)) {
        Undo();
    } else if (is(QKeySequence::Redo) ||
               Event->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Y)) {
        Redo();
    } else if (is(QKeySequence::DeleteStartOfWord) || is(QKeySequence::DeleteEndOfWord)) {
        if (!HasSelection()) {
            const bool back = is(QKeySequence::DeleteStartOfWord);
            TPos pos = back ? PrevChar(FCaret) : NextChar(FCaret);
            // When the step crossed a line break, only that break is deleted; otherwise the range
            // grows to the word's edge.
            if (pos.Line == FCaret.Line)
                pos = back ? WordStart(pos) : WordEnd(pos);
            FAnchor = pos;
        }
        // At the start or end of the text there was nothing to select, so no edit and no signal
        // follow.
        if (HasSelection()) {
            ReplaceSelection(QString());
            Edited();
        }
    } else if (Event->key() == Qt::Key_Backspace && !(Event->modifiers() & ~Qt::ShiftModifier)) {
        // Without a selection the character before the caret is selected, so that removing it
        // takes the same way as removing a selection.
        if (!HasSelection())
            FAnchor = PrevChar(FCaret);
        if (HasSelection()) {
            ReplaceSelection(QString());
            Edited();
        }
    } else if (is(QKeySequence::Delete)) {
        if (!HasSelection())
            FAnchor = NextChar(FCaret);
        if (HasSelection()) {
            ReplaceSelection(QString());
            Edited();
        }
    } else if (is(QKeySequence::InsertParagraphSeparator) ||
               is(QKeySequence::InsertLineSeparator)) {
        // A break isn't marked as typing, so it is an undo step of its own, and the typing after
        // it starts another.
        ReplaceSelection(QStringLiteral("\n"));
        Edited();
    } else if (!Event->text().isEmpty() && Event->text().at(0).isPrint() &&
               !(Event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        ReplaceSelection(Event->text(), TEditKind::Typing);
        Edited();
    } else {
        handled = false;
    }
    if (handled)
        Event->accept();
    else
        QAbstractScrollArea::keyPressEvent(Event);
}

// --- mouse ------------------------------------------------------------------

void TTextView::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::MiddleButton && !FReadOnly &&
        QGuiApplication::clipboard()->supportsSelection()) {
        // The X primary selection goes where the middle button is pressed.
        const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
        if (!text.isEmpty()) {
            FDesiredX = -1;
            // The caret goes to the pointer without selecting, so the text is inserted there and
            // replaces nothing.
            MoveCaret(PosAt(Event->position().toPoint()), false);
            ReplaceSelection(text);
            Edited();
        }
        Event->accept();
        return;
    }
    if (Event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(Event);
        return;
    }
    // A third press counts only soon after the double click and near its point; both limits come
    // from the system's settings.
    if (FDoubleClicked.isValid() &&
        FDoubleClicked.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
        (Event->position().toPoint() - FDoubleClickPoint).manhattanLength() <=
            QGuiApplication::styleHints()->startDragDistance() &&
        !FLines.Empty()) {
        // A triple click selects the line.
        FDoubleClicked.invalidate();
        const TPos pos = PosAt(Event->position().toPoint());
        // Moving the mouse with the button still down must not shrink the selected line.
        FSelecting = false;
        FDesiredX = -1;
        FAnchor = {pos.Line, 0};
        MoveCaret({pos.Line, FLines.Line(pos.Line).size()}, true);
        ToPrimarySelection();
        return;
    }
    FSelecting = true;
    FDesiredX = -1;
    // With Shift the anchor stays, so the click extends the selection.
    MoveCaret(PosAt(Event->position().toPoint()), Event->modifiers() & Qt::ShiftModifier);
}

void TTextView::mouseMoveEvent(QMouseEvent* Event) {
    if (!FSelecting || !(Event->buttons() & Qt::LeftButton))
        return;
    FDragPoint = Event->position().toPoint();
    // No move events come while the mouse rests outside, so a timer goes on scrolling until the
    // pointer is back inside or the button is let go.
    if (FDragPoint.y() < 0 || FDragPoint.y() > viewport()->height()) {
        if (!FDragScroll.isActive())
            FDragScroll.start(50, this);
    } else {
        FDragScroll.stop();
    }
    FCaret = PosAt(FDragPoint);
    EnsureCaretVisible();
}

void TTextView::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton) {
        if (FSelecting)
            ToPrimarySelection();
        FSelecting = false;
        FDragScroll.stop();
    }
}

void TTextView::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton || FLines.Empty())
        return;
    const TPos pos = PosAt(Event->position().toPoint());
    FAnchor = WordStart(pos);
    FCaret = WordEnd(pos);
    // Off a word the single character there is selected, or, at a line's end, its break.
    if (FAnchor == FCaret)
        FCaret = NextChar(pos);
    FSelecting = false;
    FDesiredX = -1;
    FDoubleClicked.start();
    FDoubleClickPoint = Event->position().toPoint();
    EnsureCaretVisible();
    ToPrimarySelection();
}

void TTextView::wheelEvent(QWheelEvent* Event) {
    const QPoint delta = Event->angleDelta();
    if (std::abs(delta.y()) >= std::abs(delta.x()) && delta.y() != 0 && !FLines.Empty()) {
        // A usual wheel notch is 120: a delta of -120 with three lines a notch gives -3, three
        // rows down.
        const int lines = delta.y() * QApplication::wheelScrollLines() / 120;
        TVisual top = FTop;
        // No further down than the last page.
        TVisual last = Layout().LastVisual();
        for (int i = 1; i < PageLines() && Layout().PrevVisual(last); ++i) {
        }
        for (int i = 0; i < std::abs(lines); ++i) {
            // Only downward turns stop at the last page; upward ones stop when PrevVisual finds no
            // row.
            if (lines < 0 && top >= last)
                break;
            if (!(lines < 0 ? Layout().NextVisual(top) : Layout().PrevVisual(top)))
                break;
        }
        SetTop(top);
        Event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(Event);
}

QMenu* TTextView::MakeContextMenu() {
    // Built anew for each use, so the enabled states fit the present selection, clipboard and undo
    // steps. Whoever asks for the menu has to see to its deletion.
    auto* menu = new QMenu(this);
    const auto add = [&](const QString& Text, const char* Name, QKeySequence Keys, bool Enabled,
                         auto Run) {
        QAction* action = menu->addAction(Text, this, Run);
        action->setObjectName(QLatin1String(Name));
        action->setShortcut(Keys);
        action->setEnabled(Enabled);
        return action;
    };
    const bool editable = !FReadOnly;
    if (editable) {
        add(tr("&Undo"), "UndoAction", QKeySequence::Undo, CanUndo(), [this] { Undo(); });
        add(tr("&Redo"), "RedoAction", QKeySequence::Redo, CanRedo(), [this] { Redo(); });
        menu->addSeparator();
        add(tr("Cu&t"), "CutAction", QKeySequence::Cut, HasSelection(), [this] { Cut(); });
    }
    add(tr("&Copy"), "CopyAction", QKeySequence::Copy, HasSelection(), [this] { Copy(); });
    if (editable) {
        add(tr("&Paste"), "PasteAction", QKeySequence::Paste,
            !QGuiApplication::clipboard()->text().isEmpty(), [this] { Paste(); });
        add(tr("&Delete"), "DeleteAction", QKeySequence::Delete, HasSelection(),
            [this] { DeleteSelection(); });
    }
    menu->addSeparator();
    add(tr("Select &All"), "SelectAllAction", QKeySequence::SelectAll, !FLines.Empty(),
        [this] { SelectAll(); });
    return menu;
}

void TTextView::contextMenuEvent(QContextMenuEvent* Event) {
    QMenu* menu = MakeContextMenu();
    // popup returns at once, so the menu must outlive this call and delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(Event->globalPos());
}

// --- find -------------------------------------------------------------------------

TTextView::TPos TTextView::TextEnd() const {
    if (FLines.Empty())
        return {};
    return {FLines.Count() - 1, FLines.Line(FLines.Count() - 1).size()};
}

void TTextView::SetFindText(const QString& Text, bool MatchCase) {
    // The same search again leaves the running or finished count alone.
    if (Text == FSearch.Needle() && MatchCase == FSearch.MatchCase())
        return;
    FSearch = TTextSearch(Text, MatchCase);
    RestartCount();
    viewport()->update();
}

bool TTextView::FindNext(bool Backward, bool Inclusive, bool* Wrapped) {
    if (Wrapped)
        *Wrapped = false;
    if (FSearch.Empty() || FLines.Empty())
        return false;
    const auto [from, to] = Ordered(FAnchor, FCaret);
    std::size_t line = 0, byte = 0, length = 0;
    bool wrapped = false;
    bool found = false;
    if (!Backward) {
        // Inclusive starts at the selection's start, so a match already selected can be found
        // again; otherwise the search goes on behind it.
        const TPos start = Inclusive ? from : to;
        line = start.Line, byte = start.Byte;
        found = FLines.Find(FSearch, line, byte, length, FLines.Count());
        if (!found) {
            // The second pass goes from the top up to and including the line it started in, since
            // a match may stand there before the starting byte.
            line = 0, byte = 0;
            found = wrapped = FLines.Find(FSearch, line, byte, length, start.Line + 1);
        }
    } else {
        line = from.Line, byte = from.Byte;
        found = FLines.FindBack(FSearch, line, byte, length);
        if (!found) {
            // A line past the end makes FindBack begin at the end of the text.
            line = FLines.Count(), byte = 0;
            found = wrapped = FLines.FindBack(FSearch, line, byte, length);
        }
    }
    if (!found)
        return false;
    if (Wrapped)
        *Wrapped = wrapped;
    const TPos at{line, byte};
    FDesiredX = -1;
    SetSelection(at, {line, byte + length});
    // The total stays the same for another match, but the number of matches before it doesn't, so
    // both are counted again.
    if (at != FCountAt) {
        FCountAt = at;
        RestartCount();
    }
    return true;
}

std::size_t TTextView::FindIndex() const {
    // Gives 0 until the count is complete, and also when the selection doesn't start at the match
    // that was counted for; otherwise the match's number from 1.
    if (!FindCounted() || FCountTotal == 0)
        return 0;
    const auto [from, to] = Ordered(FAnchor, FCaret);
    if (from != FCountAt || to == from)
        return 0;
    return FCountBefore + 1;
}

void TTextView::RestartCount() {
    FCountPos = {};
    FCountTotal = FCountBefore = 0;
    FCountJob.stop();
    if (FSearch.Empty()) {
        // Listeners hear of the reset to zero even when no count follows.
        emit FindCountChanged();
        return;
    }
    // From the event loop: the match in hand shows before any counting.
    FCountJob.start(0, this);
    emit FindCountChanged();
}

void TTextView::CountSlice() {
    QElapsedTimer clock;
    clock.start();
    // Lines at a time between looks at the clock.
    constexpr std::size_t ChunkLines = 4096;
    std::size_t line = FCountPos.Line, byte = FCountPos.Byte, length = 0;
    bool done = false;
    // Each round either takes one match or finishes up to 4096 lines without one, so at most 64 *
    // 4096 = 262144 lines pass between two looks at the clock.
    for (unsigned n = 1;; ++n) {
        const std::size_t end = std::min(FLines.Count(), line + ChunkLines);
        if (FLines.Find(FSearch, line, byte, length, end)) {
            // Matches before the selected one are counted apart, which gives FindIndex its number.
            if (TPos{line, byte} < FCountAt)
                ++FCountBefore;
            ++FCountTotal;
            // Goes on behind the match, so overlapping ones aren't counted, and by at least one
            // byte, so the count moves on.
            byte += std::max<std::size_t>(1, length);
        } else {
            line = end, byte = 0;
            if (line >= FLines.Count()) {
                done = true;
                break;
            }
        }
        if (n % 64 == 0 && clock.elapsed() >= CountSliceMs)
            break;
    }
    // The next slice, or lines appended later, go on from here.
    FCountPos = {line, byte};
    if (done)
        FCountJob.stop();
    else if (!FCountJob.isActive())
        FCountJob.start(0, this);
    emit FindCountChanged();
}

// --- offsets in the joined text (accessibility) ----------------------------------

std::size_t TTextView::CharacterCount() const {
    if (FCharacterCount == std::size_t(-1)) {
        std::size_t count = 0;
        FCheckpoints.clear();
        for (std::size_t line = 0; line < FLines.Count(); ++line) {
            if (line % CheckpointLines == 0)
                FCheckpoints.push_back(count);
            count += Utf16Length(FLines.Line(line)) + 1;
        }
        // Each line was counted with a break, which the last one doesn't have: "ab" and "c" add up
        // to 3 + 2, so the text has 4 units.
        FCharacterCount = count > 0 ? count - 1 : 0;
    }
    return FCharacterCount;
}

std::size_t TTextView::OffsetOf(TPos Pos) const {
    if (FLines.Empty())
        return 0;
    // Called for its side effect: it fills the checkpoints if the text has changed.
    CharacterCount();
    Pos.Line = std::min(Pos.Line, FLines.Count() - 1);
    std::size_t offset = FCheckpoints[Pos.Line / CheckpointLines];
    for (std::size_t line = Pos.Line / CheckpointLines * CheckpointLines; line < Pos.Line; ++line)
        offset += Utf16Length(FLines.Line(line)) + 1;
    const std::string_view text = FLines.Line(Pos.Line);
    return offset + Utf16Length(text.substr(0, std::min(Pos.Byte, text.size())));
}

TTextView::TPos TTextView::PosOfOffset(std::size_t Offset) const {
    if (FLines.Empty())
        return {};
    CharacterCount();
    Offset = std::min(Offset, FCharacterCount);
    // The last checkpoint not past Offset. The first one is 0, so there always is one.
    const std::size_t cp =
        std::size_t(std::upper_bound(FCheckpoints.begin(), FCheckpoints.end(), Offset) -
                    FCheckpoints.begin()) -
        1;
    std::size_t line = cp * CheckpointLines;
    std::size_t offset = FCheckpoints[cp];
    for (;;) {
        const std::size_t length = Utf16Length(FLines.Line(line));
        // The offset right after a line's text still belongs to that line: with "ab" and "c", 2 is
        // the end of the first and 3 the start of the second. The test for the last line keeps the
        // loop inside the text.
        if (Offset <= offset + length || line + 1 >= FLines.Count())
            return {line, ByteOfUtf16(FLines.Line(line), Offset - offset)};
        offset += length + 1;
        ++line;
    }
}
