/*
 * Steps through the matches in the grid's cells and in the Comments as one list, the grid first.
 * The find bar's callbacks lead to Search when the text changes and to Next for a step; both look
 * through cells with GridFind, go into the Comments through the text view, and end in ShowStatus.
 * FInGrid, FRow and FCol hold the current place, where an FCol of -1 means no cell is in hand. The
 * text sought is held twice, in FSearch for the grid and in the Comments view, so the two must be
 * set together.
 */
#include "app/windows/RecordFind.h"

#include "toolkit/TAdvStringGrid.h"
#include "toolkit/TFindBar.h"
#include "toolkit/TTextView.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>

TRecordFind::TRecordFind(TFindBar& Bar, TAdvStringGrid& Grid, TTextView& Comments, QObject* Parent)
    : QObject(Parent), FBar(Bar), FGrid(Grid), FComments(Comments) {
    FBar.OnSearch = [this] { Search(); };
    FBar.OnNext = [this](bool Backward) { Next(Backward); };
    // Closing takes the find text out of the Comments, which is why Next hands it over again when
    // it finds the bar hidden.
    FBar.OnClose = [this] {
        FComments.SetFindText(QString(), false);
        if (FInGrid && FCol >= 0)
            FGrid.setFocus(Qt::OtherFocusReason);
        else
            FComments.setFocus(Qt::OtherFocusReason);
    };
    // A new count in the Comments leaves the grid's matches as they were, so the stored totals
    // serve and no cell is scanned again.
    connect(&FComments, &TTextView::FindCountChanged, this, [this] { ShowStatus(false); });
}

void TRecordFind::RecordShown() {
    FInGrid = true;
    FRow = 0, FCol = -1;
    ShowStatus();
}

void TRecordFind::Open() {
    FBar.Open();
    if (!FBar.Text().isEmpty())
        Search();
}

bool TRecordFind::GridFind(int& Row, int& Col, bool Backward, bool Inclusive) const {
    const int first = FGrid.FixedRows(), rows = FGrid.RowCount(), cols = FGrid.ColCount();
    if (cols <= 0)
        return false;
    // Cells in reading order, numbered row * cols + col.
    long long at = (long long)Row * cols + Col;
    // With 4 columns, row 2, column 3 is number 11; one step forward is 12, which divides back
    // into row 3, column 0. Starting at first * cols keeps the fixed rows out.
    const long long begin = (long long)first * cols, end = (long long)rows * cols;
    if (!Inclusive)
        at += Backward ? -1 : 1;
    std::size_t length = 0;
    for (; at >= begin && at < end; at += Backward ? -1 : 1) {
        const int row = int(at / cols), col = int(at % cols);
        if (FSearch.FindIn(FGrid.CellText(col, row), 0, length) != std::string_view::npos) {
            Row = row, Col = col;
            return true;
        }
    }
    return false;
}

std::size_t TRecordFind::GridCount(std::size_t* Before) const {
    std::size_t count = 0, length = 0;
    if (Before)
        *Before = 0;
    // A cell counts once however often the text occurs in it, just as Next stops at it once.
    for (int row = FGrid.FixedRows(); row < FGrid.RowCount(); ++row)
        for (int col = 0; col < FGrid.ColCount(); ++col)
            if (FSearch.FindIn(FGrid.CellText(col, row), 0, length) != std::string_view::npos) {
                ++count;
                if (Before && (row < FRow || (row == FRow && col < FCol)))
                    ++*Before;
            }
    return count;
}

void TRecordFind::SelectCell(int Row, int Col) {
    FInGrid = true;
    FRow = Row, FCol = Col;
    // The view may not know the newest rows until its next turn.
    FGrid.Repaint();
    // The model has no fixed rows: with one of them, grid row 1 is model row 0.
    const QModelIndex index = FGrid.model()->index(Row - FGrid.FixedRows(), Col);
    FGrid.selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);
    FGrid.scrollTo(index);
}

bool TRecordFind::CommentsFromEdge(bool Backward) {
    // Tested first, since LineCount() - 1 would wrap round to a huge line number for an empty
    // text.
    if (FComments.LineCount() == 0)
        return false;
    const std::size_t last = FComments.LineCount() - 1;
    // From the edge itself: a match that starts there is found too.
    if (Backward)
        FComments.SetSelection({last, FComments.Lines().Line(last).size()},
                               {last, FComments.Lines().Line(last).size()});
    else
        FComments.SetSelection({0, 0}, {0, 0});
    if (!FComments.FindNext(Backward, !Backward)) {
        return false;
    }
    FInGrid = false;
    return true;
}

