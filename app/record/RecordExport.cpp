#include "app/record/RecordExport.h"

#include "app/exchange/QueryDocuments.h"
#include "app/record/QueryOutcome.h"

#include <algorithm>

namespace {

constexpr const char* ValueHeaders[] = {"Repair Order Number", "Date Opened", "Date Closed",
                                        "Mileage"};
constexpr const char* CommentHeader = "Comment";

void AppendCsvRow(std::string& Out, const QueryOutcome& Outcome, const TTextTable::TRow* Cells,
                  std::string_view Comment) {
    for (const std::string* value :
         {&Outcome.RepairNumber, &Outcome.DateOpened, &Outcome.DateClosed, &Outcome.Mileage}) {
        AppendCsvField(Out, *value);
        Out += ',';
    }
    for (std::size_t col = 0; col < std::size_t(DetailGridColumns); ++col) {
        if (Cells && col < Cells->size())
            AppendCsvField(Out, (*Cells)[col]);
        Out += ',';
    }
    AppendCsvField(Out, Comment);
    Out += "\r\n";
}

} // namespace

bool StartsLikeFormula(std::string_view Text) {
    return !Text.empty() &&
           std::string_view("=+-@\t\r").find(Text.front()) != std::string_view::npos;
}

void AppendCsvField(std::string& Out, std::string_view Text) {
    const bool formula = StartsLikeFormula(Text);
    if (Text.find_first_of(",\"\r\n") == std::string_view::npos) {
        if (formula)
            Out += '\'';
        Out.append(Text);
        return;
    }
    Out += '"';
    if (formula)
        Out += '\'';
    for (const char c : Text) {
        if (c == '"')
            Out += '"';
        Out += c;
    }
    Out += '"';
}

std::string QueryOutcomeCsv(const QueryOutcome& Outcome) {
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
    const std::string_view none;
    for (const auto& cells : Outcome.Rows)
        if (std::any_of(cells.begin(), cells.end(), [](std::string_view c) { return !c.empty(); }))
            AppendCsvRow(out, Outcome, &cells, none);
    for (const std::string_view line : Outcome.Comments)
        AppendCsvRow(out, Outcome, nullptr, line);
    return out;
}
