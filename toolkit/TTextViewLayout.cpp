/*
 * Maps between byte positions in the text, visual lines on the screen and rows of the scroll bar.
 * Pieces of lines are laid out on demand by Entry and cached in FLayouts; a painting pass calls
 * BeginSight, InSight for each piece shown, then EndSight, which drops the rest. Rows are measured
 * apart from that: each line counts as one row unless FSpecial lists it, with FExtraBefore holding
 * running sums over that list. Those counts begin as estimates from byte lengths, and CorrectRows
 * replaces them with real ones once a line is wholly laid out.
 */
#include "toolkit/TTextViewLayout.h"

#include "toolkit/Utf8Text.h"

#include <QTextOption>

#include <algorithm>
#include <cmath>

TTextViewLayout::TTextViewLayout(const TTextLines& Lines) : FLines(Lines) {
    // Sets the metrics that depend on the font, so that FLineHeight is at least 1 before anything
    // divides by it.
    SetFont(FFont);
}

TTextViewLayout::~TTextViewLayout() = default;

void TTextViewLayout::SetFont(const QFont& Font) {
    FFont = Font;
    FMetrics = QFontMetrics(FFont);
    FLineHeight = std::max(1, FMetrics.lineSpacing());
    FCharWidth = std::max(1, FMetrics.averageCharWidth());
    // A width of -1 matches no real wrap width, so RowsUpToDate measures every line again. The
    // widest width starts over too, as it belongs to the old font.
    FRowsWidth = -1;
    FWidest = 0;
    Drop();
}

void TTextViewLayout::SetWrap(bool Value) {
    FWrap = Value;
    FRowsWidth = -1;
    FWidest = 0;
    Drop();
}

void TTextViewLayout::Drop() {
    FLayouts.clear();
}

void TTextViewLayout::BeginSight() {
    // Clears the marks only; the layouts stay, so that a piece still in sight is reused rather
    // than laid out again.
    for (auto& entry : FLayouts)
        entry.second->Used = false;
}

QTextLayout& TTextViewLayout::InSight(std::size_t Line, std::size_t Piece) {
    TPiece& piece = Entry(Line, Piece);
    piece.Used = true;
    return piece.Layout;
}

void TTextViewLayout::EndSight() {
    // Erases what InSight has not marked, so references to those layouts end here.
    for (auto it = FLayouts.begin(); it != FLayouts.end();)
        it = it->second->Used ? std::next(it) : FLayouts.erase(it);
}

// --- pieces -------------------------------------------------------------------

std::size_t TTextViewLayout::PieceCount(std::size_t Line) const {
    // An empty line still has one piece, and so one visual line. Otherwise the division rounds up:
    // one byte more than two full pieces makes three.
    const std::size_t size = FLines.Line(Line).size();
    return size <= PieceBytes ? 1 : (size + PieceBytes - 1) / PieceBytes;
}

std::size_t TTextViewLayout::PieceStart(std::size_t Line, std::size_t Piece) const {
    const std::string_view text = FLines.Line(Line);
    // A piece past the last one starts at the text's end.
    std::size_t at = std::min(Piece * PieceBytes, text.size());
    // A piece starts on a UTF-8 sequence's first byte (at most three bytes
    // back: a longer run of continuation bytes is no sequence to keep whole).
    for (int i = 0; i < 3 && at > 0 && at < text.size() && IsUtf8Continuation(text[at]); ++i)
        --at;
    return at;
}

std::size_t TTextViewLayout::PieceOf(std::size_t Line, std::size_t Byte) const {
    const std::size_t count = PieceCount(Line);
    // The cap matters for a position at the line's end: when the size is an exact multiple of
    // PieceBytes, the division alone would name a piece that does not exist.
    std::size_t piece = std::min(Byte / PieceBytes, count - 1);
    // The next piece may start up to three bytes before its multiple of
    // PieceBytes.
    if (piece + 1 < count && Byte >= PieceStart(Line, piece + 1))
        ++piece;
    return piece;
}

std::string_view TTextViewLayout::PieceText(std::size_t Line, std::size_t Piece) const {
    const std::size_t from = PieceStart(Line, Piece);
    // Ends where the next piece really starts, not at a multiple of PieceBytes, so the pieces join
    // without a gap or overlap, though their sizes differ by a few bytes.
    const std::size_t to =
        Piece + 1 < PieceCount(Line) ? PieceStart(Line, Piece + 1) : FLines.Line(Line).size();
    return FLines.Line(Line).substr(from, to - from);
}

