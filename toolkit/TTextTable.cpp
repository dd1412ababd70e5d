/*
 * Stores a table's cells row by row as small pieces that point into up to three shared texts or
 * into one string of the table's own. Reading resolves a piece to a view; writing appends the new
 * text to the own string and counts the replaced bytes as dead. When enough bytes are dead, the
 * own string is rebuilt and the pieces are pointed at their new places, so views taken before a
 * change must not be kept.
 */
#include "toolkit/TTextTable.h"

#include <algorithm>
#include <stdexcept>

TTextTable::TTextTable(int Cols) : FCols(std::max(Cols, 0)) {}

TTextTable::TTextTable(std::initializer_list<std::initializer_list<std::string_view>> Rows)
    : FCols(Rows.size() == 0 ? 1 : int(Rows.begin()->size())) {
    for (const auto& row : Rows)
        AppendRow(row);
}

TTextTable::TTextTable(int Cols, std::vector<TSharedText> Shared, std::vector<TTextPiece> Pieces)
    : FCols(std::max(Cols, 0)), FPieces(std::move(Pieces)) {
    // The checks read FPieces because Pieces has been moved from. Seven pieces in three columns
    // throw; a piece's place in its text is only checked when it is read, in Text.
    if (Shared.size() > MaxShared || (FCols > 0 && FPieces.size() % std::size_t(FCols) != 0) ||
        (FCols == 0 && !FPieces.empty()))
        throw std::invalid_argument("TTextTable: pieces do not fit the table");
    for (std::size_t i = 0; i < Shared.size(); ++i)
        FShared[i] = std::move(Shared[i]);
}

void TTextTable::SetCols(int Cols) {
    Cols = std::max(Cols, 0);
    if (Cols == FCols)
        return;
    const std::size_t rows = Rows();
    std::vector<TTextPiece> pieces(rows * std::size_t(Cols));
    for (std::size_t r = 0; r < rows; ++r)
        for (int c = 0; c < std::min(Cols, FCols); ++c)
            pieces[r * std::size_t(Cols) + std::size_t(c)] =
                FPieces[r * std::size_t(FCols) + std::size_t(c)];
    FPieces = std::move(pieces);
    FCols = Cols;
    // With no columns there are no pieces to count rows by, so the count is kept here; setting
    // columns again later brings back that many empty rows.
    FRows = rows;
}

void TTextTable::SetRows(std::size_t Rows) {
    FRows = Rows;
    FPieces.resize(Rows * std::size_t(FCols));
    if (Rows == 0)
        Clear();
}

void TTextTable::Clear() {
    FPieces = {};
    FRows = 0;
    for (TSharedText& text : FShared)
        text.reset();
    // The swap gives the string's memory back, which clear() need not do.
    std::string().swap(FOwn);
    FOwnDead = 0;
}

std::string_view TTextTable::Text(TTextPiece Piece) const {
    if (Piece.Length == 0)
        return {};
    // A missing shared text, or one too short for the piece, reads as empty. The sum is taken in
    // std::size_t so that a start near 4 GiB doesn't wrap.
    const std::string* text = Piece.Source == OwnSource ? &FOwn : FShared[Piece.Source].get();
    if (!text || std::size_t(Piece.Start) + Piece.Length > text->size())
        return {};
    return std::string_view(*text).substr(Piece.Start, Piece.Length);
}

std::string_view TTextTable::Cell(std::size_t Row, int Col) const {
    if (Col < 0 || Col >= FCols || Row >= Rows())
        return {};
    return Text(FPieces[Row * std::size_t(FCols) + std::size_t(Col)]);
}

// Start and Length are set only when the result isn't null. The pointer is to the table's own
// slot, which Clear and ClearFrom may reset.
const TSharedText* TTextTable::SharedPiece(std::size_t Row, int Col, std::size_t& Start,
                                           std::size_t& Length) const {
    if (Col < 0 || Col >= FCols || Row >= Rows())
        return nullptr;
    const TTextPiece piece = FPieces[Row * std::size_t(FCols) + std::size_t(Col)];
    if (piece.Length == 0 || piece.Source == OwnSource || !FShared[piece.Source])
        return nullptr;
    Start = piece.Start;
    Length = piece.Length;
    return &FShared[piece.Source];
}

