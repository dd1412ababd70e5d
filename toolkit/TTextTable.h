#pragma once

// A table of texts (a fixed number of columns, any number of rows) whose cells
// are pieces of shared texts or of a text of the table's own: a table read
// from a large reply refers to the reply instead of holding copies of it, at
// eight bytes a cell.

#include "toolkit/SharedText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// Bytes [Start, Start + Length) of one of a table's texts: shared text
// 0 to 2, or 3, the table's own.
struct TTextPiece {
    std::uint32_t Start = 0;
    std::uint32_t Length : 30 = 0;
    std::uint32_t Source : 2 = 0;
};

class TTextTable {
public:
    static constexpr std::size_t MaxShared = 3;
    static constexpr std::uint32_t OwnSource = 3;
    // The longest text a cell holds.
    static constexpr std::size_t MaxLength = (std::size_t(1) << 30) - 1;

    explicit TTextTable(int Cols = 1);
    // Rows of texts given here, each as many cells as the first.
    TTextTable(std::initializer_list<std::initializer_list<std::string_view>> Rows);
    // Rows of pieces of Shared (at most MaxShared texts, each under 4 GiB);
    // Pieces holds Cols cells a row, row by row.
    TTextTable(int Cols, std::vector<TSharedText> Shared, std::vector<TTextPiece> Pieces);

    int Cols() const { return FCols; }
    // Keeps the cells of the columns that stay; new columns are empty.
    void SetCols(int Cols);
    std::size_t Rows() const { return FCols == 0 ? FRows : FPieces.size() / std::size_t(FCols); }
    // New rows are empty.
    void SetRows(std::size_t Rows);
    bool Empty() const { return Rows() == 0; }
    void Clear();

    // Out-of-range cells read as empty text. The view is valid until the
    // table is next changed.
    std::string_view Cell(std::size_t Row, int Col) const;
    // Writing an out-of-range cell does nothing.
    void SetCell(std::size_t Row, int Col, std::string_view Text);
    // Appends a row (missing cells empty, extra ones dropped).
    void AppendRow(std::initializer_list<std::string_view> Cells);
    void push_back(std::initializer_list<std::string_view> Cells) { AppendRow(Cells); }
    // Empties every cell of the rows from Row on.
    void ClearFrom(std::size_t Row);

    // The shared text the cell is a piece of, with the piece's place in it;
    // null for an empty cell or one of the table's own text.
    const TSharedText* SharedPiece(std::size_t Row, int Col, std::size_t& Start,
                                   std::size_t& Length) const;

    // The bytes the table holds itself: its pieces and its own text, not the
    // shared texts.
    std::size_t OwnBytes() const;

    // A row for reading: Row[col] is the cell's text.
    class TRow {
    public:
        TRow(const TTextTable& Table, std::size_t Row) : FTable(&Table), FRow(Row) {}
        std::size_t size() const { return std::size_t(FTable->FCols); }
        std::string_view operator[](std::size_t Col) const { return FTable->Cell(FRow, int(Col)); }

        class TIterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = std::string_view;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = std::string_view;
            TIterator() = default;
            TIterator(const TRow* Row, std::size_t Col) : FOwner(Row), FCol(Col) {}
            std::string_view operator*() const { return (*FOwner)[FCol]; }
            TIterator& operator++() {
                ++FCol;
                return *this;
            }
            TIterator operator++(int) {
                TIterator before = *this;
                ++FCol;
                return before;
            }
            bool operator==(const TIterator& Other) const { return FCol == Other.FCol; }

        private:
            const TRow* FOwner = nullptr;
            std::size_t FCol = 0;
        };
        TIterator begin() const { return TIterator(this, 0); }
        TIterator end() const { return TIterator(this, size()); }

    private:
        const TTextTable* FTable;
        std::size_t FRow;
    };
    TRow operator[](std::size_t Row) const { return TRow(*this, Row); }
    std::size_t size() const { return Rows(); }
    bool empty() const { return Empty(); }

    class TRowIterator {
    public:
        TRowIterator(const TTextTable& Table, std::size_t Row) : FTable(&Table), FRow(Row) {}
        TRow operator*() const { return TRow(*FTable, FRow); }
        TRowIterator& operator++() {
            ++FRow;
            return *this;
        }
        bool operator==(const TRowIterator& Other) const { return FRow == Other.FRow; }

    private:
        const TTextTable* FTable;
        std::size_t FRow;
    };
    TRowIterator begin() const { return TRowIterator(*this, 0); }
    TRowIterator end() const { return TRowIterator(*this, Rows()); }

    bool operator==(const TTextTable& Other) const;

private:
    std::string_view Text(TTextPiece Piece) const;
    TTextPiece OwnPiece(std::string_view Text);
    // Drops the own text's bytes no cell refers to any more, once they are
    // the greater part of it.
    void CompactOwn();

    int FCols;
    std::size_t FRows = 0; // the row count of a table without columns
    std::vector<TTextPiece> FPieces;
    std::array<TSharedText, MaxShared> FShared;
    std::string FOwn;
    std::size_t FOwnDead = 0;
};

// One column of texts: the comment lines of a record.
class TTextList {
public:
    TTextList() = default;
    TTextList(std::initializer_list<std::string_view> Texts);
    explicit TTextList(TTextTable Table) : FTable(std::move(Table)) {}

    std::size_t size() const { return FTable.Rows(); }
    bool empty() const { return FTable.Empty(); }
    std::string_view operator[](std::size_t Index) const { return FTable.Cell(Index, 0); }
    void push_back(std::string_view Text) { FTable.AppendRow({Text}); }
    void Set(std::size_t Index, std::string_view Text) { FTable.SetCell(Index, 0, Text); }
    void clear() { FTable.Clear(); }
    const TTextTable& Table() const { return FTable; }

    class TIterator {
    public:
        TIterator(const TTextTable& Table, std::size_t Row) : FTable(&Table), FRow(Row) {}
        std::string_view operator*() const { return FTable->Cell(FRow, 0); }
        TIterator& operator++() {
            ++FRow;
            return *this;
        }
        bool operator==(const TIterator& Other) const { return FRow == Other.FRow; }

    private:
        const TTextTable* FTable;
        std::size_t FRow;
    };
    TIterator begin() const { return TIterator(FTable, 0); }
    TIterator end() const { return TIterator(FTable, size()); }

    bool operator==(const TTextList& Other) const { return FTable == Other.FTable; }

private:
    TTextTable FTable{1};
};
