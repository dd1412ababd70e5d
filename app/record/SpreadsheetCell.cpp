/*
 * Makes a text fit for a spreadsheet cell. StartsLikeFormula looks at the raw text first and
 * decides on the apostrophe; then the text is copied, plain ASCII in runs and everything else one
 * decoded character at a time, with control and hidden characters replaced or spelled out. Both
 * steps share the same character classes, so what the check skips as invisible is what the copy
 * makes visible, blanks aside.
 */
#include "app/record/SpreadsheetCell.h"

#include "toolkit/Utf8Text.h"

namespace {

// Tab, CR and LF count as control characters here, so callers must deal with them before asking.
bool IsControl(char32_t C) {
    return C < 0x20 || (C >= 0x7F && C < 0xA0);
}

// Blanks a spreadsheet may trim before it looks for a formula.
bool IsBlank(char32_t C) {
    return C == ' ' || C == 0xA0 || C == 0x1680 || (C >= 0x2000 && C <= 0x200A) || C == 0x202F ||
           C == 0x205F || C == 0x3000 || C == 0x180E;
}

bool IsFormulaStart(char32_t C) {
    switch (C) {
    case '=':
    case '+':
    case '-':
    case '@':
    case 0x2212: // minus sign
    case 0xFE62: // small plus
    case 0xFE63: // small hyphen-minus
    case 0xFE66: // small equals
    case 0xFE6B: // small commercial at
    case 0xFF0B: // full-width plus
    case 0xFF0D: // full-width hyphen-minus
    case 0xFF1D: // full-width equals
    case 0xFF20: // full-width commercial at
        return true;
    default:
        return false;
    }
}

} // namespace

bool StartsLikeFormula(std::string_view Text) {
    while (!Text.empty()) {
        const TUtf8Char c = FrontChar(Text);
        // Tab and CR are tested ahead of the skipping below, which would pass over them. LF is
        // skipped: a line feed followed by =1 counts as a formula.
        if (c.CodePoint == '\t' || c.CodePoint == '\r' || IsFormulaStart(c.CodePoint))
            return true;
        if (!c.Valid ||
            !(IsControl(c.CodePoint) || IsBlank(c.CodePoint) || IsHiddenFormatChar(c.CodePoint)))
            return false;
        Text.remove_prefix(c.Size);
    }
    return false;
}

void AppendSpreadsheetCell(std::string& Out, std::string_view Text) {
    static constexpr char hex[] = "0123456789abcdef";
    // Negative numbers are marked as well: -5 becomes '-5.
    if (StartsLikeFormula(Text))
        Out += '\'';
    while (!Text.empty()) {
        std::size_t plain = 0;
        // Bytes from 0x80 up fail this test whether char is signed or not, and go to the decoder.
        while (plain < Text.size() &&
               ((Text[plain] >= 0x20 && Text[plain] < 0x7F) || Text[plain] == '\t' ||
                Text[plain] == '\r' || Text[plain] == '\n'))
            ++plain;
        Out.append(Text.substr(0, plain));
        Text.remove_prefix(plain);
        if (Text.empty())
            break;
        const TUtf8Char c = FrontChar(Text);
        Text.remove_prefix(c.Size);
        if (IsControl(c.CodePoint)) {
            AppendUtf8(Out, 0xFFFD);
        } else if (IsHiddenFormatChar(c.CodePoint)) {
            // U+202E gives the four digits 202e; a code point above U+FFFF needs eight.
            const int digits = c.CodePoint > 0xFFFF ? 8 : 4;
            Out += digits == 8 ? "\\U" : "\\u";
            for (int d = digits - 1; d >= 0; --d)
                Out += hex[(c.CodePoint >> (4 * d)) & 0xF];
        } else {
            AppendUtf8(Out, c.CodePoint); // U+FFFD for an invalid sequence
        }
    }
}

std::string SpreadsheetCell(std::string_view Text) {
    std::string out;
    out.reserve(Text.size() + 1);
    AppendSpreadsheetCell(out, Text);
    return out;
}
