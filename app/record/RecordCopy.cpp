#include "app/record/RecordCopy.h"

#include "app/record/SpreadsheetCell.h"
#include "toolkit/TAdvStringGrid.h"

#include <QMimeData>

namespace {

void AppendHtmlEscaped(std::string& Out, std::string_view Text) {
    for (std::size_t i = 0; i < Text.size(); ++i) {
        switch (Text[i]) {
        case '&':
            Out += "&amp;";
            break;
        case '<':
            Out += "&lt;";
            break;
        case '>':
            Out += "&gt;";
            break;
        case '"':
            Out += "&quot;";
            break;
        case '\r':
            if (i + 1 < Text.size() && Text[i + 1] == '\n')
                ++i;
            Out += '\n';
            break;
        default:
            Out += Text[i];
        }
    }
}

} // namespace

std::string GridRowsText(const TGridRows& Rows) {
    std::string out;
    for (const auto& cells : Rows) {
        for (std::size_t col = 0; col < cells.size(); ++col) {
            if (col)
                out += '\t';
            const std::string cell = SpreadsheetCell(cells[col]);
            if (cell.find_first_of("\t\r\n\"") == std::string::npos) {
                out += cell;
                continue;
            }
            out += '"';
            for (const char c : cell) {
                if (c == '"')
                    out += '"';
                out += c;
            }
            out += '"';
        }
        out += '\n';
    }
    return out;
}

std::string GridRowsHtml(const TGridRows& Rows) {
    // A line break stays a raw LF that the table's style shows: a spreadsheet
    // splits a cell at <br> into rows and reads each line as a cell of its
    // own, where a guarded cell's second line could be a live formula.
    std::string out = "<html><head><meta charset=\"utf-8\"></head><body>"
                      "<table style=\"white-space:pre-wrap\">\n";
    for (const auto& cells : Rows) {
        out += "<tr>";
        for (const std::string& cell : cells) {
            out += "<td>";
            AppendHtmlEscaped(out, SpreadsheetCell(cell));
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</table></body></html>\n";
    return out;
}

QMimeData* GridRowsMimeData(const TGridRows& Rows) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(GridRowsText(Rows)));
    data->setHtml(QString::fromStdString(GridRowsHtml(Rows)));
    return data;
}

TGridRows SelectedGridRows(const TAdvStringGrid& Grid) {
    TGridRows rows;
    for (const int row : Grid.SelectedRows()) {
        std::vector<std::string> cells;
        bool empty = true;
        for (int col = 0; col < Grid.ColCount(); ++col) {
            cells.push_back(Grid.Cells(col, row));
            empty = empty && cells.back().empty();
        }
        // A row without text (the grid's empty bottom row) is left out, as
        // CSV, print and PDF leave it out.
        if (!empty)
            rows.push_back(std::move(cells));
    }
    return rows;
}
