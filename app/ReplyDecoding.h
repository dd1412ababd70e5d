#pragma once

// The reply's text is decoded once, right after the exchange, to UTF-8: the
// fields, the grid, the comments, the viewer and the printed output then all
// show the same text. Also the helpers that keep printed text valid UTF-8 and
// harmless to a terminal.

#include <cstddef>
#include <string>
#include <string_view>

enum TTextEncoding {
    teUtf8,        // also US-ASCII, a part of it
    teLatin1,      // ISO-8859-1: every byte is the code point of its value
    teWindows1252, // ISO-8859-1 with printable characters in 0x80..0x9F
};

struct TDeclaredEncoding {
    TTextEncoding Encoding = teUtf8;
    // The label as the declaration writes it; empty when there is no
    // declaration or it names no encoding.
    std::string Label;
    // False for a label we do not know: the text is then read as UTF-8.
    bool Known = true;
};

// The encoding named by the XML declaration of a reply as received. The
// declaration is the first markup of the text (the HTTP head before it holds
// no '<'); without one, or without an encoding in it, the text is UTF-8.
TDeclaredEncoding DeclaredEncoding(std::string_view Reply);

// Decodes Reply in place to UTF-8 by its declared encoding. An invalid UTF-8
// sequence becomes one U+FFFD per maximal subpart (overlong forms, surrogates,
// code points above U+10FFFF and cut sequences included). A reply that is
// valid UTF-8 already is left untouched, without a copy.
void DecodeReply(std::string& Reply);

// The position of the first byte that is not part of a valid UTF-8 sequence;
// npos for valid text.
std::size_t FirstInvalidUtf8(std::string_view Text);
inline bool IsValidUtf8(std::string_view Text) {
    return FirstInvalidUtf8(Text) == std::string_view::npos;
}

// The character at the front of non-empty Text. An invalid sequence gives
// U+FFFD, Valid false and the length of its maximal subpart.
struct TUtf8Char {
    char32_t CodePoint;
    std::size_t Size;
    bool Valid;
};
TUtf8Char FrontChar(std::string_view Text);

void AppendUtf8(std::string& Out, char32_t CodePoint);

// Text as valid UTF-8: every invalid sequence replaced as DecodeReply does.
std::string ValidUtf8(std::string_view Text);

// Characters that change how the text around them shows without showing
// themselves: the bidirectional controls (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), the zero-width ones (U+200B to U+200D, U+FEFF),
// the line and paragraph separators (U+2028, U+2029) and the noncharacters
// (U+FDD0 to U+FDEF, and the last two code points of every plane).
bool IsHiddenFormatChar(char32_t CodePoint);

// Text fit for a terminal: valid UTF-8 (as ValidUtf8), every control
// character shown escaped, and a backslash doubled so that the form reads back
// one way. C0 controls and DEL are written \xHH (ESC as \x1b, a tab as \x09),
// C1 controls \u0080 to \u009f, the characters IsHiddenFormatChar names
// \u202e (\U0010ffff beyond the first plane). With KeepLineFeeds a LF stays
// a line break.
std::string TerminalText(std::string_view Text, bool KeepLineFeeds = false);
