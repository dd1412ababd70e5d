/*
 * Turns a received reply into UTF-8 in two steps: the encoding label is read from the XML
 * declaration and looked up in a table, then the bytes are rewritten only if they would change.
 * The declaration itself is not rewritten, so a second pass over a decoded single-byte reply would
 * still find the old label and encode its non-ASCII characters twice.
 */
#include "app/exchange/ReplyDecoding.h"

#include "toolkit/Utf8Text.h"

namespace {

// Code points of the bytes 0x80 to 0x9F in windows-1252. The five bytes it
// leaves undefined stand for the C1 control of the same value, as browsers
// read them.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Names must stay in lower case, since the lookup lowers only the declared label before comparing.
struct TLabel {
    const char* Name;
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

// In windows-1252 the byte 0x93 takes entry 0x13 and gives U+201C; in ISO-8859-1 it stays U+0093.
char32_t SingleByteChar(unsigned char Byte, TTextEncoding Encoding) {
    if (Encoding == teWindows1252 && Byte >= 0x80 && Byte < 0xA0)
        return Windows1252High[Byte - 0x80];
    return Byte;
}

// Decoded is the caller's own string, so after the first swap it would hold the old bytes until
// the caller returns.
void ReplaceWith(std::string& Reply, std::string&& Decoded) {
    Reply.swap(Decoded);
    // The received bytes go at once: the decoded text is all that is kept.
    std::string().swap(Decoded);
}

} // namespace

TDeclaredEncoding DeclaredEncoding(std::string_view Reply) {
    TDeclaredEncoding result;
    const std::size_t open = Reply.find('<');
    if (open == std::string_view::npos)
        return result;
    std::string_view decl = Reply.substr(open);
    constexpr std::string_view start = "<?xml";
    if (!decl.starts_with(start) || decl.size() == start.size() || !XmlSpace(decl[start.size()]))
        return result;
    // The declaration holds no '>' but the one of its "?>".
    decl = decl.substr(0, decl.find('>'));
    // A match that fails a check below moves the search on by one character, so a later
    // well-formed attribute is still found.
    for (std::size_t at = decl.find("encoding"); at != std::string_view::npos;
         at = decl.find("encoding", at + 1)) {
        // The index cannot go below zero: decl begins with "<?xml", so a match lies past it.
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
        const std::size_t close = decl.find(decl[i], i + 1);
        if (close == std::string_view::npos)
            continue;
        // Label keeps the spelling and spaces as received; trimming and lowering work on a view
        // and a copy.
        result.Label = std::string(decl.substr(i + 1, close - i - 1));
        std::string_view label = result.Label;
        while (!label.empty() && XmlSpace(label.front()))
            label.remove_prefix(1);
        while (!label.empty() && XmlSpace(label.back()))
            label.remove_suffix(1);
        const std::string lower = Lower(label);
        // An unlisted or empty label leaves Encoding at its default, teUtf8.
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

void DecodeReply(std::string& Reply) {
    const TTextEncoding encoding = DeclaredEncoding(Reply).Encoding;
    if (encoding == teUtf8) {
        const std::size_t bad = FirstInvalidUtf8(Reply);
        if (bad == std::string::npos)
            return;
        const std::string_view rest = std::string_view(Reply).substr(bad);
        std::string decoded;
        // The valid start and the repaired rest are measured first, so one allocation holds the
        // result.
        decoded.reserve(bad + ValidUtf8Size(rest));
        decoded.append(Reply, 0, bad);
        AppendValidUtf8(decoded, rest);
        ReplaceWith(Reply, std::move(decoded));
        return;
    }

    // Bytes below 0x80 take one byte in UTF-8 and all others at least two, so equal sizes prove
    // there is nothing to convert. The byte 0xE9 in ISO-8859-1 counts two, 0x80 in windows-1252
    // (U+20AC) three.
    std::size_t size = 0;
    for (const char c : Reply)
        size += Utf8Size(SingleByteChar(static_cast<unsigned char>(c), encoding));
    if (size == Reply.size())
        return; // nothing but ASCII
    std::string decoded;
    decoded.reserve(size);
    for (const char c : Reply)
        AppendUtf8(decoded, SingleByteChar(static_cast<unsigned char>(c), encoding));
    ReplaceWith(Reply, std::move(decoded));
}
