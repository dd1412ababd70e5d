#include "net/THTTPControl.h"

#include "toolkit/SocketAddress.h"
#include "toolkit/TextOps.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Joined(std::string_view A, std::string_view B, std::string_view C = {}) {
    std::string s;
    s.reserve(A.size() + B.size() + C.size());
    s.append(A).append(B).append(C);
    return s;
}

// Two-way search from the C library: linear in the worst case, but with a
// set-up cost that dominates the short hops between neighbouring tags.
std::size_t FindTwoWay(std::string_view Text, std::string_view Needle, std::size_t From) {
    const void* hit = memmem(Text.data() + From, Text.size() - From, Needle.data(), Needle.size());
    return hit ? std::size_t(static_cast<const char*>(hit) - Text.data()) : std::string_view::npos;
}

// State of a block-wise search: candidates are filtered a whole vector of
// positions at a time on the first, a middle and the last byte of the needle.
struct TBlockScan {
    const char* T;
    const char* Needle;
    std::size_t M;
    std::size_t LastStart; // last position a match can start at
    std::size_t From;
    std::size_t I;
    std::size_t Compared;

    bool BudgetLeft() const { return Compared <= 4 * (I - From) + 256; }
    bool MatchesAt(std::size_t At) const {
        for (std::size_t k = 1; k + 1 < M; ++k)
            if (T[At + k] != Needle[k])
                return false;
        return true;
    }
    // The candidates of one block; npos when none matches.
    std::size_t Check(unsigned long long Mask) {
        for (; Mask != 0; Mask &= Mask - 1) {
            const std::size_t at = I + std::size_t(__builtin_ctzll(Mask));
            if (MatchesAt(at))
                return at;
            Compared += M;
        }
        return std::string_view::npos;
    }
};

// Leaves Scan.I at the first position not yet looked at; stops early when the
// comparisons run over budget.
std::size_t ScanBlocks(TBlockScan& Scan) {
#if defined(__SSE2__)
    const std::size_t mid = Scan.M / 2;
    const __m128i vFirst = _mm_set1_epi8(Scan.Needle[0]);
    const __m128i vMid = _mm_set1_epi8(Scan.Needle[mid]);
    const __m128i vLast = _mm_set1_epi8(Scan.Needle[Scan.M - 1]);
    for (; Scan.I + 16 <= Scan.LastStart + 1; Scan.I += 16) {
        const char* p = Scan.T + Scan.I;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + mid));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + Scan.M - 1));
        const unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, vFirst), _mm_cmpeq_epi8(b, vMid)),
                          _mm_cmpeq_epi8(c, vLast))));
        if (mask != 0) {
            const std::size_t at = Scan.Check(mask);
            if (at != std::string_view::npos)
                return at;
            if (!Scan.BudgetLeft()) {
                Scan.I += 16;
                return std::string_view::npos;
            }
        }
    }
#endif
    return std::string_view::npos;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) std::size_t ScanBlocksAvx2(TBlockScan& Scan) {
    const std::size_t mid = Scan.M / 2;
    const __m256i vFirst = _mm256_set1_epi8(Scan.Needle[0]);
    const __m256i vMid = _mm256_set1_epi8(Scan.Needle[mid]);
    const __m256i vLast = _mm256_set1_epi8(Scan.Needle[Scan.M - 1]);
    for (; Scan.I + 32 <= Scan.LastStart + 1; Scan.I += 32) {
        const char* p = Scan.T + Scan.I;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + mid));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + Scan.M - 1));
        const unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, vFirst), _mm256_cmpeq_epi8(b, vMid)),
            _mm256_cmpeq_epi8(c, vLast))));
        if (mask != 0) {
            const std::size_t at = Scan.Check(mask);
            if (at != std::string_view::npos)
                return at;
            if (!Scan.BudgetLeft()) {
                Scan.I += 32;
                return std::string_view::npos;
            }
        }
    }
    return ScanBlocks(Scan);
}
#endif

} // namespace

