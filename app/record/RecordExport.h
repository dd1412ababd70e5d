#pragma once

// The shown record as CSV, for scripts and spreadsheets.

#include "app/record/RecordText.h"

#include <string>
#include <string_view>

struct QueryOutcome;

// Appends Text as one CSV field by RFC 4180, through the spreadsheet guard
// (SpreadsheetCell: no raw control character but tab, CR and LF, and a
// leading apostrophe on what a spreadsheet would take for a formula); in
// quotes, with its quotes doubled, when it holds a comma, a quote, a CR or a
// LF.
void AppendCsvField(std::string& Out, std::string_view Text);

// The header row, then one row per grid row that holds anything and one per
// comment line; every row carries the four values, a grid row its six cells
// and an empty Comment, a comment row empty cells and its line. UTF-8,
// records ended by CR LF. With Spill the rows are handed on as they are made
// (see OutputSpill), and what is returned is the rest.
std::string QueryOutcomeCsv(const QueryOutcome& Outcome, const OutputSpill& Spill = {});