TTextViewLayout::TPiece& TTextViewLayout::Entry(std::size_t Line, std::size_t Piece) const {
    // A new key gives a null slot, filled below; a later call returns the same layout until it is
    // dropped.
    auto& slot = FLayouts[{Line, Piece}];
    if (slot)
        return *slot;
    slot = std::make_unique<TPiece>();
    QTextLayout& layout = slot->Layout;
    const std::string_view text = PieceText(Line, Piece);
    layout.setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
    layout.setFont(FFont);
    QTextOption option;
    option.setWrapMode(FWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(80);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        if (FWrap)
            line.setLineWidth(FWrapWidth);
        // Rows are set FLineHeight apart whatever height their glyphs have, because PosAt and
        // CharacterRect convert between y and rows by that height alone.
        line.setPosition(QPointF(0, row * FLineHeight));
    }
    layout.endLayout();
    if (!FWrap) {
        // The cast cuts the fraction off, so one is added: 100.4 becomes 101.
        const int width = int(layout.maximumWidth()) + 1;
        if (width > FWidest) {
            FWidest = width;
            // Runs inside whichever call first needed this piece, even a const one. The handler
            // must not drop layouts, since the slot is still returned below.
            if (OnWidestChanged)
                OnWidestChanged(FWidest);
        }
    }
    return *slot;
}

QTextLayout& TTextViewLayout::Layout(std::size_t Line, std::size_t Piece) const {
    return Entry(Line, Piece).Layout;
}

int TTextViewLayout::SubCount(std::size_t Line, std::size_t Piece) const {
    return std::max(1, Layout(Line, Piece).lineCount());
}

// --- visual lines ---------------------------------------------------------------

bool TTextViewLayout::NextVisual(TVisual& V) const {
    // Steps through the rows of a piece, then the pieces of a line, then the lines. At the last
    // visual line it returns false and leaves V as it was.
    if (V.Line >= FLines.Count())
        return false;
    if (V.Sub + 1 < SubCount(V.Line, V.Piece)) {
        ++V.Sub;
        return true;
    }
    if (V.Piece + 1 < PieceCount(V.Line)) {
        ++V.Piece;
        V.Sub = 0;
        return true;
    }
    if (V.Line + 1 < FLines.Count()) {
        V = {V.Line + 1, 0, 0};
        return true;
    }
    return false;
}

bool TTextViewLayout::PrevVisual(TVisual& V) const {
    if (V.Sub > 0) {
        --V.Sub;
        return true;
    }
    if (V.Piece > 0) {
        --V.Piece;
        // The piece must be changed first, as its row count is asked for here; stepping back may
        // therefore lay out a piece not yet seen.
        V.Sub = SubCount(V.Line, V.Piece) - 1;
        return true;
    }
    // A line equal to the count, just past the end, is accepted and steps back to the last visual
    // line.
    if (V.Line > 0 && V.Line <= FLines.Count()) {
        --V.Line;
        V.Piece = PieceCount(V.Line) - 1;
        V.Sub = SubCount(V.Line, V.Piece) - 1;
        return true;
    }
    return false;
}

TTextViewLayout::TVisual TTextViewLayout::LastVisual() const {
    if (FLines.Empty())
        return {};
    TVisual v;
    v.Line = FLines.Count() - 1;
    v.Piece = PieceCount(v.Line) - 1;
    v.Sub = SubCount(v.Line, v.Piece) - 1;
    return v;
}

TTextViewLayout::TVisual TTextViewLayout::VisualOf(TPos Pos) const {
    if (FLines.Empty())
        return {};
    TVisual v;
    v.Line = Pos.Line;
    v.Piece = PieceOf(Pos.Line, Pos.Byte);
    const std::string_view piece = PieceText(Pos.Line, v.Piece);
    // QTextLayout counts UTF-16 units from the start of the piece, so the byte offset is made
    // relative to the piece and then converted. A position at a wrap belongs to the row that
    // starts there.
    const std::size_t unit = Utf16Length(piece.substr(0, Pos.Byte - PieceStart(Pos.Line, v.Piece)));
    const QTextLine line = Layout(v.Line, v.Piece).lineForTextPosition(int(unit));
    v.Sub = line.isValid() ? line.lineNumber() : 0;
    return v;
}

