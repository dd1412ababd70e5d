#pragma once

#include "toolkit/TComponent.h"

// Single-bit operations on a 32-bit integer. Bit 0 is the least significant
// bit, bit 31 the sign bit. A bit number above 31 means bit 0; a negative one
// is taken through its low five bits (-1 is bit 31).
class TBit : public TComponent {
public:
    explicit TBit(QObject* Owner) : TComponent(Owner) {}
    ~TBit() override = default;

    int BITTest(int Value, int Bit) const;
    int BITSet(int Value, int Bit) const;
    int BITFlip(int Value, int Bit) const;
    int BITReset(int Value, int Bit) const;
};