void TRecordFind::Search() {
    FSearch = TTextSearch(FBar.Text(), FBar.MatchCase());
    FComments.SetFindText(FBar.Text(), FBar.MatchCase());
    if (!FSearch.Empty()) {
        // As one types, the match in hand stays while it still matches.
        int row = FRow, col = FCol;
        // The order is the current cell and those after it, the Comments, then the grid from its
        // top. If nothing matches, the place stays as it was.
        if (FInGrid) {
            if (col < 0)
                row = FGrid.FixedRows(), col = 0;
            if (GridFind(row, col, false, true))
                SelectCell(row, col);
            else if (!CommentsFromEdge(false)) {
                row = FGrid.FixedRows(), col = 0;
                if (GridFind(row, col, false, true))
                    SelectCell(row, col);
            }
        } else if (!FComments.FindNext(false, true)) {
            row = FGrid.FixedRows(), col = 0;
            if (GridFind(row, col, false, true))
                SelectCell(row, col);
        }
    }
    ShowStatus();
}

void TRecordFind::Next(bool Backward) {
    if (FBar.isHidden()) {
        FBar.Open();
        FSearch = TTextSearch(FBar.Text(), FBar.MatchCase());
        FComments.SetFindText(FBar.Text(), FBar.MatchCase());
    }
    if (FSearch.Empty())
        return;
    int row = FRow, col = FCol;
    bool found = false, wrapped = false;
    if (FInGrid) {
        if (col < 0) {
            // RowCount() is one row past the end, so the exclusive step back lands on the last
            // cell: with 5 rows and 3 columns, number 15 becomes 14, row 4, column 2.
            row = Backward ? FGrid.RowCount() : FGrid.FixedRows();
            col = 0;
            found = GridFind(row, col, Backward, !Backward);
        } else {
            found = GridFind(row, col, Backward, false);
        }
        if (found) {
            SelectCell(row, col);
        } else {
            // On into Comments from the edge the grid ends at.
            found = CommentsFromEdge(Backward);
            // Forward, the Comments simply follow the grid; backward, going from the grid's start
            // to the Comments' end is the wrap.
            wrapped = Backward;
        }
    } else {
        bool commentsWrapped = false;
        // FindNext goes round inside the Comments by itself and reports it. The grid then gets its
        // turn, and the match FindNext took stands only if the grid has none.
        found = FComments.FindNext(Backward, false, &commentsWrapped);
        if (found && commentsWrapped) {
            // Out of Comments: on into the grid from its far edge.
            row = Backward ? FGrid.RowCount() - 1 : FGrid.FixedRows();
            col = Backward ? FGrid.ColCount() - 1 : 0;
            if (GridFind(row, col, Backward, true)) {
                SelectCell(row, col);
                wrapped = !Backward;
            } else {
                wrapped = true;
            }
        }
    }
    // Here the Comments gave no match, so the grid is searched once more from its far edge; a lone
    // match is found again this way.
    if (!found) {
        row = Backward ? FGrid.RowCount() - 1 : FGrid.FixedRows();
        col = Backward ? FGrid.ColCount() - 1 : 0;
        if ((found = GridFind(row, col, Backward, true)))
            SelectCell(row, col);
        wrapped = true;
    }
    if (found && wrapped)
        FBar.NoteWrapped(Backward);
    ShowStatus();
}

void TRecordFind::ShowStatus(bool Recount) {
    if (FSearch.Empty()) {
        FBar.SetStatus(QString());
        return;
    }
    if (Recount) {
        std::size_t before = 0;
        FGridTotal = GridCount(&before);
        FGridIndex = 0;
        std::size_t length = 0;
        // The cell in hand may no longer match after the text changed, and then has no index. With
        // 2 matching cells before it, a matching one is number 3.
        if (FInGrid && FCol >= 0 &&
            FSearch.FindIn(FGrid.CellText(FCol, FRow), 0, length) != std::string_view::npos)
            FGridIndex = before + 1;
    }
    std::size_t index = FInGrid ? FGridIndex : 0;
    // The Comments are numbered on from the grid: after 4 matching cells, their second match is 6.
    if (!FInGrid && FComments.FindIndex() > 0)
        index = FGridTotal + FComments.FindIndex();
    FBar.ShowMatches(index, FGridTotal + FComments.FindCount(), FComments.FindCounted());
}
