#pragma once

#include <QTableView>
#include <string>

class TAdvStringGridModel;

// A string grid: ColCount x RowCount cells addressed as Cells(col, row).
// The first FixedRows rows (0 or 1) form the fixed header row, drawn as the
// view's header; there are no fixed columns. Whole rows are selected, the
// user may resize columns, cells are not editable.
//
// Cells are plain strings kept in one array; changing the row count or a cell
// costs no widget work of its own: the view learns of the changes once per
// turn of the event loop (or at Repaint), so filling 100,000 rows one by one
// stays linear.
class TAdvStringGrid : public QTableView {
    Q_OBJECT
public:
    explicit TAdvStringGrid(QWidget* Parent = nullptr);
    ~TAdvStringGrid() override;

    int ColCount() const;
    void SetColCount(int Value);
    int RowCount() const;
    void SetRowCount(int Value);
    int FixedRows() const;
    void SetFixedRows(int Value);
    int FixedCols() const { return 0; }

    // Out-of-range cells read as empty text; writing one does nothing.
    std::string Cells(int ACol, int ARow) const;
    void SetCells(int ACol, int ARow, std::string Value);

    // Empties every cell that is not in a fixed row.
    void ClearNormalCells();

    int DefaultColWidth() const;
    void SetDefaultColWidth(int Value);
    int DefaultRowHeight() const;
    void SetDefaultRowHeight(int Value);
    int ColWidths(int ACol) const;
    void SetColWidths(int ACol, int Value);

    // Brings the view up to date with the cells and paints it now.
    void Repaint();

protected:
    void changeEvent(QEvent* Event) override;

private:
    TAdvStringGridModel* FModel;
};