TTextViewLayout::TPos TTextViewLayout::PosInVisual(const TVisual& V, qreal X) const {
    if (FLines.Empty())
        return {};
    const QTextLine line = Layout(V.Line, V.Piece).lineAt(V.Sub);
    // A row the layout does not have gives unit 0, the start of the piece.
    int unit = line.isValid() ? line.xToCursor(X) : 0;
    // The end of a wrapped line is the next one's start: stay on this one.
    if (line.isValid() && V.Sub + 1 < SubCount(V.Line, V.Piece) &&
        unit >= line.textStart() + line.textLength())
        unit = std::max(line.textStart(), line.textStart() + line.textLength() - 1);
    const std::string_view piece = PieceText(V.Line, V.Piece);
    return {V.Line, PieceStart(V.Line, V.Piece) + ByteOfUtf16(piece, std::size_t(unit))};
}

qreal TTextViewLayout::XOf(TPos Pos) const {
    if (FLines.Empty())
        return 0;
    const std::size_t piece = PieceOf(Pos.Line, Pos.Byte);
    const std::string_view bytes = PieceText(Pos.Line, piece);
    const int unit = int(Utf16Length(bytes.substr(0, Pos.Byte - PieceStart(Pos.Line, piece))));
    const QTextLine line = Layout(Pos.Line, piece).lineForTextPosition(unit);
    // The x is within the position's own row, so a position at a wrap gives the start of the next
    // row, not the end of the one before.
    return line.isValid() ? line.cursorToX(unit) : 0;
}

TTextViewLayout::TPos TTextViewLayout::VisualEdge(TPos Pos, bool Start) const {
    // Works on the visual row, not the whole line, so in a wrapped line the edges are those of the
    // row holding Pos.
    const TVisual v = VisualOf(Pos);
    const QTextLine line = Layout(v.Line, v.Piece).lineAt(v.Sub);
    const std::size_t start = PieceStart(v.Line, v.Piece);
    const std::string_view bytes = PieceText(v.Line, v.Piece);
    int unit = Start ? line.textStart() : line.textStart() + line.textLength();
    // A wrapped line's end stays before the break (the space it ends with).
    if (!Start && v.Sub + 1 < SubCount(v.Line, v.Piece) && unit > line.textStart())
        --unit;
    return TPos{v.Line, start + ByteOfUtf16(bytes, std::size_t(unit))};
}

// --- points -----------------------------------------------------------------------

TTextViewLayout::TPos TTextViewLayout::PosAt(TVisual Top, QPoint Point) const {
    if (FLines.Empty())
        return {};
    TVisual v = Top;
    // Division rounds toward zero: with a line height of 16, y = -5 would give row 0, the top row,
    // so points above the viewport are set to -1 apart.
    int rows = Point.y() / FLineHeight;
    if (Point.y() < 0)
        rows = -1;
    for (; rows > 0 && NextVisual(v); --rows) {
    }
    // The text ran out before the point's row, so the point is below the last line and means its
    // end.
    if (rows > 0)
        return {v.Line, FLines.Line(v.Line).size()};
    // A point above the viewport, however far, means one visual line above Top; at the start of
    // the text v stays put.
    if (rows < 0)
        PrevVisual(v);
    return PosInVisual(v, Point.x());
}

QRect TTextViewLayout::CharacterRect(TVisual Top, int Rows, TPos Pos) const {
    if (FLines.Empty())
        return QRect();
    const TVisual v = VisualOf(Pos);
    if (v < Top)
        return QRect();
    TVisual row = Top;
    int rows = 0;
    // The walk stops once past Rows, so a position far below does not cause everything between to
    // be laid out.
    while (row < v && rows <= Rows && NextVisual(row))
        ++rows;
    if (rows > Rows)
        return QRect();
    const std::string_view text = FLines.Line(Pos.Line);
    const int x = int(XOf(Pos));
    // The width is the distance to the next character's x. Where that character starts a new row
    // or piece the difference can be negative, and the max below turns it into 1. At the line's
    // end a space's width stands in.
    const int width = Pos.Byte < text.size()
                          ? int(XOf({Pos.Line, Pos.Byte + Utf8SequenceLength(text, Pos.Byte)})) - x
                          : FMetrics.horizontalAdvance(QLatin1Char(' '));
    return QRect(x, rows * FLineHeight, std::max(1, width), FLineHeight);
}