TTextPiece TTextTable::OwnPiece(std::string_view Text) {
    if (Text.empty())
        return {};
    // Length has 30 bits and Start 32. The check comes before the append, so a refused text leaves
    // FOwn as it was.
    if (Text.size() > MaxLength || FOwn.size() + Text.size() > UINT32_MAX)
        throw std::length_error("TTextTable: text too long");
    TTextPiece piece;
    piece.Start = std::uint32_t(FOwn.size());
    piece.Length = std::uint32_t(Text.size());
    piece.Source = OwnSource;
    FOwn.append(Text);
    return piece;
}

void TTextTable::SetCell(std::size_t Row, int Col, std::string_view Text) {
    if (Col < 0 || Col >= FCols || Row >= Rows())
        return;
    TTextPiece& piece = FPieces[Row * std::size_t(FCols) + std::size_t(Col)];
    if (piece.Source == OwnSource)
        FOwnDead += piece.Length;
    // Text may be a view of this table's own text, which the append can move.
    const std::string copy(Text);
    piece = OwnPiece(copy);
    CompactOwn();
}

void TTextTable::AppendRow(std::initializer_list<std::string_view> Cells) {
    // A table without columns only counts its rows.
    if (FCols == 0) {
        ++FRows;
        return;
    }
    std::size_t col = 0;
    for (const std::string_view cell : Cells) {
        if (col == std::size_t(FCols))
            break;
        FPieces.push_back(OwnPiece(cell));
        ++col;
    }
    // One cell given for three columns adds two empty pieces, which keeps FPieces a whole number
    // of rows.
    FPieces.resize(FPieces.size() + (std::size_t(FCols) - col));
}

void TTextTable::ClearFrom(std::size_t Row) {
    for (std::size_t i = Row * std::size_t(FCols); i < FPieces.size(); ++i) {
        if (FPieces[i].Source == OwnSource)
            FOwnDead += FPieces[i].Length;
        FPieces[i] = {};
    }
    // A shared text no cell refers to is let go.
    std::array<bool, MaxShared> used{};
    // The length is tested because an empty piece has source 0 and would otherwise keep shared
    // text 0 alive.
    for (const TTextPiece& piece : FPieces)
        if (piece.Length > 0 && piece.Source != OwnSource)
            used[piece.Source] = true;
    for (std::size_t i = 0; i < MaxShared; ++i)
        if (!used[i])
            FShared[i].reset();
    CompactOwn();
}

void TTextTable::CompactOwn() {
    // Waits for 4096 dead bytes that make up at least half: with 10000 bytes in all, 5000 dead
    // ones start the copy and 4999 don't. This keeps small writes from copying the string each
    // time.
    if (FOwnDead < 4096 || FOwnDead * 2 < FOwn.size())
        return;
    std::string own;
    own.reserve(FOwn.size() - FOwnDead);
    for (TTextPiece& piece : FPieces)
        if (piece.Source == OwnSource && piece.Length > 0) {
            const std::uint32_t start = std::uint32_t(own.size());
            own.append(FOwn, piece.Start, piece.Length);
            // The old start is needed for the append above, so it is replaced only afterwards.
            piece.Start = start;
        }
    FOwn.swap(own);
    FOwnDead = 0;
}

std::size_t TTextTable::OwnBytes() const {
    return FPieces.capacity() * sizeof(TTextPiece) + FOwn.capacity();
}

// Compares the texts, not where they are kept: a shared cell equals an own one with the same
// bytes.
bool TTextTable::operator==(const TTextTable& Other) const {
    if (FCols != Other.FCols || Rows() != Other.Rows())
        return false;
    for (std::size_t r = 0; r < Rows(); ++r)
        for (int c = 0; c < FCols; ++c)
            if (Cell(r, c) != Other.Cell(r, c))
                return false;
    return true;
}

TTextList::TTextList(std::initializer_list<std::string_view> Texts) {
    for (const std::string_view text : Texts)
        push_back(text);
}
