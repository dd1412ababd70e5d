#pragma once

// The shown record as CSV, for scripts and spreadsheets.

#include <string>
#include <string_view>

struct QueryOutcome;

// Whether a spreadsheet would take Text for a formula: it starts with "=",
// "+", "-", "@", a tab or a CR.
bool StartsLikeFormula(std::string_view Text);

// Appends Text as one CSV field by RFC 4180: in quotes, with its quotes
// doubled, when it holds a comma, a quote, a CR or a LF. A text that a
// spreadsheet would take for a formula (it starts with "=", "+", "-", "@", a
// tab or a CR) gets a leading apostrophe first, so it is shown as text.
void AppendCsvField(std::string& Out, std::string_view Text);

// The header row, then one row per grid row that holds anything and one per
// comment line; every row carries the four values, a grid row its six cells
// and an empty Comment, a comment row empty cells and its line. UTF-8,
// records ended by CR LF.
std::string QueryOutcomeCsv(const QueryOutcome& Outcome);