std::size_t FindText(std::string_view Text, std::string_view Needle, std::size_t From) {
    const std::size_t n = Text.size();
    const std::size_t m = Needle.size();
    if (From > n || m > n - From)
        return std::string_view::npos;
    if (m == 0)
        return From;
    const char* t = Text.data();
    if (m == 1) {
        const void* hit = std::memchr(t + From, Needle[0], n - From);
        return hit ? std::size_t(static_cast<const char*>(hit) - t) : std::string_view::npos;
    }

    // Candidates must match the first, a middle and the last byte of the
    // needle: tags are dense in a reply, but these three bytes at the right
    // distances rarely line up by chance, so few candidates reach the full
    // comparison. That work is budgeted against the bytes scanned; past the
    // budget the two-way search takes over, which keeps the search linear.
    TBlockScan scan{t, Needle.data(), m, n - m, From, From, 0};
    std::size_t found = std::string_view::npos;
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        found = ScanBlocksAvx2(scan);
    else
#endif
        found = ScanBlocks(scan);
    if (found != std::string_view::npos)
        return found;
    if (!scan.BudgetLeft())
        return FindTwoWay(Text, Needle, scan.I);
    // The last positions, fewer than a block, one candidate at a time.
    for (std::size_t& i = scan.I; i <= scan.LastStart; ++i) {
        const void* hit = std::memchr(t + i, Needle[0], scan.LastStart - i + 1);
        if (!hit)
            return std::string_view::npos;
        i = std::size_t(static_cast<const char*>(hit) - t);
        if (t[i + m - 1] == Needle[m - 1] && scan.MatchesAt(i))
            return i;
        scan.Compared += m;
        if (!scan.BudgetLeft())
            return FindTwoWay(Text, Needle, i + 1);
    }
    return std::string_view::npos;
}

namespace {

// Candidates for FindEach: a '<' whose byte at Offset is one of the bytes in
// Wanted. The pass visits candidates in order and stops once every needle is
// found; comparisons are budgeted as in FindText.
struct TEachScan {
    std::string_view Text;
    TNeedle* Needles;
    std::size_t Count;
    std::size_t Offset;
    bool Wanted[256] = {};
    std::size_t Left = 0;
    std::size_t Compared = 0;
    std::size_t Start = 0;

    // False when the pass should stop here.
    bool Visit(std::size_t At) {
        for (std::size_t k = 0; k < Count; ++k) {
            TNeedle& needle = Needles[k];
            if (needle.At != std::string_view::npos || At < needle.From ||
                needle.Text[Offset] != Text[At + Offset])
                continue;
            Compared += needle.Text.size();
            if (StandsAt(Text.data() + At, Text.data() + Text.size(), needle.Text)) {
                needle.At = At;
                if (--Left == 0)
                    return false;
            }
        }
        return Compared <= 4 * (At - Start) + 256 * Count;
    }
};

#if defined(__x86_64__) || defined(__i386__)
// Visits candidates a 32-byte block at a time; Wanted is tested with the
// usual nibble lookup. Returns where it stopped.
__attribute__((target("avx2"))) std::size_t EachBlocksAvx2(TEachScan& Scan, std::size_t I,
                                                           bool& Stopped) {
    alignas(32) unsigned char lowBits[32] = {};
    alignas(32) unsigned char highBits[32] = {};
    // One bit per distinct high nibble among the wanted bytes (at most 8).
    int bitOf[16];
    int bits = 0;
    for (int& b : bitOf)
        b = -1;
    for (int c = 0; c < 256; ++c) {
        if (!Scan.Wanted[c])
            continue;
        if (bitOf[c >> 4] < 0) {
            if (bits == 8)
                return I; // too varied for the lookup: leave it to the scalar pass
            bitOf[c >> 4] = bits++;
        }
        const unsigned char bit = (unsigned char)(1u << bitOf[c >> 4]);
        lowBits[c & 15] |= bit;
        lowBits[16 + (c & 15)] |= bit;
        highBits[c >> 4] = bit;
        highBits[16 + (c >> 4)] = bit;
    }
    const __m256i lows = _mm256_load_si256(reinterpret_cast<const __m256i*>(lowBits));
    const __m256i highs = _mm256_load_si256(reinterpret_cast<const __m256i*>(highBits));
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i lt = _mm256_set1_epi8('<');
    const char* const t = Scan.Text.data();
    const std::size_t n = Scan.Text.size();
    const std::size_t off = Scan.Offset;
    for (; I + off + 32 <= n; I += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + I));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + I + off));
        const __m256i lo = _mm256_shuffle_epi8(lows, _mm256_and_si256(b, nibble));
        const __m256i hi =
            _mm256_shuffle_epi8(highs, _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble));
        const __m256i inSet = _mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), _mm256_setzero_si256());
        unsigned mask =
            unsigned(_mm256_movemask_epi8(_mm256_andnot_si256(inSet, _mm256_cmpeq_epi8(a, lt))));
        for (; mask != 0; mask &= mask - 1)
            if (!Scan.Visit(I + unsigned(__builtin_ctz(mask)))) {
                Stopped = true;
                return I;
            }
    }
    return I;
}
#endif

} // namespace