// --- rows: the vertical scroll bar's measure --------------------------------------

std::size_t TTextViewLayout::EstimatedRows(std::size_t Bytes) const {
    const std::size_t pieces = Bytes <= PieceBytes ? 1 : (Bytes + PieceBytes - 1) / PieceBytes;
    if (!FWrap)
        return pieces;
    // Each piece wraps apart; its rows estimated from its bytes.
    const std::size_t perRow =
        std::max<std::size_t>(1, std::size_t(FWrapWidth / std::max(1, FCharWidth)));
    const auto rows = [perRow](std::size_t B) {
        return std::max<std::size_t>(1, (B + perRow - 1) / perRow);
    };
    return (pieces - 1) * rows(PieceBytes) + rows(Bytes - (pieces - 1) * PieceBytes);
}

void TTextViewLayout::Rescan() const {
    // Only forgets the old measure and notes the width and wrap mode of the new one; RowsUpToDate
    // then goes through the lines from 0.
    FSpecial.clear();
    FRowsLines = 0;
    FRowsWidth = FWrapWidth;
    FRowsWrap = FWrap;
}

void TTextViewLayout::RowsUpToDate() const {
    // A changed width or wrap mode, or fewer lines than were measured, spoils the whole measure.
    // Added lines do not: they are measured alone below, which keeps appending cheap.
    if (FRowsWidth != FWrapWidth || FRowsWrap != FWrap || FRowsLines > FLines.Count())
        Rescan();
    if (FRowsLines == FLines.Count() && FExtraBefore.size() == FSpecial.size() + 1)
        return;
    // Lines added at the end since: their estimates.
    for (std::size_t line = FRowsLines; line < FLines.Count(); ++line) {
        const std::size_t rows = EstimatedRows(FLines.Line(line).size());
        if (rows != 1)
            FSpecial.push_back({line, rows});
    }
    FRowsLines = FLines.Count();
    Sum();
}

void TTextViewLayout::Sum() const {
    FExtraBefore.resize(FSpecial.size() + 1);
    std::size_t extra = 0;
    for (std::size_t i = 0; i < FSpecial.size(); ++i) {
        FExtraBefore[i] = extra;
        extra += FSpecial[i].Rows - 1;
    }
    FExtraBefore[FSpecial.size()] = extra;
}

void TTextViewLayout::LinesReplaced(std::size_t Line, std::size_t Removed, std::size_t Added) {
    // Only a measure that was up to date before the change is mended; any
    // other is made again when next asked for.
    if (FRowsWidth != FWrapWidth || FRowsWrap != FWrap ||
        FRowsLines + Added != FLines.Count() + Removed ||
        FExtraBefore.size() != FSpecial.size() + 1) {
        ForgetRows();
        return;
    }
    // FLines must already hold the new lines, since their sizes are read below. Entries in first
    // to last belong to the removed lines.
    const auto first =
        std::lower_bound(FSpecial.begin(), FSpecial.end(), Line,
                         [](const TSpecial& S, std::size_t L) { return S.Line < L; });
    auto last = first;
    while (last != FSpecial.end() && last->Line < Line + Removed)
        ++last;
    for (auto it = last; it != FSpecial.end(); ++it)
        it->Line = it->Line + Added - Removed;
    std::vector<TSpecial> added;
    for (std::size_t line = Line; line < Line + Added; ++line) {
        const std::size_t rows = EstimatedRows(FLines.Line(line).size());
        if (rows != 1)
            added.push_back({line, rows});
    }
    // The new entries go where the old ones were, in rising order, so FSpecial stays sorted for
    // the binary searches.
    const auto at = FSpecial.erase(first, last);
    FSpecial.insert(at, added.begin(), added.end());
    FRowsLines = FLines.Count();
    Sum();
}

std::size_t TTextViewLayout::RowsOfLine(std::size_t Line) const {
    // A line missing from FSpecial has exactly one row. The list must be up to date before this is
    // called.
    const auto it = std::lower_bound(FSpecial.begin(), FSpecial.end(), Line,
                                     [](const TSpecial& S, std::size_t L) { return S.Line < L; });
    return it != FSpecial.end() && it->Line == Line ? it->Rows : 1;
}

