#pragma once

// UTF-8 text: checks, repair, the characters that hide themselves, text fit
// for a terminal, and the arithmetic between UTF-8 bytes and the UTF-16 units
// that Qt counts in.

#include <cstddef>
#include <string>
#include <string_view>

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

// The bytes CodePoint takes in UTF-8.
std::size_t Utf8Size(char32_t CodePoint);
void AppendUtf8(std::string& Out, char32_t CodePoint);

// Text as valid UTF-8: every invalid sequence (overlong forms, surrogates,
// code points above U+10FFFF and cut sequences included) becomes one U+FFFD
// per maximal subpart.
std::string ValidUtf8(std::string_view Text);
// The same, appended to Out; and the size it takes there.
void AppendValidUtf8(std::string& Out, std::string_view Text);
std::size_t ValidUtf8Size(std::string_view Text);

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

bool IsUtf8Continuation(char C);
// The bytes of the UTF-8 sequence at Text[At]: a byte that starts no whole
// sequence is one character of its own (shown as a replacement character).
std::size_t Utf8SequenceLength(std::string_view Text, std::size_t At);
// UTF-16 units of the UTF-8 bytes Text.
std::size_t Utf16Length(std::string_view Text);
// The byte offset in Text of UTF-16 unit Units (clamped to Text's end; a
// unit inside a surrogate pair counts as the pair's start).
std::size_t ByteOfUtf16(std::string_view Text, std::size_t Units);
