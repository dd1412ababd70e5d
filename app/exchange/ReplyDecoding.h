#pragma once

// The reply's text is decoded once, right after the exchange, to UTF-8: the
// fields, the grid, the comments, the viewer and the printed output then all
// show the same text.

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