std::size_t TTextViewLayout::StartRow(std::size_t Line) const {
    const auto it = std::lower_bound(FSpecial.begin(), FSpecial.end(), Line,
                                     [](const TSpecial& S, std::size_t L) { return S.Line < L; });
    return Line + FExtraBefore[std::size_t(it - FSpecial.begin())];
}

std::size_t TTextViewLayout::RowCount() const {
    RowsUpToDate();
    return FRowsLines + FExtraBefore.back();
}

std::size_t TTextViewLayout::PieceRows(std::size_t Line, std::size_t Piece) const {
    // Takes the real count of a piece that is laid out and otherwise an estimate, without laying
    // it out, so that long lines stay cheap to measure.
    const auto it = FLayouts.find({Line, Piece});
    if (it != FLayouts.end())
        return std::size_t(std::max(1, it->second->Layout.lineCount()));
    return FWrap ? EstimatedRows(PieceText(Line, Piece).size()) : 1;
}

std::size_t TTextViewLayout::RowOf(const TVisual& V) const {
    RowsUpToDate();
    if (FLines.Empty())
        return 0;
    std::size_t inLine = std::size_t(V.Sub);
    for (std::size_t piece = 0; piece < V.Piece; ++piece)
        inLine += PieceRows(V.Line, piece);
    // The real layout may have more rows than the measure grants the line. The cap keeps the
    // result off the next line's rows: in a line counted as 3 rows, Sub 4 gives the third.
    return StartRow(V.Line) + std::min(inLine, RowsOfLine(V.Line) - 1);
}

TTextViewLayout::TVisual TTextViewLayout::VisualAtRow(std::size_t Row) const {
    RowsUpToDate();
    if (FLines.Empty())
        return {};
    // The last line that starts at or before Row.
    std::size_t low = 0, high = FLines.Count() - 1;
    while (low < high) {
        // The middle is rounded up because low may be set to it: with low 3 and high 4, rounding
        // down would give 3 again and never end.
        const std::size_t mid = low + (high - low + 1) / 2;
        if (StartRow(mid) <= Row)
            low = mid;
        else
            high = mid - 1;
    }
    TVisual v{low, 0, 0};
    std::size_t rest = Row - std::min(Row, StartRow(low));
    const std::size_t pieces = PieceCount(low);
    for (; v.Piece + 1 < pieces; ++v.Piece) {
        const std::size_t rows = PieceRows(low, v.Piece);
        if (rest < rows)
            break;
        rest -= rows;
    }
    // Lays out the piece landed on and caps the row to what it really has, so a Row past the end
    // gives the last visual line.
    v.Sub = int(std::min<std::size_t>(rest, std::size_t(SubCount(low, v.Piece) - 1)));
    return v;
}

bool TTextViewLayout::CorrectRows() {
    RowsUpToDate();
    // Lines whose every piece is laid out now have their rows known.
    bool changed = false;
    std::size_t line = std::size_t(-1);
    for (const auto& [key, piece] : FLayouts) {
        // Each line is taken up once, at its first piece. If that piece is not laid out, the
        // line's rows cannot be fully known anyway.
        if (key.first == line || key.second != 0)
            continue;
        line = key.first;
        const std::size_t pieces = PieceCount(line);
        std::size_t rows = 0;
        bool known = true;
        for (std::size_t p = 0; p < pieces && known; ++p) {
            const auto it = FLayouts.find({line, p});
            known = it != FLayouts.end();
            if (known)
                rows += std::size_t(std::max(1, it->second->Layout.lineCount()));
        }
        // A line only partly laid out keeps its estimate. This looks only at FSpecial, not at the
        // sums, so one Sum after the loop is enough.
        if (!known || rows == RowsOfLine(line))
            continue;
        const auto it =
            std::lower_bound(FSpecial.begin(), FSpecial.end(), line,
                             [](const TSpecial& S, std::size_t L) { return S.Line < L; });
        if (it != FSpecial.end() && it->Line == line) {
            // A single row is what a missing entry means, so the entry goes. In the other branch
            // rows cannot be 1, as it differs from the 1 that RowsOfLine gave.
            if (rows == 1)
                FSpecial.erase(it);
            else
                it->Rows = rows;
        } else {
            FSpecial.insert(it, {line, rows});
        }
        changed = true;
    }
    if (changed)
        Sum();
    // True tells the caller that the row count or the lines' start rows may have moved.
    return changed;
}
