// The decoding of a received reply over arbitrary bytes: the result is always
// valid UTF-8; valid UTF-8 (declared or assumed) and plain ASCII stay as they
// are; Latin-1 and windows-1252 text reads back byte for byte; and the text
// made for a terminal holds no control character and is valid UTF-8.
//
// Input: the reply.

#include "app/exchange/ReplyDecoding.h"
#include "toolkit/Utf8Text.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool Holds) {
    if (!Holds)
        std::abort();
}

bool Ascii(std::string_view Text) {
    for (const char c : Text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The code points of valid UTF-8 text, each back in one byte when it can be.
bool SingleBytes(std::string_view Text, std::string& Bytes, bool Windows1252) {
    static constexpr char32_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    Bytes.clear();
    while (!Text.empty()) {
        const TUtf8Char c = FrontChar(Text);
        if (!c.Valid)
            return false;
        Text.remove_prefix(c.Size);
        int byte = c.CodePoint < 0x100 ? int(c.CodePoint) : -1;
        if (Windows1252) {
            if (byte >= 0x80 && byte < 0xA0 && high[byte - 0x80] != char32_t(byte))
                byte = -1;
            for (int i = 0; i < 32 && byte < 0; ++i)
                if (high[i] == c.CodePoint)
                    byte = 0x80 + i;
        }
        if (byte < 0)
            return false;
        Bytes += char(byte);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string input(reinterpret_cast<const char*>(Data), Size);

    std::string decoded = input;
    DecodeReply(decoded);
    Check(IsValidUtf8(decoded));
    if (Ascii(input))
        Check(decoded == input);
    const TDeclaredEncoding declared = DeclaredEncoding(input);
    if (declared.Encoding == teUtf8) {
        Check(decoded == ValidUtf8(input));
        if (IsValidUtf8(input))
            Check(decoded == input);
    }

    // The same bytes behind a declaration of a single-byte encoding read back.
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    for (const char* label : {"ISO-8859-1", "windows-1252"}) {
        const std::string declaration = head + "<?xml version='1.0' encoding='" + label + "'?>";
        std::string text = declaration + input;
        DecodeReply(text);
        Check(IsValidUtf8(text));
        Check(text.rfind(declaration, 0) == 0);
        std::string bytes;
        Check(
            SingleBytes(std::string_view(text).substr(declaration.size()), bytes, label[0] == 'w'));
        Check(bytes == input);
    }

    const std::string shown = TerminalText(input);
    Check(IsValidUtf8(shown));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        Check(c >= 0x20 && c != 0x7F);
        Check(!(c == 0xC2 && i + 1 < shown.size() &&
                static_cast<unsigned char>(shown[i + 1]) < 0xA0));
    }
    return 0;
}
