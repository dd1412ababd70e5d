#pragma once

// What the query window puts on the clipboard from its grid: the selected
// rows, as text and as an HTML table.

#include <string>
#include <vector>

class QMimeData;
class TAdvStringGrid;

using TGridRows = std::vector<std::vector<std::string>>;

// Both formats take each cell through the spreadsheet guard (SpreadsheetCell):
// no raw control character but tab, CR and LF, and a leading apostrophe on a
// cell a spreadsheet would take for a formula, which marks it as text.

// Rows as tab-separated text, one line per row (LF), the way spreadsheets read
// pasted text: a cell holding a tab, a line break or a double quote is quoted,
// its quotes doubled.
std::string GridRowsText(const TGridRows& Rows);
// The same rows as an HTML table: each cell's text escaped, its line breaks
// as LF in a table styled white-space:pre-wrap (never <br>, which a
// spreadsheet takes for the start of a new row).
std::string GridRowsHtml(const TGridRows& Rows);
// Both formats, for the clipboard.
QMimeData* GridRowsMimeData(const TGridRows& Rows);

// The grid's selected rows that hold some text, in order.
TGridRows SelectedGridRows(const TAdvStringGrid& Grid);
