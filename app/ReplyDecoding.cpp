/*
 * Turns a received reply into valid UTF-8 in place and writes text for a terminal with its control
 * and hidden characters spelled out. DecodeReply takes the encoding from the XML declaration, then
 * either repairs invalid UTF-8 or converts each single byte to its code point. Validation, repair
 * and terminal output all rest on FrontChar, whose Size is at least 1 even for bad input, so loops
 * that drop Size bytes always advance. Conversions measure their result first and allocate once.
 * Nothing here keeps state between calls.
 */
#include "app/ReplyDecoding.h"

#include <cstdint>
#include <cstring>

namespace {

// Takes three bytes in UTF-8, so a repaired text can be longer than the received one.
constexpr char32_t Replacement = 0xFFFD;

// Code points of the bytes 0x80 to 0x9F in windows-1252. The five bytes it
// leaves undefined stand for the C1 control of the same value, as browsers
// read them.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct TLabel {
    const char* Name;
    // The ASCII labels map to teUtf8 because ASCII text is already valid UTF-8; stray high bytes
    // under such a label go through the UTF-8 check.
    TTextEncoding Encoding;
};

// Lower-case labels, as the IANA character set registry spells them.
constexpr TLabel Labels[] = {
    {"utf-8", teUtf8},
    {"utf8", teUtf8},
    {"us-ascii", teUtf8},
    {"ascii", teUtf8},
    {"ansi_x3.4-1968", teUtf8},
    {"iso-8859-1", teLatin1},
    {"iso8859-1", teLatin1},
    {"iso_8859-1", teLatin1},
    {"iso_8859-1:1987", teLatin1},
    {"iso-ir-100", teLatin1},
    {"latin1", teLatin1},
    {"latin-1", teLatin1},
    {"l1", teLatin1},
    {"ibm819", teLatin1},
    {"cp819", teLatin1},
    {"csisolatin1", teLatin1},
    {"windows-1252", teWindows1252},
    {"cp1252", teWindows1252},
    {"x-cp1252", teWindows1252},
};

bool XmlSpace(char C) {
    return C == ' ' || C == '\t' || C == '\r' || C == '\n';
}

