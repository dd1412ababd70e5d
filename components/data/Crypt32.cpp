/*
 * Both directions share one loop, Run, which keeps a running state and feeds the enciphered byte
 * back into it, so the two sides stay in step.
 */
#include "components/data/Crypt32.h"

#include <cstdint>

namespace {

template <bool Enciphering>
std::string Run(const std::string& Source, int Count, int Key, int Multiplier, int Increment) {
    if (Count <= 0)
        return {};
    const std::size_t n = std::size_t(Count) < Source.size() ? std::size_t(Count) : Source.size();
    std::string result(n, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(Source.data());
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    const auto m = static_cast<std::uint32_t>(Multiplier);
    const auto a = static_cast<std::uint32_t>(Increment);
    auto state = static_cast<std::uint32_t>(Key);
    for (std::size_t p = 0; p < n; ++p) {
        const unsigned char o = in[p] ^ static_cast<unsigned char>(state >> 8);
        out[p] = o;
        // The feedback byte is the output when enciphering and the input when deciphering. With
        // Key 512, Multiplier 3 and Increment 1, 65 becomes 65 ^ 2 = 67 and the state (67 + 512) *
        // 3 + 1 = 1738; deciphering 67 reaches that state too.
        const unsigned char c = Enciphering ? o : in[p];
        state = (c + state) * m + a;
    }
    return result;
}

} // namespace

std::string Encrypt(const std::string& Source, int Count, int Key, int Multiplier, int Increment) {
    return Run<true>(Source, Count, Key, Multiplier, Increment);
}

std::string Decrypt(const std::string& Source, int Count, int Key, int Multiplier, int Increment) {
    return Run<false>(Source, Count, Key, Multiplier, Increment);
}
