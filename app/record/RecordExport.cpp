/*
 * Turns a record into CSV: a header row, then the grid rows, then the comment lines, each field
 * passing the spreadsheet guard before the CSV quoting. The four record values are rendered once
 * and pasted in front of every data row. The output gathers in one string that Spill may take
 * between rows, so the caller gets back only what is left.
 */
#include "app/record/RecordExport.h"

#include "app/exchange/QueryDocuments.h"
#include "app/record/QueryOutcome.h"
#include "app/record/SpreadsheetCell.h"

#include <algorithm>

namespace {

constexpr const char* ValueHeaders[] = {"Repair Order Number", "Date Opened", "Date Closed",
                                        "Mileage"};
constexpr const char* CommentHeader = "Comment";

// Values must already end in a comma; Cells is null for a comment row. Each grid column gets its
// comma whether or not a cell exists, so a short row is padded and cells past DetailGridColumns
// are dropped.
void AppendCsvRow(std::string& Out, std::string_view Values, const TTextTable::TRow* Cells,
                  std::string_view Comment) {
    Out.append(Values);
    for (std::size_t col = 0; col < std::size_t(DetailGridColumns); ++col) {
        if (Cells && col < Cells->size())
            AppendCsvField(Out, (*Cells)[col]);
        Out += ',';
    }
    AppendCsvField(Out, Comment);
    Out += "\r\n";
}

} // namespace

void AppendCsvField(std::string& Out, std::string_view Text) {
    // Guarding comes before the quote test, so that the quotes enclose the apostrophe too: =1,2
    // comes out as "'=1,2".
    const std::string cell = SpreadsheetCell(Text);
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        Out += cell;
        return;
    }
    Out += '"';
    for (const char c : cell) {
        if (c == '"')
            Out += '"';
        Out += c;
    }
    Out += '"';
}

std::string QueryOutcomeCsv(const QueryOutcome& Outcome, const OutputSpill& Spill) {
    std::string out;
    for (const char* header : ValueHeaders) {
        AppendCsvField(out, header);
        out += ',';
    }
    for (const char* header : DetailGridHeaders) {
        AppendCsvField(out, header);
        out += ',';
    }
    AppendCsvField(out, CommentHeader);
    out += "\r\n";
    // Every row repeats the four values: they are made into CSV once.
    std::string values;
    for (const std::string* value :
         {&Outcome.RepairNumber, &Outcome.DateOpened, &Outcome.DateClosed, &Outcome.Mileage}) {
        AppendCsvField(values, *value);
        values += ',';
    }
    const auto spillIfFull = [&] {
        if (Spill && out.size() >= OutputSpillBytes)
            Spill(out);
    };
    const std::string_view none;
    for (const auto& cells : Outcome.Rows)
        if (std::any_of(cells.begin(), cells.end(),
                        [](std::string_view c) { return !c.empty(); })) {
            AppendCsvRow(out, values, &cells, none);
            spillIfFull();
        }
    for (const std::string_view line : Outcome.Comments) {
        // An empty comment line still gets its row, unlike an empty grid row.
        AppendCsvRow(out, values, nullptr, line);
        spillIfFull();
    }
    return out;
}
