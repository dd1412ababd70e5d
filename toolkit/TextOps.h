#pragma once

// The counted 8-bit text operations, with positions counting from 1.

#include <string>
#include <string_view>

// Position of the first occurrence of Sub in S, or 0 when there is none.
inline int Pos(std::string_view Sub, std::string_view S)
{
    const auto at = S.find(Sub);
    return at == std::string_view::npos ? 0 : int(at) + 1;
}

// The N characters of S from position P; empty when P is below 1 or beyond the
// length, or N is negative; N is cut at the end of S.
inline std::string Copy(std::string_view S, int P, int N)
{
    if (P < 1 || P > int(S.size()) || N < 0)
        return {};
    return std::string(S.substr(std::size_t(P - 1), std::size_t(N)));
}

// Deletes N characters of S from position P; nothing when P is below 1 or
// beyond the length (or N is not positive); N is cut at the end of S.
inline void Delete(std::string& S, int P, int N)
{
    if (P < 1 || P > int(S.size()) || N <= 0)
        return;
    S.erase(std::size_t(P - 1), std::size_t(N));
}

// Decimal text with no leading zeros and a "-" before a negative value.
inline std::string IntToStr(long long Value)
{
    return std::to_string(Value);
}
