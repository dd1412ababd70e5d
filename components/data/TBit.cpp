/*
 * Reads, sets, flips and clears one bit of an integer, working on unsigned copies so that shifts
 * up to bit 31 are well defined.
 */
#include "components/data/TBit.h"

#include <cstdint>

namespace {

unsigned BitNumber(int Bit) {
    if (Bit > 31)
        return 0;
    return static_cast<unsigned>(Bit) & 31u;
}

std::uint32_t Mask(int Bit) {
    return std::uint32_t(1) << BitNumber(Bit);
}

} // namespace

int TBit::BITTest(int Value, int Bit) const {
    return static_cast<int>((static_cast<std::uint32_t>(Value) >> BitNumber(Bit)) & 1u);
}

int TBit::BITSet(int Value, int Bit) const {
    return static_cast<int>(static_cast<std::uint32_t>(Value) | Mask(Bit));
}

int TBit::BITFlip(int Value, int Bit) const {
    return static_cast<int>(static_cast<std::uint32_t>(Value) ^ Mask(Bit));
}

int TBit::BITReset(int Value, int Bit) const {
    // Flipping clears only a bit that is set, hence the test: for bit 0, 5 becomes 4 while 4 stays
    // 4.
    return BITTest(Value, Bit) == 1 ? BITFlip(Value, Bit) : Value;
}
