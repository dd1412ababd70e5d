#pragma once

#include "toolkit/TTextLines.h"

#include <QFont>
#include <QFontMetrics>
#include <QPoint>
#include <QRect>
#include <QTextLayout>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

// The layout of a TTextView's lines, without the widget: long lines cut into
// pieces, pieces wrapped into visual lines, and a QTextLayout per piece in
// sight, made when asked for and dropped when a paint no longer shows it.
//
// A line longer than PieceBytes is laid out in pieces of that size, each
// starting a visual line of its own. Positions inside a line are byte offsets
// into its UTF-8 text. Points are in layout coordinates: x from the start of a
// visual line, y from the top of a given first visual line.
class TTextViewLayout {
public:
    static constexpr std::size_t PieceBytes = 16 * 1024;

    // A place in the text: a line and a byte offset in it.
    struct TPos {
        std::size_t Line = 0;
        std::size_t Byte = 0;
        friend bool operator==(const TPos&, const TPos&) = default;
        friend auto operator<=>(const TPos&, const TPos&) = default;
    };
    // A visual line: a line, a piece of it, a wrapped line of the piece.
    struct TVisual {
        std::size_t Line = 0;
        std::size_t Piece = 0;
        int Sub = 0;
        friend bool operator==(const TVisual&, const TVisual&) = default;
        friend auto operator<=>(const TVisual&, const TVisual&) = default;
    };

    // Lays out Lines, which must outlive the layout; every change to them is
    // followed by Drop(), or (lines only added at the end) by nothing.
    explicit TTextViewLayout(const TTextLines& Lines);
    ~TTextViewLayout();
    TTextViewLayout(const TTextViewLayout&) = delete;
    TTextViewLayout& operator=(const TTextViewLayout&) = delete;

    // Each drops the layouts made so far and forgets the widest line.
    void SetFont(const QFont& Font);
    void SetWrap(bool Value);
    bool Wrap() const { return FWrap; }
    // The width that layouts made from now on wrap at; those already made
    // keep theirs until dropped.
    void SetWrapWidth(qreal Width) { FWrapWidth = Width; }
    int LineHeight() const { return FLineHeight; }
    // Without wrap: the widest piece laid out since the last drop, and the
    // call made when it grows.
    int Widest() const { return FWidest; }
    std::function<void(int Widest)> OnWidestChanged;

    void Drop();
    // The layouts held.
    std::size_t Count() const { return FLayouts.size(); }
    // A paint marks the pieces it shows with InSight between BeginSight and
    // EndSight; EndSight drops the rest.
    void BeginSight();
    QTextLayout& InSight(std::size_t Line, std::size_t Piece);
    void EndSight();

    std::size_t PieceCount(std::size_t Line) const;
    std::size_t PieceStart(std::size_t Line, std::size_t Piece) const;
    std::size_t PieceOf(std::size_t Line, std::size_t Byte) const;
    std::string_view PieceText(std::size_t Line, std::size_t Piece) const;
    QTextLayout& Layout(std::size_t Line, std::size_t Piece) const;
    int SubCount(std::size_t Line, std::size_t Piece) const;

    bool NextVisual(TVisual& V) const;
    bool PrevVisual(TVisual& V) const;
    TVisual LastVisual() const;
    TVisual VisualOf(TPos Pos) const;
    // The position in visual line V nearest to X.
    TPos PosInVisual(const TVisual& V, qreal X) const;
    qreal XOf(TPos Pos) const;
    // The start or the end of the visual line that holds Pos (a wrapped
    // line's end stays before the break).
    TPos VisualEdge(TPos Pos, bool Start) const;
    // The vertical scroll bar's measure: visual rows, each line's estimated
    // from its bytes until all of it is laid out (CorrectRows), so that a text
    // of any length is measured without being laid out. RowOf and
    // VisualAtRow agree: VisualAtRow(RowOf(V)) is V while V's line keeps its
    // estimate or is laid out.
    std::size_t RowCount() const;
    std::size_t RowOf(const TVisual& V) const;
    TVisual VisualAtRow(std::size_t Row) const;
    // After a change of lines [Line, Line + Removed) to Added lines; lines
    // added at the end need no call.
    void LinesReplaced(std::size_t Line, std::size_t Removed, std::size_t Added);
    // The lines laid out wholly take their real rows; true when one changed.
    bool CorrectRows();
    // Forgets the measure (a new text): it is made again when next asked for.
    void ForgetRows() const { FRowsWidth = -1; }

    // The position shown at Point, with visual line Top at y = 0.
    TPos PosAt(TVisual Top, QPoint Point) const;
    // Where Pos shows with visual line Top at y = 0, if it is among the Rows
    // visual lines from Top on; an empty rectangle otherwise.
    QRect CharacterRect(TVisual Top, int Rows, TPos Pos) const;

private:
    struct TPiece {
        QTextLayout Layout;
        bool Used = false;
    };

    TPiece& Entry(std::size_t Line, std::size_t Piece) const;
    std::size_t EstimatedRows(std::size_t Bytes) const;
    std::size_t PieceRows(std::size_t Line, std::size_t Piece) const;
    std::size_t RowsOfLine(std::size_t Line) const;
    std::size_t StartRow(std::size_t Line) const;
    void RowsUpToDate() const;
    void Rescan() const;
    void Sum() const;

    const TTextLines& FLines;
    QFont FFont;
    QFontMetrics FMetrics{FFont};
    int FLineHeight = 1;
    bool FWrap = true;
    qreal FWrapWidth = 1;
    mutable int FWidest = 0;
    mutable std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<TPiece>> FLayouts;

    // The lines of more (or fewer) rows than one, in line order, and the
    // extra rows before each (one more entry: all of them).
    struct TSpecial {
        std::size_t Line;
        std::size_t Rows;
    };
    int FCharWidth = 1;
    mutable std::vector<TSpecial> FSpecial;
    mutable std::vector<std::size_t> FExtraBefore{0};
    // The lines measured, at which width and wrap.
    mutable std::size_t FRowsLines = 0;
    mutable qreal FRowsWidth = -1;
    mutable bool FRowsWrap = true;
};
