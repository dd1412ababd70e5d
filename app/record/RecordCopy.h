#pragma once

// What the query window puts on the clipboard from its grid: the selected
// rows, as text and as an HTML table.

#include <string>
#include <vector>

class QMimeData;
class TAdvStringGrid;

using TGridRows = std::vector<std::vector<std::string>>;

// Rows as tab-separated text, one line per row (LF), the way spreadsheets read
// pasted text: a cell holding a tab, a line break or a double quote is quoted,
// its quotes doubled; a cell a spreadsheet would take for a formula (starting
// with =, +, -, @, a tab or a CR) gets a leading apostrophe, which marks it as
// text.
std::string GridRowsText(const TGridRows& Rows);
// The same rows as an HTML table: each cell's text as it is, escaped, its
// line breaks as <br>.
std::string GridRowsHtml(const TGridRows& Rows);
// Both formats, for the clipboard.
QMimeData* GridRowsMimeData(const TGridRows& Rows);

// The grid's selected rows that hold some text, in order.
TGridRows SelectedGridRows(const TAdvStringGrid& Grid);
