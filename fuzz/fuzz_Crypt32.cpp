// The cipher over arbitrary texts and integers: Decrypt undoes Encrypt and
// Encrypt undoes Decrypt, the result is as long as the Count asked for (cut at
// the source's length), and a byte changes nothing before it.

#include "components/data/Crypt32.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

void Check(bool Holds) {
    if (!Holds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    FuzzedDataProvider input(Data, Size);
    const int key = input.ConsumeIntegral<int>();
    const int multiplier = input.ConsumeIntegral<int>();
    const int increment = input.ConsumeIntegral<int>();
    const int count = input.ConsumeIntegralInRange<int>(-2, 1 << 16);
    const std::string text = input.ConsumeRemainingBytesAsString();

    const std::size_t length = count <= 0 ? 0 : std::min<std::size_t>(std::size_t(count), text.size());
    const std::string enciphered = Encrypt(text, count, key, multiplier, increment);
    const std::string deciphered = Decrypt(text, count, key, multiplier, increment);
    Check(enciphered.size() == length);
    Check(deciphered.size() == length);
    Check(Decrypt(enciphered, count, key, multiplier, increment) == text.substr(0, length));
    Check(Encrypt(deciphered, count, key, multiplier, increment) == text.substr(0, length));

    // Processing a prefix gives the prefix of the result.
    const int half = int(length / 2);
    Check(Encrypt(text, half, key, multiplier, increment) == enciphered.substr(0, std::size_t(half)));
    return 0;
}
