#include "net/THTTPControl.h"

#include "toolkit/TextOps.h"

#include <cstring>

#if defined(__SSE2__)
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

    // Candidates must match both the first and the last byte of the needle;
    // tags are dense in a reply but pairs like '<' ... '>' at the right distance
    // are rare, so few candidates reach the full comparison. The comparison work
    // is budgeted against the bytes scanned; past the budget the two-way search
    // takes over, which keeps the whole search linear.
    const char first = Needle[0];
    const char last = Needle[m - 1];
    const std::size_t lastStart = n - m; // last position a match can start at
    std::size_t i = From;
    std::size_t compared = 0;
    auto budgetLeft = [&] { return compared <= 4 * (i - From) + 256; };

#if defined(__SSE2__)
    const __m128i vFirst = _mm_set1_epi8(first);
    const __m128i vLast = _mm_set1_epi8(last);
    while (i + 16 <= lastStart + 1) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + m - 1));
        unsigned mask = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vFirst), _mm_cmpeq_epi8(b, vLast))));
        while (mask != 0) {
            const unsigned bit = unsigned(__builtin_ctz(mask));
            if (std::memcmp(t + i + bit + 1, Needle.data() + 1, m - 2) == 0)
                return i + bit;
            compared += m;
            mask &= mask - 1;
        }
        i += 16;
        if (!budgetLeft())
            return FindTwoWay(Text, Needle, i);
    }
#endif
    while (i <= lastStart) {
        const void* hit = std::memchr(t + i, first, lastStart - i + 1);
        if (!hit)
            return std::string_view::npos;
        i = std::size_t(static_cast<const char*>(hit) - t);
        if (t[i + m - 1] == last && std::memcmp(t + i + 1, Needle.data() + 1, m - 2) == 0)
            return i;
        compared += m;
        ++i;
        if (!budgetLeft())
            return FindTwoWay(Text, Needle, i);
    }
    return std::string_view::npos;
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

std::string_view TElementCursor::Extract() {
    const std::size_t at = FindText(FSource, FOpening, FOffset);
    if (at == std::string_view::npos)
        return {};
    FOffset = at + FOpening.size();
    const std::size_t close = FindText(FSource, FEndTag, FOffset);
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
    packet += "host: " + Host + ": " + IntToStr(Port) + "\r\n";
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
    std::string lines;
    lines.reserve(Text.size() + Text.size() / 8);
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (i > 0 && Text[i] == '<' && Text[i - 1] == '>')
            lines += "\r\n";
        lines += Text[i];
    }
    return lines;
}

std::string THTTPControl::IsoDateToMdy(const std::string& Date) {
    return Copy(Date, 6, 3) + Copy(Date, 9, 2) + "-" + Copy(Date, 1, 4);
}
