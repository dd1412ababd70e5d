#include "toolkit/TextSearch.h"

#include "toolkit/Utf8Text.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool AsciiLetter(unsigned char C) {
    return (C | 0x20) >= 'a' && (C | 0x20) <= 'z';
}

// The byte C, or C with its case bit set when it is a letter: two bytes are
// the same letter in either case when their folds are equal.
unsigned char Fold(unsigned char C) {
    return AsciiLetter(C) ? (C | 0x20) : C;
}

bool EqualFolded(const char* A, const std::string& Folded) {
    for (std::size_t i = 0; i < Folded.size(); ++i)
        if (Fold(static_cast<unsigned char>(A[i])) != static_cast<unsigned char>(Folded[i]))
            return false;
    return true;
}

// The first place in [Begin, End) where the ASCII needle Folded (already
// folded) matches ignoring case. With SSE2 the needle's first and last bytes
// are compared at sixteen places a step and only places where both match are
// checked whole.
const char* FindFolded(const char* Begin, const char* End, const std::string& Folded) {
    const std::size_t size = Folded.size();
    if (std::size_t(End - Begin) < size)
        return End;
    const char* const last = End - size; // the last place a match may start
    const char* p = Begin;
#if defined(__SSE2__)
    const auto first = static_cast<unsigned char>(Folded.front());
    const auto final = static_cast<unsigned char>(Folded.back());
    const __m128i firstOr = _mm_set1_epi8(char(AsciiLetter(first) ? 0x20 : 0));
    const __m128i finalOr = _mm_set1_epi8(char(AsciiLetter(final) ? 0x20 : 0));
    const __m128i firstIs = _mm_set1_epi8(char(first));
    const __m128i finalIs = _mm_set1_epi8(char(final));
    for (; last - p >= 16; p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size - 1));
        unsigned mask = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, firstOr), firstIs),
                                            _mm_cmpeq_epi8(_mm_or_si128(b, finalOr), finalIs))));
        while (mask != 0) {
            const char* at = p + __builtin_ctz(mask);
            if (EqualFolded(at, Folded))
                return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; p <= last; ++p)
        if (EqualFolded(p, Folded))
            return p;
    return End;
}

} // namespace

TTextSearch::TTextSearch(const QString& Needle, bool MatchCase)
    : FText(Needle), FMatchCase(MatchCase) {
    const QByteArray bytes = Needle.toUtf8();
    FNeedle.assign(bytes.constData(), std::size_t(bytes.size()));
    bool ascii = true;
    for (const char c : FNeedle)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    FBytewise = MatchCase || ascii;
    if (!MatchCase && ascii)
        for (char& c : FNeedle)
            c = char(Fold(static_cast<unsigned char>(c)));
}

const char* TTextSearch::Find(const char* Begin, const char* End) const {
    if (FNeedle.empty() || Begin >= End)
        return End;
    if (!FMatchCase)
        return FindFolded(Begin, End, FNeedle);
    const void* at = memmem(Begin, std::size_t(End - Begin), FNeedle.data(), FNeedle.size());
    return at ? static_cast<const char*>(at) : End;
}

std::size_t TTextSearch::FindIn(std::string_view Line, std::size_t From,
                                std::size_t& Length) const {
    if (FNeedle.empty() || From > Line.size())
        return std::string_view::npos;
    if (FBytewise) {
        const char* end = Line.data() + Line.size();
        const char* at = Find(Line.data() + From, end);
        if (at == end)
            return std::string_view::npos;
        Length = FNeedle.size();
        return std::size_t(at - Line.data());
    }
    const QString text = QString::fromUtf8(Line.data(), qsizetype(Line.size()));
    const qsizetype from = qsizetype(Utf16Length(Line.substr(0, From)));
    const qsizetype at = text.indexOf(FText, from, Qt::CaseInsensitive);
    if (at < 0)
        return std::string_view::npos;
    const std::size_t byte = ByteOfUtf16(Line, std::size_t(at));
    Length = ByteOfUtf16(Line, std::size_t(at + FText.size())) - byte;
    return byte;
}
