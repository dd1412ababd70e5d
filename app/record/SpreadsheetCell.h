#pragma once

// The one guard for every output a spreadsheet reads (CSV, the clipboard's
// text and HTML): what a cell may hold there, and when it must be marked as
// text so that no reply can plant a formula in the user's sheet.

#include <string>
#include <string_view>

// Whether a spreadsheet could take Text for a formula: after any leading
// blanks and control or hidden format characters it starts with "=", "+",
// "-" or "@" (or their full-width and minus-sign kin); a leading tab or CR
// counts too, as a spreadsheet may trim it.
bool StartsLikeFormula(std::string_view Text);

// Text as it goes into such an output, each format's own quoting left to it:
// valid UTF-8 (an invalid sequence becomes U+FFFD); a control character other
// than tab, CR and LF (C0, DEL, C1) becomes U+FFFD; a hidden format character
// is written as the text output writes it (U+202E as \u202e); and a text that
// StartsLikeFormula gets a leading apostrophe.
void AppendSpreadsheetCell(std::string& Out, std::string_view Text);
std::string SpreadsheetCell(std::string_view Text);
