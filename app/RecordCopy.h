#pragma once

// What the query window puts on the clipboard: grid rows and the whole record,
// made from what the window shows.

#include <string>
#include <vector>

class QMimeData;
class TForm1;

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

// The window's selected grid rows, in order.
TGridRows SelectedGridRows(const TForm1& Window);
// The whole record the query window shows, as query mode's text output gives
// it.
std::string ShownRecordText();

// Gives the window's grid its copy (Ctrl+C and the menu's Copy: the selected
// rows in both formats) and the menu's "Copy Record".
void InstallRecordCopy(TForm1& Window);
