// MulDiv: a * b / c through a 64-bit product, rounded to the nearest integer.
#include <host/kernel.h>

#include <cstdint>

extern "C" int MulDiv(int nNumber, int nNumerator, int nDenominator) {
    if (nDenominator == 0) return -1;
    const int64_t product = static_cast<int64_t>(nNumber) * nNumerator;
    const bool negative = (product < 0) != (nDenominator < 0);
    // Magnitudes: |product| <= 2^62 and |c| <= 2^31, so the sum below cannot overflow.
    const uint64_t magnitude = product < 0 ? 0 - static_cast<uint64_t>(product) : product;
    const uint64_t divisor = nDenominator < 0
                                 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(nDenominator))
                                 : static_cast<uint64_t>(nDenominator);
    // Half rounds away from zero.
    const uint64_t quotient = (magnitude + divisor / 2) / divisor;
    if (negative ? quotient > uint64_t{1} << 31 : quotient > INT32_MAX) return -1;
    return negative ? static_cast<int>(-static_cast<int64_t>(quotient))
                    : static_cast<int>(quotient);
}
