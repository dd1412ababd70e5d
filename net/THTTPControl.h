#pragma once

// HTTP POST framing of a request document and plain-text reading of the reply:
// values are found by searching for fixed tag texts, never by parsing XML.
//
// Every search is exact, case-sensitive and finds the first occurrence. The
// operations keep their working texts in locals, so calls may overlap freely.

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Position (0-based) of the first occurrence of Needle in Text at or after
// From; npos when there is none. Linear in the length of Text.
std::size_t FindText(std::string_view Text, std::string_view Needle, std::size_t From = 0);

// The first byte C in [P, End), or End when there is none. Inline: list
// readers call it once per tag.
inline const char* FindByteIn(const char* P, const char* End, char C) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(C);
    for (; End - P >= 16; P += 16) {
        const unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P)), v)));
        if (mask != 0)
            return P + __builtin_ctz(mask);
    }
#endif
    while (P < End && *P != C)
        ++P;
    return P;
}

// Position of the first byte C at or after From; npos when there is none.
inline std::size_t FindByte(std::string_view Text, char C, std::size_t From = 0) {
    if (From >= Text.size())
        return std::string_view::npos;
    const char* end = Text.data() + Text.size();
    const char* at = FindByteIn(Text.data() + From, end, C);
    return at == end ? std::string_view::npos : std::size_t(at - Text.data());
}

// True when Needle stands at P, with P + Needle.size() not beyond End.
inline bool StandsAt(const char* P, const char* End, std::string_view Needle) {
    if (std::size_t(End - P) < Needle.size())
        return false;
    for (std::size_t k = 0; k < Needle.size(); ++k)
        if (P[k] != Needle[k])
            return false;
    return true;
}

// The first occurrence of each of several needles, each searched from its own
// From, in one pass over the text: what FindText gives for each, for the cost
// of about one search. All needles must begin with '<'.
struct TNeedle {
    std::string_view Text;
    std::size_t From = 0;
    std::size_t At = std::string_view::npos; // the result
};
void FindEach(std::string_view Text, TNeedle* Needles, std::size_t Count);

// What an element lookup found, as views into the text searched.
struct TElementFound {
    bool Found = false;
    std::string_view Content; // between the start tag and the end tag
    std::string_view Rest;    // everything after the end tag
};

// The lookups of GetElement and GetElementByAttribute without copies or side
// effects, for readers that walk one large text many times.
TElementFound FindElement(std::string_view Tag, std::string_view Source);
TElementFound FindElementByAttribute(std::string_view Tag, std::string_view AttributeValue,
                                     std::string_view Source);

// Walks a text the way a loop of ExtractElement calls consumes it, but moves an
// offset instead of erasing the front of the text, so reading a list of n values
// costs O(n) instead of O(n^2). Extract() returns what ExtractElement would
// return, and Rest() is what ExtractElement would have left in its source.
class TElementCursor {
public:
    TElementCursor(std::string_view Tag, std::string_view Source);
    std::string_view Extract();
    std::string_view Rest() const { return FSource.substr(FOffset); }

private:
    std::size_t Find(std::string_view Needle, std::size_t From) const;

    std::string FOpening; // "<" tag
    std::string FEndTag;  // "</" tag ">"
    std::string_view FSource;
    std::size_t FOffset = 0;
};

class THTTPControl {
public:
    THTTPControl();

    char Base64Alphabet[256];
    std::string ElementRest;   // after the end tag of the last GetElement that found one
    std::string AttributeRest; // the same for GetElementByAttribute
    std::string SpareText;

    // The HTTP/1.1 POST header block followed by Body, unchanged. An IPv6
    // literal Host is written in brackets and without its zone ("[::1]").
    std::string BuildPostPacket(const std::string& Host, int Port, int KeepAliveTimeout,
                                const std::string& Body) const;

    // Content between the first "<Tag>" and the "</Tag>" after it; empty when
    // either is missing.
    std::string GetElement(const std::string& Tag, const std::string& Source);

    // Consumes Source up to and including the end tag of the first element
    // whose start tag begins with "<Tag", returning what lay between "<Tag" and
    // "</Tag>". Returns empty when there is nothing more to take.
    std::string ExtractElement(const std::string& Tag, std::string& Source) const;

    // Content of the element after the first '"AttributeValue"' in Source, up to
    // the next "</Tag>"; empty when "<Tag" occurs nowhere or either is missing.
    std::string GetElementByAttribute(const std::string& Tag, const std::string& AttributeValue,
                                      const std::string& Source);

    // A display copy with CR LF between each '>' and a directly following '<'.
    std::string FormatPacketLines(const std::string& Text) const;

    // "yyyy-mm-dd..." reordered as "mm-dd-yyyy"; pieces beyond the end are empty.
    static std::string IsoDateToMdy(const std::string& Date);
};
