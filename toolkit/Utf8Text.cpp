/*
 * Decodes, checks, repairs and escapes UTF-8, and converts between byte offsets and UTF-16 unit
 * counts. FrontChar holds the strict decoding rules: FirstInvalidUtf8 skips ASCII and hands it
 * everything else, and the repair functions and TerminalText use the size it reports to step over
 * bad bytes. Code points go back to bytes through AppendUtf8. The UTF-16 functions take their
 * steps from Utf8SequenceLength, which has a simpler test of its own. Nothing is shared between
 * calls except constants.
 */
#include "toolkit/Utf8Text.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char32_t Replacement = 0xFFFD;

} // namespace

std::size_t Utf8Size(char32_t CodePoint) {
    return CodePoint < 0x80 ? 1 : CodePoint < 0x800 ? 2 : CodePoint < 0x10000 ? 3 : 4;
}

std::size_t FirstInvalidUtf8(std::string_view Text) {
    const char* const begin = Text.data();
    const char* p = begin;
    const char* const end = begin + Text.size();
    while (p < end) {
        // Runs of ASCII eight bytes at a time: most replies are nothing else.
        while (end - p >= 8) {
            // The copy through memcpy allows p to have any alignment. The mask picks the top bit
            // of each of the eight bytes, so byte order does not matter.
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        // Reached with a short tail or with a word that has a non-ASCII byte somewhere in it; the
        // ASCII bytes before that one are passed singly.
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const TUtf8Char c = FrontChar(std::string_view(p, std::size_t(end - p)));
        if (!c.Valid)
            return std::size_t(p - begin);
        p += c.Size;
    }
    return std::string_view::npos;
}

TUtf8Char FrontChar(std::string_view Text) {
    const auto byte = [&](std::size_t I) { return static_cast<unsigned char>(Text[I]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1, true};
    // The well-formed sequences: the second byte's range depends on the lead
    // (no overlong forms, no surrogates, nothing above U+10FFFF).
    std::size_t need;
    // These bounds hold for the second byte only; the loop widens them again after it.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value;
    // C0 and C1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {Replacement, 1, false};
    }
    // E2 82 AC builds 0x2, 0x82, then 0x20AC. On a failure, i is the number of bytes accepted so
    // far, so the offending byte is left for the next call: E2 82 41 gives size 2 and keeps the
    // 41. ED A0 80 fails at its second byte and gives size 1.
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= Text.size() || byte(i) < low || byte(i) > high)
            return {Replacement, i, false};
        value = (value << 6) | (byte(i) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {value, need + 1, true};
}

void AppendUtf8(std::string& Out, char32_t CodePoint) {
    // Surrogates and values beyond the last plane are swapped first, so what is appended is always
    // well formed.
    if (CodePoint > 0x10FFFF || (CodePoint >= 0xD800 && CodePoint <= 0xDFFF))
        CodePoint = Replacement;
    if (CodePoint < 0x80) {
        Out += char(CodePoint);
    } else if (CodePoint < 0x800) {
        Out += char(0xC0 | (CodePoint >> 6));
        Out += char(0x80 | (CodePoint & 0x3F));
    } else if (CodePoint < 0x10000) {
        Out += char(0xE0 | (CodePoint >> 12));
        Out += char(0x80 | ((CodePoint >> 6) & 0x3F));
        Out += char(0x80 | (CodePoint & 0x3F));
    } else {
        Out += char(0xF0 | (CodePoint >> 18));
        Out += char(0x80 | ((CodePoint >> 12) & 0x3F));
        Out += char(0x80 | ((CodePoint >> 6) & 0x3F));
        Out += char(0x80 | (CodePoint & 0x3F));
    }
}

void AppendValidUtf8(std::string& Out, std::string_view Text) {
    while (!Text.empty()) {
        const std::size_t bad = FirstInvalidUtf8(Text);
        if (bad == std::string_view::npos) {
            Out.append(Text);
            return;
        }
        Out.append(Text.substr(0, bad));
        Text.remove_prefix(bad);
        AppendUtf8(Out, Replacement);
        // Text still starts with the bad sequence here and is not empty. The size is at least 1,
        // so the loop always advances.
        Text.remove_prefix(FrontChar(Text).Size);
    }
}

// Must step exactly as AppendValidUtf8 does, since ValidUtf8 reserves by it. For the bytes 61 FF
// 62 it counts 1, then 3 for the replacement, then 1, giving 5.
std::size_t ValidUtf8Size(std::string_view Text) {
    std::size_t size = 0;
    while (!Text.empty()) {
        const std::size_t bad = FirstInvalidUtf8(Text);
        if (bad == std::string_view::npos)
            return size + Text.size();
        size += bad + Utf8Size(Replacement);
        Text.remove_prefix(bad);
        Text.remove_prefix(FrontChar(Text).Size);
    }
    return size;
}

std::string ValidUtf8(std::string_view Text) {
    std::string out;
    out.reserve(ValidUtf8Size(Text));
    AppendValidUtf8(out, Text);
    return out;
}

bool IsHiddenFormatChar(char32_t C) {
    // The last test looks at the low 16 bits alone, so it matches FFFE and FFFF in every plane,
    // such as U+1FFFF.
    return C == 0x061C || (C >= 0x200B && C <= 0x200F) || (C >= 0x2028 && C <= 0x202E) ||
           (C >= 0x2066 && C <= 0x2069) || C == 0xFEFF || (C >= 0xFDD0 && C <= 0xFDEF) ||
           (C & 0xFFFE) == 0xFFFE;
}

std::string TerminalText(std::string_view Text, bool KeepLineFeeds) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(Text.size());
    while (!Text.empty()) {
        std::size_t plain = 0;
        // A byte from 0x80 up fails one of the two comparisons whether char is signed (negative)
        // or unsigned (above 0x7F).
        while (plain < Text.size() && Text[plain] >= 0x20 && Text[plain] < 0x7F &&
               Text[plain] != '\\')
            ++plain;
        out.append(Text.substr(0, plain));
        Text.remove_prefix(plain);
        if (Text.empty())
            break;
        // An invalid sequence comes back as U+FFFD, which no escape below matches, so it is
        // written as that character.
        const TUtf8Char c = FrontChar(Text);
        Text.remove_prefix(c.Size);
        if (c.CodePoint == '\\') {
            out += "\\\\";
        } else if (c.CodePoint == '\n' && KeepLineFeeds) {
            out += '\n';
        } else if (c.CodePoint < 0x20 || c.CodePoint == 0x7F) {
            out += "\\x";
            out += hex[c.CodePoint >> 4];
            out += hex[c.CodePoint & 0xF];
        } else if ((c.CodePoint >= 0x80 && c.CodePoint < 0xA0) || IsHiddenFormatChar(c.CodePoint)) {
            const int digits = c.CodePoint > 0xFFFF ? 8 : 4;
            out += digits == 8 ? "\\U" : "\\u";
            // Highest digit first, with leading zeros: U+061C gives 061c.
            for (int d = digits - 1; d >= 0; --d)
                out += hex[(c.CodePoint >> (4 * d)) & 0xF];
        } else {
            AppendUtf8(out, c.CodePoint);
        }
    }
    return out;
}