void FindEach(std::string_view Text, TNeedle* Needles, std::size_t Count) {
    TEachScan scan{Text, Needles, Count, 1};
    std::size_t from = Text.size();
    bool usable = true;
    for (std::size_t k = 0; k < Count; ++k) {
        TNeedle& needle = Needles[k];
        needle.At = std::string_view::npos;
        usable = usable && needle.Text.size() >= 2 && needle.Text[0] == '<';
        from = std::min(from, needle.From);
    }
    if (!usable) {
        for (std::size_t k = 0; k < Count; ++k)
            Needles[k].At = FindText(Text, Needles[k].Text, Needles[k].From);
        return;
    }
    scan.Left = Count;
    // Compare at the first byte after '<' where the needles differ, so that
    // "</" of every end tag does not make every end tag a candidate.
    bool allSame = true;
    std::size_t shortest = std::string_view::npos;
    for (std::size_t k = 0; k < Count; ++k)
        shortest = std::min(shortest, Needles[k].Text.size());
    for (std::size_t k = 1; k < Count && shortest > 2; ++k)
        allSame = allSame && Needles[k].Text[1] == Needles[0].Text[1];
    if (allSame && shortest > 2 && Count > 0)
        scan.Offset = 2;
    for (std::size_t k = 0; k < Count; ++k)
        if (Needles[k].Text.size() > scan.Offset)
            scan.Wanted[(unsigned char)Needles[k].Text[scan.Offset]] = true;
    scan.Start = from;
    if (scan.Left == 0)
        return;

    std::size_t i = from;
    bool stopped = false;
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        i = EachBlocksAvx2(scan, i, stopped);
#endif
    for (i = FindByte(Text, '<', i); !stopped && i != std::string_view::npos;
         i = FindByte(Text, '<', i + 1)) {
        if (i + scan.Offset < Text.size() && scan.Wanted[(unsigned char)Text[i + scan.Offset]] &&
            !scan.Visit(i))
            stopped = true;
    }
    if (stopped && scan.Left > 0) {
        // Over budget: finish each needle on its own.
        for (std::size_t k = 0; k < Count; ++k)
            if (Needles[k].At == std::string_view::npos)
                Needles[k].At = FindText(Text, Needles[k].Text, Needles[k].From);
    }
}

TElementFound FindElement(std::string_view Tag, std::string_view Source) {
    const std::string start = Joined("<", Tag, ">");
    const std::size_t at = FindText(Source, start);
    if (at == std::string_view::npos)
        return {};
    const std::string_view after = Source.substr(at + start.size());
    const std::string end = Joined("</", Tag, ">");
    const std::size_t close = FindText(after, end);
    if (close == std::string_view::npos)
        return {};
    return {true, after.substr(0, close), after.substr(close + end.size())};
}

TElementFound FindElementByAttribute(std::string_view Tag, std::string_view AttributeValue,
                                     std::string_view Source) {
    if (FindText(Source, Joined("<", Tag)) == std::string_view::npos)
        return {};
    const std::size_t quoted = FindText(Source, Joined("\"", AttributeValue, "\""));
    if (quoted == std::string_view::npos)
        return {};
    std::size_t gt = Source.find('>', quoted);
    if (gt == std::string_view::npos)
        gt = Source.size() - 1;
    const std::string_view after = Source.substr(gt + 1);
    const std::string end = Joined("</", Tag, ">");
    const std::size_t close = FindText(after, end);
    if (close == std::string_view::npos)
        return {};
    return {true, after.substr(0, close), after.substr(close + end.size())};
}

TElementCursor::TElementCursor(std::string_view Tag, std::string_view Source)
    : FOpening(Joined("<", Tag)), FEndTag(Joined("</", Tag, ">")), FSource(Source) {}