std::string Lower(std::string_view Text) {
    std::string lower(Text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

// Latin-1 bytes equal their code points, so only 0x80 to 0x9F in windows-1252 need the table: byte
// 0x80 gives U+20AC there, but U+0080 as Latin-1.
char32_t SingleByteChar(unsigned char Byte, TTextEncoding Encoding) {
    if (Encoding == teWindows1252 && Byte >= 0x80 && Byte < 0xA0)
        return Windows1252High[Byte - 0x80];
    return Byte;
}

// Must agree with the branches of AppendUtf8, since buffers are reserved from these sizes.
std::size_t Utf8Size(char32_t CodePoint) {
    return CodePoint < 0x80 ? 1 : CodePoint < 0x800 ? 2 : CodePoint < 0x10000 ? 3 : 4;
}

// Appends Text with every invalid sequence replaced.
void AppendRepaired(std::string& Out, std::string_view Text) {
    while (!Text.empty()) {
        const std::size_t bad = FirstInvalidUtf8(Text);
        if (bad == std::string_view::npos) {
            Out.append(Text);
            return;
        }
        Out.append(Text.substr(0, bad));
        Text.remove_prefix(bad);
        AppendUtf8(Out, Replacement);
        // Drops the whole broken sequence for one replacement: E2 82 41 loses two bytes, gains one
        // U+FFFD and keeps the 'A'.
        Text.remove_prefix(FrontChar(Text).Size);
    }
}

// The size of Text once AppendRepaired has replaced its invalid sequences.
std::size_t RepairedSize(std::string_view Text) {
    std::size_t size = 0;
    while (!Text.empty()) {
        const std::size_t bad = FirstInvalidUtf8(Text);
        if (bad == std::string_view::npos)
            return size + Text.size();
        // Mirrors one round of AppendRepaired; a change to what is written there has to be made
        // here too.
        size += bad + Utf8Size(Replacement);
        Text.remove_prefix(bad);
        Text.remove_prefix(FrontChar(Text).Size);
    }
    return size;
}

// Views into Reply taken before this call are invalid afterwards.
void ReplaceWith(std::string& Reply, std::string&& Decoded) {
    Reply.swap(Decoded);
    // The received bytes go at once: the decoded text is all that is kept.
    std::string().swap(Decoded);
}

} // namespace

// Text before the first '<', such as a byte order mark, is skipped. Without a usable declaration
// the result keeps its defaults; with an unlisted label, Label is filled in, Known is false and
// Encoding stays at its default.
TDeclaredEncoding DeclaredEncoding(std::string_view Reply) {
    TDeclaredEncoding result;
    const std::size_t open = Reply.find('<');
    if (open == std::string_view::npos)
        return result;
    std::string_view decl = Reply.substr(open);
    constexpr std::string_view start = "<?xml";
    // The white space test keeps "<?xml-stylesheet" from passing as a declaration; the size test
    // before it keeps the index inside the text.
    if (!decl.starts_with(start) || decl.size() == start.size() || !XmlSpace(decl[start.size()]))
        return result;
    // The declaration holds no '>' but the one of its "?>".
    decl = decl.substr(0, decl.find('>'));
    for (std::size_t at = decl.find("encoding"); at != std::string_view::npos;
         at = decl.find("encoding", at + 1)) {
        // There is always a byte before the match, as decl starts with "<?xml". Requiring white
        // space rejects a name that merely ends in "encoding".
        if (!XmlSpace(decl[at - 1]))
            continue;
        std::size_t i = at + 8;
        while (i < decl.size() && XmlSpace(decl[i]))
            ++i;
        if (i == decl.size() || decl[i] != '=')
            continue;
        ++i;
        while (i < decl.size() && XmlSpace(decl[i]))
            ++i;
        if (i == decl.size() || (decl[i] != '"' && decl[i] != '\''))
            continue;
        // The value ends at the same kind of quote that opened it.
        const std::size_t close = decl.find(decl[i], i + 1);
        if (close == std::string_view::npos)
            continue;
        result.Label = std::string(decl.substr(i + 1, close - i - 1));
        // Trimming and lower-casing serve the lookup only; Label keeps the text as declared.
        std::string_view label = result.Label;
        while (!label.empty() && XmlSpace(label.front()))
            label.remove_prefix(1);
        while (!label.empty() && XmlSpace(label.back()))
            label.remove_suffix(1);
        const std::string lower = Lower(label);
        result.Known = false;
        for (const TLabel& known : Labels)
            if (lower == known.Name) {
                result.Encoding = known.Encoding;
                result.Known = true;
            }
        return result;
    }
    return result;
}

std::size_t FirstInvalidUtf8(std::string_view Text) {
    const char* const begin = Text.data();
    const char* p = begin;
    const char* const end = begin + Text.size();
    while (p < end) {
        // Runs of ASCII eight bytes at a time: most replies are nothing else.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // Tests the top bit of all eight bytes at once; the mask is the same in each byte, so
            // byte order does not matter.
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        // Reached with a non-ASCII byte among the next eight or with fewer than eight left; ASCII
        // bytes before it are stepped over singly.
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

// Text must not be empty. E2 82 AC starts with value 2, becomes 0x82 and then 0x20AC, with Size 3.
TUtf8Char FrontChar(std::string_view Text) {
    const auto byte = [&](std::size_t I) { return static_cast<unsigned char>(Text[I]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1, true};
    // The well-formed sequences: the second byte's range depends on the lead
    // (no overlong forms, no surrogates, nothing above U+10FFFF).
    std::size_t need;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value;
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
    for (std::size_t i = 1; i <= need; ++i) {
        // On a cut or broken sequence, i counts the bytes accepted so far, and the offending byte
        // is left to be read afresh. ED A0 80 therefore fails as three separate one-byte errors.
        if (i >= Text.size() || byte(i) < low || byte(i) > high)
            return {Replacement, i, false};
        value = (value << 6) | (byte(i) & 0x3F);
        // The narrowed range holds for the second byte only.
        low = 0x80;
        high = 0xBF;
    }
    return {value, need + 1, true};
}

void AppendUtf8(std::string& Out, char32_t CodePoint) {
    // Surrogates and values beyond Unicode have no UTF-8 form.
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

std::string ValidUtf8(std::string_view Text) {
    std::string out;
    out.reserve(RepairedSize(Text));
    AppendRepaired(out, Text);
    return out;
}

// Call it once per reply: the declaration's text is not rewritten, so a second call on a converted
// Latin-1 reply would encode its non-ASCII characters twice.
void DecodeReply(std::string& Reply) {
    const TTextEncoding encoding = DeclaredEncoding(Reply).Encoding;
    if (encoding == teUtf8) {
        const std::size_t bad = FirstInvalidUtf8(Reply);
        if (bad == std::string::npos)
            return;
        const std::string_view rest = std::string_view(Reply).substr(bad);
        std::string decoded;
        // The first bad bytes are known to be valid and are copied as they are; only the rest is
        // scanned again.
        decoded.reserve(bad + RepairedSize(rest));
        decoded.append(Reply, 0, bad);
        AppendRepaired(decoded, rest);
        ReplaceWith(Reply, std::move(decoded));
        return;
    }

    std::size_t size = 0;
    for (const char c : Reply)
        size += Utf8Size(SingleByteChar(static_cast<unsigned char>(c), encoding));
    // Every byte from 0x80 up grows to two or three bytes, so equal sizes prove that there is
    // nothing to convert.
    if (size == Reply.size())
        return; // nothing but ASCII
    std::string decoded;
    decoded.reserve(size);
    for (const char c : Reply)
        AppendUtf8(decoded, SingleByteChar(static_cast<unsigned char>(c), encoding));
    ReplaceWith(Reply, std::move(decoded));
}

// Covers zero-width characters, direction controls, line and paragraph separators and
// noncharacters. The last test matches the final two code points of every plane, such as U+1FFFF.
bool IsHiddenFormatChar(char32_t C) {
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
        // Bytes from 0x80 up fail this test whether char is signed or not, and go to FrontChar.
        while (plain < Text.size() && Text[plain] >= 0x20 && Text[plain] < 0x7F &&
               Text[plain] != '\\')
            ++plain;
        out.append(Text.substr(0, plain));
        Text.remove_prefix(plain);
        if (Text.empty())
            break;
        const TUtf8Char c = FrontChar(Text);
        Text.remove_prefix(c.Size);
        if (c.CodePoint == '\\') {
            // Doubled so that a backslash in the text cannot be mistaken for the start of an
            // escape written below.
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
            for (int d = digits - 1; d >= 0; --d)
                out += hex[(c.CodePoint >> (4 * d)) & 0xF];
        } else {
            // Invalid input also ends here, as U+FFFD, so the output is valid UTF-8.
            AppendUtf8(out, c.CodePoint);
        }
    }
    return out;
}