bool IsUtf8Continuation(char C) {
    return (static_cast<unsigned char>(C) & 0xC0) == 0x80;
}

// At must be below Text.size(). Later bytes are tested only for being continuation bytes, without
// the narrower second-byte ranges of FrontChar.
std::size_t Utf8SequenceLength(std::string_view Text, std::size_t At) {
    const auto b = static_cast<unsigned char>(Text[At]);
    if (b < 0x80)
        return 1;
    const std::size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                          : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4
                                                   : 1;
    // A sequence cut off by the end counts as one byte, so callers adding the result never pass
    // the end of Text.
    if (At + n > Text.size())
        return 1;
    for (std::size_t i = 1; i < n; ++i)
        if (!IsUtf8Continuation(Text[At + i]))
            return 1;
    return n;
}

std::size_t Utf16Length(std::string_view Text) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < Text.size();) {
        if (static_cast<unsigned char>(Text[at]) < 0x80) {
            ++at;
            ++units;
            continue;
        }
        const std::size_t n = Utf8SequenceLength(Text, at);
        at += n;
        // Four-byte sequences lie beyond the first plane and need a surrogate pair.
        units += n == 4 ? 2 : 1;
    }
    return units;
}

std::size_t ByteOfUtf16(std::string_view Text, std::size_t Units) {
    std::size_t byte = 0;
    while (byte < Text.size() && Units > 0) {
        const std::size_t n = Utf8SequenceLength(Text, byte);
        const std::size_t units = n == 4 ? 2 : 1;
        // Stops before a character that would overshoot. With characters of 1, 3 and 4 bytes, 3
        // units leave 1 unit at byte 4, too few for the pair, so the result is 4; 4 units give 8.
        if (units > Units)
            break;
        Units -= units;
        byte += n;
    }
    return byte;
}
