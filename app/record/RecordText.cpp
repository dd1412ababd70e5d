#include "app/record/RecordText.h"

#include "toolkit/Utf8Text.h"

#include <cstdlib>

namespace {

// A JSON string of Text as valid UTF-8 (an invalid sequence becomes U+FFFD),
// with every control character escaped: C0 as JSON requires, DEL and C1 too,
// and the hidden format characters of the first plane, so that the line is
// harmless on a terminal as well.
void AppendJsonString(std::string& Out, std::string_view Text) {
    static constexpr char hex[] = "0123456789abcdef";
    Out += '"';
    while (!Text.empty()) {
        std::size_t plain = 0;
        while (plain < Text.size() && Text[plain] >= 0x20 && Text[plain] < 0x7F &&
               Text[plain] != '"' && Text[plain] != '\\')
            ++plain;
        Out.append(Text.substr(0, plain));
        Text.remove_prefix(plain);
        if (Text.empty())
            break;
        const TUtf8Char c = FrontChar(Text);
        Text.remove_prefix(c.Size);
        switch (c.CodePoint) {
        case '"':
            Out += "\\\"";
            break;
        case '\\':
            Out += "\\\\";
            break;
        case '\n':
            Out += "\\n";
            break;
        case '\r':
            Out += "\\r";
            break;
        case '\t':
            Out += "\\t";
            break;
        default:
            if (c.CodePoint < 0x20 || (c.CodePoint >= 0x7F && c.CodePoint < 0xA0) ||
                (c.CodePoint <= 0xFFFF && IsHiddenFormatChar(c.CodePoint))) {
                Out += "\\u";
                for (int d = 3; d >= 0; --d)
                    Out += hex[(c.CodePoint >> (4 * d)) & 0xF];
            } else {
                AppendUtf8(Out, c.CodePoint);
            }
        }
    }
    Out += '"';
}

void SpillIfFull(std::string& Out, const OutputSpill& Spill) {
    if (Spill && Out.size() >= OutputSpillBytes)
        Spill(Out);
}

void AppendJsonStrings(std::string& Out, const TTextTable::TRow& Texts) {
    Out += '[';
    for (std::size_t i = 0; i < Texts.size(); ++i) {
        if (i)
            Out += ", ";
        AppendJsonString(Out, Texts[i]);
    }
    Out += ']';
}

} // namespace

std::string QueryOutcomeText(const QueryOutcome& Outcome, const OutputSpill& Spill) {
    // What came from the host is shown with its control characters escaped;
    // only the tabs between cells and the line ends written here stay raw.
    const auto safe = [](std::string_view Text) { return TerminalText(Text); };
    std::string out;
    out += "Repair Order Number: " + safe(Outcome.RepairNumber) + "\n";
    out += "Date Opened: " + safe(Outcome.DateOpened) + "\n";
    out += "Date Closed: " + safe(Outcome.DateClosed) + "\n";
    out += "Mileage: " + safe(Outcome.Mileage) + "\n";
    out += "Repair History Detail: " + std::to_string(Outcome.Rows.size()) + " rows\n";
    for (const auto& cells : Outcome.Rows) {
        for (std::size_t col = 0; col < cells.size(); ++col) {
            if (col)
                out += '\t';
            out += safe(cells[col]);
        }
        out += "\n";
        SpillIfFull(out, Spill);
    }
    out += "Comments: " + std::to_string(Outcome.Comments.size()) + " lines\n";
    for (const std::string_view line : Outcome.Comments) {
        out += safe(line) + "\n";
        SpillIfFull(out, Spill);
    }
    out += "Execution Time (ms): " + safe(Outcome.Timing) + "\n";
    if (Outcome.Message) {
        out += "Message: " + safe(Outcome.Message->Caption) + "\n";
        // The box's text is lines (the error report is two paragraphs): its
        // line feeds stay line breaks, as the box shows them.
        out += TerminalText(Outcome.Message->Text, true) + "\n";
    }
    return out;
}

std::string QueryOutcomeJson(const QueryOutcome& Outcome, const OutputSpill& Spill) {
    std::string out = "{";
    const auto field = [&out](const char* Name, const std::string& Value) {
        AppendJsonString(out, Name);
        out += ": ";
        AppendJsonString(out, Value);
        out += ", ";
    };
    field("RepairNumber", Outcome.RepairNumber);
    field("DateOpened", Outcome.DateOpened);
    field("DateClosed", Outcome.DateClosed);
    field("Mileage", Outcome.Mileage);
    out += "\"Rows\": [";
    for (std::size_t row = 0; row < Outcome.Rows.size(); ++row) {
        if (row)
            out += ", ";
        AppendJsonStrings(out, Outcome.Rows[row]);
        SpillIfFull(out, Spill);
    }
    out += "], \"Comments\": [";
    for (std::size_t line = 0; line < Outcome.Comments.size(); ++line) {
        if (line)
            out += ", ";
        AppendJsonString(out, Outcome.Comments[line]);
        SpillIfFull(out, Spill);
    }
    out += ']';
    // No exchange ran (a refused number): no time was taken.
    const unsigned long timing =
        Outcome.Timing.empty() ? 0 : std::strtoul(Outcome.Timing.c_str(), nullptr, 10);
    out += ", \"Timing\": " + std::to_string(timing);
    out += std::string(", \"TLS\": ") + (Outcome.Tls ? "true" : "false") + ", \"Message\": ";
    if (Outcome.Message) {
        out += "{\"Caption\": ";
        AppendJsonString(out, Outcome.Message->Caption);
        out += ", \"Text\": ";
        AppendJsonString(out, Outcome.Message->Text);
        out += "}";
    } else {
        out += "null";
    }
    out += ", \"Cause\": ";
    if (Outcome.Cause.empty())
        out += "null";
    else
        AppendJsonString(out, Outcome.Cause);
    out += "}\n";
    return out;
}