std::size_t TElementCursor::Find(std::string_view Needle, std::size_t From) const {
    // Values in a list are short, so the next tag is a few bytes away: hop from
    // one '<' (both markers start with one) to the next instead of setting up a
    // full search each time. The comparisons are budgeted like those of
    // FindText, which takes over when a long tag meets a text full of '<'.
    const char* const t = FSource.data();
    const char* const end = t + FSource.size();
    const char* const nd = Needle.data();
    const std::size_t m = Needle.size();
    const char* p = t + From;
    std::size_t compared = 0;
    for (;;) {
        p = FindByteIn(p, end, '<');
        if (std::size_t(end - p) < m)
            return std::string_view::npos;
        std::size_t k = 1;
        while (k < m && p[k] == nd[k])
            ++k;
        if (k == m)
            return std::size_t(p - t);
        compared += k;
        ++p;
        if (compared > 4 * std::size_t(p - t - From) + 256)
            return FindText(FSource, Needle, std::size_t(p - t));
    }
}

std::string_view TElementCursor::Extract() {
    // The next element of a list usually starts right where the last one ended.
    const std::size_t at =
        StandsAt(FSource.data() + FOffset, FSource.data() + FSource.size(), FOpening)
            ? FOffset
            : Find(FOpening, FOffset);
    if (at == std::string_view::npos)
        return {};
    FOffset = at + FOpening.size();
    const std::size_t close = Find(FEndTag, FOffset);
    if (close == std::string_view::npos)
        return {};
    const std::string_view value = FSource.substr(FOffset, close - FOffset);
    FOffset = close + FEndTag.size();
    return value;
}

THTTPControl::THTTPControl() {
    std::memset(Base64Alphabet, 0, sizeof Base64Alphabet);
    std::memcpy(Base64Alphabet, kBase64, sizeof kBase64);
}

std::string THTTPControl::BuildPostPacket(const std::string& Host, int Port, int KeepAliveTimeout,
                                          const std::string& Body) const {
    std::string packet;
    packet.reserve(160 + Host.size() + Body.size());
    packet += "POST / HTTP/1.1\r\n";
    // An IPv6 literal goes in brackets (RFC 7230), as in a URI.
    packet += "host: " + UriHost(Host) + ": " + IntToStr(Port) + "\r\n";
    packet += "content-type: text/xml\r\n";
    packet += "Connection: Keep-Alive\r\n";
    packet += "Keep-Alive: timeout=" + IntToStr(KeepAliveTimeout) + "\r\n";
    packet += "content-length: " + IntToStr((long long)Body.size()) + "\r\n";
    packet += "\r\n";
    packet += Body;
    return packet;
}

std::string THTTPControl::GetElement(const std::string& Tag, const std::string& Source) {
    // Source may be ElementRest itself: copy out before touching the field.
    const TElementFound found = FindElement(Tag, Source);
    std::string value(found.Content);
    std::string rest(found.Rest);
    ElementRest = std::move(rest);
    return value;
}

std::string THTTPControl::ExtractElement(const std::string& Tag, std::string& Source) const {
    TElementCursor cursor(Tag, Source);
    std::string value(cursor.Extract());
    const std::size_t consumed = Source.size() - cursor.Rest().size();
    Source.erase(0, consumed);
    return value;
}

std::string THTTPControl::GetElementByAttribute(const std::string& Tag,
                                                const std::string& AttributeValue,
                                                const std::string& Source) {
    const TElementFound found = FindElementByAttribute(Tag, AttributeValue, Source);
    std::string value(found.Content);
    std::string rest(found.Rest);
    AttributeRest = std::move(rest);
    return value;
}

std::string THTTPControl::FormatPacketLines(const std::string& Text) const {
    // Counted first: a reply made of nothing but tags would otherwise grow the
    // copy by doubling to more than twice its own size.
    std::size_t breaks = 0;
    for (std::size_t at = Text.find("><"); at != std::string::npos; at = Text.find("><", at + 1))
        ++breaks;
    std::string lines;
    lines.reserve(Text.size() + 2 * breaks);
    std::size_t from = 0;
    for (std::size_t at = Text.find("><"); at != std::string::npos; at = Text.find("><", at + 1)) {
        lines.append(Text, from, at + 1 - from);
        lines += "\r\n";
        from = at + 1;
    }
    lines.append(Text, from);
    return lines;
}

std::string THTTPControl::IsoDateToMdy(const std::string& Date) {
    return Copy(Date, 6, 3) + Copy(Date, 9, 2) + "-" + Copy(Date, 1, 4);
}
