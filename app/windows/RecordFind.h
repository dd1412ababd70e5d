#pragma once

#include "toolkit/TextSearch.h"

#include <QObject>
#include <cstddef>

class TAdvStringGrid;
class TFindBar;
class TTextView;

// Find in the query window: one run of matches through the grid's cells (row
// by row, the fixed row left out) and then the Comments. A match in the grid
// selects its row and scrolls to it; a match in Comments selects it there.
// The bar counts matching cells and the Comments' matches.
class TRecordFind : public QObject {
    Q_OBJECT
public:
    TRecordFind(TFindBar& Bar, TAdvStringGrid& Grid, TTextView& Comments,
                QObject* Parent = nullptr);

    // Ctrl+F: opens the bar (searching again for what it holds).
    void Open();
    // F3 / Shift+F3: the next or previous match, opening the bar if closed.
    void Next(bool Backward);
    // A new record (or none) is shown: the match in hand is gone, and the bar
    // counts what the new one holds.
    void RecordShown();
    // Where the focus goes when the bar closes: the grid or Comments, as
    // the last match was.
    bool InGrid() const { return FInGrid; }
    // The grid's current match (row of Cells, column), when InGrid().
    int Row() const { return FRow; }
    int Col() const { return FCol; }

private:
    void Search();
    // The next (previous) grid cell holding a match after (before) Row, Col;
    // Inclusive takes that cell too. False when there is none.
    bool GridFind(int& Row, int& Col, bool Backward, bool Inclusive) const;
    std::size_t GridCount(std::size_t* Before) const;
    void SelectCell(int Row, int Col);
    // Comments' first (last) match, selected there.
    bool CommentsFromEdge(bool Backward);
    // Recount: the grid's matches counted again (after a search or a move);
    // else those counted last (while Comments' count goes on).
    void ShowStatus(bool Recount = true);

    TFindBar& FBar;
    TAdvStringGrid& FGrid;
    TTextView& FComments;
    TTextSearch FSearch;
    bool FInGrid = true;
    int FRow = 0, FCol = -1;
    std::size_t FGridTotal = 0, FGridIndex = 0;
};
