#pragma once

#include <QString>
#include <cstddef>
#include <string>
#include <string_view>

// A fixed text to find in UTF-8 bytes, with or without the letters' case.
//
// A needle of ASCII alone is found in the bytes themselves (ignoring the case
// of ASCII letters, sixteen bytes a step where SSE2 is there), so a search
// costs about what memmem costs. Ignoring case, a needle with other letters is
// matched line by line with Unicode's case folding (Bytewise() is false).
class TTextSearch {
public:
    TTextSearch() = default;
    TTextSearch(const QString& Needle, bool MatchCase);

    bool Empty() const { return FNeedle.empty(); }
    bool MatchCase() const { return FMatchCase; }
    const QString& Needle() const { return FText; }
    // Whether Find(Begin, End) may run over many lines' bytes at once: a
    // match never holds a line break unless the needle does.
    bool Bytewise() const { return FBytewise; }
    // The first match in [Begin, End), or End (Bytewise() only); a match is
    // Size() bytes.
    const char* Find(const char* Begin, const char* End) const;
    std::size_t Size() const { return FNeedle.size(); }
    // The first match in Line at or after byte From: its byte, or npos; Length
    // gets its length in bytes.
    std::size_t FindIn(std::string_view Line, std::size_t From, std::size_t& Length) const;

private:
    QString FText;
    std::string FNeedle;
    bool FMatchCase = true;
    bool FBytewise = true;
};
