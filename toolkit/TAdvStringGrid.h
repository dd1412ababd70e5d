#pragma once

#include "toolkit/TTextTable.h"

#include <QTableView>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QMenu;
class TAdvStringGridModel;

// A string grid: ColCount x RowCount cells addressed as Cells(col, row).
// The first FixedRows rows (0 or 1) form the fixed header row, drawn as the
// view's header; there are no fixed columns. Whole rows are selected, the
// user may resize columns, cells are not editable.
//
// Several rows may be selected (Shift, Ctrl, Ctrl+A). Ctrl+C, or Copy in the
// context menu (right button, the menu key or Shift+F10), runs OnCopy; the
// menu also offers Select All and the owner's actions (AddMenuAction). A cell
// whose text its column cuts shows the whole text as a tooltip.
//
// Cells are pieces of texts, eight bytes each: the rows of a large reply are
// taken as they are (SetNormalRows) and refer to the reply's one shared text
// instead of holding copies. Changing the row count or a cell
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
    // The same without a copy, valid until the grid next changes.
    std::string_view CellText(int ACol, int ARow) const;
    void SetCells(int ACol, int ARow, std::string_view Value);
    // The normal rows become Rows's (its columns made ColCount); the row
    // count follows.
    void SetNormalRows(TTextTable Rows);
    // The normal rows' cells.
    const TTextTable& NormalRows() const;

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

    // The selected rows, as row numbers of Cells (the fixed row counts), in
    // ascending order.
    std::vector<int> SelectedRows() const;

    // Runs on Ctrl+C and the menu's Copy; without it nothing is copied.
    std::function<void()> OnCopy;
    QAction* CopyAction() const { return FCopyAction; }
    QAction* SelectAllAction() const { return FSelectAllAction; }
    // Adds Action to the context menu, below Copy and Select All.
    void AddMenuAction(QAction* Action);
    // The context menu as it opens now (the caller owns it).
    QMenu* MakeContextMenu();

protected:
    void changeEvent(QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;
    bool viewportEvent(QEvent* Event) override;

private:
    // Whether the column cuts the cell's text (wider than the room, or more
    // than one line).
    bool CellIsCut(const QModelIndex& Index) const;

    TAdvStringGridModel* FModel;
    QAction* FCopyAction;
    QAction* FSelectAllAction;
    std::vector<QAction*> FMenuActions;
};
